/*
 * Turns the kernel's text files under a root folder, plus a statvfs call, into processor, memory,
 * swap, disk, pressure and heat figures. Small parsers in the unnamed namespace feed the
 * SystemFigures functions, which keep no state and report an unreadable source as an empty
 * optional or a fallback value. SystemSampler gathers them all into one reading and keeps the
 * processor ticks of the previous call under a mutex, because load is the difference between two
 * tick counts. The first sample, and the first one after a reset, therefore carries no processor
 * load. Arithmetic on kernel numbers saturates, so odd input gives a clamped figure instead of an
 * overflow.
 */
#include "monitor/SystemMetrics.h"

#include "base/Saturating.h"
#include "monitor/ProcFiles.h"
#include "platform/VolumeCapacity.h"

#include <algorithm>
#include <sys/statvfs.h>
#include <system_error>

namespace dornave {

namespace {

constexpr std::uint64_t kHalfRange = std::uint64_t{1} << 63;

// A 64-bit counter that went down did not wrap (that takes millennia): the
// kernel lets iowait and offlined processors step back, and such a step adds
// nothing instead of almost 2^64 ticks.
std::uint64_t tickDifference(std::uint64_t later, std::uint64_t earlier) {
    // From 100 down to 90 the subtraction gives 2^64 - 10, which lies in the upper half of the
    // range and so counts as a step back.
    const std::uint64_t difference = later - earlier; // modulo 2^64
    return difference >= kHalfRange ? 0 : difference;
}

std::uint64_t addClamped(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return __builtin_add_overflow(a, b, &out) ? UINT64_MAX : out;
}

// A total of zero or less is replaced by 1, which avoids a division by zero. The result is not
// capped here, so callers keep the part within the total.
double fractionOf(std::int64_t part, std::int64_t total) {
    return static_cast<double>(part) / static_cast<double>(std::max<std::int64_t>(total, 1));
}

// The two fields are filled independently: cores can be counted even when the aggregate line is
// absent or malformed and ticks stays empty.
struct StatFile {
    std::optional<CPUTicks> ticks;
    int cores = 0;
};

// The aggregate "cpu" line: user nice system idle iowait irq softirq steal
// (guest time is already part of user and nice).
StatFile parseStat(std::string_view text) {
    StatFile out;
    ProcFiles::forEachLine(text, [&](std::string_view line) {
        if (!line.starts_with("cpu")) {
            return;
        }
        // Lines such as "cpu0" stand for one processor each. They are counted and left before the
        // aggregate parsing below.
        if (line.size() > 3 && line[3] >= '0' && line[3] <= '9') {
            ++out.cores;
            return;
        }
        const auto columns = ProcFiles::fields(line);
        // At least the four numbers up to idle are required; later columns that are absent stay
        // zero. Once an aggregate line has been accepted, further ones are ignored.
        if (columns.empty() || columns[0] != "cpu" || columns.size() < 5 || out.ticks) {
            return;
        }
        std::array<std::uint64_t, 8> value{};
        for (std::size_t i = 0; i < value.size() && i + 1 < columns.size(); ++i) {
            const auto number = ProcFiles::parseUnsigned(columns[i + 1]);
            if (!number) {
                // Leaves only the lambda: one bad number drops the whole line, so ticks is never
                // filled from part of it.
                return;
            }
            value[i] = *number;
        }
        // Interrupt time counts as system, while iowait and steal count as idle. For example, "cpu
        // 100 5 30 800 20 2 3 1" gives user 100, nice 5, system 30+2+3 = 35 and idle 800+20+1 =
        // 821.
        out.ticks = CPUTicks{
            .user = value[0],
            .system = addClamped(addClamped(value[2], value[5]), value[6]),
            .idle = addClamped(addClamped(value[3], value[4]), value[7]),
            .nice = value[1],
        };
    });
    return out;
}

// Counts the processors in a list of numbers and inclusive ranges: "0-3,8" gives 4 + 1 = 5. Empty
// text or any malformed part gives none, not a partial count.
std::optional<int> parseCPURanges(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::int64_t count = 0;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto part = text.substr(0, comma);
        const auto dash = part.find('-');
        const auto first = ProcFiles::parseUnsigned(part.substr(0, dash));
        const auto last = dash == std::string_view::npos
                              ? first
                              : ProcFiles::parseUnsigned(part.substr(dash + 1));
        // Checking the width of the range before adding it keeps the sum small enough for the
        // 64-bit count, and the limit on the count keeps the final cast to int in range.
        if (!first || !last || *last < *first || *last - *first > 1'000'000) {
            return std::nullopt;
        }
        count += static_cast<std::int64_t>(*last - *first + 1);
        if (count > 1'000'000) {
            return std::nullopt;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    return static_cast<int>(count);
}

// Prefers the per-processor lines already parsed, then the kernel's online list, and finally 1, so
// callers always get a positive number.
int coresFrom(const StatFile& stat, const std::filesystem::path& root) {
    if (stat.cores > 0) {
        return stat.cores;
    }
    if (const auto online = ProcFiles::read(root / "sys/devices/system/cpu/online", 4096)) {
        if (const auto count = parseCPURanges(*online); count && *count > 0) {
            return *count;
        }
    }
    return 1;
}

// Converts kB to bytes. A missing value counts as 0 and a negative one is raised to 0.
std::int64_t kibibytes(std::optional<std::int64_t> kB) {
    return std::max<std::int64_t>(saturatingMul(kB.value_or(0), 1024), 0);
}

std::optional<double> avg10(std::string_view line) {
    for (const auto field : ProcFiles::fields(line)) {
        if (field.starts_with("avg10=")) {
            return ProcFiles::parseDouble(field.substr(6));
        }
    }
    return std::nullopt;
}

// The order matters: std::max compares these values to find the hottest, so they must stay sorted
// from coolest to most severe.
enum class Heat { normal, warm, high, critical };

// Unknown trip types map to normal, so reaching one never raises a zone's heat.
Heat tripHeat(std::string_view type) {
    if (type == "critical" || type == "hot") {
        return Heat::critical;
    }
    if (type == "passive") {
        return Heat::high;
    }
    if (type == "active") {
        return Heat::warm;
    }
    return Heat::normal;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    return text;
}

// The zone's heat, or none when its temperature cannot be read. Trip points
// are numbered from 0 without gaps; one at or below 0 millidegrees is unset.
std::optional<Heat> zoneHeat(const std::filesystem::path& zone) {
    // Only a mode that reads "disabled" excludes the zone; without a readable mode file the zone
    // is still evaluated.
    if (const auto mode = ProcFiles::read(zone / "mode", 64);
        mode && trimmed(*mode) == "disabled") {
        return std::nullopt;
    }
    const auto tempText = ProcFiles::read(zone / "temp", 64);
    const auto temp = tempText ? ProcFiles::parseSigned(trimmed(*tempText)) : std::nullopt;
    if (!temp) {
        return std::nullopt;
    }
    Heat heat = Heat::normal;
    for (int n = 0; n < 64; ++n) {
        const std::string prefix = "trip_point_" + std::to_string(n);
        const auto tripText = ProcFiles::read(zone / (prefix + "_temp"), 64);
        if (!tripText) {
            break;
        }
        const auto trip = ProcFiles::parseSigned(trimmed(*tripText));
        const auto type = ProcFiles::read(zone / (prefix + "_type"), 64);
        // Skips this trip point but goes on to the next, since the points need not be sorted by
        // temperature. At 72000 with a passive trip at 70000 and a critical one at 100000, only
        // the passive one counts and the zone is high.
        if (!trip || *trip <= 0 || !type || *temp < *trip) {
            continue;
        }
        heat = std::max(heat, tripHeat(trimmed(*type)));
    }
    return heat;
}

} // namespace

// The shares are rounded separately and the sums behind them may be clamped, so their sum can pass
// 1 and is capped.
double CPUMetrics::used() const {
    return std::min(user + system, 1.0);
}

double CPUMetrics::idle() const {
    const double busy = user + system;
    return busy < 1 ? 1 - busy : 0;
}

// Call it on the later reading. Nice time joins user time: steps of 20 user, 5 nice, 15 system and
// 60 idle total 100, giving user 0.25 and system 0.15.
std::optional<CPUMetrics> CPUTicks::usage(const CPUTicks& earlier) const {
    const std::uint64_t userTime =
        addClamped(tickDifference(user, earlier.user), tickDifference(nice, earlier.nice));
    const std::uint64_t systemTime = tickDifference(system, earlier.system);
    const std::uint64_t total =
        addClamped(addClamped(userTime, systemTime), tickDifference(idle, earlier.idle));
    // No counter moved forward between the readings, so there is no share to compute and no load
    // is reported.
    if (total == 0) {
        return std::nullopt;
    }
    const auto share = [total](std::uint64_t part) {
        return static_cast<double>(part) / static_cast<double>(total);
    };
    return CPUMetrics{.user = share(userTime), .system = share(systemTime)};
}

// Cached memory is left out. The three parts are each limited to the total on their own, so their
// sum needs its own cap.
std::int64_t MemoryMetrics::used() const {
    return std::min(saturatingAdd(saturatingAdd(app, wired), compressed), total);
}

double MemoryMetrics::fraction() const {
    return fractionOf(used(), total);
}

std::int64_t DiskMetrics::used() const {
    return std::max<std::int64_t>(0, saturatingSub(saturatingSub(total, free), reserved));
}
// Measured against used plus free, without the reserved space, so a volume with nothing left to
// hand out reads as full. With total 100, free 20 and reserved 5, used is 75 and the fraction is
// 75/95, about 0.79.
double DiskMetrics::fraction() const {
    return fractionOf(used(), saturatingAdd(used(), free));
}
double DiskMetrics::freeFraction() const {
    return fractionOf(free, saturatingAdd(used(), free));
}

std::optional<DiskMetrics> DiskMetrics::fromCapacity(std::int64_t total, std::int64_t available) {
    if (total <= 0 || available < 0) {
        return std::nullopt;
    }
    return DiskMetrics{.total = total, .free = std::min(available, total)};
}

// Whatever is neither free nor used becomes reserved: total 100, used 70 and available 25 leave 5,
// and used() then gives 70 again. If the figures add up to more than the total, reserved is 0 and
// used() becomes total minus free.
std::optional<DiskMetrics> DiskMetrics::fromCapacity(std::int64_t total, std::int64_t used,
                                                     std::int64_t available) {
    auto disk = fromCapacity(total, available);
    if (disk) {
        disk->reserved =
            std::max<std::int64_t>(0, saturatingSub(saturatingSub(total, disk->free), used));
    }
    return disk;
}

std::optional<DiskMetrics> DiskMetrics::ofVolume(const std::filesystem::path& path) {
    struct statvfs volume {};
    if (::statvfs(path.c_str(), &volume) != 0) {
        return std::nullopt;
    }
    const platform::VolumeCapacity capacity = platform::capacityFrom(volume);
    return fromCapacity(capacity.total, capacity.used, capacity.available);
}

std::optional<DiskMetrics> DiskMetrics::startupDisk() {
    return ofVolume("/");
}

namespace SystemFigures {

std::optional<CPUTicks> cpuTicks(const std::filesystem::path& root) {
    const auto text = ProcFiles::read(root / "proc/stat");
    return text ? parseStat(*text).ticks : std::nullopt;
}

int onlineCores(const std::filesystem::path& root) {
    const auto text = ProcFiles::read(root / "proc/stat");
    return coresFrom(text ? parseStat(*text) : StatFile{}, root);
}

// Values stay in kB as the kernel prints them. A key that is absent or does not parse leaves its
// field empty, so readers can tell missing from zero.
std::optional<MemInfo> memInfo(const std::filesystem::path& root) {
    const auto text = ProcFiles::read(root / "proc/meminfo", 64 * 1024);
    if (!text) {
        return std::nullopt;
    }
    MemInfo info;
    const std::pair<std::string_view, std::optional<std::int64_t> MemInfo::*> keys[] = {
        {"MemTotal:", &MemInfo::memTotal},     {"MemAvailable:", &MemInfo::memAvailable},
        {"Buffers:", &MemInfo::buffers},       {"Cached:", &MemInfo::cached},
        {"Shmem:", &MemInfo::shmem},           {"SReclaimable:", &MemInfo::sReclaimable},
        {"SUnreclaim:", &MemInfo::sUnreclaim}, {"Slab:", &MemInfo::slab},
        {"AnonPages:", &MemInfo::anonPages},   {"KernelStack:", &MemInfo::kernelStack},
        {"PageTables:", &MemInfo::pageTables}, {"Zswap:", &MemInfo::zswap},
        {"SwapTotal:", &MemInfo::swapTotal},   {"SwapFree:", &MemInfo::swapFree},
    };
    ProcFiles::forEachLine(*text, [&](std::string_view line) {
        const auto columns = ProcFiles::fields(line);
        if (columns.size() < 2) {
            return;
        }
        for (const auto& [key, member] : keys) {
            // The whole first column must match, colon included, so "SwapCached:" is not taken for
            // "Cached:".
            if (columns[0] == key) {
                info.*member = ProcFiles::parseSigned(columns[1]);
            }
        }
    });
    return info;
}

std::optional<MemoryMetrics> memory(const MemInfo& info) {
    if (!info.memTotal || *info.memTotal <= 0) {
        return std::nullopt;
    }
    const std::int64_t total = kibibytes(info.memTotal);
    // Converts to bytes and holds the figure between 0 and the total, so no single part can exceed
    // the installed memory.
    const auto bytes = [total](std::int64_t kB) {
        return std::min(kibibytes(std::max<std::int64_t>(kB, 0)), total);
    };
    const std::int64_t shmem = info.shmem.value_or(0);
    // Without SUnreclaim, the slab total minus its reclaimable part gives the same quantity.
    const std::int64_t unreclaimable =
        info.sUnreclaim ? *info.sUnreclaim
                        : saturatingSub(info.slab.value_or(0), info.sReclaimable.value_or(0));
    // The kernel counts shared memory inside Cached, so it is added to app and taken out of cached
    // to avoid counting it twice. With Cached 3000, Shmem 500, Buffers 200 and SReclaimable 300,
    // cached becomes 200 + 2500 + 300 = 3000 kB.
    return MemoryMetrics{
        .total = total,
        .app = bytes(saturatingAdd(info.anonPages.value_or(0), shmem)),
        .wired = bytes(saturatingAdd(
            saturatingAdd(std::max<std::int64_t>(unreclaimable, 0), info.kernelStack.value_or(0)),
            info.pageTables.value_or(0))),
        .compressed = bytes(info.zswap.value_or(0)),
        .cached = bytes(saturatingAdd(
            saturatingAdd(info.buffers.value_or(0),
                          std::max<std::int64_t>(saturatingSub(info.cached.value_or(0), shmem), 0)),
            info.sReclaimable.value_or(0))),
    };
}

// Needs both figures; with only one known, the result is none instead of a misleading 0.
std::optional<std::int64_t> swapUsed(const MemInfo& info) {
    if (!info.swapTotal || !info.swapFree) {
        return std::nullopt;
    }
    return kibibytes(std::max<std::int64_t>(saturatingSub(*info.swapTotal, *info.swapFree), 0));
}

std::optional<PressureStall> pressureStall(const std::filesystem::path& root) {
    const auto text = ProcFiles::read(root / "proc/pressure/memory", 4096);
    if (!text) {
        return std::nullopt;
    }
    std::optional<double> some;
    std::optional<double> full;
    bool malformed = false;
    ProcFiles::forEachLine(*text, [&](std::string_view line) {
        const bool isSome = line.starts_with("some ");
        if (!isSome && !line.starts_with("full ")) {
            return;
        }
        auto& target = isSome ? some : full;
        target = avg10(line);
        // A "some" or "full" line without a readable avg10 voids the whole result. A missing
        // "full" line is accepted, a missing "some" line is not.
        malformed = malformed || !target;
    });
    if (malformed || !some) {
        return std::nullopt;
    }
    return PressureStall{.some = *some, .full = full};
}

// Stall figures, in percent of the last ten seconds, take precedence: some 12 with full 3 is
// elevated. Without them the share of available memory decides, so 2 of 16 GiB, or 0.125, is
// elevated too. With neither source the answer is unknown.
MemoryPressure pressure(const std::optional<PressureStall>& stall,
                        const std::optional<MemInfo>& info) {
    if (stall) {
        if (stall->full.value_or(0) >= 10 || stall->some >= 40) {
            return MemoryPressure::critical;
        }
        return stall->some >= 10 ? MemoryPressure::elevated : MemoryPressure::normal;
    }
    if (!info || !info->memTotal || *info->memTotal <= 0 || !info->memAvailable) {
        return MemoryPressure::unknown;
    }
    const double available =
        fractionOf(std::max<std::int64_t>(*info->memAvailable, 0), *info->memTotal);
    if (available < 0.05) {
        return MemoryPressure::critical;
    }
    return available < 0.15 ? MemoryPressure::elevated : MemoryPressure::normal;
}

std::string thermalState(const std::filesystem::path& root) {
    std::error_code error;
    std::filesystem::directory_iterator zones(root / "sys/class/thermal", error);
    Heat hottest = Heat::normal;
    // A folder that cannot be opened, or an error while stepping, ends the loop without throwing.
    // The hottest zone found so far decides, and with no zones the state is "Normal".
    for (; !error && zones != std::filesystem::directory_iterator(); zones.increment(error)) {
        if (!zones->path().filename().string().starts_with("thermal_zone")) {
            continue;
        }
        if (const auto heat = zoneHeat(zones->path())) {
            hottest = std::max(hottest, *heat);
        }
    }
    switch (hottest) {
    case Heat::critical:
        return "Critical";
    case Heat::high:
        return "High";
    case Heat::warm:
        return "Warm";
    case Heat::normal:
        break;
    }
    return "Normal";
}

} // namespace SystemFigures

SystemSampler::SystemSampler(std::filesystem::path root)
    : root_(std::move(root)) {}

// Forgets the baseline, so the next sample reports no processor load and starts a new interval.
void SystemSampler::resetCPU() {
    std::lock_guard lock(mutex_);
    previousCPU_.reset();
}

// The lock is held for the whole reading, so concurrent callers take turns and each load covers
// the interval since the preceding call, whoever made it.
SystemReading SystemSampler::sample() {
    std::lock_guard lock(mutex_);
    SystemReading reading;
    const auto statText = ProcFiles::read(root_ / "proc/stat");
    // One read of the file serves both the ticks here and the core count below.
    const StatFile stat = statText ? parseStat(*statText) : StatFile{};
    if (stat.ticks) {
        reading.cpu = previousCPU_ ? stat.ticks->usage(*previousCPU_) : std::nullopt;
    }
    // Replaced even when the ticks are missing: after a failed read the next sample has no load
    // either, instead of one spanning the gap. It must follow the usage call, which needs the old
    // value.
    previousCPU_ = stat.ticks;

    const auto info = SystemFigures::memInfo(root_);
    if (info) {
        reading.memory = SystemFigures::memory(*info);
        reading.swapUsed = SystemFigures::swapUsed(*info);
    }
    reading.pressure = SystemFigures::pressure(SystemFigures::pressureStall(root_), info);
    reading.disk = DiskMetrics::ofVolume(root_);
    reading.thermalState = SystemFigures::thermalState(root_);
    reading.date = Date::now();
    reading.cores = coresFrom(stat, root_);
    return reading;
}

} // namespace dornave
