#pragma once

// The protocol side of the MCP server: one message in, at most one reply out, kept free of
// input and output so it can be tested on its own.

#include "inventory/MCPTools.h"

#include <optional>
#include <string>
#include <string_view>

namespace dornave {

// The JSON-RPC router of one MCP client connection: one message in, at most
// one serialized reply out. It holds only the connection's protocol state and
// does no input or output of its own. Not thread-safe: one caller at a time.
class DornaveMCPServer {
public:
    using InventoryProvider = MCPTools::InventoryProvider;
    using Clock = MCPTools::Clock;

    static constexpr std::size_t kMaximumMessageBytes = 1'048'576;
    static constexpr std::string_view kOfferedProtocolVersion = "2025-11-25";
    static constexpr std::string_view kServerName = "Dornave";
    // The project's version, which `--version` prints too.
    static const std::string_view kServerVersion;

    explicit DornaveMCPServer(InventoryProvider inventory, Clock now = &Date::now);

    // The compact reply with sorted keys, or nullopt for a notification (and
    // for the reply that could not be built, such as when memory runs out).
    std::optional<std::string> respond(std::string_view message) noexcept;

    // The three tool descriptors of tools/list.
    static const Json& tools() { return MCPTools::descriptors(); }
    static bool integer(const Json& value) { return MCPTools::isInteger(value); }

private:
    std::optional<Json> reply(std::string_view message);
    std::optional<Json> reply(const Json& request);

    // The text of the current request's id when it is a number, sent back
    // as it came.
    std::optional<std::string> idText_;
    bool initialized_ = false;
    bool ready_ = false;
    InventoryProvider inventory_;
    Clock now_;
};

} // namespace dornave
