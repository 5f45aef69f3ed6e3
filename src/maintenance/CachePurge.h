#pragma once

// Clearing the system's cached memory, the one privileged thing the memory helper does.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

#include <sys/types.h>

namespace dornave {

// Clears the system's cached memory, or throws: `DornaveError::process` with
// the failure's text when the clearing itself failed, any other exception when
// it could not finish (`DornaveError::timedOut` past the time limit).
using CachePurge = std::function<void()>;

inline constexpr std::chrono::seconds purgeTimeLimit{45};
// The shortest time between the starts of two purges.
inline constexpr std::chrono::seconds purgeCoolDown{60};
inline constexpr const char* dropCachesPath = "/proc/sys/vm/drop_caches";

// The helper's purge: a child process calls sync() and writes "1" to
// `dropCaches` (the page cache only; dentries and inodes stay). The child is
// ended (SIGTERM, SIGKILL one second later) when it overruns `limit`, so a
// stuck write-back cannot hold the service; a failed step reports the
// system's sentence for its errno.
//
// At most one child exists at any time: while the child of an earlier purge
// is still alive (one ended at its limit but stuck in the kernel), nothing is
// started and `PurgeStillRunning` is thrown.
void purgeCachedMemory(const std::filesystem::path& dropCaches = dropCachesPath,
                       std::chrono::milliseconds limit = purgeTimeLimit);

struct PurgeStillRunning : std::runtime_error {
    PurgeStillRunning()
        : std::runtime_error("the last purge is still running") {}
};

// The pid of a purge child not yet reaped, if any.
std::optional<pid_t> purgeChild();

} // namespace dornave
