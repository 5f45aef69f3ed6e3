/*
 * Runs the MCP server process and chooses what one run does. The command line is parsed and
 * answered first, then a self-check runs if asked for, and otherwise a router serves on the three
 * standard descriptors and its result becomes the exit status.
 */
#include "inventory/AIAccess.h"
#include "inventory/MCPStdio.h"
#include "platform/CommandLine.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {
constexpr dornave::platform::CommandOption kOptions[] = {
    {"--self-check", "", "check that the router answers, reading no user data, and exit"},
};
constexpr dornave::platform::CommandLineSyntax kCommandLine{
    "DornaveMCP", "[--self-check]",
    "Dornave's read-only MCP server: AI tools start it and speak JSON-RPC over standard input "
    "and output.",
    kOptions};

// One write may take only part of the text, so the loop drops what was taken and sends the rest;
// an error or a zero result ends it with the remainder unsent.
void writeText(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}
} // namespace

int main(int argc, char** argv) {
    using namespace dornave;
    // A client that goes away makes the next write fail with EPIPE, which
    // ends the server with its failure line and status 1 (D24).
    std::signal(SIGPIPE, SIG_IGN);
    // Skips the program name; with an argc of 0 the range is empty instead of starting past its
    // end.
    const auto command = platform::parseCommandLine(
        kCommandLine, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    // A negative status means nothing was answered and the run goes on; 0 or more ends it here.
    if (const int status = platform::answerCommandLine(kCommandLine, command); status >= 0) {
        return status;
    }
    if (command.flags.contains("--self-check")) {
        if (!MCPStdio::selfCheck()) {
            writeText(STDERR_FILENO, "Fatal error: MCP self-check failed\n");
            std::abort();
        }
        writeText(STDOUT_FILENO, MCPStdio::kReadyLine);
        return 0;
    }
    DornaveMCPServer router(&AIAccess::sharedInventory);
    return MCPStdio::serve(router, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
}
