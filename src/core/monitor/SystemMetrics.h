#pragma once

// One reading of the whole machine: CPU load since the previous reading, the
// memory breakdown, memory pressure, swap, the startup disk, the thermal state
// and the online cores. Every figure comes from /proc, /sys or statvfs, read
// below a root folder so tests can feed fixture trees; docs/monitor.md says
// which kernel figure stands for which category.

#include "base/Date.h"
#include "base/EnumText.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dornave {

struct CPUMetrics {
    double user = 0;
    double system = 0;

    double used() const;
    double idle() const;
    bool operator==(const CPUMetrics&) const = default;
};

// Cumulative tick counters of the whole host. The kernel keeps them in 64
// bits; nice time and the steal/iowait/interrupt columns are folded in as
// docs/monitor.md describes.
struct CPUTicks {
    std::uint64_t user = 0;
    std::uint64_t system = 0;
    std::uint64_t idle = 0;
    std::uint64_t nice = 0;

    // Share of the interval since `earlier`; none when no tick passed.
    std::optional<CPUMetrics> usage(const CPUTicks& earlier) const;
    bool operator==(const CPUTicks&) const = default;
};

struct MemoryMetrics {
    std::int64_t total = 0;
    std::int64_t app = 0;
    std::int64_t wired = 0;
    std::int64_t compressed = 0;
    std::int64_t cached = 0;

    std::int64_t used() const;
    double fraction() const;
    bool operator==(const MemoryMetrics&) const = default;
};

enum class MemoryPressure { normal, elevated, critical, unknown };

template <>
struct EnumTable<MemoryPressure> {
    static constexpr std::array entries{
        std::pair{MemoryPressure::normal, std::string_view("Normal")},
        std::pair{MemoryPressure::elevated, std::string_view("Elevated")},
        std::pair{MemoryPressure::critical, std::string_view("Critical")},
        std::pair{MemoryPressure::unknown, std::string_view("Unavailable")},
    };
};

// A volume's figures as df gives them: `free` is what the user can write
// (f_bavail), blocks reserved for root count as neither free nor used, and
// the fractions are of used + free, as df's Use% is.
struct DiskMetrics {
    std::int64_t total = 0;
    std::int64_t free = 0;
    // Free blocks only root may fill (f_bfree - f_bavail).
    std::int64_t reserved = 0;

    // total - free - reserved (f_blocks - f_bfree), never below 0.
    std::int64_t used() const;
    double fraction() const;
    double freeFraction() const;
    bool operator==(const DiskMetrics&) const = default;

    // The capacity of the root file system (statvfs of "/"); none when it
    // cannot be read. Holds no state; callable from any thread.
    static std::optional<DiskMetrics> startupDisk();
    // The same for the file system that holds `path`.
    static std::optional<DiskMetrics> ofVolume(const std::filesystem::path& path);
    // A volume's figures checked: a total above 0 and an available figure of
    // at least 0, the free space at most the total.
    static std::optional<DiskMetrics> fromCapacity(std::int64_t total, std::int64_t available);
    // The same from a volume's total, used and available bytes.
    static std::optional<DiskMetrics> fromCapacity(std::int64_t total, std::int64_t used,
                                                   std::int64_t available);
};

struct SystemReading {
    Date date;
    std::optional<CPUMetrics> cpu;
    std::optional<MemoryMetrics> memory;
    MemoryPressure pressure = MemoryPressure::unknown;
    std::optional<std::int64_t> swapUsed;
    std::optional<DiskMetrics> disk;
    std::string thermalState = "Unavailable";
    int cores = 0;

    const Date& id() const { return date; }
    bool operator==(const SystemReading&) const = default;
};

// Readers of the kernel's figures below `root` ("/" on a live system). Each
// gives none (or its fallback) when its files are missing or malformed.
namespace SystemFigures {

std::optional<CPUTicks> cpuTicks(const std::filesystem::path& root);
// Online processors: the "cpuN" lines of /proc/stat, else the ranges of
// /sys/devices/system/cpu/online, else 1.
int onlineCores(const std::filesystem::path& root);

// The kB figures of /proc/meminfo.
struct MemInfo {
    std::optional<std::int64_t> memTotal, memAvailable, buffers, cached, shmem, sReclaimable,
        sUnreclaim, slab, anonPages, kernelStack, pageTables, zswap, swapTotal, swapFree;
};
std::optional<MemInfo> memInfo(const std::filesystem::path& root);
std::optional<MemoryMetrics> memory(const MemInfo& info);
std::optional<std::int64_t> swapUsed(const MemInfo& info);

// The "some" and "full" avg10 figures of /proc/pressure/memory.
struct PressureStall {
    double some = 0;
    std::optional<double> full;
};
std::optional<PressureStall> pressureStall(const std::filesystem::path& root);
MemoryPressure pressure(const std::optional<PressureStall>& stall,
                        const std::optional<MemInfo>& info);

// "Normal", "Warm", "High" or "Critical" from the hottest thermal zone
// against its trip points; "Normal" when no zone can be read.
std::string thermalState(const std::filesystem::path& root);

} // namespace SystemFigures

// Owns the CPU baseline between readings. Calls are serialised, so one
// sampler can be used from worker threads one call at a time or at once.
class SystemSampler {
public:
    explicit SystemSampler(std::filesystem::path root = "/");

    // One reading; never fails (each missing figure is none or its fallback).
    SystemReading sample();
    // Forgets the CPU baseline, so the next reading has no CPU figure.
    void resetCPU();

private:
    std::filesystem::path root_;
    std::mutex mutex_;
    std::optional<CPUTicks> previousCPU_;
};

} // namespace dornave
