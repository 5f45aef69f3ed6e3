/*
 * Drives a sampling loop while at least one surface is visible, and follows quit requests to their
 * end. Each round samples off the main thread, publishes the reading, refreshes the application
 * list on every third round if the dashboard shows, adds to the history and sleeps before the
 * next. A loop carries the generation it started with and drops out at its next stage once that is
 * outdated. Quitting first confirms that the listed process is still the same one, then sends the
 * request and polls until it exits or the polls run out. Jobs handed to the executor carry copies
 * of the service functions and leave members to their completions.
 */
#include "monitor/SystemMonitor.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <map>
#include <unistd.h>

namespace dornave {

namespace {

const QString kChangedNotice =
    QStringLiteral("This app changed or is protected. Refresh the list and try again.");

} // namespace

QString AppMemoryItem::displayName() const {
    return application.name.empty() ? QStringLiteral("Application")
                                    : QString::fromStdString(application.name);
}

// Looks the start time up at each call, so the answer for the same listed item can change from
// true to false as its process ends.
bool AppMemoryItem::canQuit() const {
    // A process that no longer runs with its listed start time has ended.
    const bool running = application.pid > 0 &&
                         AppMemorySampler::startTime(application.pid) == application.startTime;
    // The monitor's own process, essential applications and those without a memory figure can't be
    // quit from the list.
    return running && application.pid != static_cast<std::int32_t>(::getpid()) &&
           !application.essential && usage.has_value();
}

QString monitorPercent(std::optional<double> fraction) {
    if (!fraction) {
        return QStringLiteral("—");
    }
    const QLocale locale;
    // A fraction of 0.426 becomes 43. A value that isn't finite shows as 0, and the clamp below
    // keeps the conversion to an integer within its range.
    const double percent = std::isfinite(*fraction) ? std::round(*fraction * 100) : 0;
    return locale.toString(static_cast<qlonglong>(std::clamp(percent, -1e15, 1e15))) +
           locale.percent();
}

SystemMonitor::SystemMonitor(QObject* parent)
    : SystemMonitor(MonitorServices::system(), parent) {}

SystemMonitor::SystemMonitor(MonitorServices services, QObject* parent)
    : QObject(parent)
    , services_(std::move(services)) {}

// The first visible surface starts the loop and the last one hidden ends it; changes in between
// leave the running loop alone.
void SystemMonitor::setVisible(Surface surface, bool visible) {
    if (visible) {
        surfaces_.insert(surface);
        // Fills the list at once, as a loop that already runs may be up to two rounds away from
        // its next refresh.
        if (surface == Surface::dashboard) {
            refreshApps();
        }
    } else {
        surfaces_.erase(surface);
    }
    if (!surfaces_.empty() && !running_) {
        // A new number for each loop, so callbacks still waiting from an earlier one can't join
        // in.
        ++generation_;
        running_ = true;
        setSampling(true);
        startLoop(generation_);
    } else if (surfaces_.empty()) {
        running_ = false;
        setSampling(false);
        ++generation_; // a loop between two steps finds itself outdated
    }
}

void SystemMonitor::startLoop(std::uint64_t generation) {
    if (stale(generation)) {
        return;
    }
    // The history covers one loop only, while the latest reading stays on show until the new loop
    // replaces it.
    setHistory({});
    // Every loop's first reading has no CPU figure, so each CPU figure covers
    // one interval of this loop.
    services_.executor->run(this, [resetCPU = services_.resetCPU, this, generation] {
        resetCPU();
        return std::function<void()>([this, generation] { step(generation, 0); });
    });
}

// Also the loop's re-entry point after each sleep; surfaces may have gone in the meantime, hence
// the check before any work is queued.
void SystemMonitor::step(std::uint64_t generation, std::uint64_t tick) {
    if (stale(generation)) {
        return;
    }
    services_.executor->run(this, [sample = services_.sample, this, generation, tick] {
        SystemReading reading = sample();
        return std::function<void()>(
            [this, generation, tick, reading] { takeReading(generation, tick, reading); });
    });
}

void SystemMonitor::takeReading(std::uint64_t generation, std::uint64_t tick,
                                const SystemReading& reading) {
    if (stale(generation)) {
        return;
    }
    setLatest(reading);
    // Ticks 0, 3, 6 and so on refresh the list. The round continues in the completion, so the next
    // sleep starts only after a refresh begun here has ended.
    if (tick % 3 == 0 && surfaces_.contains(Surface::dashboard)) {
        refreshApps([this, generation, tick, reading] { record(generation, tick, reading); });
    } else {
        // Records the reading as sampled: the CPU figure that setLatest() may carry over for
        // display doesn't enter the history.
        record(generation, tick, reading);
    }
}

void SystemMonitor::record(std::uint64_t generation, std::uint64_t tick,
                           const SystemReading& reading) {
    if (stale(generation)) {
        return;
    }
    std::vector<SystemReading> history;
    for (const auto& old : history_) {
        // Measured back from the new reading, not from the current time; an entry exactly
        // kHistorySeconds old is still kept.
        if (reading.date.secondsSince(old.date) <= kHistorySeconds) {
            history.push_back(old);
        }
    }
    history.push_back(reading);
    // A second bound, by count: with two entries over the limit, the two oldest go.
    if (history.size() > kHistoryLimit) {
        history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(
                                                             history.size() - kHistoryLimit));
    }
    setHistory(std::move(history));
    // The sleep begins after the round's work, so readings lie kPeriod plus the time of that work
    // apart.
    services_.clock->sleep(kPeriod, this, [this, generation, tick] { step(generation, tick + 1); });
}

void SystemMonitor::refreshApps(std::function<void()> done) {
    // Refreshes don't queue. The caller's completion runs at once, before the running refresh has
    // delivered its list, so that a sampling round isn't held up.
    if (isLoadingApps_) {
        if (done) {
            done();
        }
        return;
    }
    setLoadingApps(true);
    services_.executor->run(this, [readApps = services_.readApps, this, done] {
        auto measured = readApps();
        return std::function<void()>([this, done, measured = std::move(measured)] {
            std::vector<AppMemoryItem> items;
            for (const auto& one : measured) {
                items.push_back({one.application, one.usage});
            }
            // The C locale compares plain code units, numbers included; names
            // still sort as people read them there.
            QCollator collator(QLocale().language() == QLocale::C
                                   ? QLocale(QLocale::English, QLocale::UnitedStates)
                                   : QLocale());
            // Compares digits as numbers, so "App 2" comes before "App 10".
            collator.setNumericMode(true);
            collator.setCaseSensitivity(Qt::CaseInsensitive);
            // Largest memory use first, then by name; items equal in both keep the order in which
            // they were read.
            std::stable_sort(items.begin(), items.end(), [&](const auto& a, const auto& b) {
                // Unmeasured applications count as -1 and so come after one measured at 0 bytes.
                const std::int64_t left = a.usage ? a.usage->bytes : -1;
                const std::int64_t right = b.usage ? b.usage->bytes : -1;
                if (left != right) {
                    return left > right;
                }
                return collator.compare(a.displayName(), b.displayName()) < 0;
            });
            setApps(std::move(items));
            // Cleared before the completion runs, which may therefore ask for another refresh.
            setLoadingApps(false);
            if (done) {
                done();
            }
        });
    });
}

void SystemMonitor::quit(const AppMemoryItem& item) {
    const std::int32_t pid = item.pid();
    // An item already being quit is turned down here, so one process never has two polls running.
    bool same = item.canQuit() && !quitting_.contains(pid) && item.usage.has_value();
    if (same) {
        // Reads the process again, because the list may be several rounds old and a pid can pass
        // to another process. The start time must match both the application's and the one its
        // memory was measured under; the unit is compared only if the item has one.
        const auto now = services_.identify(pid);
        same = now && now->executable == item.application.executable &&
               (item.application.unit.empty() || now->unit == item.application.unit) &&
               now->startTime == item.application.startTime &&
               now->startTime == item.usage->startTime;
    }
    if (!same) {
        setNotice(kChangedNotice);
        return;
    }
    // Marked before the request goes out; each outcome below leads to finishQuit(), directly or
    // through pollQuit(), which takes the mark off again.
    quitting_.insert(pid);
    emit quittingChanged();
    const auto outcome = services_.requestQuit(pid, item.usage->startTime);
    switch (outcome.kind) {
    case RunningApps::QuitOutcome::Kind::changed:
        setNotice(kChangedNotice);
        finishQuit(pid);
        return;
    case RunningApps::QuitOutcome::Kind::notSent:
        setNotice(
            QStringLiteral("The quit request couldn’t be sent to %1.").arg(item.displayName()));
        finishQuit(pid);
        return;
    case RunningApps::QuitOutcome::Kind::sent:
        pollQuit(item, outcome.request, 0);
        return;
    }
}

void SystemMonitor::pollQuit(const AppMemoryItem& item,
                             std::shared_ptr<RunningApps::QuitRequest> request, int poll) {
    if (request->hasExited()) {
        setNotice(QStringLiteral("%1 quit. Its memory is available for the system to reclaim.")
                      .arg(item.displayName()));
        // The identifier leaves `quitting` only once the list no longer shows it.
        refreshApps([this, pid = item.pid()] { finishQuit(pid); });
        return;
    }
    // The closure holds its own copies of the item and the request, since the caller's are gone by
    // the time it wakes.
    services_.clock->sleep(kQuitPollInterval, this, [this, item, request, poll] {
        // If kQuitPolls were 3, polls 0, 1 and 2 would each check for the exit, and the wait after
        // the third would end in this notice. The application is left running.
        if (poll + 1 >= kQuitPolls) {
            setNotice(QStringLiteral("%1 is still open. Check it for a save dialog or finish "
                                     "quitting there.")
                          .arg(item.displayName()));
            finishQuit(item.pid());
            return;
        }
        pollQuit(item, request, poll + 1);
    });
}

void SystemMonitor::finishQuit(std::int32_t pid) {
    // Signals only when the pid was really in the set.
    if (quitting_.erase(pid) > 0) {
        emit quittingChanged();
    }
}

void SystemMonitor::openActivityMonitor() {
    // The service may be left unset; whether a monitor was started isn't reported.
    if (services_.openSystemMonitor) {
        services_.openSystemMonitor();
    }
}

void SystemMonitor::setLatest(const SystemReading& reading) {
    SystemReading shown = reading;
    // A loop's first reading has no CPU figure (each figure covers an
    // interval of its own loop): when sampling resumes (the window back from
    // the tray), the last figure stays until the new loop has one.
    if (!shown.cpu && latest_ && latest_->cpu) {
        shown.cpu = latest_->cpu;
    }
    if (latest_ != shown) {
        latest_ = std::move(shown);
        emit latestChanged();
    }
}

void SystemMonitor::setHistory(std::vector<SystemReading> history) {
    // Like the setters below, compares first so that listeners hear only of real changes: clearing
    // a history that is already empty emits nothing.
    if (history_ != history) {
        history_ = std::move(history);
        emit historyChanged();
    }
}

void SystemMonitor::setSampling(bool sampling) {
    if (isSampling_ != sampling) {
        isSampling_ = sampling;
        emit isSamplingChanged(sampling);
    }
}

void SystemMonitor::setApps(std::vector<AppMemoryItem> apps) {
    if (apps_ != apps) {
        apps_ = std::move(apps);
        emit appsChanged();
    }
}

void SystemMonitor::setLoadingApps(bool loading) {
    if (isLoadingApps_ != loading) {
        isLoadingApps_ = loading;
        emit isLoadingAppsChanged(loading);
    }
}

void SystemMonitor::setNotice(const QString& notice) {
    if (appNotice_ != notice) {
        appNotice_ = notice;
        emit appNoticeChanged();
    }
}

} // namespace dornave
