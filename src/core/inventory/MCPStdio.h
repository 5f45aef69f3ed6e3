#pragma once

// The MCP server's transport over standard input and output, one message a line.

#include "inventory/DornaveMCPServer.h"

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string_view>

// The MCP server's transport: newline-delimited messages from standard input
// to the router, each reply and a line feed to standard output, in order.
namespace dornave::MCPStdio {

inline constexpr std::size_t kReadSize = 4096;
// A line is kept up to one byte past the router's limit, so that an overlong
// line is still answered "Request too large"; the rest of it is discarded (D24).
inline constexpr std::size_t kLineCap = DornaveMCPServer::kMaximumMessageBytes + 1;
inline constexpr std::string_view kFailureLine = "Dornave MCP input/output failed.\n";
inline constexpr std::string_view kReadyLine =
    "Read-only MCP router ready; no user inventory accessed.\n";

// read(2)- and write(2)-like calls (a negative result with errno set on
// failure), so that tests can feed chunks, interruptions and failures.
struct Streams {
    std::function<ssize_t(char*, std::size_t)> read;
    std::function<ssize_t(const char*, std::size_t)> write;
    std::function<void(std::string_view)> reportFailure;
};

// Serves until the end of input (status 0; an unterminated last line is
// dropped) or the first input or output failure (the failure line is
// reported, status 1, D24). Interrupted reads and writes are retried, and
// short writes continued.
int serve(DornaveMCPServer& router, const Streams& streams);
// The same on file descriptors; the failure line goes to `error`.
int serve(DornaveMCPServer& router, int input, int output, int error);

// The router answers a fixed initialize request with JSON and offers exactly
// three tools. Reads no input, no setting and no inventory.
bool selfCheck();

} // namespace dornave::MCPStdio
