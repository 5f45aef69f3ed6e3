#pragma once

// What the MCP server may share with AI tools, decided on every call from the user's switch and
// the shared inventory.

#include "inventory/AIInventory.h"

#include <filesystem>

// What the MCP server may share: the application's AI-access switch, read
// anew on every tool call, and then the shared inventory.
namespace dornave::AIAccess {

// Whether `aiAccessEnabled` is true in the given preferences file. Anything
// but the user's own regular, not group- or other-writable file holding a JSON
// object whose `aiAccessEnabled` is the boolean true means off (D24): a
// missing, unreadable, malformed or oversized file, a link, a FIFO.
bool enabled(const std::filesystem::path& preferencesFile);
// The same for the application's own preferences domain.
bool enabled();

// The server's inventory provider: refuses with "AI access is disabled in
// Dornave Settings." while the switch is off, else reads AIInventory::url().
AIInventory sharedInventory();

} // namespace dornave::AIAccess
