#pragma once

// How the AI-data code starts outside programs (the Codex and OpenCode
// command-line tools, Git, and curl for Ollama's local API) and where it finds
// them. Every such program runs through one AICommandRunner that the caller
// may replace, so tests and other callers can stand in for the real tools;
// the default hands the work to the shared process runner.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dornave {

// One program run: started directly (never through a shell), with the
// arguments after the program name passed unchanged.
struct AICommand {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    // Set on top of the runner's base environment; an override wins.
    std::map<std::string, std::string> environmentOverrides;
    // The folder the child starts in; always given (the AI code passes the
    // home folder), never left to the caller's own.
    std::filesystem::path directory;

    bool operator==(const AICommand&) const = default;
};

// Runs one command and returns its standard output. Throws when the program
// cannot be started, exits with a non-zero status or from a signal, runs past
// its time limit, writes more than its output cap, or `stop` is requested
// (Cancelled). May be called from several threads at once.
using AICommandRunner = std::function<std::string(const AICommand&, std::stop_token)>;

namespace AICommands {

// The time limit of every run through the default runner, in seconds.
inline constexpr double kTimeLimit = 120;

// The default runner: runProcess with kTimeLimit, the overrides, the working
// folder, PATH and NO_COLOR fixed below the overrides, and the exit rule of
// MoleClient::run. Standard error follows standard output in the result
// exactly when asksForHelp(arguments). A run of a program named "git" leaves
// every inherited GIT_* variable out of the child's environment, so that the
// user's GIT_DIR or GIT_CONFIG_* cannot point Git elsewhere; GIT_* overrides
// the caller sets still apply.
std::string runLive(const AICommand& command, std::stop_token stop);

// runLive as a shared, stateless runner value.
const AICommandRunner& live();

// `runner`, or live() when it is empty (a caller that passes no runner).
const AICommandRunner& orLive(const AICommandRunner& runner);

// Whether one whole argument is "--help" (not "-h", not "x--help").
bool asksForHelp(const std::vector<std::string>& arguments);

// The places tried for "Codex", "OpenCode" or "Git" (exact, case-sensitive
// names), in order; home rows are formed from `home`, never from the
// process's own home folder. Any other name has none.
std::vector<std::filesystem::path> candidates(std::string_view tool,
                                              const std::filesystem::path& home);

// The first candidate that is a regular file (links followed) the current
// user may execute; nothing when none is. Starts nothing and never throws.
std::optional<std::filesystem::path> executable(std::string_view tool,
                                                const std::filesystem::path& home);

// "Install <tool>'s command-line tool before cleaning its data."
std::string installSentence(std::string_view tool);

// executable(), or DornaveError::unsafePath(installSentence(tool)).
std::filesystem::path requireExecutable(std::string_view tool, const std::filesystem::path& home);

} // namespace AICommands
} // namespace dornave
