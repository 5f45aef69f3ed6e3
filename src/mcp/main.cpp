#include "inventory/AIAccess.h"
#include "inventory/MCPStdio.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string_view>

namespace {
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
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--self-check") {
            if (!MCPStdio::selfCheck()) {
                writeText(STDERR_FILENO, "Fatal error: MCP self-check failed\n");
                std::abort();
            }
            writeText(STDOUT_FILENO, MCPStdio::kReadyLine);
            return 0;
        }
    }
    DornaveMCPServer router(&AIAccess::sharedInventory);
    return MCPStdio::serve(router, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
}
