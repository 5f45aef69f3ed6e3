/*
 * Runs the line loop of MCPStdio against a scripted input and output instead of real descriptors.
 * Each test queues chunks or errno values in a Script, calls run(), then compares the recorded
 * output, the failure text and the returned status. Together they cover how lines are put together
 * from reads, the cap on a line's length, interrupted and partial calls, and the failures that end
 * the loop.
 */
#include "inventory/MCPStdio.h"

#include "core/inventory/InventoryFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace dornave {
namespace {

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
const std::string kInvalidJson =
    R"({"error":{"code":-32700,"message":"Invalid JSON"},"id":null,"jsonrpc":"2.0"})";
const std::string kTooLarge =
    R"({"error":{"code":-32700,"message":"Request too large"},"id":null,"jsonrpc":"2.0"})";

std::string ping(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})";
}
std::string pong(int id) {
    return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})";
}

// Scripted standard input and output: each read returns the next chunk (or
// fails with the errno given), and every write is recorded.
struct Script {
    // A nonzero error makes the read fail with that errno, and the bytes are then ignored.
    struct Read {
        std::string bytes;
        int error = 0;
    };
    // Once this queue is empty, a read returns 0, which means end of input.
    std::deque<Read> reads;
    std::string output;
    std::string failures;
    int reads_done = 0;
    // Left empty, it lets each write take everything it is offered.
    std::function<ssize_t(std::size_t)> writeResult; // how much a write takes, or -1
    std::function<void()> beforeRead;

    // The callbacks hold a pointer to this Script, so it must outlive the streams. run() keeps to
    // that by using them only within the call.
    MCPStdio::Streams streams() {
        return {[this](char* data, std::size_t size) -> ssize_t {
                    if (beforeRead) {
                        beforeRead();
                    }
                    ++reads_done;
                    if (reads.empty()) {
                        return 0;
                    }
                    Read next = std::move(reads.front());
                    reads.pop_front();
                    if (next.error != 0) {
                        errno = next.error;
                        return -1;
                    }
                    const std::size_t n = std::min(size, next.bytes.size());
                    std::memcpy(data, next.bytes.data(), n);
                    // A chunk larger than the caller's buffer is handed out in parts. The rest
                    // goes back to the front of the queue, so no byte is lost or overtaken by the
                    // next chunk.
                    if (n < next.bytes.size()) {
                        reads.push_front({next.bytes.substr(n)});
                    }
                    return static_cast<ssize_t>(n);
                },
                [this](const char* data, std::size_t size) -> ssize_t {
                    ssize_t n = writeResult ? writeResult(size) : static_cast<ssize_t>(size);
                    if (n < 0) {
                        return -1;
                    }
                    output.append(data, static_cast<std::size_t>(n));
                    return n;
                },
                [this](std::string_view text) { failures += text; }};
    }

    int run() {
        // The tests send pings and other messages that need no inventory, so a provider that
        // throws will do.
        DornaveMCPServer router([]() -> AIInventory { throw std::runtime_error("none"); });
        return MCPStdio::serve(router, streams());
    }
};

TEST(MCPStdio, AnswersLinesInOrderAcrossReads) {
    struct Row {
        const char* what;
        std::vector<std::string> chunks;
        std::string output;
    };
    // A line counts only once its line feed has come, so a last line without one gets no answer,
    // and ending that way is still status 0. An empty line is a message like any other and is
    // answered as invalid JSON.
    const std::vector<Row> rows = {
        {"two in one read", {ping(1) + "\n" + ping(2) + "\n"}, pong(1) + "\n" + pong(2) + "\n"},
        {"split over reads", {ping(1).substr(0, 10), ping(1).substr(10), "\n"}, pong(1) + "\n"},
        {"carriage return", {ping(1) + "\r\n"}, pong(1) + "\n"},
        {"empty line", {"\n"}, kInvalidJson + "\n"},
        {"notification",
         {R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
          "\n"},
         ""},
        {"unterminated last line", {ping(1) + "\n" + ping(2)}, pong(1) + "\n"},
        {"end of input at once", {}, ""},
    };
    for (const Row& row : rows) {
        Script s;
        for (const auto& chunk : row.chunks) {
            s.reads.push_back({chunk});
        }
        EXPECT_EQ(s.run(), 0) << row.what;
        EXPECT_EQ(s.output, row.output) << row.what;
        EXPECT_EQ(s.failures, "") << row.what;
    }
}

TEST(MCPStdio, AnswersOnlyOnceTheLineFeedArrives) {
    Script s;
    s.reads = {{ping(1)}, {"\n"}};
    std::vector<std::string> seen;
    // Records the output as it stands before each of the three reads. The reply may show up only
    // before the third, after the read that brought the line feed.
    s.beforeRead = [&] { seen.push_back(s.output); };
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"", "", pong(1) + "\n"}));
}

TEST(MCPStdio, AnOverlongLineIsCappedAnsweredAndTheServerGoesOn) {
    // Exactly the router's limit without a line feed keeps it reading.
    Script exact;
    // At exactly the limit the line still goes to the parser, which finds only spaces: the answer
    // is "Invalid JSON", not "Request too large".
    exact.reads = {{std::string(1'048'576, ' ')}, {"\n" + kPing + "\n"}};
    EXPECT_EQ(exact.run(), 0);
    EXPECT_EQ(exact.output, kInvalidJson + "\n" + kPong + "\n");

    // Past it, the rest of the line is discarded and the line answered as too large.
    Script over;
    // Three times the limit still yields a single error reply, and the ping on the next line is
    // answered as usual.
    over.reads = {{std::string(3 * 1'048'576, '[')}, {"]]]\n" + kPing + "\n"}};
    EXPECT_EQ(over.run(), 0);
    EXPECT_EQ(over.output, kTooLarge + "\n" + kPong + "\n");
    EXPECT_EQ(over.failures, "");

    // A line of 1,048,577 bytes whose line feed comes in the same read.
    Script same;
    // The line feed is not counted: 1,048,577 spaces are one byte too many by themselves. Finding
    // the end of the line in the same read must not bypass the limit.
    same.reads = {{std::string(1'048'577, ' ') + "\n"}};
    EXPECT_EQ(same.run(), 0);
    EXPECT_EQ(same.output, kTooLarge + "\n");
}

TEST(MCPStdio, InterruptionsAreRetriedSilently) {
    Script s;
    // Reads are interrupted both before the first data and just before the end of input.
    s.reads = {{"", EINTR}, {kPing + "\n"}, {"", EINTR}};
    int writes = 0;
    s.writeResult = [&](std::size_t size) -> ssize_t {
        // Only the first write is interrupted. It took nothing, so the retry has to offer the
        // whole reply again, and the output must hold it once.
        if (++writes == 1) {
            errno = EINTR;
            return -1;
        }
        return static_cast<ssize_t>(size);
    };
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(s.output, kPong + "\n");
    EXPECT_EQ(s.failures, "");
}

TEST(MCPStdio, ShortWritesAreContinued) {
    Script s;
    s.reads = {{kPing + "\n" + kPing + "\n"}};
    // A write takes three bytes while more than three are left, then one at a time, so each reply
    // needs many calls.
    s.writeResult = [](std::size_t size) -> ssize_t { return size > 3 ? 3 : 1; };
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(s.output, kPong + "\n" + kPong + "\n");
}

TEST(MCPStdio, InputAndOutputFailuresEndWithTheFailureLineAndStatus1) {
    Script readFails;
    // The ping queued behind the error must stay there, while the reply given before it is kept.
    readFails.reads = {{kPing + "\n"}, {"", EIO}, {kPing + "\n"}};
    EXPECT_EQ(readFails.run(), 1);
    EXPECT_EQ(readFails.output, kPong + "\n");
    EXPECT_EQ(readFails.failures, "Dornave MCP input/output failed.\n");
    EXPECT_EQ(readFails.reads.size(), 1u); // nothing more is read

    Script writeFails;
    // Two requests arrive in one read. The loop has to stop at the first failed write, so the
    // second chunk is never asked for.
    writeFails.reads = {{kPing + "\n" + kPing + "\n"}, {kPing + "\n"}};
    writeFails.writeResult = [](std::size_t) -> ssize_t {
        errno = EPIPE;
        return -1;
    };
    EXPECT_EQ(writeFails.run(), 1);
    EXPECT_EQ(writeFails.failures, "Dornave MCP input/output failed.\n");
    EXPECT_EQ(writeFails.reads_done, 1);

    Script writesNothing;
    writesNothing.reads = {{kPing + "\n"}};
    // A write that takes nothing sets no errno but counts as a failure, since repeating it could
    // go on forever.
    writesNothing.writeResult = [](std::size_t) -> ssize_t { return 0; };
    EXPECT_EQ(writesNothing.run(), 1);
}

TEST(MCPStdio, SelfCheckPasses) {
    EXPECT_TRUE(MCPStdio::selfCheck());
}

} // namespace
} // namespace dornave
