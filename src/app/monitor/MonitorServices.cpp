/*
 * Supplies the live parts behind the monitor: a Qt timer for its sleeps, a thread pool that hands
 * each job's completion back to the main thread, and a search through desktop entries for a system
 * monitor to launch. MonitorServices::system() ties them to one sampler, one environment and one
 * footprint cache, which its closures hold through shared pointers. Copies of the returned struct
 * therefore work on the same state and keep it alive.
 */
#include "monitor/MonitorServices.h"

#include "monitor/DesktopExec.h"
#include "monitor/ProcFiles.h"
#include "monitor/WindowList.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace dornave {

namespace {

class TimerClock final : public MonitorClock {
public:
    void sleep(std::chrono::milliseconds delay, QObject* context,
               std::function<void()> wake) override {
        QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(wake));
    }
};

class ThreadPoolExecutor final : public MonitorExecutor {
public:
    void run(QObject* context, std::function<std::function<void()>()> work) override {
        // As a child of the context, the watcher dies with it and the completion is dropped. The
        // job itself isn't cancelled and runs to its end, so it must not touch the context from
        // the worker thread.
        auto* watcher = new QFutureWatcher<std::function<void()>>(context);
        // Connected before setFuture() is called, so even a job that ends at once is heard.
        QObject::connect(watcher, &QFutureWatcher<std::function<void()>>::finished, context,
                         [watcher] {
                             // Copied out first, and the watcher only scheduled for deletion,
                             // because this runs inside the watcher's own signal.
                             const auto done = watcher->result();
                             watcher->deleteLater();
                             // Empty when the job threw or had nothing to do on the main thread.
                             if (done) {
                                 done();
                             }
                         });
        // A worker's exception would be rethrown by result() on the main
        // thread and end the app; each worker reports its own failures, and
        // one that escapes anyway only loses that worker's completion.
        watcher->setFuture(QtConcurrent::run([work = std::move(work)]() -> std::function<void()> {
            try {
                return work();
            } catch (...) {
                return {};
            }
        }));
    }
};

} // namespace

std::shared_ptr<MonitorClock> timerClock() {
    return std::make_shared<TimerClock>();
}
std::shared_ptr<MonitorExecutor> threadPoolExecutor() {
    return std::make_shared<ThreadPoolExecutor>();
}

namespace {

// The program and arguments of the first system monitor whose desktop entry
// names a program that can be found.
std::optional<QStringList>
systemMonitorCommand(const std::vector<std::filesystem::path>& dataDirs) {
    static constexpr const char* kMonitors[] = {
        "org.gnome.SystemMonitor",
        "gnome-system-monitor",
        "org.kde.plasma-systemmonitor",
        "org.kde.ksysguard",
        "xfce4-taskmanager",
        "mate-system-monitor",
        "lxqt-qps",
        "lxtask",
    };
    // The order of the names outranks the order of the folders: the first name found in the last
    // folder still wins over the second name in the first folder.
    for (const char* id : kMonitors) {
        for (const auto& folder : dataDirs) {
            const auto text = ProcFiles::read(
                folder / "applications" / (std::string(id) + ".desktop"), 256 * 1024);
            if (!text) {
                continue;
            }
            // A view into `text`, so it must not be used beyond this pass of the loop.
            std::string_view exec;
            bool inEntry = false;
            ProcFiles::forEachLine(*text, [&](std::string_view line) {
                if (line.starts_with("[")) {
                    // Each group header switches this on or off, so an Exec line under another
                    // group, such as a desktop action, isn't taken for the main command.
                    inEntry = line == "[Desktop Entry]";
                } else if (inEntry && exec.empty() && line.starts_with("Exec=")) {
                    // Skips the five characters of "Exec="; "Exec=lxtask" leaves "lxtask". Only
                    // the first non-empty value counts.
                    exec = line.substr(5);
                }
            });
            QStringList arguments;
            for (const std::string& word : DesktopExec::arguments(exec)) {
                arguments << QString::fromStdString(word);
            }
            // A leftover entry whose program is gone doesn't end the search; the next folder or
            // name gets its turn.
            if (arguments.isEmpty() ||
                QStandardPaths::findExecutable(arguments.first()).isEmpty()) {
                continue;
            }
            return arguments;
        }
    }
    return std::nullopt;
}

} // namespace

bool openDesktopSystemMonitor(const std::vector<std::filesystem::path>& dataDirs) {
    std::optional<QStringList> arguments = systemMonitorCommand(dataDirs);
    if (!arguments) {
        return false;
    }
    // Never empty here, as systemMonitorCommand() passes over entries without arguments. What
    // remains in the list are the program's own arguments.
    const QString program = arguments->takeFirst();
    return QProcess::startDetached(program, *arguments);
}

bool hasDesktopSystemMonitor(const std::vector<std::filesystem::path>& dataDirs) {
    return systemMonitorCommand(dataDirs).has_value();
}

MonitorServices MonitorServices::system() {
    auto sampler = std::make_shared<SystemSampler>();
    AppEnvironment current = AppEnvironment::current();
    current.windowPids = [] { return WindowList::clientPids(); };
    const auto environment = std::make_shared<const AppEnvironment>(std::move(current));
    MonitorServices services;
    services.sample = [sampler] { return sampler->sample(); };
    services.resetCPU = [sampler] { sampler->resetCPU(); };
    // Kept across refreshes: most processes' precise figures are reused.
    const auto footprints = std::make_shared<FootprintCache>();
    services.readApps = [environment, footprints] {
        return RunningApps::read(*environment, footprints.get());
    };
    services.identify = [environment](std::int32_t pid) {
        return RunningApps::identify(pid, *environment);
    };
    services.requestQuit = [environment](std::int32_t pid, std::uint64_t startTime) {
        return RunningApps::requestQuit(pid, startTime, *environment);
    };
    services.openSystemMonitor = [environment] {
        return openDesktopSystemMonitor(environment->dataDirs);
    };
    // The search runs here, once, and the closure repeats its answer, while openSystemMonitor
    // searches anew at each call.
    services.hasSystemMonitor = [installed = hasDesktopSystemMonitor(environment->dataDirs)] {
        return installed;
    };
    services.clock = timerClock();
    services.executor = threadPoolExecutor();
    return services;
}

} // namespace dornave
