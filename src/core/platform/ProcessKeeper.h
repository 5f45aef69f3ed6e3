#pragma once

// The keeper: a small process of our own between the runner and the child.
// It is a child subreaper, so whatever the child starts stays below it even
// when it leaves the child's process group or session (setsid, setpgid) and
// its parent exits; on the runner's word it signals every process below it,
// and it ends only when nothing is left there. It reports the child's start
// and exit over a pipe and takes its orders ('T' stop politely, 'K' kill
// everything; the end of the socket means 'K') over a socket.
//
// It runs between fork() and _exit() of a copy of a threaded process, so it
// only makes system calls on memory prepared before the fork: no allocation,
// no locks, no C++ library.

#include <sys/types.h>

#include <cstdint>

namespace dornave::platform {

struct KeeperPlan {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* directory; // nullptr: the caller's working folder
    int input;
    int outWrite;
    int errWrite;
    int report;  // the keeper's end of the report pipe
    int control; // the keeper's end of the control socket
    pid_t runner;
};

// One report of the keeper; a pipe write of this size is atomic.
struct KeeperReport {
    enum Kind : std::int32_t { started = 1, failed = 2, exited = 3 };
    std::int32_t kind = 0;
    std::int32_t value = 0; // started: the child's pid; failed: the step; exited: wait status
    std::int32_t error = 0; // failed: errno
    std::int32_t unused = 0;
};
enum : std::int32_t { kStepDirectory = 1, kStepExec = 2, kStepKeeper = 3 };

// Forked by the runner: becomes the keeper of `plan`'s child and never returns.
[[noreturn]] void keeperMain(const KeeperPlan& plan);

// The next report from the runner's end of the report pipe; a zero report
// (no kind) when the pipe ended or failed before a whole one came.
KeeperReport readReport(int fd);

} // namespace dornave::platform
