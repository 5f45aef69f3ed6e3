#pragma once

// Readings and app items for the monitor views' tests.

#include "app/support/MonitorFakes.h"
#include "monitor/SystemMonitor.h"

#include <deque>
#include <memory>
#include <string>

namespace dornave::testing {

inline constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;

// A reading with every part: CPU 30 % user and 12 % system, 16 GiB of
// memory of which 8 GiB in use and 3 GiB cached, 1 GiB of swap and a
// 500 GB disk with 120 GB free.
inline SystemReading fullReading(double at = 0) {
    SystemReading reading;
    reading.date = Date{at};
    reading.cpu = CPUMetrics{.user = 0.30, .system = 0.12};
    reading.memory = MemoryMetrics{
        .total = 16 * kGiB, .app = 6 * kGiB, .wired = kGiB, .compressed = kGiB, .cached = 3 * kGiB};
    reading.pressure = MemoryPressure::normal;
    reading.swapUsed = kGiB;
    reading.disk = DiskMetrics{.total = 500'000'000'000, .free = 120'000'000'000};
    reading.thermalState = "Normal";
    reading.cores = 8;
    return reading;
}

inline AppMemoryItem appItem(std::int32_t pid, std::string name, std::optional<std::int64_t> bytes,
                             std::int64_t processes = 1) {
    AppMemoryItem item;
    item.application.pid = pid;
    item.application.name = std::move(name);
    item.application.startTime = 1000 + static_cast<std::uint64_t>(pid);
    if (bytes) {
        item.usage = AppMemoryUsage{.pid = pid,
                                    .startTime = item.application.startTime,
                                    .bytes = *bytes,
                                    .processes = processes};
    }
    return item;
}

// A monitor whose samples are scripted readings, stepped by a fake clock and
// a fake executor; it counts what the monitor asks of its services.
struct ScriptedMonitor {
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeExecutor> executor = std::make_shared<FakeExecutor>();
    std::shared_ptr<std::deque<SystemReading>> readings =
        std::make_shared<std::deque<SystemReading>>();
    std::shared_ptr<int> samples = std::make_shared<int>(0);
    std::shared_ptr<int> appReads = std::make_shared<int>(0);
    std::shared_ptr<std::vector<MeasuredApplication>> apps =
        std::make_shared<std::vector<MeasuredApplication>>();
    std::unique_ptr<SystemMonitor> monitor;

    ScriptedMonitor() {
        MonitorServices services;
        services.sample = [readings = readings, samples = samples] {
            ++*samples;
            if (readings->empty()) {
                SystemReading empty;
                empty.date = Date::now();
                return empty;
            }
            SystemReading next = readings->front();
            readings->pop_front();
            return next;
        };
        services.resetCPU = [] {};
        services.readApps = [apps = apps, reads = appReads] {
            ++*reads;
            return *apps;
        };
        services.identify = [](std::int32_t) { return std::optional<RunningApplication>(); };
        services.requestQuit = [](std::int32_t, std::uint64_t) {
            return RunningApps::QuitOutcome{};
        };
        services.clock = clock;
        services.executor = executor;
        monitor = std::make_unique<SystemMonitor>(std::move(services));
    }

    // Lets one period pass and runs the sample it starts.
    void tick() {
        clock->advance(SystemMonitor::kPeriod);
        executor->drain();
    }
};

} // namespace dornave::testing
