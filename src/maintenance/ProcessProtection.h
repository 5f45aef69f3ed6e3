#pragma once

// Keeps the installed application's memory its own: the memory helper serves
// only a process that its own user cannot attach a debugger to or write into.
namespace dornave {

// Makes the running program non-dumpable (PR_SET_DUMPABLE 0) when it runs
// from a trusted installation (MemoryHelperIdentity::trustedInstallFolder),
// so a build tree's program can still be debugged, and turns off Qt's
// compiling of regular expressions (QT_ENABLE_REGEXP_JIT=0), which would map
// anonymous executable memory. Call it first in main, before any thread
// starts. True when the program is now non-dumpable.
bool protectInstalledProcess();

} // namespace dornave
