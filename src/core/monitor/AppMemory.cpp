/*
 * Measures how much memory a user's apps take, from the text files under /proc. ProcessTable lists
 * the pids, keeps those with the wanted effective uid and reads each one's footprint;
 * AppMemorySampler then adds every measured process to its nearest listed ancestor. FootprintCache
 * sits between the two and spares most sampling rounds the read of smaps_rollup by judging from
 * the resident size whether the last precise figure still serves. A round ends with endRound(),
 * which must come after all footprints of that round have been asked for.
 */
#include "monitor/AppMemory.h"

#include "base/Saturating.h"
#include "monitor/ProcFiles.h"

#include <algorithm>
#include <climits>
#include <dirent.h>
#include <unistd.h>
#include <unordered_map>

namespace dornave {

namespace {

struct StatFields {
    std::string name;
    std::int32_t parent = 0;
    std::uint64_t startTime = 0;
};

// "pid (name) state ppid ... starttime ...": the name is everything between
// the first "(" and the last ")", whatever it holds.
std::optional<StatFields> parseStat(std::string_view text) {
    // Searching for the last ")" matters because a process may have brackets and spaces in its
    // name: "7 (a) b) S 1 ..." gives the name "a) b" and fields that start at "S".
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    const auto rest = ProcFiles::fields(text.substr(close + 1));
    // rest[0] is the state (field 3), rest[1] the parent (4), rest[19] the
    // start time (22).
    if (rest.size() < 20) {
        return std::nullopt;
    }
    const auto parent = ProcFiles::parseSigned(rest[1]);
    const auto start = ProcFiles::parseUnsigned(rest[19]);
    // The parent is range-checked here because it is narrowed to 32 bits below.
    if (!parent || *parent < INT32_MIN || *parent > INT32_MAX || !start) {
        return std::nullopt;
    }
    return StatFields{std::string(text.substr(open + 1, close - open - 1)),
                      static_cast<std::int32_t>(*parent), *start};
}

// The real and effective ids of the "Uid:" line of /proc/<pid>/status.
std::optional<std::pair<uid_t, uid_t>> parseUids(std::string_view status) {
    std::optional<std::pair<uid_t, uid_t>> out;
    ProcFiles::forEachLine(status, [&](std::string_view line) {
        // The line walk is not cut short, so a filled result makes the later lines pass without
        // effect.
        if (out || !line.starts_with("Uid:")) {
            return;
        }
        const auto columns = ProcFiles::fields(line.substr(4));
        if (columns.size() < 2) {
            return;
        }
        const auto real = ProcFiles::parseUnsigned(columns[0]);
        const auto effective = ProcFiles::parseUnsigned(columns[1]);
        if (real && effective && *real <= UINT32_MAX && *effective <= UINT32_MAX) {
            out = std::pair{static_cast<uid_t>(*real), static_cast<uid_t>(*effective)};
        }
    });
    return out;
}

// Finds the first line that starts with `key` and holds a usable number, and returns it in bytes:
// "Pss: 2048 kB" gives 2,097,152. The key should include its colon, or "Pss" would also match
// "Pss_Anon:".
std::optional<std::int64_t> kBLine(std::string_view text, std::string_view key) {
    std::optional<std::int64_t> out;
    ProcFiles::forEachLine(text, [&](std::string_view line) {
        if (out || !line.starts_with(key)) {
            return;
        }
        const auto columns = ProcFiles::fields(line.substr(key.size()));
        if (!columns.empty()) {
            if (const auto kB = ProcFiles::parseSigned(columns[0]); kB && *kB >= 0) {
                out = saturatingMul(*kB, 1024);
            }
        }
    });
    return out;
}

std::string procPath(std::int32_t pid) {
    return "proc/" + std::to_string(pid);
}

} // namespace

namespace ProcessTable {

// Lists the numeric folder names under "proc". An unreadable folder gives an empty list, and a
// listed process may be gone by the time it is read, so later reads have to cope with that.
std::vector<std::int32_t> pids(const std::filesystem::path& root) {
    std::vector<std::int32_t> out;
    DIR* folder = ::opendir((root / "proc").c_str());
    if (folder == nullptr) {
        return out;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const auto pid = ProcFiles::parseSigned(entry->d_name);
        if (pid && *pid > 0 && *pid <= INT32_MAX) {
            out.push_back(static_cast<std::int32_t>(*pid));
        }
    }
    ::closedir(folder);
    return out;
}

// Prefers the proportional size (Pss), which splits shared pages among the processes that map
// them, so that sums over several processes don't count such pages repeatedly. Where it can't be
// read, the resident size stands in, which counts shared pages in full.
std::optional<std::int64_t> footprint(const std::filesystem::path& root, std::int32_t pid) {
    if (const auto rollup = ProcFiles::read(root / procPath(pid) / "smaps_rollup", 64 * 1024)) {
        if (const auto pss = kBLine(*rollup, "Pss:")) {
            return pss;
        }
    }
    return resident(root, pid);
}

std::optional<std::int64_t> resident(const std::filesystem::path& root, std::int32_t pid) {
    const auto statm = ProcFiles::read(root / procPath(pid) / "statm", 4096);
    if (!statm) {
        return std::nullopt;
    }
    // The views point into the line, so it is kept for as long as they are read.
    const std::string line = statm->substr(0, statm->find('\n'));
    const auto columns = ProcFiles::fields(line);
    // The second column of statm is the resident size in pages: 2,560 pages of 4,096 bytes make
    // 10,485,760 bytes.
    const auto resident = columns.size() >= 2 ? ProcFiles::parseSigned(columns[1]) : std::nullopt;
    if (!resident || *resident < 0) {
        return std::nullopt;
    }
    static const std::int64_t pageSize = ::sysconf(_SC_PAGESIZE);
    return saturatingMul(*resident, pageSize);
}

std::optional<ProcessEntry> read(const std::filesystem::path& root, std::int32_t pid, bool measure,
                                 bool executable) {
    const auto folder = root / procPath(pid);
    const auto statText = ProcFiles::read(folder / "stat", 4096);
    const auto fields = statText ? parseStat(*statText) : std::nullopt;
    const auto statusText = fields ? ProcFiles::read(folder / "status", 16 * 1024) : std::nullopt;
    const auto uids = statusText ? parseUids(*statusText) : std::nullopt;
    // Each step runs only if the one before it succeeded, so uids being present means that fields
    // is present too and may be dereferenced below.
    if (!uids) {
        return std::nullopt;
    }
    ProcessEntry entry;
    entry.memory = {.pid = pid, .parent = fields->parent, .startTime = fields->startTime};
    entry.realUid = uids->first;
    entry.effectiveUid = uids->second;
    entry.name = fields->name;
    if (measure) {
        entry.memory.bytes = footprint(root, pid);
    }
    if (executable) {
        // With the error code given, a link that can't be read leaves an empty path instead of
        // throwing.
        std::error_code error;
        entry.executable = std::filesystem::read_symlink(folder / "exe", error).string();
    }
    return entry;
}

std::vector<ProcessEntry> userProcesses(const std::filesystem::path& root, uid_t uid,
                                        bool executables, FootprintCache* cache) {
    std::vector<ProcessEntry> out;
    for (const std::int32_t pid : pids(root)) {
        // The owner is read before the memory, so other users' processes cost
        // no measurement.
        auto entry = read(root, pid, false, false);
        if (!entry || entry->effectiveUid != uid) {
            continue;
        }
        // The start time goes along with the pid so that the cache can tell a reused pid from the
        // process it measured before. A process that has ended since then may stay in the list
        // without bytes.
        entry->memory.bytes =
            cache ? cache->footprint(root, pid, entry->memory.startTime) : footprint(root, pid);
        if (executables) {
            std::error_code error;
            entry->executable =
                std::filesystem::read_symlink(root / procPath(pid) / "exe", error).string();
        }
        out.push_back(std::move(*entry));
    }
    return out;
}

} // namespace ProcessTable

std::optional<std::int64_t> FootprintCache::footprint(const std::filesystem::path& root,
                                                      std::int32_t pid, std::uint64_t startTime) {
    const std::optional<std::int64_t> resident = ProcessTable::resident(root, pid);
    // Held to the end, because `entry` refers into the map and endRound() erases from it under the
    // same mutex.
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[pid];
    // A different start time means another process now has this pid, so the old figure is dropped.
    // A start time of 0 identifies nothing and always leads to a new reading.
    if (resident && entry.startTime == startTime && startTime != 0 && entry.bytes) {
        const std::int64_t moved =
            *resident > entry.resident ? *resident - entry.resident : entry.resident - *resident;
        // Up to one percent of movement keeps the old figure: with 200,000,000 bytes resident at
        // the last reading, a change of 2,000,000 still passes.
        if (moved <= entry.resident / 100) {
            entry.met = true;
            return entry.bytes;
        }
        // Within the interval the last precise figure is shifted by the resident change: 150 MB
        // read at 200 MB resident becomes 160 MB at 210 MB. The entry keeps its original reading,
        // so estimates don't build on one another, and the result is held at 0 or above.
        if (clock_() - entry.readAt < kPreciseInterval) {
            entry.met = true;
            return std::max<std::int64_t>(*entry.bytes + (*resident - entry.resident), 0);
        }
    }
    const auto now = clock_();
    ++preciseReads_;
    std::optional<std::int64_t> bytes;
    if (const auto rollup = ProcFiles::read(root / procPath(pid) / "smaps_rollup", 64 * 1024)) {
        bytes = kBLine(*rollup, "Pss:");
    }
    if (!bytes) {
        bytes = resident;
    }
    entry = Entry{.startTime = startTime,
                  .resident = resident.value_or(0),
                  .bytes = bytes,
                  .readAt = now,
                  .met = true};
    if (!resident) {
        entry.bytes.reset(); // nothing to compare the next reading with
    }
    return bytes;
}

void FootprintCache::endRound() {
    std::lock_guard lock(mutex_);
    // Pids not asked for in this round have ended or no longer belong to the user; dropping them
    // keeps the map from growing. The survivors' marks are then cleared for the next round.
    std::erase_if(entries_, [](const auto& item) { return !item.second.met; });
    for (auto& [pid, entry] : entries_) {
        entry.met = false;
    }
}

AppMemorySampler::AppMemorySampler(std::filesystem::path root, uid_t uid,
                                   FootprintCache::Clock clock)
    : root_(std::move(root))
    , uid_(uid)
    , footprints_(std::move(clock)) {}

std::vector<AppMemoryUsage> AppMemorySampler::sample(const std::vector<std::int32_t>& roots) {
    std::lock_guard lock(mutex_);
    // Without roots nothing is measured and no round is ended, so the cache keeps its entries.
    if (roots.empty()) {
        return {};
    }
    std::vector<ProcessMemory> processes;
    for (auto& entry : ProcessTable::userProcesses(root_, uid_, false, &footprints_)) {
        processes.push_back(entry.memory);
    }
    footprints_.endRound();
    return aggregate(processes, roots);
}

std::optional<std::uint64_t> AppMemorySampler::startTime(std::int32_t pid,
                                                         const std::filesystem::path& root) {
    if (pid <= 0) {
        return std::nullopt;
    }
    const auto text = ProcFiles::read(root / procPath(pid) / "stat", 4096);
    const auto fields = text ? parseStat(*text) : std::nullopt;
    if (!fields) {
        return std::nullopt;
    }
    return fields->startTime;
}

std::vector<AppMemoryUsage> AppMemorySampler::aggregate(const std::vector<ProcessMemory>& processes,
                                                        const std::vector<std::int32_t>& roots) {
    std::unordered_map<std::int32_t, const ProcessMemory*> index;
    index.reserve(processes.size());
    for (const auto& process : processes) {
        index[process.pid] = &process; // a process listed twice keeps its later entry
    }
    struct Total {
        std::int64_t bytes = 0;
        std::int64_t count = 0;
    };
    std::unordered_map<std::int32_t, Total> totals;
    // Every root gets a total up front, which is what lets totals.at() below succeed for each of
    // them.
    for (const std::int32_t root : roots) {
        totals.emplace(root, Total{});
    }
    std::vector<std::int32_t> visited;
    for (const auto& process : processes) {
        // An unmeasured process adds nothing itself but stays in the index, so its children can
        // still climb through it.
        if (!process.bytes) {
            continue;
        }
        visited.clear();
        std::int32_t current = process.pid;
        // Climbs from the process towards its ancestors and stops at the first root. With roots
        // 100 and 300, where 300 is a child of 100, a child of 300 counts for 300 alone. The
        // visited list ends the climb if the parent links form a loop, which entries read at
        // different moments can produce.
        while (current > 1 && std::find(visited.begin(), visited.end(), current) == visited.end()) {
            visited.push_back(current);
            if (const auto total = totals.find(current); total != totals.end()) {
                total->second.bytes = saturatingAdd(total->second.bytes, *process.bytes);
                total->second.count = saturatingAdd(total->second.count, 1);
                break;
            }
            const auto parent = index.find(current);
            if (parent == index.end()) {
                break;
            }
            current = parent->second->parent;
        }
    }
    std::vector<AppMemoryUsage> out;
    for (const std::int32_t root : roots) {
        const auto process = index.find(root);
        // A root is reported only if it was itself listed and measured with a nonzero start time,
        // even when its children have added to its total. The results follow the order of `roots`.
        if (process == index.end() || !process->second->bytes || process->second->startTime == 0) {
            continue;
        }
        const Total& total = totals.at(root);
        out.push_back({.pid = root,
                       .startTime = process->second->startTime,
                       .bytes = total.bytes,
                       .processes = total.count});
    }
    return out;
}

} // namespace dornave
