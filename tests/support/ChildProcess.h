#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace dornave::testing {

// A program started for a test with pipes on its standard streams. Waits are
// bounded (generous, for sanitizer builds): a child that hangs is killed and
// the test fails instead of hanging.
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> argv; // argv[0] is looked up on PATH
        // Overrides of this process's environment for the child.
        std::map<std::string, std::string> environment;
        std::optional<std::filesystem::path> workingFolder;
        // A descriptor to use as standard input instead of a pipe.
        int input = -1;
        // Close the read end of the output pipe at once, so writes fail.
        bool outputClosed = false;
    };

    explicit ChildProcess(Options options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void send(std::string_view bytes);
    void closeInput();
    // The next line of standard output without its line feed; nullopt at the
    // end of output or when none arrives in time.
    std::optional<std::string> readLine(std::chrono::seconds timeout = std::chrono::seconds(120));
    // Everything until the end of standard output.
    std::string readOutput(std::chrono::seconds timeout = std::chrono::seconds(300));
    std::string readError();
    // The exit status, or 128 + signal for a child that died from one.
    int wait(std::chrono::seconds timeout = std::chrono::seconds(300));
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    std::string pending_;
    bool outputEnded_ = false;
    std::optional<int> status_;
};

// Whether a program is found on PATH.
bool onPath(const std::string& program);

// What a program run to its end said: its exit status and both streams.
struct Ran {
    int status = -1;
    std::string output;
    std::string error;
};
// Runs `argv` (argv[0] looked up on PATH) with `environment` added, and waits
// for its end.
Ran runToEnd(std::vector<std::string> argv, std::map<std::string, std::string> environment = {});

} // namespace dornave::testing
