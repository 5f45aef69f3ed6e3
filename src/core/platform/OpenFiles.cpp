/*
 * Raises and reads the RLIMIT_NOFILE soft limit; neither function reports an error to its caller.
 */
#include "platform/OpenFiles.h"

#include <sys/resource.h>

#include <limits>

namespace dornave::platform {

void raiseOpenFileLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) {
        return;
    }
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::uint64_t openFileLimit() {
    struct rlimit limit {};
    // An unreadable limit gets the same answer as an unlimited one, 4,294,967,295.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

} // namespace dornave::platform
