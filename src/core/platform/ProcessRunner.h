#pragma once

// The one way the system runs an outside program (the analyzer, git, curl, the
// AI tools' programs). Every run gets the same guarantees: the child starts in
// a process group of its own with an empty standard input and a fixed search
// path; it never outlives its deadline by much more than a second; its output
// never fills memory past a cap; and it is stopped, with everything it
// started, when the caller gives up. What it started includes what left its
// process group or session: a keeper process between the runner and the
// child adopts every orphan below it, and nothing below it outlives the run.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace dornave {

namespace ProcessLimits {
// Put into every child's environment as PATH, replacing the inherited one.
inline constexpr const char* searchPath =
    "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin";
// More standard output than this fails the run with DornaveError::outputLimit.
inline constexpr std::size_t outputCap = 33'554'432;
// Standard error kept; the rest is dropped silently.
inline constexpr std::size_t errorCap = 65'536;
// The part of standard error that a failure message quotes.
inline constexpr std::size_t errorExcerpt = 2'048;
} // namespace ProcessLimits

struct ProcessRequest {
    // Started as given, never looked up in PATH.
    std::filesystem::path executable;
    // The program's arguments, without the program name.
    std::vector<std::string> arguments;
    // Seconds from just after the launch to the deadline. At the deadline the
    // child and everything it started get SIGTERM, and SIGKILL once more than
    // a second has passed after that.
    double timeout = 0;
    // Applied last, so an override may replace PATH or NO_COLOR too.
    std::map<std::string, std::string> environmentOverrides;
    // Inherited variables whose names begin with one of these are left out
    // before the fixed values and the overrides are applied ("GIT_" for git).
    std::vector<std::string> removedVariablePrefixes;
    // The child's working folder; none keeps the caller's.
    std::optional<std::filesystem::path> directory;
    std::size_t outputLimit = ProcessLimits::outputCap;
};

// A child that ran to its end, whatever its status.
struct ProcessResult {
    // The exit code, when the child exited.
    int exitCode = 0;
    // The signal that ended the child; 0 when it exited.
    int signal = 0;
    std::string output;
    // The first ProcessLimits::errorCap bytes of standard error.
    std::string errors;

    bool succeeded() const { return signal == 0 && exitCode == 0; }
    // The status a failure message names: the exit code, or the number of the
    // signal that ended the child.
    int status() const { return signal != 0 ? signal : exitCode; }
};

// Runs one program to its end and hands back what it printed, leaving the
// judgement of its status to the caller. Blocks the calling thread.
// Throws:
// - Cancelled when `stop` is requested: before the launch nothing is started;
//   afterwards the child is stopped first, and the call fails however the
//   child then ends.
// - DornaveError::timedOut at the deadline, or when something the child left
//   behind keeps its output open more than 2 s after it exited (those left
//   behind in its group are stopped too).
// - DornaveError::outputLimit past `outputLimit` bytes of standard output
//   (the child is stopped).
// - std::filesystem::filesystem_error when the program cannot be started (it
//   is missing or not executable, or the working folder is unusable), or when
//   reading its standard output fails (never a silently short output).
ProcessResult runProcess(const ProcessRequest& request, std::stop_token stop);

// The message of DornaveError::process for a child that did not succeed: the
// start of its standard error as UTF-8 (invalid sequences replaced), trimmed,
// or "exit code " and its status when that leaves nothing.
std::string failureMessage(const ProcessResult& result);

namespace MoleClient {

// runProcess, then the exit rule: any status but a plain exit 0 fails with
// DornaveError::process(failureMessage(...)). Returns standard output, or with
// `includeStandardError` standard output followed by the kept standard error.
std::string run(const ProcessRequest& request, bool includeStandardError, std::stop_token stop);

std::string run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                double timeout, const std::map<std::string, std::string>& environmentOverrides,
                const std::optional<std::filesystem::path>& directory, bool includeStandardError,
                std::stop_token stop);

} // namespace MoleClient
} // namespace dornave
