#pragma once

// The application's own walk of the file system. One walk yields the
// candidate files (large ones, old installers and old downloads), every
// entered folder's total, and its own accounting (visited, skipped,
// unreadable with sample paths, truncated, cancelled).
//
// Folders are read in parallel on a bounded pool of threads, each folder by
// one thread through a descriptor held open from its parent (the platform's
// FolderListing and fstatat relative to it, never a full path). The walk is
// its own rather than the platform's HeldWalk, which goes depth first on one
// thread: here folders are handed between threads, and a folder whose
// parent's descriptor was given up to stay within the descriptor budget is
// reopened from its nearest open ancestor. The result is what a sequential
// pre-order walk gives, except for what is free to differ: files of equal
// size are ordered by path, a hard-linked file is listed under its smallest
// path, a file met again through a second mount of its folder is listed
// under the copy of the folder that listed a file first, and a walk cut short
// by a limit or cancellation reaches some set of entries. Totals, counts and
// flags of a complete walk are exact.

#include "base/Date.h"
#include "base/PageAllocator.h"
#include "model/FileRecord.h"
#include "model/FileRules.h"
#include "model/FileScan.h"
#include "storage/ScanDevices.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace dornave::FileScanner {

inline constexpr std::int64_t kCheckpointPeriod = 128;
inline constexpr std::size_t kSamplePathLimit = 5;
inline constexpr std::int64_t kAgeCandidateMinimumBytes = 1'000'000;
inline constexpr double kOldDownloadSeconds = 7'776'000;  // 90 days
inline constexpr double kOldInstallerSeconds = 2'592'000; // 30 days
inline constexpr std::int64_t kFolderEntryLimit = 500'000;
inline constexpr double kFolderTimeLimit = 120;

// The final list's order as places among the handed files. Its block is the
// kernel's pages: made on one of the walk's threads and freed on another
// thread, a block from malloc would stay resident in the first one's arena.
using HandedOrder = std::vector<std::uint32_t, PageAllocator<std::uint32_t>>;

struct ScanParameters {
    // The folder to walk, checked where it was given; the root itself is not
    // an entry of the walk.
    CleanPath root;
    // Size threshold of a candidate, met by the counted size
    // (FileRecord::countedBytes), as folder totals add it: a file weighs what
    // it takes, so a large sparse file that takes no space is not listed.
    std::int64_t minimumBytes = 0;
    // Entry limit; absent: 500,000 in folder coverage, none for a whole drive.
    std::optional<std::int64_t> maxFiles;
    // Seconds; absent: 120 in folder coverage, none for a whole drive.
    std::optional<double> timeLimit;
    // Reference instant of the age tests.
    Date now;
    // Absent: ScanCoverages::forRoot(root).
    std::optional<ScanCoverage> coverage;
    // Only the excluded paths take part.
    FileRules rules;
    // Threads reading folders at once; 0 picks kThreadsPerProcessor per
    // processor this process may use (its affinity and CPU quota), from
    // kDefaultThreadMinimum to kDefaultThreadLimit. 1 walks on the calling
    // thread alone; more walk on threads of their own below normal priority.
    unsigned threads = 0;
    // For a caller that keeps every record the batches hand it, in the order
    // they arrive, as its list: with a batch callback, the result's `files`
    // is then left empty and this receives the final list's order instead,
    // each entry the place of a file among the handed ones. Every handed
    // file is in the final list once, so the caller makes that list from its
    // own records rather than the walk making each record again beside them.
    HandedOrder* handedOrder = nullptr;
};

// A walk of folders not in the cache waits on the disk, not on the
// processors: each thread has one read outstanding at a time, and the device
// serves many at once. A warm walk loses nothing to the extra threads. With
// few processors the threads stay few, so that they leave the window room and
// each comes to its next look at a stop soon.
inline constexpr unsigned kThreadsPerProcessor = 4;
inline constexpr unsigned kDefaultThreadMinimum = 4;
inline constexpr unsigned kDefaultThreadLimit = 64;

// Receives the candidates found since the previous hand-off.
using BatchCallback = std::function<void(const std::vector<FileRecord>&)>;
// Receives a count of entries visited so far (never decreasing, never more
// than the walk's final `visited`) and the entry at hand. A thread does not
// wait to report progress alone: a report due while another thread is in a
// callback is left out.
using ProgressCallback =
    std::function<void(std::int64_t visited, const std::filesystem::path& entry)>;

// The walk. Callbacks run on the walk's threads but never two at a time, and
// only while scan() runs; an exception from one ends the walk and is
// rethrown. Only the start steps throw otherwise (the scope check, an
// unreadable or changed root); every started walk returns a result, flagged
// `cancelled` when `stop` was requested or `truncated` when a limit ended it.
FileScan scan(const ScanParameters& parameters, const BatchCallback& batch,
              const ProgressCallback& progress, std::stop_token stop = {});
FileScan scan(const ScanParameters& parameters, const ProgressCallback& progress,
              std::stop_token stop = {});

// Whether a file of `bytes`, modified at `modified`, of `kind`, whose path has
// a component "Downloads" or not, is a candidate at `now`.
bool isCandidate(std::int64_t bytes, Date modified, FileKind kind, bool inDownloads,
                 std::int64_t minimumBytes, Date now);

} // namespace dornave::FileScanner
