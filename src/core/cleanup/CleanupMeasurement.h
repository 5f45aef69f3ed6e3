#pragma once

// Tree measurement: the change manifest that proves an item did not change
// between the moment it was found and the moment it is removed or restored.

#include "model/CleanupManifest.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <stop_token>

namespace dornave::CleanupDiscovery {

// Budgets are measured on the monotonic clock, so a change of the wall clock
// neither ends a walk early nor lets it run on.
using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline kDistantFuture = Deadline::max();
inline constexpr std::int64_t kNoEntryLimit = std::numeric_limits<std::int64_t>::max();

// The budget of a re-check before a removal or restore, and of a history
// store's measurement: 500,000 entries within 60 seconds.
inline constexpr std::int64_t kRecheckEntryLimit = 500'000;
inline constexpr std::chrono::seconds kRecheckTime{60};
inline Deadline recheckDeadline() {
    return std::chrono::steady_clock::now() + kRecheckTime;
}

// The sentence of an entry the walk may not measure: another owner's, a
// cloud-only placeholder, or a FIFO, socket or device.
extern const char* const kUnsafeEntrySentence;

// Walks the tree at `url` once and returns its manifest: an order-independent
// SHA-256 digest of every entry's lstat record and relative path (access times
// left out, so reading changes nothing), the logical bytes of its regular
// files and what they occupy on disk (both saturated), the entry count, the newest modification
// time, and whether anything sensitive (credentials, keys, databases, a repository) was seen. Links
// are hashed as links and never followed.
//
// Throws: DornaveError::unsafePath when `url` or a folder above it is a link,
// or when the root itself is another owner's, dataless or a special file; the
// errno of a failed lstat of the root. Everything below the root only ends
// the walk: the limit (tested before every entry, so a tree of exactly
// `limit` entries is incomplete), the deadline, `stop`, a listing error, an
// entry on another device or of another owner, a dataless or special entry, or
// one that vanished; the result then has complete false. A folder root that
// cannot be listed gives the digest "unavailable". `allowRootGitFile` exempts
// a regular file ".git" directly at the root from the sensitive names (a Git
// worktree's root holds one).
CleanupManifest measure(const std::filesystem::path& url, std::int64_t limit, Deadline deadline,
                        bool allowRootGitFile, std::stop_token stop = {});

// The engine's one lstat wrapper (links not followed). Throws a
// std::system_error of the generic category carrying only errno.
struct stat metadata(const std::filesystem::path& url);

// Whether the record is a cloud placeholder whose contents are not on this
// disk. Linux has none (D4); the cloud probe of the platform layer stands in,
// so tests can walk these paths.
bool isDataless(const std::filesystem::path& url, const struct stat& record);

} // namespace dornave::CleanupDiscovery
