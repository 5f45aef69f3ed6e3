/*
 * Turns an argument list into a process request and folds the result into one status.
 */
#include "CommandRunner.h"

#include "platform/ProcessRunner.h"

#include <stdexcept>

namespace dornave {

CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::seconds limit) {
    // Emptiness is tested first, since front() on an empty vector is undefined.
    if (argv.empty() || !std::filesystem::path(argv.front()).is_absolute()) {
        throw std::invalid_argument("A command is started only by its absolute path.");
    }
    ProcessRequest request;
    request.executable = argv.front();
    request.arguments.assign(argv.begin() + 1, argv.end());
    request.timeout = static_cast<double>(limit.count());
    // pkexec and systemctl print a few lines; more than this is not theirs.
    request.outputLimit = 1'048'576;
    // A default-constructed stop token can never signal a stop, so callers cannot cancel through
    // it.
    const ProcessResult result = runProcess(request, std::stop_token{});
    return {result.signal != 0 ? -1 : result.exitCode, result.output, result.errors};
}

} // namespace dornave
