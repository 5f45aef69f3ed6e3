#include "CommandRunner.h"

#include "model/DornaveError.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace dornave {

namespace {
using Clock = std::chrono::steady_clock;
constexpr std::size_t kOutputCap = 1 << 20;

struct Pipe {
    platform::UniqueFd read;
    platform::UniqueFd write;
};

Pipe makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    return {platform::UniqueFd(fds[0]), platform::UniqueFd(fds[1])};
}

// Spawn attributes and file actions, released in every case.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

pid_t spawn(const std::vector<std::string>& argv, const Pipe& out, const Pipe& err) {
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), STDERR_FILENO);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                    POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, argv[0].c_str(), &setup.actions, &setup.attributes,
                                    args.data(), environ);
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), argv[0]);
    }
    return pid;
}

int waitStatus(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::seconds limit) {
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        throw std::invalid_argument("the command must name an absolute executable");
    }
    Pipe out = makePipe();
    Pipe err = makePipe();
    const pid_t pid = spawn(argv, out, err);
    out.write.reset();
    err.write.reset();

    CommandResult result;
    pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.output, &result.errorText};
    auto deadline = Clock::now() + limit;
    bool terminated = false;
    bool killed = false;
    int open = 2;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            if (!terminated) {
                ::kill(-pid, SIGTERM);
                terminated = true;
                deadline = Clock::now() + std::chrono::seconds(1);
                continue;
            }
            if (!killed) {
                ::kill(-pid, SIGKILL);
                killed = true;
            }
            deadline = Clock::now() + std::chrono::seconds(1);
        }
        const int ready = ::poll(fds, 2, static_cast<int>(std::max<long long>(left, 0)));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                if (sinks[i]->size() < kOutputCap) {
                    sinks[i]->append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n),
                                                                   kOutputCap - sinks[i]->size()));
                }
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    if (!terminated) {
        // The child closed its outputs; a straggler in its group is not waited for.
        result.exitStatus = waitStatus(pid);
        return result;
    }
    ::kill(-pid, SIGKILL);
    waitStatus(pid);
    throw DornaveError::timedOut();
}

} // namespace dornave
