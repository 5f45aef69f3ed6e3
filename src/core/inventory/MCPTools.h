#pragma once

// The MCP server's read-only tools, which answer from the shared inventory alone and can never
// touch a user's file.

#include "inventory/AIInventory.h"

#include <functional>
#include <string>
#include <variant>

// The three read-only tools of the MCP server. Their only input is the
// inventory the provider returns; nothing here can open, change or remove a
// user's file.
namespace dornave::MCPTools {

using InventoryProvider = std::function<AIInventory()>;
using Clock = std::function<Date()>;

// A JSON-RPC error for a request that was wrong.
struct Failure {
    int code = 0;
    std::string message;
    bool operator==(const Failure&) const = default;
};
// Either the failure or the "result" object of the reply.
using Outcome = std::variant<Failure, Json>;

inline constexpr std::size_t kLongestStringArgument = 4096;
inline constexpr std::int64_t kLargestNumericArgument = 1'000'000;
inline constexpr std::int64_t kDefaultLimit = 50;
inline constexpr double kFreshnessSeconds = 604'800;

// The descriptors sent by tools/list, in order.
const Json& descriptors();

// Handles the "params" of one tools/call. The provider is called at most
// once, and only after every argument check passed.
Outcome call(const Json& params, const InventoryProvider& inventory, const Clock& now);

// Whether a value is a JSON number (not a boolean), finite and whole.
bool isInteger(const Json& value);

// Compact text with sorted keys and "\/"; text that is not UTF-8 is replaced,
// so this never fails for want of valid input.
std::string serialize(const Json& value);

// The sentence shown after "Inventory unavailable." for a failure.
std::string describe(const std::exception& error);

} // namespace dornave::MCPTools
