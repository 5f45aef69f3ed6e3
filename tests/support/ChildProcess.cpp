/*
 * Starts a program with posix_spawnp and ties its standard streams to pipes that the test reads
 * and writes. The constructor builds the pipes, the signal state and the environment; afterwards
 * readLine moves bytes from the output pipe into pending_, and readOutput is built on top of it.
 * The exit status is kept once the child has been reaped, and both wait and the destructor consult
 * it before they touch the process id. runToEnd strings these steps together for a program that
 * needs no dialogue.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace dornave::testing {

namespace {
// Reads errno for its message, so it has to come directly after the call it judges, with nothing
// in between that could change errno.
void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string(what) + " failed: " + std::strerror(errno));
    }
}

// Leaves out inherited entries that are overridden before adding the new ones, so a name does not
// occur twice: with PATH=/usr/bin inherited and PATH=/tmp/x as override, the child sees just
// PATH=/tmp/x.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (!overrides.contains(name)) {
            out.push_back(text);
        }
    }
    for (const auto& [name, value] : overrides) {
        out.push_back(name + "=" + value);
    }
    return out;
}

// The result points into the strings of `texts`, which must outlive it and stay unchanged while it
// is used. The closing null pointer marks the end of the array for the spawn call.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) {
        out.push_back(t.data());
    }
    out.push_back(nullptr);
    return out;
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait forever". Past the deadline it
// gives 0, which makes poll look once and return.
int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}
} // namespace

ChildProcess::ChildProcess(Options options) {
    int in[2] = {-1, -1};
    int out[2];
    int err[2];
    if (options.input < 0) {
        // Close-on-exec keeps the original pipe ends out of the child, which gets only the copies
        // that dup2 makes on 0, 1 and 2. If the child inherited the write end of its own input,
        // closeInput could not bring it an end of file.
        check(::pipe2(in, O_CLOEXEC) == 0, "pipe");
    }
    check(::pipe2(out, O_CLOEXEC) == 0, "pipe");
    check(::pipe2(err, O_CLOEXEC) == 0, "pipe");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, options.input >= 0 ? options.input : in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (options.workingFolder) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder->c_str());
    }
    // The child starts with every signal at its default, SIGPIPE included, so
    // that what it ignores it ignores by itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> args = options.argv;
    std::vector<std::string> env = environmentWith(options.environment);
    auto argv = pointers(args);
    auto envp = pointers(env);
    const int spawned =
        ::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (in[0] >= 0) {
        ::close(in[0]);
    }
    ::close(out[1]);
    ::close(err[1]);
    // With a descriptor given by the caller there is no input pipe, so input_ stays -1 and
    // closeInput has nothing to do.
    input_ = in[1];
    output_ = out[0];
    error_ = err[0];
    if (spawned != 0) {
        // posix_spawnp returns its error instead of setting errno, and the closes above may have
        // changed errno, so it is set here for check.
        errno = spawned;
        check(false, "posix_spawn");
    }
    if (options.outputClosed) {
        ::close(output_);
        output_ = -1;
        // Makes readLine answer nullopt without polling a descriptor that is gone.
        outputEnded_ = true;
    }
}

ChildProcess::~ChildProcess() {
    // A child that wait has already reaped must not be signalled: its process id may belong to
    // another process by now.
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {input_, output_, error_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// A pipe may take only part of the bytes, so the loop drops what was written and goes on with the
// rest. It blocks while the pipe is full and the child does not read.
void ChildProcess::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(input_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        check(n > 0, "write to the child");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ChildProcess::closeInput() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Buffered text is looked at before outputEnded_, since one read may bring several lines,
        // and those must still be handed out after the output has ended.
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        if (outputEnded_) {
            return std::nullopt;
        }
        pollfd p{output_, POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt; // timed out
        }
        char buffer[65536];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            outputEnded_ = true;
            // Goes round once more to reach the nullopt above. A last piece without a line feed
            // stays in pending_, where readOutput picks it up.
            continue;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

// The timeout starts anew for each line, so it bounds the silence between lines and not the whole
// run. After a timeout the text received so far is returned, just as at the end of output.
std::string ChildProcess::readOutput(std::chrono::seconds timeout) {
    std::string all;
    while (auto line = readLine(timeout)) {
        all += *line + "\n";
    }
    all += pending_;
    pending_.clear();
    return all;
}

// Has no timeout: it blocks until the write end of the error pipe is closed everywhere, which
// normally means after the child has ended.
std::string ChildProcess::readError() {
    std::string all;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(error_, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
}

int ChildProcess::wait(std::chrono::seconds timeout) {
    if (status_) {
        return *status_;
    }
    const auto deadline = Clock::now() + timeout;
    int raw = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            break;
        }
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &raw, 0);
            // Recorded so that later calls return -1 at once and the destructor does not signal a
            // process that is already reaped.
            status_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // An exit with 3 gives 3; a death from SIGKILL, signal 9, gives 128 + 9 = 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return *status_;
}

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    for (;;) {
        const std::size_t colon = rest.find(':');
        // Without a further colon, `colon` is npos and substr takes the whole rest, so the last
        // folder is tried before the loop ends. Empty entries, and an unset PATH, match nothing.
        const std::string folder(rest.substr(0, colon));
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    return false;
}

Ran runToEnd(std::vector<std::string> argv, std::map<std::string, std::string> environment) {
    ChildProcess::Options options;
    options.argv = std::move(argv);
    options.environment = std::move(environment);
    ChildProcess child(options);
    Ran result;
    // Output is drained before waiting, because a child blocked on a full output pipe would not
    // exit.
    result.output = child.readOutput();
    result.status = child.wait();
    result.error = child.readError();
    return result;
}

} // namespace dornave::testing
