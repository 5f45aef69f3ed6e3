#include "monitor/MonitorServices.h"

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
        auto* watcher = new QFutureWatcher<std::function<void()>>(context);
        QObject::connect(watcher, &QFutureWatcher<std::function<void()>>::finished, context,
                         [watcher] {
                             const auto done = watcher->result();
                             watcher->deleteLater();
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

// The Exec line of a desktop entry as a program and its arguments: quoted
// arguments kept whole, field codes ("%U") dropped.
QStringList execArguments(std::string_view exec) {
    QStringList out;
    std::string current;
    bool quoted = false;
    bool any = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == '\\' && quoted && i + 1 < exec.size()) {
            current += exec[++i];
        } else if (c == ' ' && !quoted) {
            if (any || !current.empty()) {
                out << QString::fromStdString(current);
            }
            current.clear();
            any = false;
        } else {
            current += c;
        }
    }
    if (any || !current.empty()) {
        out << QString::fromStdString(current);
    }
    out.removeIf([](const QString& argument) {
        return argument.size() == 2 && argument.startsWith(QLatin1Char('%'));
    });
    return out;
}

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
    for (const char* id : kMonitors) {
        for (const auto& folder : dataDirs) {
            const auto text = ProcFiles::read(
                folder / "applications" / (std::string(id) + ".desktop"), 256 * 1024);
            if (!text) {
                continue;
            }
            std::string_view exec;
            bool inEntry = false;
            ProcFiles::forEachLine(*text, [&](std::string_view line) {
                if (line.starts_with("[")) {
                    inEntry = line == "[Desktop Entry]";
                } else if (inEntry && exec.empty() && line.starts_with("Exec=")) {
                    exec = line.substr(5);
                }
            });
            QStringList arguments = execArguments(exec);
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
    services.hasSystemMonitor = [installed = hasDesktopSystemMonitor(environment->dataDirs)] {
        return installed;
    };
    services.clock = timerClock();
    services.executor = threadPoolExecutor();
    return services;
}

} // namespace dornave
