#include "storage/ProcessRunner.h"

#include "model/Cancellation.h"
#include "model/DornaveError.h"
#include "model/Text.h"
#include "platform/SystemError.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <string_view>

extern char** environ;

namespace dornave {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kReadSize = 65'536;
constexpr auto kPollInterval = 25ms;
// SIGKILL follows the first stop request once more than this has passed.
constexpr auto kKillGrace = 1s;
// How long the pipes may stay open after the child exited.
constexpr auto kPipeLinger = 2s;

// The child's environment: the caller's, less the removed names, with the
// fixed PATH and NO_COLOR, then the overrides.
std::vector<std::string> childEnvironment(const ProcessRequest& request) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            continue;
        }
        const std::string_view name = text.substr(0, equals);
        const bool removed = std::any_of(
            request.removedVariablePrefixes.begin(), request.removedVariablePrefixes.end(),
            [&](const std::string& prefix) { return name.starts_with(prefix); });
        if (!removed) {
            variables.emplace(std::string(name), std::string(text.substr(equals + 1)));
        }
    }
    variables["PATH"] = ProcessLimits::searchPath;
    variables["NO_COLOR"] = "1";
    for (const auto& [name, value] : request.environmentOverrides) {
        variables[name] = value;
    }
    std::vector<std::string> result;
    result.reserve(variables.size());
    for (const auto& [name, value] : variables) {
        result.push_back(name + "=" + value);
    }
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

// Owners of the spawn attributes, so every exit path destroys them.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

struct Pipe {
    platform::UniqueFd read;
    platform::UniqueFd write;
};

Pipe makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw platform::fileError("Couldn\u2019t create a pipe", "", errno);
    }
    Pipe pipe{platform::UniqueFd(fds[0]), platform::UniqueFd(fds[1])};
    // Only our end: the child's end stays blocking, as programs expect.
    const int flags = ::fcntl(pipe.read.get(), F_GETFL);
    ::fcntl(pipe.read.get(), F_SETFL, flags | O_NONBLOCK);
    return pipe;
}

// The child's standard input: the null device, opened here so that it can be
// checked. Should "/dev/null" not be the null device (a root process on the
// machine replaced it with a file), an empty pipe gives the same end of file
// instead of someone's leftover bytes.
platform::UniqueFd emptyInput() {
    platform::UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (null && ::fstat(null.get(), &st) == 0 && S_ISCHR(st.st_mode) &&
        st.st_rdev == makedev(1, 3)) {
        return null;
    }
    Pipe pipe = makePipe();
    return std::move(pipe.read); // the write end closes here
}

platform::UniqueFd openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return platform::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return platform::UniqueFd();
#endif
}

Clock::duration secondsToDuration(double seconds) {
    // A week is longer than any outside program may run; it also keeps the
    // conversion below clear of overflow.
    constexpr double kLongest = 7 * 24 * 3600.0;
    const double clamped = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, kLongest);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(clamped));
}

// One run's state. A single loop owns both pipes and the child: it reads,
// watches the deadline and the caller's stop request, signals the child's
// group, and reaps the child before the pipes are closed, so nothing is ever
// closed while it could still be read and no signal can reach a recycled
// process group.
class ProcessState {
public:
    explicit ProcessState(const ProcessRequest& request)
        : request_(request) {}
    ProcessState(const ProcessState&) = delete;
    ProcessState& operator=(const ProcessState&) = delete;

    ~ProcessState() {
        // Only reached with the child unreaped when the loop itself failed.
        if (pid_ > 0 && !reaped_) {
            ::kill(-pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    void launch(const std::stop_token& stop);
    void drive(const std::stop_token& stop);
    ProcessResult result();

private:
    void terminate(Clock::time_point now);
    // Never after the reap: the group's number could belong to another group.
    void signalGroup(int signal) const {
        if (!reaped_) {
            ::kill(-pid_, signal);
        }
    }
    void readOutput();
    void readErrors();
    void checkExit(Clock::time_point now);
    int pollTimeout(Clock::time_point now) const;

    const ProcessRequest& request_;
    pid_t pid_ = -1;
    platform::UniqueFd pidFd_;
    platform::UniqueFd outFd_;
    platform::UniqueFd errFd_;
    bool outOpen_ = false;
    bool errOpen_ = false;

    std::string output_;
    std::string errors_;
    bool overflowed_ = false;
    std::optional<DornaveError> failure_;
    std::exception_ptr readFailure_;
    bool cancelled_ = false;
    std::optional<Clock::time_point> stoppedAt_;
    bool killed_ = false;

    Clock::time_point deadline_;
    bool deadlinePassed_ = false;
    std::optional<Clock::time_point> exitedAt_;
    bool lingerPassed_ = false;
    siginfo_t exitInfo_{};
    bool reaped_ = false;
};

void ProcessState::launch(const std::stop_token& stop) {
    throwIfCancelled(stop);

    std::string program = request_.executable.native();
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), request_.arguments.begin(), request_.arguments.end());
    std::vector<std::string> envp = childEnvironment(request_);
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<char*> envpPointers = pointers(envp);

    const platform::UniqueFd input = emptyInput();
    Pipe out = makePipe();
    Pipe err = makePipe();

    SpawnActions actions;
    posix_spawn_file_actions_adddup2(&actions.actions, input.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions.actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions.actions, err.write.get(), STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors that another part of the process opened without
    // close-on-exec must not leak into the child (a stray pipe end would keep
    // someone else's reader waiting for the child's whole life).
    posix_spawn_file_actions_addclosefrom_np(&actions.actions, STDERR_FILENO + 1);
#endif
    if (request_.directory) {
        posix_spawn_file_actions_addchdir_np(&actions.actions, request_.directory->c_str());
    }

    SpawnAttributes attributes;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    // A group of its own, so a stop reaches whatever the child starts; signals
    // the caller ignores or blocks (SIGPIPE in the MCP server) are reset.
    posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETPGROUP |
                                                         POSIX_SPAWN_SETSIGMASK |
                                                         POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes.attributes, 0);
    posix_spawnattr_setsigmask(&attributes.attributes, &none);
    posix_spawnattr_setsigdefault(&attributes.attributes, &defaults);

    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions.actions, &attributes.attributes,
                                    argvPointers.data(), envpPointers.data());
    if (error != 0) {
        struct stat st {};
        if (request_.directory &&
            (::stat(request_.directory->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            throw platform::fileError("Couldn\u2019t use the working folder", *request_.directory,
                                      error);
        }
        throw platform::fileError("Couldn\u2019t start the program", request_.executable, error);
    }
    pid_ = pid;
    deadline_ = Clock::now() + secondsToDuration(request_.timeout);
    pidFd_ = openPidFd(pid);
    outFd_ = std::move(out.read);
    errFd_ = std::move(err.read);
    outOpen_ = errOpen_ = true;
    // out.write and err.write close here: the child holds the only write ends.
}

void ProcessState::terminate(Clock::time_point now) {
    if (!stoppedAt_) {
        stoppedAt_ = now;
    }
    signalGroup(SIGTERM);
}

void ProcessState::readOutput() {
    std::array<char, kReadSize> buffer;
    const ssize_t n = ::read(outFd_.get(), buffer.data(), buffer.size());
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) {
            return;
        }
        readFailure_ = std::make_exception_ptr(
            platform::fileError("Couldn\u2019t read the program\u2019s output", "", errno));
        outOpen_ = false;
        terminate(Clock::now());
        return;
    }
    if (n == 0) {
        outOpen_ = false;
        return;
    }
    const auto size = static_cast<std::size_t>(n);
    if (overflowed_ || output_.size() + size > request_.outputLimit) {
        // Keep draining so the child is not stuck on a full pipe while it is
        // being stopped; nothing more is kept, the run fails anyway.
        if (!overflowed_) {
            overflowed_ = true;
            failure_ = DornaveError::outputLimit();
            terminate(Clock::now());
        }
        return;
    }
    output_.append(buffer.data(), size);
}

void ProcessState::readErrors() {
    std::array<char, kReadSize> buffer;
    const ssize_t n = ::read(errFd_.get(), buffer.data(), buffer.size());
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) {
            return;
        }
        errOpen_ = false; // standard error only ever feeds a message
        return;
    }
    if (n == 0) {
        errOpen_ = false;
        return;
    }
    const std::size_t room =
        ProcessLimits::errorCap - std::min(errors_.size(), ProcessLimits::errorCap);
    errors_.append(buffer.data(), std::min(room, static_cast<std::size_t>(n)));
}

// Notices the exit without reaping: the unreaped child keeps its process
// group's number reserved, so signalling the group stays safe.
void ProcessState::checkExit(Clock::time_point now) {
    if (exitedAt_) {
        return;
    }
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
        if (info.si_pid != pid_) {
            return;
        }
    } else if (errno == ECHILD) {
        // Reaped behind our back (SIGCHLD ignored): the status is lost, and
        // a lost status is no success.
        info.si_code = CLD_EXITED;
        info.si_status = 255;
        reaped_ = true;
    } else {
        return;
    }
    exitInfo_ = info;
    exitedAt_ = now;
    pidFd_.reset();
}

int ProcessState::pollTimeout(Clock::time_point now) const {
    Clock::time_point next = now + kPollInterval;
    if (!exitedAt_ && !deadlinePassed_) {
        next = std::min(next, deadline_);
    }
    if (stoppedAt_ && !killed_) {
        next = std::min(next, *stoppedAt_ + kKillGrace + 1ms);
    }
    if (exitedAt_ && !lingerPassed_) {
        next = std::min(next, *exitedAt_ + kPipeLinger);
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
}

void ProcessState::drive(const std::stop_token& stop) {
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (stop.stop_requested() && !cancelled_) {
            cancelled_ = true;
            terminate(now);
        }
        checkExit(now);
        if (!exitedAt_ && !deadlinePassed_ && now >= deadline_) {
            deadlinePassed_ = true;
            if (!failure_) {
                failure_ = DornaveError::timedOut();
            }
            terminate(now);
        }
        if (stoppedAt_ && !killed_ && now - *stoppedAt_ > kKillGrace) {
            killed_ = true;
            signalGroup(SIGKILL);
        }
        if (exitedAt_) {
            if (!outOpen_ && !errOpen_) {
                break;
            }
            if (now - *exitedAt_ >= kPipeLinger) {
                if (!lingerPassed_) {
                    // Something the child started still holds its output.
                    lingerPassed_ = true;
                    if (!failure_) {
                        failure_ = DornaveError::timedOut();
                    }
                    terminate(now);
                }
                // After SIGKILL the group is gone; whoever still holds a pipe
                // left the group and gets EPIPE once the pipes are closed.
                if (killed_) {
                    break;
                }
            }
        }

        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        int outIndex = -1;
        int errIndex = -1;
        if (outOpen_) {
            outIndex = static_cast<int>(count);
            fds[count++] = pollfd{outFd_.get(), POLLIN, 0};
        }
        if (errOpen_) {
            errIndex = static_cast<int>(count);
            fds[count++] = pollfd{errFd_.get(), POLLIN, 0};
        }
        if (!exitedAt_ && pidFd_) {
            fds[count++] = pollfd{pidFd_.get(), POLLIN, 0};
        }
        const int ready = ::poll(fds.data(), count, pollTimeout(now));
        if (ready <= 0) {
            continue; // a timeout, or EINTR
        }
        if (outIndex >= 0 && fds[static_cast<std::size_t>(outIndex)].revents != 0) {
            readOutput();
        }
        if (errIndex >= 0 && fds[static_cast<std::size_t>(errIndex)].revents != 0) {
            readErrors();
        }
    }
    int status = 0;
    while (!reaped_ && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

ProcessResult ProcessState::result() {
    if (cancelled_) {
        throw Cancelled();
    }
    if (failure_) {
        throw *failure_;
    }
    if (readFailure_) {
        std::rethrow_exception(readFailure_);
    }
    ProcessResult result;
    if (exitInfo_.si_code == CLD_EXITED) {
        result.exitCode = exitInfo_.si_status;
    } else {
        result.signal = exitInfo_.si_status;
    }
    result.output = std::move(output_);
    result.errors = std::move(errors_);
    return result;
}

bool isTrimmed(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

ProcessResult runProcess(const ProcessRequest& request, std::stop_token stop) {
    ProcessState state(request);
    state.launch(stop);
    state.drive(stop);
    return state.result();
}

std::string failureMessage(const ProcessResult& result) {
    const std::string_view errors(result.errors);
    std::string message = text::repairedUtf8(errors.substr(0, ProcessLimits::errorExcerpt));
    const auto first = std::find_if_not(message.begin(), message.end(), isTrimmed);
    const auto last = std::find_if_not(message.rbegin(), message.rend(), isTrimmed).base();
    message = first < last ? std::string(first, last) : std::string();
    if (message.empty()) {
        return "exit code " + std::to_string(result.status());
    }
    return message;
}

namespace MoleClient {

std::string run(const ProcessRequest& request, bool includeStandardError, std::stop_token stop) {
    ProcessResult result = runProcess(request, std::move(stop));
    if (!result.succeeded()) {
        throw DornaveError::process(failureMessage(result));
    }
    if (includeStandardError) {
        result.output += result.errors;
    }
    return std::move(result.output);
}

std::string run(const fs::path& executable, const std::vector<std::string>& arguments,
                double timeout, const std::map<std::string, std::string>& environmentOverrides,
                const std::optional<fs::path>& directory, bool includeStandardError,
                std::stop_token stop) {
    ProcessRequest request;
    request.executable = executable;
    request.arguments = arguments;
    request.timeout = timeout;
    request.environmentOverrides = environmentOverrides;
    request.directory = directory;
    return run(request, includeStandardError, std::move(stop));
}

} // namespace MoleClient
} // namespace dornave
