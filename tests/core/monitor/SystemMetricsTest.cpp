/*
 * Checks the figures of a system reading against small trees of /proc and /sys files in a
 * temporary folder. SystemFigures reads one figure at a time below a given root; SystemSampler
 * gathers them into one reading and keeps the previous CPU counters, since CPU use exists only
 * between two readings. Many table cases lie on the edge of a rule: counters that wrap, sizes that
 * overflow, thresholds just met or just missed. A few tests read the machine they run on.
 */
#include "monitor/SystemMetrics.h"
#include "platform/VolumeCapacity.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace dornave {
namespace {

using testing::TempHome;

constexpr std::uint64_t kMax = UINT64_MAX;

TEST(CPUTicks, UsageFromDeltas) {
    struct Case {
        const char* name;
        CPUTicks earlier, later;
        std::optional<CPUMetrics> expected;
    };
    // Ticks are listed as user, system, idle, nice. In the first case 60, 20 and 120 ticks pass,
    // so user is 60 / 200 = 0.3. In the wrapped case user goes from 2^64 - 5 to 5, which is 10
    // ticks modulo 2^64, system adds 10 and idle 30: 10 / 50 = 0.2. Idle stepping back from 100 to
    // 90 must not pass for a wrap, which would add almost 2^64 ticks.
    const Case cases[] = {
        {"plain interval", {100, 50, 800, 0}, {160, 70, 920, 0}, CPUMetrics{0.3, 0.1}},
        {"nice counts as user", {0, 0, 0, 0}, {10, 10, 60, 20}, CPUMetrics{0.3, 0.1}},
        {"counter wrapped past 2^64",
         {kMax - 4, 0, kMax - 9, 0},
         {5, 10, 20, 0},
         CPUMetrics{0.2, 0.2}},
        {"no tick passed", {5, 5, 5, 5}, {5, 5, 5, 5}, std::nullopt},
        // iowait folded into idle can step back; the step adds nothing.
        {"idle stepped back", {0, 0, 100, 0}, {50, 50, 90, 0}, CPUMetrics{0.5, 0.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto usage = c.later.usage(c.earlier);
        ASSERT_EQ(usage.has_value(), c.expected.has_value());
        if (usage) {
            EXPECT_DOUBLE_EQ(usage->user, c.expected->user);
            EXPECT_DOUBLE_EQ(usage->system, c.expected->system);
        }
    }
}

TEST(CPUMetrics, UsedIsCappedAndIdleNeverNegative) {
    const CPUMetrics over{0.7, 0.5};
    EXPECT_DOUBLE_EQ(over.used(), 1);
    EXPECT_DOUBLE_EQ(over.idle(), 0);
    const CPUMetrics some{0.25, 0.25};
    EXPECT_DOUBLE_EQ(some.used(), 0.5);
    EXPECT_DOUBLE_EQ(some.idle(), 0.5);
}

// user nice system idle iowait irq softirq steal guest guest_nice
std::string statFile(const std::string& cpu, int cores) {
    std::string text = "cpu  " + cpu + "\n";
    for (int n = 0; n < cores; ++n) {
        text += "cpu" + std::to_string(n) + " 1 0 1 1 0 0 0 0 0 0\n";
    }
    return text + "intr 12345 0 0\nctxt 99\nbtime 1700000000\n";
}

TEST(SystemSampler, CPUNeedsABaselineAndEveryColumnCounts) {
    TempHome root;
    root.write("proc/stat", statFile("100 10 50 800 40 5 5 10 7 0", 4));
    SystemSampler sampler(root.path());
    EXPECT_FALSE(sampler.sample().cpu) << "a first reading has nothing to compare with";

    // +30 user, +10 nice, +20 system, +10 irq, +10 softirq, +100 idle,
    // +10 iowait, +10 steal: 200 ticks, 40 of them user, 40 system.
    root.write("proc/stat", statFile("130 20 70 900 50 15 15 20 9 0", 4));
    const auto reading = sampler.sample();
    ASSERT_TRUE(reading.cpu);
    // Irq and softirq count as system: 20 + 10 + 10 of 200 ticks. Iowait and steal only enlarge
    // the total. The guest column also rose by 2 but is left out, because the kernel already
    // counts guest time in user; adding it would make 202 ticks.
    EXPECT_DOUBLE_EQ(reading.cpu->user, 0.2);
    EXPECT_DOUBLE_EQ(reading.cpu->system, 0.2);
    EXPECT_EQ(reading.cores, 4);

    // User ticks rise by 100 in the file written next, so the missing figure can only come from
    // the reset. That reading sets a new baseline, and the one after it gives a figure again.
    sampler.resetCPU();
    root.write("proc/stat", statFile("230 20 70 900 50 15 15 20 9 0", 4));
    EXPECT_FALSE(sampler.sample().cpu) << "the first reading after a reset";
    root.write("proc/stat", statFile("330 20 70 1000 50 15 15 20 9 0", 4));
    EXPECT_TRUE(sampler.sample().cpu);

    // A failed read clears the baseline too.
    std::filesystem::remove(root.path() / "proc/stat");
    EXPECT_FALSE(sampler.sample().cpu);
    root.write("proc/stat", statFile("430 20 70 1100 50 15 15 20 9 0", 4));
    EXPECT_FALSE(sampler.sample().cpu);
}

TEST(SystemSampler, CoresFallBackToTheOnlineList) {
    TempHome root;
    root.write("proc/stat", statFile("1 2 3 4", 0));
    // Ranges include both ends: 0-3 is four cores, 6 is one and 8-9 is two, seven together. Text
    // that is no list gives 1, not 0.
    root.write("sys/devices/system/cpu/online", "0-3,6,8-9\n");
    EXPECT_EQ(SystemFigures::onlineCores(root.path()), 7);
    root.write("sys/devices/system/cpu/online", "garbage\n");
    EXPECT_EQ(SystemFigures::onlineCores(root.path()), 1);
    EXPECT_EQ(SystemFigures::cpuTicks(root.path()), (CPUTicks{1, 3, 4, 2}));
}

std::optional<MemoryMetrics> memoryOf(const std::string& meminfo) {
    TempHome root;
    root.write("proc/meminfo", meminfo);
    const auto info = SystemFigures::memInfo(root.path());
    return info ? SystemFigures::memory(*info) : std::nullopt;
}

constexpr std::int64_t KiB = 1024;

TEST(SystemFigures, MemoryCategories) {
    struct Case {
        const char* name;
        std::string meminfo;
        std::optional<MemoryMetrics> expected;
    };
    const std::string base = "MemTotal:       1000 kB\nMemFree:         100 kB\n"
                             "MemAvailable:    600 kB\nBuffers:          20 kB\n";
    // The expected values are the total, three parts of used memory, and cache. First case:
    // AnonPages 200 + Shmem 50 = 250; SUnreclaim 40 + KernelStack 8 + PageTables 12 = 60; Zswap
    // 25; Buffers 20 + Cached 300 - Shmem 50 + SReclaimable 30 = 300. Cached includes Shmem, so it
    // is taken out there to avoid counting it twice. Where Shmem exceeds Cached, the difference
    // stops at 0 before the 20 of Buffers are added.
    const Case cases[] = {
        {"every category",
         base + "Cached:    300 kB\nShmem:      50 kB\nSReclaimable: 30 kB\nSUnreclaim: 40 kB\n"
                "AnonPages: 200 kB\nKernelStack: 8 kB\nPageTables: 12 kB\nZswap: 25 kB\n",
         MemoryMetrics{1000 * KiB, 250 * KiB, 60 * KiB, 25 * KiB, 300 * KiB}},
        {"unreclaimable slab from Slab less SReclaimable",
         base + "Cached: 100 kB\nSlab: 70 kB\nSReclaimable: 30 kB\nAnonPages: 10 kB\n",
         MemoryMetrics{1000 * KiB, 10 * KiB, 40 * KiB, 0, 150 * KiB}},
        {"shared memory above the cache", base + "Cached: 10 kB\nShmem: 50 kB\n",
         MemoryMetrics{1000 * KiB, 50 * KiB, 0, 0, 20 * KiB}},
        {"a figure above the total is the total", base + "AnonPages: 5000 kB\n",
         MemoryMetrics{1000 * KiB, 1000 * KiB, 0, 0, 20 * KiB}},
        {"kB beyond 64 bits saturate",
         "MemTotal: 9223372036854775807 kB\nAnonPages: 9223372036854775807 kB\n",
         MemoryMetrics{INT64_MAX, INT64_MAX, 0, 0, 0}},
        {"no total", "MemFree: 100 kB\nAnonPages: 10 kB\n", std::nullopt},
        {"zero total", "MemTotal: 0 kB\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(memoryOf(c.meminfo), c.expected);
    }
    TempHome empty;
    EXPECT_FALSE(SystemFigures::memInfo(empty.path())) << "no /proc/meminfo";
}

TEST(MemoryMetrics, UsedAndFraction) {
    const MemoryMetrics metrics{1000, 300, 200, 100, 400};
    EXPECT_EQ(metrics.used(), 600);
    EXPECT_DOUBLE_EQ(metrics.fraction(), 0.6);
    // The parts add up to 270 and are capped at the total of 100. A default value has a total of
    // 0, where dividing would give no number. In the last check a plain signed sum would overflow,
    // so the addition has to saturate.
    EXPECT_EQ((MemoryMetrics{100, 90, 90, 90, 0}.used()), 100);
    EXPECT_DOUBLE_EQ(MemoryMetrics{}.fraction(), 0);
    EXPECT_EQ((MemoryMetrics{INT64_MAX, INT64_MAX, INT64_MAX, 0, 0}.used()), INT64_MAX);
}

TEST(SystemFigures, SwapInUse) {
    SystemFigures::MemInfo info;
    EXPECT_FALSE(SystemFigures::swapUsed(info));
    // The fields are in kB and the result in bytes. Free swap above the total, 4096 against 2048,
    // gives 0 and not a negative amount; before any swap figure is set there is no result at all.
    info.swapTotal = 2048;
    info.swapFree = 1024;
    EXPECT_EQ(SystemFigures::swapUsed(info), 1024 * KiB);
    info.swapFree = 4096;
    EXPECT_EQ(SystemFigures::swapUsed(info), 0);
}

TEST(SystemFigures, PressureLevels) {
    struct Case {
        const char* name;
        std::optional<std::string> psi;
        std::optional<std::string> meminfo;
        MemoryPressure expected;
    };
    const auto psi = [](const char* some, const char* full) {
        return std::string("some avg10=") + some + " avg60=0.00 avg300=0.00 total=1\n" +
               (full ? std::string("full avg10=") + full + " avg60=0.00 avg300=0.00 total=1\n"
                     : std::string());
    };
    const auto mem = [](int available) {
        return "MemTotal: 1000 kB\nMemAvailable: " + std::to_string(available) + " kB\n";
    };
    // Stall figures come first: the quiet case is normal although 40 of 1000 kB available would be
    // critical by itself. Some turns elevated between 9.99 and 10.00; full at 10.00 is critical,
    // and so is some at 40.00 without a full line. Without usable stall figures the available
    // share decides: 150 of 1000 is normal, 149 elevated, 49 critical. With neither, the level is
    // unknown, not normal.
    const Case cases[] = {
        {"quiet", psi("0.00", "0.00"), mem(40), MemoryPressure::normal},
        {"some just below", psi("9.99", "0.00"), std::nullopt, MemoryPressure::normal},
        {"some stalls", psi("10.00", "1.00"), std::nullopt, MemoryPressure::elevated},
        {"full stalls", psi("12.00", "10.00"), std::nullopt, MemoryPressure::critical},
        {"heavy some without a full line", psi("40.00", nullptr), std::nullopt,
         MemoryPressure::critical},
        {"malformed stall figures fall back", std::string("some avg10=x\n"), mem(100),
         MemoryPressure::elevated},
        {"no stall file, plenty available", std::nullopt, mem(150), MemoryPressure::normal},
        {"no stall file, little available", std::nullopt, mem(149), MemoryPressure::elevated},
        {"no stall file, almost none available", std::nullopt, mem(49), MemoryPressure::critical},
        {"nothing readable", std::nullopt, std::nullopt, MemoryPressure::unknown},
        {"no available figure", std::nullopt, std::string("MemTotal: 1000 kB\n"),
         MemoryPressure::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome root;
        if (c.psi) {
            root.write("proc/pressure/memory", *c.psi);
        }
        if (c.meminfo) {
            root.write("proc/meminfo", *c.meminfo);
        }
        EXPECT_EQ(SystemFigures::pressure(SystemFigures::pressureStall(root.path()),
                                          SystemFigures::memInfo(root.path())),
                  c.expected);
    }
}

TEST(MemoryPressure, TextsAreItsRawValues) {
    EXPECT_EQ(enumText(MemoryPressure::unknown), "Unavailable");
    for (const auto& [value, text] : EnumTable<MemoryPressure>::entries) {
        EXPECT_EQ(enumFromText<MemoryPressure>(text), value);
    }
    EXPECT_FALSE(enumFromText<MemoryPressure>("Unknown"));
    EXPECT_FALSE(enumFromText<MemoryPressure>("normal"));
}

// One thermal zone as files: an empty optional means the file is not written, which is how a case
// makes a temperature unreadable. Trips are numbered by their place in the list.
struct Zone {
    std::optional<std::string> temp;
    std::vector<std::pair<std::string, std::string>> trips; // temperature, type
    std::optional<std::string> mode;
};

TEST(SystemFigures, ThermalStates) {
    struct Case {
        const char* name;
        std::vector<Zone> zones;
        const char* expected;
    };
    // Temperatures are in thousandths of a degree Celsius, as the kernel writes them, so the
    // active trip lies at 50 degrees.
    const std::vector<std::pair<std::string, std::string>> laptop{
        {"50000", "active"}, {"85000", "passive"}, {"100000", "hot"}, {"105000", "critical"}};
    // The type of a trip that is reached decides: active gives Warm, passive High, hot or critical
    // Critical. Meeting it exactly is enough, as 50000 against the active trip shows. Trips at 0
    // or -1 count as unset; otherwise 30000 would be past both and read as Critical. Disabled
    // zones and those without a valid temperature are skipped, and the most severe state of the
    // rest is reported.
    const Case cases[] = {
        {"no zones", {}, "Normal"},
        {"below every trip", {{"45000", laptop, {}}}, "Normal"},
        {"fans on", {{"50000", laptop, {}}}, "Warm"},
        {"throttling", {{"90000", laptop, {}}}, "High"},
        {"hot", {{"100000", laptop, {}}}, "Critical"},
        {"critical trip only", {{"120000", {{"119000", "critical"}}, {}}}, "Critical"},
        {"unset trips are ignored",
         {{"30000", {{"0", "passive"}, {"-1", "critical"}}, {}}},
         "Normal"},
        {"the hottest zone wins", {{"45000", laptop, {}}, {"90000", laptop, {}}}, "High"},
        {"a disabled zone does not count", {{"120000", laptop, "disabled\n"}}, "Normal"},
        {"an unreadable temperature does not count", {{std::nullopt, laptop, {}}}, "Normal"},
        {"a malformed temperature does not count", {{"warm", laptop, {}}}, "Normal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome root;
        root.mkdir("sys/class/thermal/cooling_device0");
        for (std::size_t z = 0; z < c.zones.size(); ++z) {
            const std::string folder = "sys/class/thermal/thermal_zone" + std::to_string(z) + "/";
            root.mkdir(folder);
            const Zone& zone = c.zones[z];
            if (zone.temp) {
                root.write(folder + "temp", *zone.temp + "\n");
            }
            if (zone.mode) {
                root.write(folder + "mode", *zone.mode);
            }
            for (std::size_t t = 0; t < zone.trips.size(); ++t) {
                const std::string trip = folder + "trip_point_" + std::to_string(t);
                root.write(trip + "_temp", zone.trips[t].first + "\n");
                root.write(trip + "_type", zone.trips[t].second + "\n");
            }
        }
        EXPECT_EQ(SystemFigures::thermalState(root.path()), c.expected);
    }
}

TEST(DiskMetrics, CapacityClamps) {
    // Free space above the total is cut to the total, which makes used 0. A total of zero or less,
    // or a negative free amount, gives no result, so it cannot be mistaken for a full disk.
    EXPECT_EQ(DiskMetrics::fromCapacity(100, 40), (DiskMetrics{100, 40}));
    EXPECT_EQ(DiskMetrics::fromCapacity(100, 150), (DiskMetrics{100, 100}));
    EXPECT_EQ(DiskMetrics::fromCapacity(100, 0), (DiskMetrics{100, 0}));
    EXPECT_FALSE(DiskMetrics::fromCapacity(0, 0));
    EXPECT_FALSE(DiskMetrics::fromCapacity(-5, 0));
    EXPECT_FALSE(DiskMetrics::fromCapacity(100, -1));

    const DiskMetrics disk{200, 50};
    EXPECT_EQ(disk.used(), 150);
    EXPECT_DOUBLE_EQ(disk.fraction(), 0.75);
    EXPECT_DOUBLE_EQ(disk.freeFraction(), 0.25);
    EXPECT_DOUBLE_EQ(DiskMetrics{}.fraction(), 0);
    EXPECT_DOUBLE_EQ(DiskMetrics{}.freeFraction(), 0);

    const auto startup = DiskMetrics::startupDisk();
    ASSERT_TRUE(startup);
    EXPECT_GT(startup->total, 0);
    EXPECT_LE(startup->free, startup->total);
    EXPECT_FALSE(DiskMetrics::ofVolume("/no/such/folder/anywhere"));
}

// The figures df prints for the same statvfs record: Used is blocks less
// free blocks, Avail what the user may fill, Use% used of used + avail.
TEST(DiskMetrics, FiguresFollowDf) {
    // In the first case 1000 - 300 = 700 blocks are used and 250 can be filled; the other 50 are
    // reserved and enter neither side, so the fraction is 700 / 950, not 0.7. In the third the
    // user has nothing left and it is 1.0 although 50 blocks are free. The block counts are
    // unsigned, so with 12 free of 10 a plain subtraction would wrap; used has to stop at 0.
    const struct {
        const char* what;
        fsblkcnt_t blocks, bfree, bavail;
        unsigned long frsize, bsize;
        std::int64_t used, free;
        double fraction;
    } cases[] = {
        {"5% reserved for root", 1000, 300, 250, 4096, 4096, 700 * 4096, 250 * 4096, 700.0 / 950},
        {"nothing reserved", 1000, 300, 300, 4096, 4096, 700 * 4096, 300 * 4096, 0.7},
        {"full for the user, root's blocks left", 1000, 50, 0, 4096, 4096, 950 * 4096, 0, 1.0},
        {"empty", 1000, 1000, 1000, 1024, 4096, 0, 1000 * 1024, 0.0},
        {"no fragment size: the block size", 10, 4, 4, 0, 512, 6 * 512, 4 * 512, 0.6},
        {"more free than blocks while resizing", 10, 12, 10, 512, 512, 0, 10 * 512, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        struct statvfs volume {};
        volume.f_blocks = c.blocks;
        volume.f_bfree = c.bfree;
        volume.f_bavail = c.bavail;
        volume.f_frsize = c.frsize;
        volume.f_bsize = c.bsize;
        const platform::VolumeCapacity capacity = platform::capacityFrom(volume);
        const std::int64_t fragment = static_cast<std::int64_t>(c.frsize != 0 ? c.frsize : c.bsize);
        EXPECT_EQ(capacity.total, static_cast<std::int64_t>(c.blocks) * fragment);
        EXPECT_EQ(capacity.used, c.used);
        EXPECT_EQ(capacity.available, c.free);

        const auto disk =
            DiskMetrics::fromCapacity(capacity.total, capacity.used, capacity.available);
        ASSERT_TRUE(disk);
        EXPECT_EQ(disk->total, capacity.total);
        EXPECT_EQ(disk->used(), c.used);
        EXPECT_EQ(disk->free, c.free);
        EXPECT_DOUBLE_EQ(disk->fraction(), c.fraction);
        // Both shares are taken of used plus free, not of the total, so they add up to 1 even with
        // reserved blocks.
        EXPECT_DOUBLE_EQ(disk->fraction() + disk->freeFraction(), c.used + c.free > 0 ? 1.0 : 0.0);
    }

    // The startup disk's own figures agree with its statvfs record.
    struct statvfs root {};
    ASSERT_EQ(::statvfs("/", &root), 0);
    const auto startup = DiskMetrics::startupDisk();
    ASSERT_TRUE(startup);
    EXPECT_EQ(startup->reserved,
              static_cast<std::int64_t>(root.f_bfree - root.f_bavail) *
                  static_cast<std::int64_t>(root.f_frsize ? root.f_frsize : root.f_bsize));
}

TEST(SystemSampler, AReadingOfAnEmptyTreeFallsBackFigureByFigure) {
    TempHome root;
    // The root itself does not exist. The disk figure depends on the same root, so it is absent as
    // well, while pressure, thermal state and core count have defaults.
    SystemSampler sampler(root.path() / "nothing-here");
    const Date before = Date::now();
    const auto reading = sampler.sample();
    EXPECT_FALSE(reading.cpu);
    EXPECT_FALSE(reading.memory);
    EXPECT_FALSE(reading.swapUsed);
    EXPECT_FALSE(reading.disk);
    EXPECT_EQ(reading.pressure, MemoryPressure::unknown);
    EXPECT_EQ(reading.thermalState, "Normal");
    EXPECT_EQ(reading.cores, 1);
    EXPECT_GE(reading.date, before);
}

TEST(SystemSampler, TheLiveSystemGivesEveryFigure) {
    SystemSampler sampler;
    // The CPU figure is left unchecked below: two samples this close together may see no tick
    // pass, which gives none. swapUsed and disk need only be present; zero bytes of swap would
    // pass.
    sampler.sample();
    const auto reading = sampler.sample();
    ASSERT_TRUE(reading.memory);
    EXPECT_GT(reading.memory->total, 0);
    EXPECT_LE(reading.memory->used(), reading.memory->total);
    EXPECT_TRUE(reading.swapUsed);
    EXPECT_TRUE(reading.disk);
    EXPECT_GE(reading.cores, 1);
    EXPECT_NE(reading.pressure, MemoryPressure::unknown);
}

} // namespace
} // namespace dornave
