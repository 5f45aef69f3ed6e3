#pragma once

// Moves to the Trash and back for tests that put an item there by its path:
// the folder above it is held as the Trash service holds it
// (platform::openParentChain), and the item is expected to be what it is now.

#include "platform/HeldPath.h"

#include <filesystem>

namespace dornave::testing {

// Moves `item` into its Trash; returns its place in the Trash's "files".
// Throws as platform::openParentChain and platform::Trash::moveToTrash do.
// `rename` stands in for the rename, as the Trash takes it.
std::filesystem::path moveToTrash(const std::filesystem::path& item,
                                  const platform::RenameNoReplace& rename = {});

// Moves `trashed` back to `destination`, its parent folder held as above.
void restoreFromTrash(const std::filesystem::path& trashed,
                      const std::filesystem::path& destination,
                      const platform::RenameNoReplace& rename = {});

// The rename of a file system without RENAME_NOREPLACE: a link, then the old
// name's unlink, which fails with `unlinkError` when that is not 0.
platform::RenameNoReplace withoutNoReplace(int unlinkError = 0);

// Moves `item.name` of a folder held by the caller, its written path
// `item.parentPath`, whatever way that folder was reached.
std::filesystem::path moveToTrash(const platform::HeldPath& item);

} // namespace dornave::testing
