/*
 * Collects bytes from a stream into lines, hands each finished line to the router and writes its
 * answer before looking at the next, so replies keep the order of the requests. A line may span
 * many reads, and one read may hold many lines. The loop works on callable streams; the descriptor
 * overload only wraps system calls in them. A separate check runs the router once without any
 * stream.
 */
#include "inventory/MCPStdio.h"

#include "inventory/AIAccess.h"

#include <malloc.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

namespace dornave::MCPStdio {

namespace {
bool writeAll(const Streams& streams, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = streams.write(bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write that takes nothing counts as a failure, since retrying it could loop forever.
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A message this large may have left a tree of many small blocks behind in
// the allocator; a long-running server hands them back to the system once the
// message is answered, so one hostile message cannot keep its peak for good.
constexpr std::size_t kReleaseAfterBytes = 64 * 1024;

void releaseMemory(std::string& line) {
    // Swapping with an empty string gives up the capacity, which clear() is not required to do;
    // the trim can then return it.
    std::string().swap(line);
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

int failed(const Streams& streams) {
    // The callback may be left empty, and calling an empty std::function would throw.
    if (streams.reportFailure) {
        streams.reportFailure(kFailureLine);
    }
    return 1;
}
} // namespace

int serve(DornaveMCPServer& router, const Streams& streams) {
    std::array<char, kReadSize> buffer{};
    std::string line;
    for (;;) {
        const ssize_t n = streams.read(buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return failed(streams);
        }
        if (n == 0) {
            return 0; // an unterminated last line gets no answer
        }
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            const std::size_t end = chunk.find('\n');
            const std::string_view part = chunk.substr(0, end);
            // Bytes past the cap are dropped, but the search for the line feed goes on, so the
            // next message starts at the right place. A line of 2000000 bytes is kept as 1048577,
            // one over the router's limit.
            if (line.size() < kLineCap) {
                line.append(part.substr(0, kLineCap - line.size()));
            }
            if (end == std::string_view::npos) {
                break;
            }
            chunk.remove_prefix(end + 1);
            // The router gets a view of the line, so the line may be emptied only after this
            // returns.
            std::optional<std::string> answer = router.respond(line);
            if (line.size() > kReleaseAfterBytes) {
                releaseMemory(line);
            } else {
                line.clear();
            }
            // A notification has no answer, and then not even an empty line is written.
            if (answer) {
                answer->push_back('\n');
                if (!writeAll(streams, *answer)) {
                    return failed(streams);
                }
            }
        }
    }
}

int serve(DornaveMCPServer& router, int input, int output, int error) {
    Streams streams{
        [input](char* data, std::size_t size) { return ::read(input, data, size); },
        [output](const char* data, std::size_t size) { return ::write(output, data, size); },
        [error](std::string_view text) {
            // Only the write member is set, because writeAll uses no other.
            Streams quiet{
                {}, [error](const char* d, std::size_t s) { return ::write(error, d, s); }, {}};
            writeAll(quiet, text); // a failure to report the failure is ignored
        }};
    return serve(router, streams);
}

bool selfCheck() {
    static constexpr std::string_view kInitialize =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
        R"("capabilities":{},"clientInfo":{"name":"self-check","version":"1"}}})";
    static_assert(kInitialize.size() == 155);
    // The provider is only stored here; the router calls it for tools/call, which this check never
    // sends.
    DornaveMCPServer router(&AIAccess::sharedInventory);
    const std::optional<std::string> answer = router.respond(kInitialize);
    if (!answer) {
        return false;
    }
    try {
        const Json parsed = stored::parse(*answer);
        if (!parsed.is_object() && !parsed.is_array()) {
            return false;
        }
    } catch (const DecodingError&) {
        return false;
    }
    return DornaveMCPServer::tools().size() == 3;
}

} // namespace dornave::MCPStdio
