#pragma once

// Running an outside command with a time limit and capturing what it printed.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace dornave {

// How a finished command ended.
struct CommandResult {
    int exitStatus = 0;                    // the exit status, or -1 when a signal ended it
    std::string output = std::string();    // standard output
    std::string errorText = std::string(); // standard error
};

// Runs an absolute executable with arguments (argv[0] is the executable) and
// waits for it; throws when it cannot be started or overruns its time limit.
using CommandRunner =
    std::function<CommandResult(const std::vector<std::string>& argv, std::chrono::seconds limit)>;

// The live runner, over the system's one child-process runner: the child in
// its own process group with an empty standard input, standard output capped
// at 1 MiB, SIGTERM to the group at the limit and SIGKILL a second later (then
// `DornaveError::timedOut`).
CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::seconds limit);

} // namespace dornave
