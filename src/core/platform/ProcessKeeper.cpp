/*
 * Turns a freshly forked copy of the runner into a supervisor that starts one program, reports on
 * it and brings down the processes below it. keeperMain first isolates the copy: signals blocked,
 * subreaper role taken, descriptors cut down to what the job needs. keeperRun then forks the
 * program, learns over a close-on-exec pipe whether execve worked, and enters one poll loop that
 * reaps children, passes on the exit and obeys the control socket. Reports travel as fixed-size
 * structs, written by sendReport and read in the runner by readReport.
 */
#include "platform/ProcessKeeper.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>

namespace dornave::platform {

namespace {

// With the runner's end closed, write fails with EPIPE and the report is dropped; the SIGPIPE that
// goes with it stays blocked by keeperMain.
void sendReport(int fd, KeeperReport report) {
    const char* data = reinterpret_cast<const char*>(&report);
    std::size_t left = sizeof report;
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The parent of `pid` from /proc/<pid>/stat ("pid (name) S ppid ..."; the
// name may hold spaces and parentheses, the fields after it do not); -1 when
// it cannot be read.
pid_t parentOf(int proc, const char* name) {
    // At most 20 characters of the name plus the six bytes of "/stat" with its terminator make 26,
    // within the 40 here.
    char path[40] = {};
    std::size_t length = 0;
    while (name[length] != '\0' && length < 20) {
        path[length] = name[length];
        ++length;
    }
    const char suffix[] = "/stat";
    for (std::size_t i = 0; i < sizeof suffix; ++i) {
        path[length + i] = suffix[i];
    }
    const int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    char buffer[512];
    ssize_t n = -1;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) {
        return -1;
    }
    // Searching from the end finds the parenthesis that closes the name even when the name holds
    // one itself, as in "12 (a) b) S 7".
    ssize_t close = n - 1;
    while (close >= 0 && buffer[close] != ')') {
        --close;
    }
    // ") S " then the parent's number.
    ssize_t at = close + 4;
    if (close < 0 || at >= n) {
        return -1;
    }
    // For "12 (sh) S 7 ...", close is 6 and at is 10, so the loop reads 7.
    pid_t parent = 0;
    bool digits = false;
    while (at < n && buffer[at] >= '0' && buffer[at] <= '9') {
        parent = parent * 10 + (buffer[at] - '0');
        digits = true;
        ++at;
    }
    return digits ? parent : -1;
}

// Gives -1 for anything but plain digits, which drops ".", ".." and entries such as "self" from a
// listing.
pid_t numericName(const char* name) {
    pid_t value = 0;
    if (*name == '\0') {
        return -1;
    }
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') {
            return -1;
        }
        value = value * 10 + (*name - '0');
    }
    return value;
}

// Mirrors the record getdents64 writes: name runs on past its one declared byte to a zero
// terminator, and length is the distance to the next record.
struct LinuxDirent {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Calls `visit` with each numeric entry of the folder `fd`, from its start.
template <class Visit>
void forEachNumericEntry(int fd, Visit&& visit) {
    ::lseek(fd, 0, SEEK_SET);
    alignas(8) char buffer[8192];
    for (;;) {
        // The raw system call stands in for opendir, which allocates and could hang on a heap lock
        // copied by the fork.
        const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const LinuxDirent*>(buffer + at);
            const pid_t number = numericName(entry->name);
            if (number >= 0) {
                visit(number, entry->name);
            }
            at += entry->length;
        }
    }
}

// Sends `signal` to every process below the keeper: its own children, which
// include every orphan of the tree, and their descendants.
void signalEverythingBelow(int signal) {
    constexpr int kMost = 4096;
    pid_t tree[kMost];
    int count = 0;
    // The keeper is the root of the tree at index 0; the signalling loop starts at 1 to spare it.
    tree[count++] = ::getpid();
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) {
        return;
    }
    const auto inTree = [&](pid_t pid) {
        for (int i = 0; i < count; ++i) {
            if (tree[i] == pid) {
                return true;
            }
        }
        return false;
    };
    // A parent listed after its child is found on a later pass.
    for (int pass = 0; pass < 16; ++pass) {
        const int before = count;
        // A process joins once its parent is in the tree. If 50 is a child of 60 and 60 a child of
        // the keeper, a listing of 50, 60 adds 60 in the first pass and 50 in the second.
        forEachNumericEntry(proc, [&](pid_t pid, const char* name) {
            if (count < kMost && !inTree(pid) && inTree(parentOf(proc, name))) {
                tree[count++] = pid;
            }
        });
        if (count == before) {
            break;
        }
    }
    ::close(proc);
    for (int i = 1; i < count; ++i) {
        ::kill(tree[i], signal);
    }
}

// Closes every descriptor but those in `keep` (sorted, ascending).
void closeAllBut(const int* keep, int count) {
    // Closes the gaps between kept numbers. With 3, 5 and 6 kept, it closes 0 to 2, then 4,
    // nothing between 5 and 6, then 7 and up.
    int from = 0;
    for (int i = 0; i <= count; ++i) {
        const int to = i < count ? keep[i] - 1 : INT_MAX;
        if (from <= to) {
#ifdef SYS_close_range
            if (::syscall(SYS_close_range, static_cast<unsigned>(from), static_cast<unsigned>(to),
                          0u) != 0)
#endif
            {
                // Reached when the headers do not know close_range or the kernel refuses it; the
                // open descriptors are then listed and closed one by one.
                const int folder = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (folder >= 0) {
                    forEachNumericEntry(folder, [&](pid_t fd, const char*) {
                        // The listing contains its own descriptor, and closing that here would cut
                        // the walk short.
                        if (fd >= from && fd <= to && fd != folder) {
                            ::close(fd);
                        }
                    });
                    ::close(folder);
                }
            }
        }
        if (i < count) {
            from = keep[i] + 1;
        }
    }
}

// Ends in the new program or in _exit(127). The child leads its own process group so that
// kill(-child) reaches the group. dup2 leaves the standard three open across execve, while the
// keeper's other descriptors are close-on-exec and disappear there.
[[noreturn]] void childMain(const KeeperPlan& plan, int failures) {
    ::setpgid(0, 0);
    ::dup2(plan.input, STDIN_FILENO);
    ::dup2(plan.outWrite, STDOUT_FILENO);
    ::dup2(plan.errWrite, STDERR_FILENO);
    const auto fail = [&](std::int32_t step) {
        const std::int32_t failure[2] = {step, errno};
        (void)!::write(failures, failure, sizeof failure);
        ::_exit(127);
    };
    // As this comes before execve, a relative program path is resolved from the new folder.
    if (plan.directory != nullptr && ::chdir(plan.directory) != 0) {
        fail(kStepDirectory);
    }
    // Signals the caller ignores or blocks (SIGPIPE in the MCP server) are
    // reset for the program.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            ::sigaction(signal, &standard, nullptr);
        }
    }
    // The signal mask survives execve. With the keeper's full mask still in place, the program
    // would not react to SIGTERM.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.program, plan.argv, plan.envp);
    fail(kStepExec);
    ::_exit(127);
}

[[noreturn]] void keeperRun(const KeeperPlan& plan) {
    const auto failed = [&](std::int32_t step, int error) {
        sendReport(plan.report, {KeeperReport::failed, step, error, 0});
        ::_exit(0);
    };

    // Both ends are close-on-exec: a successful execve closes the last write end and the read
    // below returns 0, while a failed start delivers the step and errno.
    int failures[2];
    if (::pipe2(failures, O_CLOEXEC) != 0) {
        failed(kStepKeeper, errno);
    }
    sigset_t childSignals;
    sigemptyset(&childSignals);
    sigaddset(&childSignals, SIGCHLD);
    // SIGCHLD must be blocked for this to receive it, which keeperMain has done. If the call
    // fails, exits is -1, which poll ignores, and the loop looks every 20 ms instead.
    const int exits = ::signalfd(-1, &childSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    const pid_t child = ::fork();
    if (child < 0) {
        failed(kStepKeeper, errno);
    }
    if (child == 0) {
        ::close(failures[0]);
        childMain(plan, failures[1]);
    }
    ::close(failures[1]);
    ::close(plan.input);
    ::close(plan.outWrite);
    ::close(plan.errWrite);
    // The keeper's own write ends are closed by now. An open one would hold back the end of file,
    // here for the failure pipe and in the runner for the program's output.
    std::int32_t failure[2] = {0, 0};
    ssize_t got = 0;
    do {
        got = ::read(failures[0], failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    ::close(failures[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        failed(failure[0], failure[1]);
    }
    sendReport(plan.report, {KeeperReport::started, child, 0, 0});

    bool childEnded = false;
    bool killing = false;
    bool controlOpen = true;
    for (;;) {
        int status = 0;
        pid_t reaped = 0;
        // Orphans adopted as subreaper are reaped here as well, but only the program's own status
        // is reported.
        while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
            if (reaped == child && !childEnded) {
                childEnded = true;
                sendReport(plan.report, {KeeperReport::exited, status, 0, 0});
            }
        }
        // waitpid gives 0 while a child still runs and ECHILD when none is left, so the keeper
        // stays as long as an adopted process does.
        if (reaped < 0 && errno == ECHILD && childEnded) {
            ::_exit(0);
        }
        if (killing) {
            // Once the child is reaped its number may be given out again, so its group is
            // signalled only before that.
            if (!childEnded) {
                ::kill(-child, SIGKILL);
            }
            signalEverythingBelow(SIGKILL);
        }
        // The control socket comes second so that a count of 1 leaves it out once closed; at end
        // of file it would wake every poll at once.
        pollfd fds[2] = {{exits, POLLIN, 0}, {plan.control, POLLIN, 0}};
        // While killing, look again soon: what was killed leaves orphans.
        const int ready = ::poll(fds, controlOpen ? 2 : 1, killing ? 5 : (exits < 0 ? 20 : -1));
        if (ready <= 0) {
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            signalfd_siginfo info;
            // Pending SIGCHLDs merge, so a record may stand for several exits. Its content is
            // dropped and the waitpid loop finds them; the non-blocking descriptor ends this loop.
            while (::read(exits, &info, sizeof info) > 0) {
            }
        }
        if (controlOpen && fds[1].revents != 0) {
            char order = 0;
            const ssize_t n = ::read(plan.control, &order, 1);
            if (n == 1 && order == 'T') {
                if (!childEnded) {
                    ::kill(-child, SIGTERM);
                }
                signalEverythingBelow(SIGTERM);
            } else if (n == 1 && order == 'K') {
                killing = true;
            } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                controlOpen = false;
                killing = true;
            }
        }
    }
}

} // namespace

[[noreturn]] void keeperMain(const KeeperPlan& plan) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &standard, nullptr); // children must stay waitable
    // Blocked signals let the keeper outlast an interrupt sent to the runner's process group,
    // which it still shares.
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a runner that dies after the prctl; one that died earlier shows
    // up as a different parent.
    if (::getppid() != plan.runner) {
        ::_exit(1);
    }
    const auto failed = [&](std::int32_t step, int error) {
        sendReport(plan.report, {KeeperReport::failed, step, error, 0});
        ::_exit(0);
    };
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        failed(kStepKeeper, errno);
    }
    // The descriptors it needs move above the standard three, everything else
    // the runner had open is closed (a copy of someone else's pipe end would
    // keep its reader waiting), and the standard three become copies of the
    // child's empty input, so no later descriptor can land on them.
    KeeperPlan own = plan;
    for (int* fd : {&own.input, &own.outWrite, &own.errWrite, &own.report, &own.control}) {
        *fd = ::fcntl(*fd, F_DUPFD_CLOEXEC, 3);
        if (*fd < 0) {
            ::_exit(1);
        }
    }
    int keep[5] = {own.input, own.outWrite, own.errWrite, own.report, own.control};
    // closeAllBut relies on ascending order. It also closes the numbers in `plan`, so only `own`
    // is usable afterwards.
    std::sort(std::begin(keep), std::end(keep));
    closeAllBut(keep, 5);
    for (int standard = 0; standard < 3; ++standard) {
        if (::dup2(own.input, standard) != standard) {
            ::_exit(1);
        }
    }
    keeperRun(own);
}

// Needs a blocking descriptor: EAGAIN would count as a failure and give the empty report.
KeeperReport readReport(int fd) {
    KeeperReport report;
    char* data = reinterpret_cast<char*>(&report);
    std::size_t filled = 0;
    while (filled < sizeof report) {
        const ssize_t n = ::read(fd, data + filled, sizeof report - filled);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return KeeperReport{};
        }
        filled += static_cast<std::size_t>(n);
    }
    return report;
}

} // namespace dornave::platform
