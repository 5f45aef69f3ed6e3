// dornave-bench mcp-tool-call: the time a running DornaveMCP router takes to
// answer one tools/call on a full (600-item) inventory, as the server does it:
// the AI-access setting and the inventory file are read anew on every call.
#include "BenchCommand.h"

#include "data/Preferences.h"
#include "inventory/AIAccess.h"
#include "inventory/DornaveMCPServer.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace dornave::bench {

namespace {
namespace fs = std::filesystem;

// All three in the unit of the samples, here microseconds.
struct Summary {
    double median = 0;
    double p90 = 0;
    double min = 0;
};

// Takes a copy, so sorting leaves the caller's order alone. There must be at least one sample.
// With 1000 samples the median is element 500 and p90 element 900 of the sorted list; with 5 they
// are elements 2 and 4, so p90 is then the slowest.
Summary summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 9 / 10], samples.front()};
}

AIInventory fullInventory(std::size_t count) {
    AIInventory inventory;
    inventory.generatedAt = Date::now();
    inventory.scanDate = inventory.generatedAt.addingSeconds(-3600);
    inventory.cleanupScanDate = inventory.generatedAt.addingSeconds(-7200);
    const char* categories[] = {"Matching files", "Builds & dependencies", "AI caches & logs",
                                "AI sessions",    "AI worktrees",          "AI versions & models",
                                "Temporary files"};
    // Everything but the dates depends on the index alone, so runs with the same count get the
    // same names, categories and sizes. Sizes grow steadily: item 0 has 1,000,000 bytes and item
    // 599 has 4,745,075,807, more than 32 bits hold. Ages repeat after 400 items, so item 400 is
    // as old as item 0.
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = "project-" + std::to_string(i) + " recording.mov";
        inventory.items.push_back(AIInventoryItem::make(
            name, "/home/someone/Projects/client work/2025/" + name, categories[i % 7],
            static_cast<std::int64_t>(1'000'000 + i * 7'919'993),
            inventory.generatedAt.addingSeconds(-86'400.0 * static_cast<double>(i % 400)),
            i % 3 != 0, "Large file last modified long ago; review it before removing anything."));
    }
    return inventory;
}

int run(const std::vector<std::string>& args) {
    // The arguments go by position, so ITEMS can be given only after CALLS.
    const int calls = args.size() > 0 ? std::stoi(args[0]) : 1000;
    const std::size_t items = args.size() > 1 ? std::stoul(args[1]) : AIInventory::kMaximumItems;
    // summarise indexes into its samples, so at least one call has to be timed.
    if (calls < 1) {
        throw std::invalid_argument("the number of calls must be at least 1");
    }

    // The environment is changed before Preferences or AIInventory::url() is first used here, so
    // paths derived from these variables land in the temporary folder and not in the user's own.
    const fs::path home = temporaryFolder("mcp-bench");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    platform::Preferences().set("aiAccessEnabled", true);
    const AIInventory inventory = fullInventory(items);
    inventory.write(AIInventory::url());
    const auto fileBytes = fs::file_size(AIInventory::url());

    // The router is handed a function, not the inventory built above, so its answers rest on what
    // that function loads.
    DornaveMCPServer router(&AIAccess::sharedInventory);
    // An MCP session opens with an initialize request and then the initialized notification, which
    // has no id because it expects no reply. Both stay outside the timings.
    router.respond(R"({"jsonrpc":"2.0","id":0,"method":"initialize",)"
                   R"("params":{"protocolVersion":"2025-11-25"}})");
    router.respond(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

    // The arguments are pasted into the request as they are, so each must be a complete JSON
    // object. The inspected id is the last item's, which a front-to-back search reaches only after
    // passing all the others.
    const std::vector<std::pair<std::string, std::string>> tools = {
        {"dornave_overview", "{}"},
        {"dornave_list_candidates", R"({"query":"RECORDING","limit":100,"offset":200})"},
        {"dornave_inspect_item", R"({"id":")" + inventory.items[items - 1].id + "\"}"},
    };
    for (const auto& [tool, arguments] : tools) {
        const std::string request =
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool +
            R"(","arguments":)" + arguments + "}}";
        std::vector<double> samples;
        samples.reserve(static_cast<std::size_t>(calls));
        std::size_t replyBytes = 0;
        for (int i = 0; i < calls; ++i) {
            const double start = monotonicSeconds();
            const auto reply = router.respond(request);
            // The clock stops before the reply is checked, so the text search below is not part of
            // the sample.
            samples.push_back((monotonicSeconds() - start) * 1e6);
            // This is a plain text match: a reply spelled with a space after the colon would count
            // as a failure and end the benchmark.
            if (!reply || reply->find(R"("isError":false)") == std::string::npos) {
                throw std::runtime_error(tool + " was not answered: " + reply.value_or("nothing"));
            }
            replyBytes = reply->size();
        }
        const Summary s = summarise(samples);
        std::printf("{\"bench\":\"mcp-tool-call\",\"tool\":%s,\"items\":%zu,\"fileBytes\":%ju,"
                    "\"calls\":%d,\"replyBytes\":%zu,\"medianMicros\":%.1f,\"p90Micros\":%.1f,"
                    "\"minMicros\":%.1f}\n",
                    jsonString(tool).c_str(), items, static_cast<std::uintmax_t>(fileBytes), calls,
                    replyBytes, s.median, s.p90, s.min);
    }

    // The share of a call that is only the file read and decode.
    std::vector<double> reads;
    // Reads the same file without the router, so the gap to a tool's median above is roughly what
    // request handling costs.
    for (int i = 0; i < calls; ++i) {
        const double start = monotonicSeconds();
        AIInventory::read(AIInventory::url());
        reads.push_back((monotonicSeconds() - start) * 1e6);
    }
    std::printf("{\"bench\":\"mcp-tool-call\",\"step\":\"inventory read\",\"medianMicros\":%.1f}\n",
                summarise(reads).median);
    std::printf("{\"bench\":\"mcp-tool-call\",\"peakRssBytes\":%lld}\n", peakRssBytes());
    // With an error code remove_all reports failure without throwing, so a leftover folder cannot
    // turn a finished run into exit status 1.
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return 0;
}

const BenchCommand command("mcp-tool-call", "[CALLS=1000] [ITEMS=600]", run);
} // namespace

} // namespace dornave::bench
