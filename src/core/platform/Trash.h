#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dornave::platform::Trash {

// The desktop's Trash as the freedesktop.org Trash specification 1.0 lays it
// out, so file managers list and restore what Dornave moved:
// - an item on the file system of the data home goes to $XDG_DATA_HOME/Trash;
// - an item on another file system goes to $topdir/.Trash/$uid when .Trash is a
//   real folder with the sticky bit, else to $topdir/.Trash-$uid;
// - the .trashinfo file is claimed first with O_EXCL, then the item is renamed
//   without replacing anything. Nothing is ever copied across file systems.

// Moves `item` (not followed if it is a link) into its file system's Trash and
// returns its new path inside the Trash's "files" folder. Throws
// DornaveError::unsafePath when the file system has no usable Trash, and the
// platform's error when the move fails; the item is then where it was.
std::filesystem::path moveToTrash(const std::filesystem::path& item);

// Moves `trashed` back to `destination` without replacing anything (an
// existing item, a dangling link included, makes it fail with EEXIST), then
// removes the matching .trashinfo.
void restore(const std::filesystem::path& trashed, const std::filesystem::path& destination);

// Whether `path` lies strictly inside the "files" folder of one of the current
// user's Trash folders: the home Trash, or $topdir/.Trash/$uid or
// $topdir/.Trash-$uid on a mounted file system. Lexical apart from the mount table.
bool isInsideTrash(const std::filesystem::path& path);
// The same against a given list of mount points (for tests).
bool isInsideTrash(const std::filesystem::path& path, const std::vector<std::string>& mountPoints);

// The sentence for a file system without a usable Trash.
extern const char* const kNoUsableTrashSentence;

} // namespace dornave::platform::Trash
