/*
 * Runs an outside program with a time limit, an output limit and a prepared environment, and turns
 * the outcome into a result or an exception. runProcess calls launch, drive and result in that
 * order: launch forks the keeper and waits for its first report, drive polls output, errors and
 * reports in one loop, and result hands over what was collected. Failures met inside the loop are
 * stored and thrown only by result, after the processes have been brought down. MoleClient::run
 * adds that an unsuccessful exit is an error too.
 */
#include "platform/ProcessRunner.h"

#include "base/Cancellation.h"
#include "base/DornaveError.h"
#include "base/Text.h"
#include "platform/ProcessKeeper.h"
#include "platform/SystemError.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

extern char** environ;

namespace dornave {

namespace fs = std::filesystem;

namespace {

using platform::keeperMain;
using platform::KeeperPlan;
using platform::KeeperReport;
using platform::kStepDirectory;
using platform::readReport;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// As large as a Linux pipe is by default, so one read can empty a full one.
constexpr std::size_t kReadSize = 65'536;
// A stop token has no descriptor to poll, so this bounds how late a stop request is noticed.
constexpr auto kPollInterval = 25ms;
// SIGKILL follows the first stop request once more than this has passed.
constexpr auto kKillGrace = 1s;
// How long the pipes may stay open after the child exited.
constexpr auto kPipeLinger = 2s;

// The child's environment: the caller's, less the removed names, with the
// fixed PATH and NO_COLOR, then the overrides.
std::vector<std::string> childEnvironment(const ProcessRequest& request) {
    // The map leaves one entry per name. Of two equal names in environ the first is kept, because
    // emplace does not overwrite.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::size_t equals = text.find('=');
        // An entry without '=' or with nothing before it is no usable variable and is left out.
        if (equals == std::string_view::npos || equals == 0) {
            continue;
        }
        const std::string_view name = text.substr(0, equals);
        // Matching is by prefix alone: "FOO" removes FOO, FOO_BAR and FOOD, and an empty prefix
        // would remove everything inherited.
        const bool removed = std::any_of(
            request.removedVariablePrefixes.begin(), request.removedVariablePrefixes.end(),
            [&](const std::string& prefix) { return name.starts_with(prefix); });
        if (!removed) {
            variables.emplace(std::string(name), std::string(text.substr(equals + 1)));
        }
    }
    // Whole strings are moved in: assigning a literal to an existing value
    // makes GCC's optimizer see a copy it mistakes for overlapping.
    variables.insert_or_assign("PATH", std::string(ProcessLimits::searchPath));
    variables.insert_or_assign("NO_COLOR", std::string("1"));
    // Coming last, an override wins over the fixed PATH and NO_COLOR and can bring back a removed
    // name.
    for (const auto& [name, value] : request.environmentOverrides) {
        variables[name] = value;
    }
    std::vector<std::string> result;
    result.reserve(variables.size());
    for (const auto& [name, value] : variables) {
        std::string entry = name;
        entry += '=';
        entry += value;
        result.push_back(std::move(entry));
    }
    return result;
}

// The result points into `strings`, which must not be changed or destroyed while it is in use. The
// null at the end is how execve finds the end of argv and envp.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

struct Pipe {
    platform::UniqueFd read;
    platform::UniqueFd write;
};

// Close-on-exec from the start, so that a program started by another thread at the same moment
// does not inherit an end and hold the pipe open.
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
    // Device 1:3 is the null device on Linux. A failed open or fstat leads to the empty pipe as
    // well.
    if (null && ::fstat(null.get(), &st) == 0 && S_ISCHR(st.st_mode) &&
        st.st_rdev == makedev(1, 3)) {
        return null;
    }
    Pipe pipe = makePipe();
    return std::move(pipe.read); // the write end closes here
}

Clock::duration secondsToDuration(double seconds) {
    // A week is longer than any outside program may run; it also keeps the
    // conversion below clear of overflow.
    constexpr double kLongest = 7 * 24 * 3600.0;
    // NaN needs its own case because std::clamp passes it through. A timeout of -5 becomes 0, so
    // the deadline is reached at once, and anything over a week becomes 604,800 seconds.
    const double clamped = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, kLongest);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(clamped));
}

// One run's state. A single loop owns both pipes and the keeper's report:
// it reads, watches the deadline and the caller's stop request and tells the
// keeper when to stop the child and everything below it. The keeper reaps
// the child, so no signal of ours can reach a recycled process.
class ProcessState {
public:
    explicit ProcessState(const ProcessRequest& request)
        : request_(request) {}
    ProcessState(const ProcessState&) = delete;
    ProcessState& operator=(const ProcessState&) = delete;

    // Matters when an exception leaves launch or drive early; after a normal run finish has been
    // called already and returns at once.
    ~ProcessState() { finish(); }

    void launch(const std::stop_token& stop);
    void drive(const std::stop_token& stop);
    ProcessResult result();

private:
    void terminate(Clock::time_point now);
    // MSG_NOSIGNAL avoids a SIGPIPE when the keeper has gone, and MSG_DONTWAIT keeps the loop from
    // blocking. The result is ignored, and once control_ is reset an order does nothing.
    void order(char what) const {
        if (control_) {
            ::send(control_.get(), &what, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
    void readOutput();
    void readErrors();
    void readReports(Clock::time_point now);
    int pollTimeout(Clock::time_point now) const;
    // Ends whatever is still below the keeper and reaps the keeper.
    void finish();

    // Only a reference: the request must outlive this object, as it does in runProcess.
    const ProcessRequest& request_;
    pid_t keeper_ = -1;
    bool keeperReaped_ = false;
    platform::UniqueFd control_;
    platform::UniqueFd reportFd_;
    bool reportOpen_ = false;
    platform::UniqueFd outFd_;
    platform::UniqueFd errFd_;
    bool outOpen_ = false;
    bool errOpen_ = false;

    std::string output_;
    std::string errors_;
    bool overflowed_ = false;
    // A time-out does not replace a failure already stored here; passing the output limit does.
    std::optional<DornaveError> failure_;
    std::exception_ptr readFailure_;
    bool cancelled_ = false;
    std::optional<Clock::time_point> stoppedAt_;
    bool killed_ = false;

    Clock::time_point deadline_;
    bool deadlinePassed_ = false;
    // When the exit report was read, or when the report pipe ended without one; statusKnown_ tells
    // the two apart.
    std::optional<Clock::time_point> exitedAt_;
    bool lingerPassed_ = false;
    int exitStatus_ = 0;
    bool statusKnown_ = false;
};

void ProcessState::launch(const std::stop_token& stop) {
    // Checked before anything is opened, so a run cancelled beforehand starts no process.
    throwIfCancelled(stop);

    std::string program = request_.executable.native();
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), request_.arguments.begin(), request_.arguments.end());
    std::vector<std::string> envp = childEnvironment(request_);
    // Laid out before the fork because the keeper must not allocate. From here on argv and envp
    // must stay as they are, or the pointers dangle.
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<char*> envpPointers = pointers(envp);

    const platform::UniqueFd input = emptyInput();
    Pipe out = makePipe();
    Pipe err = makePipe();
    int reports[2];
    if (::pipe2(reports, O_CLOEXEC) != 0) {
        throw platform::fileError("Couldn\u2019t create a pipe", "", errno);
    }
    platform::UniqueFd reportRead(reports[0]);
    platform::UniqueFd reportWrite(reports[1]);
    int sockets[2];
    // A socket and not a pipe, because MSG_NOSIGNAL works only with send.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        throw platform::fileError("Couldn\u2019t create a socket", "", errno);
    }
    platform::UniqueFd controlOurs(sockets[0]);
    platform::UniqueFd controlKeeper(sockets[1]);

    // getpid is taken before the fork, so that the keeper can compare it with its parent and
    // notice a runner that has already died.
    const KeeperPlan plan{
        program.c_str(),     argvPointers.data(),
        envpPointers.data(), request_.directory ? request_.directory->c_str() : nullptr,
        input.get(),         out.write.get(),
        err.write.get(),     reportWrite.get(),
        controlKeeper.get(), ::getpid()};
    const pid_t keeper = ::fork();
    if (keeper < 0) {
        throw platform::fileError("Couldn\u2019t start the program", request_.executable, errno);
    }
    if (keeper == 0) {
        keeperMain(plan);
    }
    keeper_ = keeper;
    control_ = std::move(controlOurs);
    // Only the keeper and the child hold these now.
    reportWrite.reset();
    controlKeeper.reset();
    out.write.reset();
    err.write.reset();

    // Waits until the program runs or could not be started. Should the keeper die without a word,
    // this ends only because our own write end was closed above.
    const KeeperReport first = readReport(reportRead.get());
    if (first.kind != KeeperReport::started) {
        // reportFd_ is still empty here, so finish skips its wait and kills the keeper at once if
        // it has not exited.
        finish();
        // Without a report there is no errno to pass on, and EIO takes its place.
        const int error = first.kind == KeeperReport::failed ? first.error : EIO;
        if (first.kind == KeeperReport::failed && first.value == kStepDirectory) {
            throw platform::fileError("Couldn\u2019t use the working folder", *request_.directory,
                                      error);
        }
        throw platform::fileError("Couldn\u2019t start the program", request_.executable, error);
    }
    // The time limit counts from the successful start, not from the fork.
    deadline_ = Clock::now() + secondsToDuration(request_.timeout);
    // Only now may the descriptor stop blocking: readReport above needs it to wait, while
    // readReports must return to the loop when nothing is there.
    const int flags = ::fcntl(reportRead.get(), F_GETFL);
    ::fcntl(reportRead.get(), F_SETFL, flags | O_NONBLOCK);
    reportFd_ = std::move(reportRead);
    reportOpen_ = true;
    outFd_ = std::move(out.read);
    errFd_ = std::move(err.read);
    outOpen_ = errOpen_ = true;
}

void ProcessState::terminate(Clock::time_point now) {
    // Only the first call sets the time, so a second reason to stop does not put off the SIGKILL.
    if (!stoppedAt_) {
        stoppedAt_ = now;
    }
    order('T');
}

// May be called repeatedly: it returns at once when no keeper was forked or when it has been
// reaped.
void ProcessState::finish() {
    if (keeper_ <= 0 || keeperReaped_) {
        return;
    }
    // Nothing the child started outlives the run: the keeper kills what is
    // left below it, then exits.
    order('K');
    // The keeper takes the end of the socket as 'K', so the order gets through even if the byte
    // could not be sent.
    control_.reset();
    // Waits up to two seconds for the end of the report pipe, which comes when the keeper exits.
    // Reports still arriving are read and dropped.
    const auto giveUp = Clock::now() + kPipeLinger;
    while (reportFd_ && Clock::now() < giveUp) {
        pollfd fd{reportFd_.get(), POLLIN, 0};
        if (::poll(&fd, 1, 50) > 0) {
            char buffer[256];
            const ssize_t n = ::read(reportFd_.get(), buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                break; // the keeper has exited
            }
        }
    }
    reportFd_.reset();
    int status = 0;
    pid_t reaped = ::waitpid(keeper_, &status, WNOHANG);
    // Zero means the keeper has not ended yet: either it is stuck, or it has closed its
    // descriptors and is just exiting, in which case the SIGKILL changes nothing. The blocking
    // wait afterwards is therefore short.
    if (reaped == 0) {
        ::kill(keeper_, SIGKILL);
        do {
            reaped = ::waitpid(keeper_, &status, 0);
        } while (reaped < 0 && errno == EINTR);
    }
    keeperReaped_ = true;
}

void ProcessState::readReports(Clock::time_point now) {
    for (;;) {
        KeeperReport report;
        // A report is 16 bytes written in one piece, so a read normally gives a whole one. The
        // loop goes on until the pipe is empty (EAGAIN) or has ended.
        const ssize_t n = ::read(reportFd_.get(), &report, sizeof report);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            return;
        }
        if (n <= 0) {
            // The keeper is gone. Without its word on the child's status, a
            // lost status is no success.
            reportOpen_ = false;
            // Set even without a status, so that drive goes on to its closing phase and does not
            // wait for the deadline.
            if (!exitedAt_) {
                exitedAt_ = now;
            }
            return;
        }
        if (n == static_cast<ssize_t>(sizeof report) && report.kind == KeeperReport::exited &&
            !exitedAt_) {
            exitStatus_ = report.value;
            statusKnown_ = true;
            exitedAt_ = now;
        }
    }
}

void ProcessState::readOutput() {
    std::array<char, kReadSize> buffer;
    const ssize_t n = ::read(outFd_.get(), buffer.data(), buffer.size());
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) {
            return;
        }
        // Stored and not thrown, so that the loop can still stop the child; result rethrows it.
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
    // A chunk that does not fit is dropped whole. With a limit of 100 and 90 bytes held, 10 more
    // are kept, while 20 more fail the run and none of them are added.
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
    // Unlike output, an excess here is no failure. With a cap of 100 and 90 bytes held, a read of
    // 20 keeps 10; later reads keep nothing but still empty the pipe, so the program does not
    // block on it.
    const std::size_t room =
        ProcessLimits::errorCap - std::min(errors_.size(), ProcessLimits::errorCap);
    errors_.append(buffer.data(), std::min(room, static_cast<std::size_t>(n)));
}

int ProcessState::pollTimeout(Clock::time_point now) const {
    // The nearest of the time limits still ahead, at most one interval away. A limit already
    // handled is left out, since it would make every wait zero and the loop spin.
    Clock::time_point next = now + kPollInterval;
    if (!exitedAt_ && !deadlinePassed_) {
        next = std::min(next, deadline_);
    }
    if (stoppedAt_ && !killed_) {
        // drive asks for more than the grace, not exactly the grace; the extra millisecond makes
        // the test true on waking.
        next = std::min(next, *stoppedAt_ + kKillGrace + 1ms);
    }
    if (exitedAt_ && !lingerPassed_) {
        next = std::min(next, *exitedAt_ + kPipeLinger);
    }
    // Rounded up, because 0.4 ms cut down to 0 would spin until the limit is reached. The floor of
    // 0 matters too: poll takes a negative timeout as no limit.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
}

void ProcessState::drive(const std::stop_token& stop) {
    for (;;) {
        const Clock::time_point now = Clock::now();
        // cancelled_ makes this happen once, although the token stays in the requested state.
        if (stop.stop_requested() && !cancelled_) {
            cancelled_ = true;
            terminate(now);
        }
        // The deadline applies only while the program runs; after its exit the linger limit takes
        // over.
        if (!exitedAt_ && !deadlinePassed_ && now >= deadline_) {
            deadlinePassed_ = true;
            if (!failure_) {
                failure_ = DornaveError::timedOut();
            }
            terminate(now);
        }
        if (stoppedAt_ && !killed_ && now - *stoppedAt_ > kKillGrace) {
            killed_ = true;
            order('K');
        }
        // The usual way out is an exit together with the end of both pipes; output still in a pipe
        // after the exit is read first.
        if (exitedAt_) {
            if (!outOpen_ && !errOpen_) {
                break;
            }
            // Say a background process keeps the output open after the program exits at 0 s and
            // nothing was stopped before: at 2 s the run counts as timed out and 'T' is sent, just
            // after 3 s 'K' follows and the loop ends.
            if (now - *exitedAt_ >= kPipeLinger) {
                if (!lingerPassed_) {
                    // Something the child started still holds its output.
                    lingerPassed_ = true;
                    if (!failure_) {
                        failure_ = DornaveError::timedOut();
                    }
                    terminate(now);
                }
                // After the kill nothing below the keeper is left to hold a
                // pipe but what is still dying.
                if (killed_) {
                    break;
                }
            }
        }

        // Only open streams are polled, as a pipe at its end would wake poll every time. Their
        // places vary, hence the indices, with -1 for a stream left out.
        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        int outIndex = -1;
        int errIndex = -1;
        int reportIndex = -1;
        if (outOpen_) {
            outIndex = static_cast<int>(count);
            fds[count++] = pollfd{outFd_.get(), POLLIN, 0};
        }
        if (errOpen_) {
            errIndex = static_cast<int>(count);
            fds[count++] = pollfd{errFd_.get(), POLLIN, 0};
        }
        if (reportOpen_) {
            reportIndex = static_cast<int>(count);
            fds[count++] = pollfd{reportFd_.get(), POLLIN, 0};
        }
        const int ready = ::poll(fds.data(), count, pollTimeout(now));
        if (ready <= 0) {
            continue; // a timeout, or EINTR
        }
        // Any event counts, not just POLLIN: a closed pipe may show POLLHUP alone, and only the
        // read that returns 0 marks the stream as closed.
        if (outIndex >= 0 && fds[static_cast<std::size_t>(outIndex)].revents != 0) {
            readOutput();
        }
        if (errIndex >= 0 && fds[static_cast<std::size_t>(errIndex)].revents != 0) {
            readErrors();
        }
        if (reportIndex >= 0 && fds[static_cast<std::size_t>(reportIndex)].revents != 0) {
            readReports(Clock::now());
        }
    }
    // A successful run passes here too, so a background process that let go of both pipes is
    // killed as well.
    finish();
}

// Cancellation comes before a stored failure, and that before a read error. The collected text is
// moved out, so a second call would return it empty.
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
    if (!statusKnown_) {
        // The program's end was never reported; a non-zero code keeps this from looking like a
        // normal exit.
        result.exitCode = 255;
    } else if (WIFEXITED(exitStatus_)) {
        result.exitCode = WEXITSTATUS(exitStatus_);
    } else {
        result.signal = WIFSIGNALED(exitStatus_) ? WTERMSIG(exitStatus_) : SIGKILL;
    }
    result.output = std::move(output_);
    result.errors = std::move(errors_);
    return result;
}

// Written out because std::isspace depends on the locale and is undefined for negative char
// values, which bytes of UTF-8 text can be.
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
    // The cut counts bytes and can fall inside a character, so the repair comes after it.
    std::string message = text::repairedUtf8(errors.substr(0, ProcessLimits::errorExcerpt));
    const auto first = std::find_if_not(message.begin(), message.end(), isTrimmed);
    // base() gives the position after the last kept character. For "  a b \n" first is at 2 and
    // last at 5, leaving "a b"; in a text of white space alone first is the end and last the
    // beginning, which gives the empty string.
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
        // The errors follow the whole output; the order in which the program wrote the two is not
        // kept.
        result.output += result.errors;
    }
    // A member of a local object is not moved on return by itself, so without std::move the output
    // would be copied.
    return std::move(result.output);
}

std::string run(const fs::path& executable, const std::vector<std::string>& arguments,
                double timeout, const std::map<std::string, std::string>& environmentOverrides,
                const std::optional<fs::path>& directory, bool includeStandardError,
                std::stop_token stop) {
    // Fields not assigned here, such as outputLimit and removedVariablePrefixes, keep the defaults
    // of ProcessRequest; a caller who needs others uses the overload above.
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
