#pragma once

// What the system monitor reaches outside itself: the samplers, the running
// applications, quit requests, a clock for its sleeps and an executor for
// work that must stay off the main thread. The application uses system();
// tests replace any part (a fake clock that they advance, an executor whose
// jobs they release one by one).

#include "monitor/RunningApps.h"
#include "monitor/SystemMetrics.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace dornave {

class MonitorClock {
public:
    virtual ~MonitorClock() = default;
    // Calls `wake` on the main thread after `delay`, unless `context` is gone.
    virtual void sleep(std::chrono::milliseconds delay, QObject* context,
                       std::function<void()> wake) = 0;
};

class MonitorExecutor {
public:
    virtual ~MonitorExecutor() = default;
    // Runs `work` off the main thread, then the function it returns on the
    // main thread, unless `context` is gone by then.
    virtual void run(QObject* context, std::function<std::function<void()>()> work) = 0;
};

// QTimer on the monotonic clock.
std::shared_ptr<MonitorClock> timerClock();
// QtConcurrent::run with a QFutureWatcher owned by the context.
std::shared_ptr<MonitorExecutor> threadPoolExecutor();

struct MonitorServices {
    // Worker thread; the two are serialised by the sampler.
    std::function<SystemReading()> sample;
    std::function<void()> resetCPU;
    // Worker thread: the running applications with their memory.
    std::function<std::vector<MeasuredApplication>()> readApps;
    // Main thread: the process as it runs now, or none.
    std::function<std::optional<RunningApplication>(std::int32_t pid)> identify;
    // Main thread: a normal quit request (SIGTERM), never a forced one.
    std::function<RunningApps::QuitOutcome(std::int32_t pid, std::uint64_t startTime)> requestQuit;
    // Opens the desktop's system monitor; false when there is none.
    std::function<bool()> openSystemMonitor;
    // Whether the desktop has a system monitor to open (read once at start).
    std::function<bool()> hasSystemMonitor;
    std::shared_ptr<MonitorClock> clock;
    std::shared_ptr<MonitorExecutor> executor;

    // The live system: "/" for /proc and /sys, this process's user.
    static MonitorServices system();
};

// Starts the first system monitor found among the desktops' own (GNOME, KDE,
// Xfce, MATE, LXQt, LXDE) through its desktop entry; false when none is found
// or it cannot be started.
bool openDesktopSystemMonitor(const std::vector<std::filesystem::path>& dataDirs);
// Whether one of those system monitors has a desktop entry with a program.
bool hasDesktopSystemMonitor(const std::vector<std::filesystem::path>& dataDirs);

} // namespace dornave
