// DornaveMCP with the official MCP TypeScript SDK client and its stdio
// transport, installed with npm into the build tree (and kept there, so that
// later runs start at once).
#include "core/inventory/InventoryFixtures.h"
#include "data/Preferences.h"
#include "data/StoredForm.h"
#include "inventory/AIInventory.h"
#include "support/ChildProcess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#if !defined(DORNAVE_MCP_BINARY) || !defined(DORNAVE_MCP_CLIENT_FOLDER)
#error "DORNAVE_MCP_BINARY and DORNAVE_MCP_CLIENT_FOLDER are given by the build"
#endif

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::TempHome;

// Runs the built server under a Node script that uses the SDK client. The test installs the SDK
// into the shared client folder while holding a file lock, writes the script beside it, stores a
// four-item inventory in a temporary home, then compares the one JSON line the script prints with
// that inventory. The script starts the server itself, so the server's environment travels as JSON
// text inside one variable of the client's environment. The checks depend on the fixture's order,
// as the script lists from offset 1 and inspects the first item it gets back.
constexpr const char* kSdkVersion = "1.32.3";

// The client: connects through the SDK's stdio transport, lists the tools,
// calls all three and prints what it got as one JSON line.
constexpr const char* kClient = R"js(
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const transport = new StdioClientTransport({
    command: process.env.DORNAVE_MCP_BINARY,
    args: [],
    env: JSON.parse(process.env.DORNAVE_MCP_ENV),
    stderr: "pipe",
});
const client = new Client({ name: "dornave-sdk-test", version: "1.0.0" });
await client.connect(transport);
const out = {
    serverVersion: client.getServerVersion(),
    instructions: client.getInstructions(),
};
out.tools = (await client.listTools()).tools;
out.overview = await client.callTool({ name: "dornave_overview", arguments: {} });
out.list = await client.callTool({
    name: "dornave_list_candidates",
    arguments: { query: "CLIP", limit: 2, offset: 1 },
});
out.inspect = await client.callTool({
    name: "dornave_inspect_item",
    arguments: { id: out.list.structuredContent.items[0].id },
});
try {
    await client.callTool({ name: "dornave_inspect_item", arguments: { id: "nope" } });
    out.unknown = null;
} catch (error) {
    out.unknown = { code: error.code, message: error.message };
}
out.ping = await client.ping();
await client.close();
process.stdout.write(JSON.stringify(out) + "\n");
)js";

// The output is standard output followed by standard error in one string, so a caller can search
// both for the cause of a failure.
struct Finished {
    int status = -1;
    std::string output;
};

// Closes the input first, so that a program asking a question meets end of file instead of
// waiting. The status is collected after the reading, because a child blocked on a full pipe would
// not exit.
Finished run(ChildProcess::Options options) {
    ChildProcess child(std::move(options));
    child.closeInput();
    Finished r;
    r.output = child.readOutput();
    r.output += child.readError();
    r.status = child.wait();
    return r;
}

// A case-sensitive search for a substring: text with ETIMEDOUT in it gives true, text with only
// E404 gives false, and the caller then fails the test instead of skipping it.
bool lacksNetwork(const std::string& npmOutput) {
    for (const char* code : {"ENOTFOUND", "EAI_AGAIN", "ECONNREFUSED", "ECONNRESET", "ETIMEDOUT",
                             "ENETUNREACH", "EHOSTUNREACH", "network"}) {
        if (npmOutput.find(code) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// An exception from reading or parsing, or a package file with no version, gives an empty string.
// That differs from kSdkVersion, so the caller installs.
std::string installedVersion(const fs::path& folder) {
    try {
        const Json package = stored::parse(
            testing::readFile(folder / "node_modules/@modelcontextprotocol/sdk/package.json"));
        return package.value("version", "");
    } catch (const std::exception&) {
        return "";
    }
}

TEST(McpSdkClient, ListsAndCallsAllThreeTools) {
    if (!testing::onPath("node") || !testing::onPath("npm")) {
        GTEST_SKIP() << "Node.js and npm are not installed";
    }
    TempHome home; // npm, the client and the server all see only this home
    const fs::path folder = DORNAVE_MCP_CLIENT_FOLDER;
    fs::create_directories(folder);
    // One install at a time, also across build runs sharing the folder.
    const int lock = ::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    // Checked only once the lock is held: a run that waited for another one's install finds the
    // version in place and skips npm.
    if (installedVersion(folder) != kSdkVersion) {
        // Makes this folder the npm project. Without a package.json here, npm may pick a parent
        // folder and install there.
        TempHome::writeAt(folder / "package.json",
                          R"({"name":"dornave-mcp-sdk-client","private":true,"type":"module"})");
        ChildProcess::Options npm;
        npm.argv = {"npm",
                    "install",
                    "--no-audit",
                    "--no-fund",
                    "--loglevel=error",
                    std::string("@modelcontextprotocol/sdk@") + kSdkVersion};
        npm.workingFolder = folder;
        // npm keeps its cache under the home folder by default, and this home is temporary; here
        // the downloads outlast the run.
        npm.environment = {{"npm_config_cache", (folder / "npm-cache").string()},
                           {"npm_config_update_notifier", "false"}};
        const Finished installed = run(npm);
        // The skip and the failure below both return from the test, so the lock is given up before
        // either.
        if (installed.status != 0) {
            ::close(lock);
            if (lacksNetwork(installed.output)) {
                GTEST_SKIP() << "npm could not reach its registry:\n" << installed.output;
            }
            FAIL() << "npm install failed:\n" << installed.output;
        }
    }
    ::close(lock);
    // Written on each run, even when the install was skipped, so a changed script takes effect
    // without emptying the folder.
    TempHome::writeAt(folder / "client.mjs", kClient);

    // With this switch off the tools answer with isError and no inventory, so it is set before the
    // server starts.
    platform::Preferences().set("aiAccessEnabled", true);
    const AIInventory inventory = testing::fixtureInventory(4);
    inventory.write(AIInventory::url());

    // The SDK transport hands on only a few inherited variables, so the XDG folders have to be
    // named for the server to find the inventory written above.
    const Json serverEnvironment = {{"HOME", home.home().string()},
                                    {"XDG_DATA_HOME", home.dataHome().string()},
                                    {"XDG_CONFIG_HOME", home.configHome().string()},
                                    {"XDG_CACHE_HOME", (home.home() / ".cache").string()},
                                    {"PATH", "/usr/bin:/bin"}};
    ChildProcess::Options client;
    client.argv = {"node", "client.mjs"};
    client.workingFolder = folder;
    client.environment = {{"DORNAVE_MCP_BINARY", DORNAVE_MCP_BINARY},
                          {"DORNAVE_MCP_ENV", serverEnvironment.dump()}};
    ChildProcess child(client);
    child.closeInput();
    const std::optional<std::string> line = child.readLine();
    const int status = child.wait();
    // No line means the script stopped before its last statement; its standard error then tells
    // why.
    ASSERT_TRUE(line.has_value()) << child.readError();
    EXPECT_EQ(status, 0) << child.readError();
    Json out = Json::parse(*line);

    // The version macro is joined to the raw strings at compile time. The whole object is
    // compared, so an extra field fails too.
    EXPECT_EQ(out["serverVersion"],
              Json::parse(R"({"name":"Dornave","version":")" DORNAVE_PROJECT_VERSION R"("})"));
    EXPECT_NE(out["instructions"].get<std::string>().find("no delete tool"), std::string::npos);
    ASSERT_EQ(out["tools"].size(), 3u);
    EXPECT_EQ(out["tools"][0]["name"], "dornave_overview");
    EXPECT_EQ(out["tools"][1]["name"], "dornave_list_candidates");
    EXPECT_EQ(out["tools"][2]["name"], "dornave_inspect_item");
    EXPECT_EQ(out["tools"][2]["annotations"]["readOnlyHint"], true);

    EXPECT_EQ(out["overview"]["isError"], false);
    EXPECT_EQ(out["overview"]["structuredContent"]["itemCount"], 4);
    // The text content has to hold the same JSON as the structured content, for clients that read
    // only text.
    EXPECT_EQ(Json::parse(out["overview"]["content"][0]["text"].get<std::string>()),
              out["overview"]["structuredContent"]);

    Json& listed = out["list"]["structuredContent"];
    // Counts the matches before paging: four match, though limit 2 returns two.
    EXPECT_EQ(listed["totalMatching"], 4);
    EXPECT_EQ(listed["items"],
              Json::array({toJson(inventory.items[1]), toJson(inventory.items[2])}));
    // Offset 1 plus two items gives 3, and the item at index 3 is still to come.
    EXPECT_EQ(listed["nextOffset"], 3);

    EXPECT_EQ(out["inspect"]["structuredContent"]["item"], toJson(inventory.items[1]));
    // The script fills in a code only when the SDK throws. An ordinary result would leave unknown
    // null and fail here.
    EXPECT_EQ(out["unknown"]["code"], -32602);
    EXPECT_NE(out["unknown"]["message"].get<std::string>().find("Unknown inventory id"),
              std::string::npos);
    EXPECT_EQ(out["ping"], Json::object());
}

} // namespace
} // namespace dornave
