#include "CachePurge.h"

#include "base/DornaveError.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace dornave {

namespace {
using Clock = std::chrono::steady_clock;

// Runs in the forked child of a threaded process: only async-signal-safe calls.
[[noreturn]] void childPurge(const char* path, int reportFd) {
    ::sync();
    int error = 0;
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) {
        error = errno;
    } else {
        if (::write(fd, "1", 1) != 1) {
            error = errno == 0 ? EIO : errno;
        }
        if (::close(fd) != 0 && error == 0) {
            error = errno;
        }
    }
    if (error != 0) {
        // The parent sees the error number, or nothing (a short read) and then
        // the exit status.
        [[maybe_unused]] const ssize_t n = ::write(reportFd, &error, sizeof error);
        ::_exit(1);
    }
    ::_exit(0);
}

// Waits until the report pipe is closed (the child ended) or the deadline passes.
bool waitForClose(int fd, Clock::time_point deadline, std::string& report) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0) {
            return false;
        }
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        const int ready =
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready < 0 && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        if (ready <= 0) {
            continue;
        }
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            return true;
        }
        if (n > 0) {
            report.append(buffer, static_cast<std::size_t>(n));
        } else if (errno != EINTR && errno != EAGAIN) {
            return true;
        }
    }
}

// The one purge child that may exist, until it is reaped.
std::mutex childLock;
std::optional<pid_t> liveChild;

void reaped() {
    std::scoped_lock guard(childLock);
    liveChild.reset();
}

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}
} // namespace

std::optional<pid_t> purgeChild() {
    std::scoped_lock guard(childLock);
    return liveChild;
}

void purgeCachedMemory(const std::filesystem::path& dropCaches, std::chrono::milliseconds limit) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    platform::UniqueFd readEnd(fds[0]);
    platform::UniqueFd writeEnd(fds[1]);
    const std::string path = dropCaches.string();
    const auto deadline = Clock::now() + limit;
    pid_t pid = -1;
    {
        // Tested and set in one step, so two purges can never both fork.
        std::scoped_lock guard(childLock);
        if (liveChild) {
            throw PurgeStillRunning();
        }
        pid = ::fork();
        if (pid < 0) {
            throw std::system_error(errno, std::generic_category(), "fork");
        }
        if (pid == 0) {
            childPurge(path.c_str(), writeEnd.get());
        }
        liveChild = pid;
        writeEnd.reset();
    }
    // A child stuck in the kernel may not die at once; it is reaped aside,
    // and no other purge starts until it is.
    const auto reapAside = [pid] {
        std::thread([pid] {
            reap(pid);
            reaped();
        }).detach();
    };
    std::string report;
    bool ended = false;
    try {
        ended = waitForClose(readEnd.get(), deadline, report);
        if (!ended) {
            ::kill(pid, SIGTERM);
            if (!waitForClose(readEnd.get(), Clock::now() + std::chrono::seconds(1), report)) {
                ::kill(pid, SIGKILL);
            }
        }
    } catch (...) {
        ::kill(pid, SIGKILL);
        reapAside();
        throw;
    }
    if (!ended) {
        reapAside();
        throw DornaveError::timedOut();
    }
    const int status = reap(pid);
    reaped();
    if (report.size() == sizeof(int)) {
        int error = 0;
        std::memcpy(&error, report.data(), sizeof error);
        throw DornaveError::process(std::error_code(error, std::generic_category()).message());
    }
    if (status < 0 || !WIFEXITED(status)) {
        throw DornaveError::process(status >= 0 && WIFSIGNALED(status)
                                        ? "signal " + std::to_string(WTERMSIG(status))
                                        : "exit code -1");
    }
    if (WEXITSTATUS(status) != 0) {
        throw DornaveError::process("exit code " + std::to_string(WEXITSTATUS(status)));
    }
}

} // namespace dornave
