#pragma once

// Readings and app items for the monitor views' tests.

#include "monitor/SystemMonitor.h"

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

} // namespace dornave::testing
