#pragma once

// How much memory each running application uses, counting the processes it
// started as part of it: the user's own processes are read from /proc below a
// root folder (so tests feed fixture trees), each measured, and every process
// added to its nearest ancestor among the given application processes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace dornave {

struct ProcessMemory {
    std::int32_t pid = 0;
    std::int32_t parent = 0;
    // Clock ticks after boot (/proc/<pid>/stat field 22); 0 when unknown.
    std::uint64_t startTime = 0;
    // Proportional set size, else resident size; none when neither is readable.
    std::optional<std::int64_t> bytes = std::nullopt;

    bool operator==(const ProcessMemory&) const = default;
};

struct AppMemoryUsage {
    std::int32_t pid = 0;
    std::uint64_t startTime = 0;
    std::int64_t bytes = 0;
    std::int64_t processes = 0;

    bool operator==(const AppMemoryUsage&) const = default;
};

// One process as /proc shows it.
struct ProcessEntry {
    ProcessMemory memory;
    uid_t realUid = 0;
    uid_t effectiveUid = 0;
    std::string name;       // the command name of /proc/<pid>/stat
    std::string executable; // the /proc/<pid>/exe target; empty when unreadable
};

// Each process's precise figure (Pss) with the resident size it was read at.
// Reading smaps_rollup walks every mapping of the process and costs far more
// than statm, so a refresh reads statm for every process and reuses the
// precise figure while the resident size stayed within 1 % of its reading.
// A process whose resident size keeps moving (a busy one, whose figure the
// kernel would build again at every refresh) is read precisely at most once
// every kPreciseInterval; in between its figure follows its resident size,
// the change in resident pages added to the precise figure.
// Figures of processes not met in a round are forgotten at its end.
class FootprintCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kPreciseInterval{30};

    explicit FootprintCache(Clock clock = [] { return std::chrono::steady_clock::now(); })
        : clock_(std::move(clock)) {}

    // The process's memory as ProcessTable::footprint gives it, reusing an
    // earlier reading of the same process (same start time) when its
    // resident size has barely moved.
    std::optional<std::int64_t> footprint(const std::filesystem::path& root, std::int32_t pid,
                                          std::uint64_t startTime);
    // Ends a refresh: forgets the processes it did not meet.
    void endRound();
    // How many precise figures were read, for the benchmarks.
    std::uint64_t preciseReads() const { return preciseReads_; }

private:
    struct Entry {
        std::uint64_t startTime = 0;
        std::int64_t resident = 0;
        std::optional<std::int64_t> bytes;
        std::chrono::steady_clock::time_point readAt;
        bool met = false;
    };
    Clock clock_;
    std::mutex mutex_;
    std::unordered_map<std::int32_t, Entry> entries_;
    std::uint64_t preciseReads_ = 0;
};

namespace ProcessTable {

// The numeric entries of <root>/proc.
std::vector<std::int32_t> pids(const std::filesystem::path& root);
// Parent, start time, name and owner of one process; none when it vanished
// or its files are malformed. The name may hold spaces and parentheses, so
// the fields are read after the last ")". `measure` also reads its memory,
// `executable` its executable link.
std::optional<ProcessEntry> read(const std::filesystem::path& root, std::int32_t pid, bool measure,
                                 bool executable);
// The process's memory: Pss of smaps_rollup, else resident pages of statm.
std::optional<std::int64_t> footprint(const std::filesystem::path& root, std::int32_t pid);
// The resident size of statm; none when unreadable.
std::optional<std::int64_t> resident(const std::filesystem::path& root, std::int32_t pid);
// The user's own processes (effective uid `uid`), measured, in /proc order;
// through `cache` when one is given (the caller ends its round).
std::vector<ProcessEntry> userProcesses(const std::filesystem::path& root, uid_t uid,
                                        bool executables, FootprintCache* cache = nullptr);

} // namespace ProcessTable

class AppMemorySampler {
public:
    explicit AppMemorySampler(
        std::filesystem::path root = "/", uid_t uid = ::getuid(),
        FootprintCache::Clock clock = [] { return std::chrono::steady_clock::now(); });

    // One entry per measurable root, in the order of `roots`. Never fails: an
    // unreadable /proc gives an empty list. Calls are serialised.
    std::vector<AppMemoryUsage> sample(const std::vector<std::int32_t>& roots);

    // None when the process cannot be read (it exited, say). Two readings of
    // one process agree; a reused process identifier gives another value.
    static std::optional<std::uint64_t> startTime(std::int32_t pid,
                                                  const std::filesystem::path& root = "/");

    // Every process with a measurement is counted to its nearest ancestor
    // among `roots` (itself included), walking parent links through indexed
    // processes only; a loop or a process outside the index counts nowhere.
    static std::vector<AppMemoryUsage> aggregate(const std::vector<ProcessMemory>& processes,
                                                 const std::vector<std::int32_t>& roots);

private:
    std::filesystem::path root_;
    uid_t uid_;
    std::mutex mutex_;
    FootprintCache footprints_;
};

} // namespace dornave
