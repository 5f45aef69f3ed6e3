#include "ProcessProtection.h"

#include "MemoryHelperIdentity.h"

#include <sys/prctl.h>

#include <cstdlib>

namespace dornave {

bool protectInstalledProcess() {
    const auto program = MemoryHelperIdentity::runningExecutable();
    if (program.empty() || !MemoryHelperIdentity::trustedInstallFolder(program.parent_path())) {
        return false;
    }
    // Qt compiles regular expressions to machine code in anonymous
    // executable memory, which the helper refuses in a peer (no file says
    // what that code is); interpreted, they match the same.
    ::setenv("QT_ENABLE_REGEXP_JIT", "0", 1);
    // Also ends core dumps of the installed program, which could hold what
    // the user's files are named.
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

} // namespace dornave
