#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace dornave {

// Clears the system's cached memory, or throws: `DornaveError::process` with
// the failure's text when the clearing itself failed, any other exception when
// it could not finish (`DornaveError::timedOut` past the time limit).
using CachePurge = std::function<void()>;

inline constexpr std::chrono::seconds purgeTimeLimit{45};
inline constexpr const char* dropCachesPath = "/proc/sys/vm/drop_caches";

// The helper's purge: a child process calls sync() and writes "1" to
// `dropCaches` (the page cache only; dentries and inodes stay). The child is
// ended (SIGTERM, SIGKILL one second later) when it overruns `limit`, so a
// stuck write-back cannot hold the service; a failed step reports the
// system's sentence for its errno.
void purgeCachedMemory(const std::filesystem::path& dropCaches = dropCachesPath,
                       std::chrono::milliseconds limit = purgeTimeLimit);

} // namespace dornave
