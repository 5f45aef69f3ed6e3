/*
 * Drives the MCP router with raw JSON-RPC lines and checks its replies: argument errors, paging,
 * filters, staleness, provider failures and the AI access switch. Most tests share one harness
 * that completes the initialize handshake, sends numbered tools/call requests and unwraps either
 * the structured result or the -32602 error. The harness owns the inventory and the clock, and the
 * router reaches them through callbacks, so a test edits them first and calls afterwards. Two
 * tests build their own router instead, one around providers that throw and one around
 * AIAccess::sharedInventory with an inventory written beforehand.
 */
#include "inventory/DornaveMCPServer.h"

#include "base/DornaveError.h"
#include "core/inventory/InventoryFixtures.h"
#include "data/Preferences.h"
#include "inventory/AIAccess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace dornave {
namespace {

using testing::daysBefore;
using testing::fixtureInventory;
using testing::fixtureItem;
using testing::fixtureNow;

// Ends in a space because the provider's own message is appended straight after it.
const std::string kUnavailable =
    "Inventory unavailable. Enable AI access in Dornave Settings and refresh its scans. ";

// A ready router around a fixed inventory and clock, counting provider calls.
struct Tools {
    // The router's callback returns this member as it stands when the router asks, so a test can
    // replace or edit it after construction without building a new router.
    AIInventory inventory = fixtureInventory(3);
    Date now = fixtureNow();
    // Tells a call refused by the argument checks, which leaves this at 0, from one that went on
    // to read the inventory.
    int providerCalls = 0;
    // Both callbacks capture this, which ties the router to the address of the Tools it was built
    // in. Keep a Tools where it was constructed; a copy's callbacks would still read the first
    // object.
    DornaveMCPServer router{[this] {
                                ++providerCalls;
                                return inventory;
                            },
                            [this] { return now; }};
    // Starts at 1 because the handshake has already used id 0.
    int nextId = 1;

    // Sends the initialize request and then the initialized notification, in that order, so a test
    // begins with a session that is ready for tools/call. The replies are dropped; a broken
    // handshake would show up in the first call of a test.
    Tools() {
        router.respond(R"({"jsonrpc":"2.0","id":0,"method":"initialize",)"
                       R"("params":{"protocolVersion":"2025-11-25"}})");
        router.respond(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    }

    // The parsed reply to a tools/call with these params.
    Json call(const std::string& params) {
        // The params text is pasted in unescaped, which lets a row send a wrong type or an unknown
        // member. It still has to be valid JSON, or the whole request line fails to parse.
        const std::string id = std::to_string(nextId++);
        const auto reply = router.respond(R"({"jsonrpc":"2.0","id":)" + id +
                                          R"(,"method":"tools/call","params":)" + params + "}");
        EXPECT_TRUE(reply.has_value());
        const Json parsed = Json::parse(reply.value_or("{}"));
        // The id must come back as the JSON number that was sent; a string such as "1" would not
        // compare equal.
        EXPECT_EQ(parsed["id"], std::stoi(id));
        return parsed;
    }
    // Builds the params object by pasting: the tool name goes between quotes, while the arguments
    // must already be JSON text, such as {} or {"limit":1}.
    Json call(const std::string& tool, const std::string& arguments) {
        return call(R"({"name":")" + tool + R"(","arguments":)" + arguments + "}");
    }
    Json list(const std::string& arguments) {
        return structured(call("dornave_list_candidates", arguments));
    }

    // The structured content of a successful answer, checked against its text.
    static Json structured(Json reply) {
        // Works on its own copy because these lookups are non-const and add a null for a missing
        // member. An error reply therefore fails the isError check with the whole reply printed.
        Json& result = reply["result"];
        EXPECT_EQ(result["isError"], false) << reply.dump();
        const std::string text = result["content"][0]["text"];
        EXPECT_EQ(result["content"][0]["type"], "text");
        // A successful answer carries its data twice, as JSON text and as structuredContent.
        // Parsing the text before comparing means key order and escaping do not matter here.
        EXPECT_EQ(Json::parse(text), result["structuredContent"]) << text;
        return result["structuredContent"];
    }
    // Expects the JSON-RPC code for invalid params and returns the message for the caller to
    // compare. A missing message becomes an empty string, which then fails that comparison.
    static std::string errorMessage(Json reply) {
        EXPECT_EQ(reply["error"]["code"], -32602) << reply.dump();
        return reply["error"].value("message", "");
    }
};

// Rows with two faults pin the order of the checks. {"bogus":1,"query":5} reports the unexpected
// name before the bad string, {"limit":0,"query":5} reports the string before the limit range, and
// {"limit":0,"offset":-1} reports the number before the limit range.
TEST(MCPTools, ArgumentChecksComeFirstAndInOrder) {
    struct Row {
        std::string params;
        std::string error; // empty: the call succeeds
    };
    // The longest query that is accepted. The row that adds one more q, making 4097, must be
    // refused.
    const std::string q4096(4096, 'q');
    // Absent arguments are accepted but an explicit null is not, and the same holds for a single
    // member such as category. Whole numbers are judged by value, so a limit of 100.0 passes while
    // 2.5 does not. The upper edge for offset lies between 1000000 and 1000001.
    const std::vector<Row> rows = {
        {R"({})", "Unknown tool"},
        {R"({"name":7})", "Unknown tool"},
        {R"({"name":"dornave_delete"})", "Unknown tool"},
        {R"({"name":"Dornave_Overview"})", "Unknown tool"},
        {R"({"name":"dornave_overview"})", ""},
        {R"({"name":"dornave_overview","arguments":{}})", ""},
        {R"({"name":"dornave_overview","arguments":[]})", "Invalid arguments"},
        {R"({"name":"dornave_overview","arguments":null})", "Invalid arguments"},
        {R"({"name":"dornave_overview","arguments":"x"})", "Invalid arguments"},
        {R"({"name":"dornave_overview","arguments":{"query":"a"}})", "Unexpected argument"},
        {R"({"name":"dornave_inspect_item","arguments":{"query":"a"}})", "Unexpected argument"},
        {R"({"name":"dornave_list_candidates","arguments":{"id":"a"}})", "Unexpected argument"},
        {R"({"name":"dornave_list_candidates","arguments":{"bogus":1,"query":5}})",
         "Unexpected argument"},
        {R"({"name":"dornave_list_candidates","arguments":{"query":5}})",
         "Invalid string argument"},
        {R"({"name":"dornave_list_candidates","arguments":{"query":")" + q4096 + "q\"}}",
         "Invalid string argument"},
        {R"({"name":"dornave_list_candidates","arguments":{"query":")" + q4096 + "\"}}", ""},
        {R"({"name":"dornave_list_candidates","arguments":{"category":null}})",
         "Invalid string argument"},
        {R"({"name":"dornave_inspect_item","arguments":{"id":5}})", "Invalid string argument"},
        {R"({"name":"dornave_list_candidates","arguments":{"limit":0,"query":5}})",
         "Invalid string argument"},
        {R"({"name":"dornave_list_candidates","arguments":{"limit":0}})", "limit must be 1–100"},
        {R"({"name":"dornave_list_candidates","arguments":{"limit":101}})", "limit must be 1–100"},
        {R"({"name":"dornave_list_candidates","arguments":{"limit":100.0}})", ""},
        {R"({"name":"dornave_list_candidates","arguments":{"limit":1}})", ""},
        {R"({"name":"dornave_list_candidates","arguments":{"limit":true}})",
         "Invalid numeric argument"},
        {R"({"name":"dornave_list_candidates","arguments":{"limit":"50"}})",
         "Invalid numeric argument"},
        {R"({"name":"dornave_list_candidates","arguments":{"limit":2.5}})",
         "Invalid numeric argument"},
        {R"({"name":"dornave_list_candidates","arguments":{"limit":0,"offset":-1}})",
         "Invalid numeric argument"},
        {R"({"name":"dornave_list_candidates","arguments":{"offset":1000001}})",
         "Invalid numeric argument"},
        {R"({"name":"dornave_list_candidates","arguments":{"offset":1000000}})", ""},
        {R"({"name":"dornave_list_candidates","arguments":{"offset":1e400}})",
         "Invalid numeric argument"},
        {R"({"name":"dornave_list_candidates","arguments":{"minimumMB":1000000}})", ""},
        {R"({"name":"dornave_list_candidates","arguments":{"olderThanDays":-0.5}})",
         "Invalid numeric argument"},
        {R"({"name":"dornave_list_candidates","arguments":{"minimumMB":null}})",
         "Invalid numeric argument"},
    };
    for (const Row& row : rows) {
        // A new harness for each row starts the provider count at zero, so the exact counts below
        // belong to this row alone.
        Tools t;
        Json reply = t.call(row.params);
        if (row.error.empty()) {
            // The row text is cut to 100 characters because two of the rows hold a query of more
            // than 4000.
            EXPECT_EQ(reply["result"]["isError"], false) << row.params.substr(0, 100);
            EXPECT_EQ(t.providerCalls, 1) << row.params.substr(0, 100);
        } else {
            EXPECT_EQ(Tools::errorMessage(reply), row.error) << row.params.substr(0, 100);
            // A refused call must not have touched the inventory at all.
            EXPECT_EQ(t.providerCalls, 0) << row.params.substr(0, 100);
        }
    }
}

// Checks that nextOffset is the offset plus the items returned, and that it is present only while
// matches remain. With 120 matches, offset 50 and limit 50 give 100, while offset 70 and limit 50
// end exactly at 120 and give none.
TEST(MCPTools, ListingPagesThroughTheMatches) {
    struct Row {
        std::string arguments;
        std::size_t items;
        // No value means the member must be absent from the reply, not present as null.
        std::optional<int> nextOffset;
        int firstIndex; // the fixture number of the first item on the page
    };
    // The first row fixes the default page size at 50. The last one shows that an offset far past
    // the end is an empty page and not an error.
    const std::vector<Row> rows = {
        {"{}", 50, 50, 0},
        {R"({"offset":100})", 20, std::nullopt, 100},
        {R"({"offset":50,"limit":50})", 50, 100, 50},
        {R"({"offset":70,"limit":50})", 50, std::nullopt, 70},
        {R"({"offset":119,"limit":100})", 1, std::nullopt, 119},
        {R"({"offset":1000000})", 0, std::nullopt, -1},
    };
    for (const Row& row : rows) {
        Tools t;
        t.inventory = fixtureInventory(120);
        Json content = t.list(row.arguments);
        // The total counts the matches before paging, so it stays 120 even on the empty page.
        EXPECT_EQ(content["totalMatching"], 120) << row.arguments;
        // Fatal on purpose: the check further down reads item 0, which needs a page of the
        // expected size.
        ASSERT_EQ(content["items"].size(), row.items) << row.arguments;
        if (row.nextOffset) {
            EXPECT_EQ(content["nextOffset"], *row.nextOffset) << row.arguments;
        } else {
            EXPECT_FALSE(content.contains("nextOffset")) << row.arguments;
        }
        if (row.firstIndex >= 0) {
            // The fixture number equals the offset, so this also proves that paging keeps the
            // inventory's own order.
            EXPECT_EQ(content["items"][0], toJson(fixtureItem(row.firstIndex))) << row.arguments;
        }
    }
}

TEST(MCPTools, ListingFilters) {
    Tools t;
    // The values sit on the edges of the filters: 1,000,000 bytes against 999,999, and ages of 3,
    // 10 and 400 days. The accented item has a composed name but a decomposed path, and the last
    // item is dated 60 seconds after the clock.
    t.inventory.items = {
        AIInventoryItem::make("Trip.MOV", "/home/me/Movies/Trip.MOV", "Matching files", 1'000'000,
                              daysBefore(fixtureNow(), 3), true, "Over 1 GB"),
        AIInventoryItem::make("node_modules", "/home/me/src/app/node_modules",
                              "Builds & dependencies", 999'999, daysBefore(fixtureNow(), 10), true,
                              "Rebuildable"),
        AIInventoryItem::make("\u00c9t\u00e9 2024", "/home/me/Pictures/e\u0301te\u0301 2024",
                              "Matching files", 5'000'000, daysBefore(fixtureNow(), 400), false,
                              "Kept"),
        AIInventoryItem::make("future.iso", "/home/me/Downloads/future.iso", "Matching files",
                              5'000'000, fixtureNow().addingSeconds(60), true, "Clock skew"),
    };
    // Returns the names in reply order, so the expectations below check the order as well as the
    // selection.
    auto names = [&](const std::string& arguments) {
        std::vector<std::string> out;
        Json content = t.list(arguments);
        for (const Json& item : content["items"]) {
            out.push_back(item["name"]);
        }
        return out;
    };
    using Names = std::vector<std::string>;
    // An item modified in the future is below even the threshold 0.
    EXPECT_EQ(names("{}"), (Names{"Trip.MOV", "node_modules", "\u00c9t\u00e9 2024"}));
    // The name Trip.MOV does not contain this word; the match comes from the Movies folder in its
    // path.
    EXPECT_EQ(names(R"({"query":"movies"})"), Names{"Trip.MOV"});
    EXPECT_EQ(names(R"({"query":"trip.mov"})"), Names{"Trip.MOV"});
    EXPECT_EQ(names(R"({"query":"NODE_"})"), Names{"node_modules"});
    // Case and composition do not matter, in the name or the path.
    EXPECT_EQ(names(R"({"query":"\u00e9t\u00e9"})"), Names{"\u00c9t\u00e9 2024"});
    // The raw string leaves the escapes for the JSON parser, so the router receives capital
    // letters with separate combining accents and must still match the composed name.
    EXPECT_EQ(names(R"({"query":"E\u0301TE\u0301 2"})"), Names{"\u00c9t\u00e9 2024"});
    EXPECT_EQ(names(R"({"query":"nothing like it"})"), Names{});
    // Unlike the query, the category is compared whole and with its case, so neither a shortened
    // label nor a lower-case one matches.
    EXPECT_EQ(names(R"({"category":"Matching file"})"), Names{});
    EXPECT_EQ(names(R"({"category":"Matching files"})"), (Names{"Trip.MOV", "\u00c9t\u00e9 2024"}));
    EXPECT_EQ(names(R"({"category":"matching files"})"), Names{});
    // One MB is 1,000,000 bytes here and the bound is inclusive: Trip.MOV at exactly that size
    // stays, and node_modules, one byte smaller, drops out.
    EXPECT_EQ(names(R"({"minimumMB":1})"), (Names{"Trip.MOV", "\u00c9t\u00e9 2024"}));
    EXPECT_EQ(names(R"({"minimumMB":5})"), (Names{"\u00c9t\u00e9 2024"}));
    // The age bound is inclusive too. The item that is exactly 3 days old passes at 3 and is gone
    // at 4.
    EXPECT_EQ(names(R"({"olderThanDays":3})"),
              (Names{"Trip.MOV", "node_modules", "\u00c9t\u00e9 2024"}));
    EXPECT_EQ(names(R"({"olderThanDays":4})"), (Names{"node_modules", "\u00c9t\u00e9 2024"}));
    // Filters combine, so an item has to satisfy both the age and the query.
    EXPECT_EQ(names(R"({"olderThanDays":400,"query":"2024"})"), (Names{"\u00c9t\u00e9 2024"}));
}

TEST(MCPTools, StaleFollowsTheOlderScanDate) {
    struct Row {
        std::optional<double> scanDaysAgo;
        std::optional<double> cleanupDaysAgo;
        bool stale;
    };
    // With two dates the older one decides, whichever scan it belongs to: 1 and 8 days are stale
    // in either order. A single date decides alone, and no date at all counts as stale. The 7.0001
    // row is under nine seconds past the limit.
    const std::vector<Row> rows = {
        {std::nullopt, std::nullopt, true},
        {6, std::nullopt, false},
        {std::nullopt, 6, false},
        {7, std::nullopt, false}, // exactly the limit is still fresh
        {7.0001, std::nullopt, true},
        {1, 8, true},
        {8, 1, true},
        {1, 2, false},
    };
    for (const Row& row : rows) {
        Tools t;
        t.inventory.generatedAt = daysBefore(fixtureNow(), 100); // plays no part
        // The fixture comes with a scan date, which has to go before the row's own values, or
        // their absence, can take effect.
        t.inventory.scanDate.reset();
        if (row.scanDaysAgo) {
            t.inventory.scanDate = daysBefore(fixtureNow(), *row.scanDaysAgo);
        }
        if (row.cleanupDaysAgo) {
            t.inventory.cleanupScanDate = daysBefore(fixtureNow(), *row.cleanupDaysAgo);
        }
        Json overview = Tools::structured(t.call("dornave_overview", "{}"));
        EXPECT_EQ(overview["stale"], row.stale)
            << row.scanDaysAgo.value_or(-1) << " " << row.cleanupDaysAgo.value_or(-1);
        // The listing must report the same flag as the overview for the same dates.
        EXPECT_EQ(t.list("{}")["stale"], row.stale);
    }
}

TEST(MCPTools, OverviewSummarisesTheInventory) {
    Tools t;
    t.inventory.partial = true;
    // Added to the three fixture items this makes six. The repeated category must appear once, and
    // the list of categories must come out sorted.
    t.inventory.items.push_back(fixtureItem(7, "AI sessions"));
    t.inventory.items.push_back(fixtureItem(8, "Builds & dependencies"));
    t.inventory.items.push_back(fixtureItem(9, "AI sessions"));
    const Json overview = Tools::structured(t.call("dornave_overview", "{}"));
    // Compares the whole object, so an added or missing member fails the test. A scan that has no
    // date is kept as an explicit null.
    EXPECT_EQ(overview, Json::parse(R"({
        "generatedAt": "2025-06-18T09:30:00Z",
        "partial": true,
        "stale": false,
        "itemCount": 6,
        "categories": ["AI sessions", "Builds & dependencies", "Matching files"],
        "scanDate": "2025-06-17T09:30:00Z",
        "cleanupScanDate": null,
        "removal": "User confirmation in Dornave only. Capped metadata inventory; refresh scans in the app for current results."
    })"));
    // The text is the compact form with sorted keys and escaped slashes.
    const std::string text = t.call("dornave_overview", "{}")["result"]["content"][0]["text"];
    // Sixty characters reach into the third category, enough to show that no spaces follow the
    // colons and commas.
    EXPECT_EQ(text.substr(0, 60),
              R"({"categories":["AI sessions","Builds & dependencies","Matchi)");
}

TEST(MCPTools, InspectFindsOneExactId) {
    Tools t;
    const AIInventoryItem& wanted = t.inventory.items[1];
    Json found =
        Tools::structured(t.call("dornave_inspect_item", R"({"id":")" + wanted.id + "\"}"));
    EXPECT_EQ(found["item"], toJson(wanted));
    // The comparison above uses the same toJson on both sides and would not notice a new field;
    // the fixed count does.
    EXPECT_EQ(found["item"].size(), 8u);
    EXPECT_EQ(found["stale"], false);
    EXPECT_EQ(found["partial"], false);
    const std::string text = t.call(
        "dornave_inspect_item", R"({"id":")" + wanted.id + "\"}")["result"]["content"][0]["text"];
    // The parsed content has plain slashes, so the escaping can be seen only in the raw text.
    EXPECT_NE(text.find(R"(\/home\/me\/Movies\/)"), std::string::npos);

    // Ids are matched with their case. The check relies on the fixture id containing a lower-case
    // letter, since otherwise both spellings would be identical.
    std::string upper = wanted.id;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(Tools::errorMessage(t.call("dornave_inspect_item", R"({"id":")" + upper + "\"}")),
              "Unknown inventory id");
    // Without an id the inventory is still read, then the id is unknown.
    const int before = t.providerCalls;
    EXPECT_EQ(Tools::errorMessage(t.call("dornave_inspect_item", "{}")), "Unknown inventory id");
    EXPECT_EQ(t.providerCalls, before + 1);
}

// An exception from the provider must come back as a normal result with isError set, not as a
// JSON-RPC error and not as an exception leaving the router.
TEST(MCPTools, ProviderFailuresAreToolResults) {
    struct Row {
        std::function<AIInventory()> provider;
        std::string text;
    };
    const std::vector<Row> rows = {
        {[]() -> AIInventory {
             throw DornaveError::unsafePath("AI access is disabled in Dornave Settings.");
         },
         kUnavailable + "AI access is disabled in Dornave Settings."},
        {[]() -> AIInventory { throw FileAccessError(FileAccessError::Code::readNoPermission); },
         kUnavailable +
             "The file couldn\u2019t be opened because you don\u2019t have permission to view it."},
        {[]() -> AIInventory {
             // The expected text joins the three parts given here: the message, the system's
             // wording for the error code and the path in brackets.
             throw std::filesystem::filesystem_error(
                 "Couldn\u2019t read", "/x",
                 std::make_error_code(std::errc::no_such_file_or_directory));
         },
         kUnavailable + "Couldn\u2019t read: No such file or directory [/x]"},
    };
    for (const Row& row : rows) {
        // No arguments are sent, so the inspect call has no id either. It must still report the
        // provider's failure, because the inventory is read before the id is looked up.
        for (const std::string tool :
             {"dornave_overview", "dornave_list_candidates", "dornave_inspect_item"}) {
            DornaveMCPServer router(row.provider);
            router.respond(R"({"jsonrpc":"2.0","id":0,"method":"initialize",)"
                           R"("params":{"protocolVersion":"2025-11-25"}})");
            router.respond(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
            const auto reply = router.respond(R"({"jsonrpc":"2.0","id":1,"method":"tools/call",)"
                                              R"("params":{"name":")" +
                                              tool + "\"}}");
            const Json result = Json::parse(reply.value())["result"];
            // Comparing the whole result also rules out a structuredContent member on failure. The
            // extra pair of braces around the type and text makes content an array with one
            // object.
            EXPECT_EQ(result, Json({{"content", {{{"type", "text"}, {"text", row.text}}}},
                                    {"isError", true}}))
                << tool;
        }
    }
}

TEST(MCPTools, ItemTextThatIsNotUtf8IsReplacedNotFatal) {
    Tools t;
    // The byte 0xFF cannot occur in UTF-8. It must come back as U+FFFD, the bytes ef bf bd, with
    // the text around it intact.
    t.inventory.items[0].name = "bad \xff name";
    Json content = t.list("{}");
    EXPECT_EQ(content["items"][0]["name"], "bad \xef\xbf\xbd name");
}

TEST(MCPTools, TheApplicationsSwitchGovernsEveryCall) {
    testing::TempHome home;
    // Written while access is still off, so the first refusal is due to the switch and not to a
    // missing inventory.
    fixtureInventory(4).write(AIInventory::url());
    DornaveMCPServer router(&AIAccess::sharedInventory, [] { return fixtureNow(); });
    // Only for lines that get a reply, since value() throws on an empty one. The initialized
    // notification is therefore sent to the router directly.
    auto send = [&](const std::string& line) { return Json::parse(router.respond(line).value()); };
    // initialize, ping and tools/list work with AI access off.
    EXPECT_TRUE(
        send(
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})")
            .contains("result"));
    router.respond(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_TRUE(send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})").contains("result"));
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})")["result"]["tools"].size(),
              3u);
    // The same line is sent three times, so the preference is the only thing that differs between
    // the answers.
    const std::string call =
        R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"dornave_overview"}})";
    Json off = send(call)["result"];
    EXPECT_EQ(off["isError"], true);
    EXPECT_EQ(off["content"][0]["text"],
              kUnavailable + "AI access is disabled in Dornave Settings.");

    // The router and its session stay the same from here on; the new setting must be picked up by
    // the next call, in both directions.
    platform::Preferences().set("aiAccessEnabled", true);
    Json on = send(call)["result"];
    EXPECT_EQ(on["isError"], false);
    EXPECT_EQ(on["structuredContent"]["itemCount"], 4);

    platform::Preferences().set("aiAccessEnabled", false);
    EXPECT_EQ(send(call)["result"]["isError"], true);
}

} // namespace
} // namespace dornave
