#pragma once

// Moves to the Trash and back for tests that put an item there by its path:
// the folder above it is held as the Trash service holds it
// (platform::openParentChain), and the item is expected to be what it is now.

#include "platform/HeldPath.h"

#include <filesystem>

namespace dornave::testing {

// Moves `item` into its Trash; returns its place in the Trash's "files".
// Throws as platform::openParentChain and platform::Trash::moveToTrash do.
std::filesystem::path moveToTrash(const std::filesystem::path& item);

// Moves `trashed` back to `destination`, its parent folder held as above.
void restoreFromTrash(const std::filesystem::path& trashed,
                      const std::filesystem::path& destination);

// Moves `item.name` of a folder held by the caller, its written path
// `item.parentPath`, whatever way that folder was reached.
std::filesystem::path moveToTrash(const platform::HeldPath& item);

} // namespace dornave::testing
