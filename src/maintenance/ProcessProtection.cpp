#include "ProcessProtection.h"

#include "MemoryHelperIdentity.h"

#include <sys/prctl.h>

namespace dornave {

bool protectInstalledProcess() {
    const auto program = MemoryHelperIdentity::runningExecutable();
    if (program.empty() || !MemoryHelperIdentity::trustedInstallFolder(program.parent_path())) {
        return false;
    }
    // Also ends core dumps of the installed program, which could hold what
    // the user's files are named.
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

} // namespace dornave
