// The real DornaveMCP program over pipes, as an AI client starts it.
#include "core/inventory/InventoryFixtures.h"
#include "data/Preferences.h"
#include "inventory/AIInventory.h"
#include "support/ChildProcess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef DORNAVE_MCP_BINARY
#error "DORNAVE_MCP_BINARY names the DornaveMCP program under test"
#endif

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::TempHome;

// Starts the built server with pipes on its standard streams and exchanges JSON-RPC messages with
// it, one per line. Each test creates its TempHome before the child, so that preferences and
// inventory stay in a temporary folder. The scripted session sends everything and then reads the
// replies, while other tests alternate one message with one reply, so that they can change a
// setting or measure memory in between. Closing the input is the normal end and gives status 0; a
// failed read or write gives status 1 and kFailureLine.
const std::string kInitialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize",)"
                                R"("params":{"protocolVersion":"2025-06-18","capabilities":{},)"
                                R"("clientInfo":{"name":"test","version":"1"}}})";
// A notification has no id and gets no reply, so a test that sends both handshake messages reads
// one line.
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
const std::string kFailureLine = "Dornave MCP input/output failed.\n";

// Both texts are pasted in unescaped, so arguments must already be a JSON object, such as {} or
// {"id":"nope"}. The closing braces end params and then the message.
std::string toolCall(int id, const std::string& name, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":")" + name + R"(","arguments":)" + arguments +
           "}}";
}

// Returns plain options, so a test can still replace a stream before it starts the child, as the
// two failure tests do.
ChildProcess::Options server(std::vector<std::string> extra = {}) {
    ChildProcess::Options options;
    options.argv = {DORNAVE_MCP_BINARY};
    options.argv.insert(options.argv.end(), extra.begin(), extra.end());
    return options;
}

// Lists paths, folders included. A created or removed entry shows up in a comparison, changed
// contents do not.
std::vector<std::string> filesUnder(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        out.push_back(entry.path().string());
    }
    return out;
}

TEST(McpServerProgram, SelfCheckReadsNothingAndPrintsOneLine) {
    TempHome home;
    const auto before = filesUnder(home.path());
    // Standard input stays open and empty: a self-check that read it would hang.
    ChildProcess child(server({"--self-check"}));
    EXPECT_EQ(child.readOutput(), "Read-only MCP router ready; no user inventory accessed.\n");
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.readError(), "");
    EXPECT_EQ(filesUnder(home.path()), before);
}

TEST(McpServerProgram, AnswersAScriptedSessionInOrder) {
    TempHome home;
    platform::Preferences().set("aiAccessEnabled", true);
    const AIInventory inventory = testing::fixtureInventory(5);
    inventory.write(AIInventory::url());

    ChildProcess child(server());
    // Ten lines, with the unterminated ping below as an eleventh message. The notification and
    // that last ping get no reply, which leaves the nine expected. The ping with id 7 ends in a
    // carriage return, so it arrives with a CRLF ending and must still be read.
    const std::vector<std::string> lines = {
        kInitialize,
        kInitialized,
        R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
        toolCall(3, "dornave_overview", "{}"),
        toolCall(4, "dornave_list_candidates", R"({"query":"CLIP 3"})"),
        toolCall(5, "dornave_inspect_item", R"({"id":")" + inventory.items[4].id + "\"}"),
        toolCall(6, "dornave_inspect_item", R"({"id":"nope"})"),
        "",
        std::string(2 * 1'048'576, '{'),
        R"({"jsonrpc":"2.0","id":7,"method":"ping"})"
        "\r",
    };
    std::string input;
    for (const auto& line : lines) {
        input += line + "\n";
    }
    child.send(input + R"({"jsonrpc":"2.0","id":8,"method":"ping"})"); // never terminated
    child.closeInput();

    std::vector<Json> replies;
    // Ends when the server closes its output, which it does after the end of input; closeInput
    // therefore has to come first.
    while (auto line = child.readLine()) {
        replies.push_back(Json::parse(*line));
    }
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.readError(), "");
    ASSERT_EQ(replies.size(), 9u);
    EXPECT_EQ(replies[0]["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(replies[1]["result"]["tools"].size(), 3u);
    EXPECT_EQ(replies[2]["result"]["structuredContent"]["itemCount"], 5);
    // The fixture has five items, and the query "CLIP 3" matches just the one at index 3.
    EXPECT_EQ(replies[3]["result"]["structuredContent"]["items"],
              Json::array({toJson(inventory.items[3])}));
    EXPECT_EQ(replies[4]["result"]["structuredContent"]["item"], toJson(inventory.items[4]));
    EXPECT_EQ(replies[5]["error"]["message"], "Unknown inventory id");
    // The empty line is not skipped: it counts as a message and gets an error.
    EXPECT_EQ(replies[6]["error"]["message"], "Invalid JSON");
    // The line of 2,097,152 braces is twice the 1,048,576 bytes that the memory test below uses as
    // the limit. The ping after it is still answered, so the session goes on.
    EXPECT_EQ(replies[7]["error"]["message"], "Request too large");
    EXPECT_EQ(replies[8]["id"], 7);
    // Indexes 0 to 4 carry ids 1 to 5. The rule stops holding later: index 8 carries id 7, as the
    // two bad lines drew replies too.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(replies[i]["id"], i + 1) << i;
    }
}

TEST(McpServerProgram, TheSwitchIsReadOnEveryCallOfARunningServer) {
    TempHome home;
    // The switch is left unset here, and the inventory exists, so the first call can fail only
    // because of the switch.
    testing::fixtureInventory(2).write(AIInventory::url());
    ChildProcess child(server());
    child.send(kInitialize + "\n" + kInitialized + "\n");
    ASSERT_TRUE(child.readLine().has_value());

    child.send(toolCall(2, "dornave_overview", "{}") + "\n");
    // A missing line becomes an empty object, so the checks below fail instead of the test reading
    // an empty optional.
    Json off = Json::parse(child.readLine().value_or("{}"));
    // The refusal is a tool result marked as an error, not a JSON-RPC error, so its text is in the
    // content.
    EXPECT_EQ(off["result"]["isError"], true);
    EXPECT_EQ(off["result"]["content"][0]["text"],
              "Inventory unavailable. Enable AI access in Dornave Settings and refresh its scans. "
              "AI access is disabled in Dornave Settings.");

    // Changed from the test's process while the server runs; a value kept from its start would
    // make the next call fail.
    platform::Preferences().set("aiAccessEnabled", true);
    child.send(toolCall(3, "dornave_overview", "{}") + "\n");
    Json on = Json::parse(child.readLine().value_or("{}"));
    EXPECT_EQ(on["result"]["isError"], false);
    EXPECT_EQ(on["result"]["structuredContent"]["itemCount"], 2);
    child.closeInput();
    EXPECT_EQ(child.wait(), 0);
}

// The resident memory of a process in KiB, from /proc/<pid>/status.
long residentKiB(pid_t pid) {
    const std::string status = testing::readFile("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmRSS:");
    // Skips the six characters of "VmRSS:"; stol then passes over the blanks and stops at the
    // unit, so "VmRSS:   5120 kB" gives 5120. A missing field gives -1.
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

// Many tiny values and one number past a double's range, filling a message to
// its limit: the shape that costs the parser the most per byte.
std::string worstShapedArray(std::size_t bytes) {
    const std::string last = "1e400]";
    std::string out = "[";
    // The 3 is the length of one "{}," step. For 16 bytes the text grows from 1 to 4, 7 and 10,
    // then stops as 19 would be too long; the 6 closing bytes make it exactly 16.
    while (out.size() + 3 + last.size() <= bytes) {
        out += "{},";
    }
    return out + last;
}

TEST(McpServerProgram, AHugeMessageLeavesNoMemoryBehind) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer holds freed memory in its quarantine, so the server's "
                    "resident size says nothing of what it gives back";
#endif
    TempHome home;
    ChildProcess child(server());
    child.send(kInitialize + "\n" + kInitialized + "\n");
    ASSERT_TRUE(child.readLine().has_value());
    child.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
               "\n");
    ASSERT_TRUE(child.readLine().has_value());
    // Measured after the handshake and one ping, so that what the server takes for its first
    // requests is already in the baseline.
    const long before = residentKiB(child.pid());
    ASSERT_GT(before, 0);

    // The array in the second case is shortened by this prefix and by the two closing braces, so
    // the whole message stays within the limit.
    const std::string prefix = R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{"a":)";
    const struct {
        const char* name;
        std::string message;
        // Null stands for a normal, empty result; anything else is the expected error object.
        Json expected;
    } cases[] = {
        {"an array", worstShapedArray(1'048'576),
         Json{{"code", -32600}, {"message", "Invalid request"}}},
        {"inside a request", prefix + worstShapedArray(1'048'576 - prefix.size() - 2) + "}}",
         nullptr},
    };
    for (int id = 10; const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A longer message would be turned away for its size, and its contents would not be put to
        // the test.
        ASSERT_LE(c.message.size(), 1'048'576U);
        child.send(c.message + "\n");
        const Json answer = Json::parse(child.readLine().value_or("{}"));
        if (c.expected.is_null()) {
            EXPECT_EQ(answer["result"], Json::object()) << "the ping inside is answered";
        } else {
            EXPECT_EQ(answer["error"], c.expected);
        }
        // Both cases share the first baseline, so together they may leave at most 2048 KiB, not
        // that much each.
        EXPECT_LE(residentKiB(child.pid()), before + 2048) << "before: " << before << " KiB";

        child.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                   R"(,"method":"ping"})"
                   "\n");
        // Shows that the server still answers in step, with ids 10 and 11, after each large
        // message.
        EXPECT_EQ(Json::parse(child.readLine().value_or("{}"))["id"], id);
        ++id;
    }
    child.closeInput();
    EXPECT_EQ(child.wait(), 0);
}

// The id an AI client wrote comes back as it wrote it, not as a double.
TEST(McpServerProgram, ARequestIdComesBackAsItWasWritten) {
    TempHome home;
    ChildProcess child(server());
    for (const std::string id : {"123456789012345678901234567890123456789", "1E+2", "-0"}) {
        child.send(R"({"jsonrpc":"2.0","id":)" + id +
                   R"(,"method":"ping"})"
                   "\n");
        // Compares the raw line, as parsing it here could hide a change: 1E+2 and 100 are the same
        // number.
        EXPECT_EQ(child.readLine(), R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})");
    }
    child.closeInput();
    EXPECT_EQ(child.wait(), 0);
}

TEST(McpServerProgram, AnOutputFailureEndsItWithStatus1) {
    TempHome home;
    ChildProcess::Options options = server();
    options.outputClosed = true; // the client went away
    ChildProcess child(options);
    // The server has to write something to notice that its output is gone. The input stays open,
    // so the exit comes from the failed write and not from the end of input.
    child.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
               "\n");
    // SIGPIPE was left at its default: the program must ignore it itself.
    EXPECT_EQ(child.wait(), 1);
    EXPECT_EQ(child.readError(), kFailureLine);
}

TEST(McpServerProgram, AnInputFailureEndsItWithStatus1) {
    TempHome home;
    ChildProcess::Options options = server();
    const int folder = ::open(home.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    options.input = folder; // reading a folder fails with EISDIR
    ChildProcess child(options);
    ::close(folder);
    EXPECT_EQ(child.readOutput(), "");
    // An end of input would give 0, so status 1 shows that the read error was told apart from it.
    EXPECT_EQ(child.wait(), 1);
    EXPECT_EQ(child.readError(), kFailureLine);
}

} // namespace
} // namespace dornave
