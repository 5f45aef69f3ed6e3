#pragma once

// Moving items to the desktop's Trash and back, laid out so file managers list and restore
// what the app moved.

#include "base/CleanPath.h"
#include "platform/HeldPath.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dornave::platform::Trash {

// The desktop's Trash as the freedesktop.org Trash specification 1.0 lays it
// out, so file managers list and restore what Dornave moved:
// - an item on the file system of the data home goes to <data home>/Trash,
//   the data home ($XDG_DATA_HOME, default ~/.local/share) resolved once, so
//   a linked ~/.local works; links at Trash, files and info are refused;
// - an item on another file system goes to $topdir/.Trash/$uid when .Trash is a
//   real folder with the sticky bit, else to $topdir/.Trash-$uid;
// - every step works on held descriptors (HeldPath.h): the Trash folders are
//   opened without following links, the .trashinfo is claimed with
//   openat(O_EXCL) in "info", the item is renamed with RENAME_NOREPLACE
//   between held folders and its identity is checked again where it landed.
//   Nothing is ever copied across file systems.
//
// Names: an item is named in "files" by its last component; a name already
// taken in "files" or "info" becomes "stem.2.ext", "stem.3.ext", … A name too
// long for "<name>.trashinfo" to fit in 255 bytes is shortened (keeping an
// extension of up to 64 bytes, cut on a UTF-8 character boundary); the
// .trashinfo's Path keeps the full original, and a restore is given the
// destination name by its caller.

// Where a moved item lies now.
struct TrashedItem {
    std::filesystem::path filesPath; // the item in the Trash's "files" folder
    std::filesystem::path infoPath;  // its .trashinfo in the Trash's "info" folder
    struct stat landed {};           // the item as it lies in "files"
};

// What a move is about to write, told before anything of it is: the item's
// place in "files", its .trashinfo's place in "info" and that file's exact
// text. A caller records it where a crash cannot lose it, so that the next
// start can finish or undo the move; the text tells the .trashinfo apart from
// one another program wrote under the same name.
struct PlannedMove {
    std::filesystem::path filesPath;
    std::filesystem::path infoPath;
    std::string infoText;
    // The item as it was checked (a rename keeps both).
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// Called on the moving thread before each name is tried, ahead of the
// .trashinfo and the rename. When it throws, nothing is written, nothing
// moves and the move throws that. Called again when a name is taken, with
// the next one.
using RecordMove = std::function<void(const PlannedMove& planned)>;

// Moves `item.name` of the held folder `item.parent` (a file, a link or a
// whole folder; a final link is never followed) into the Trash of its file
// system, provided it still is `expected` (ItemIdentity::matches) right before
// the rename and again where it landed. The .trashinfo's Path is
// `item.path()` for the home Trash, and for a per-drive Trash the path of the
// held folder as the kernel knows it, relative to the drive's top folder.
// Throws, and then the item is where it was:
// - DornaveError::changedFile when the item is not `expected` before the
//   rename, or when what landed is not `expected` (it is renamed back; should
//   its old place have been taken meanwhile, it stays in the Trash with its
//   information file, where the desktop's Trash lists it);
// - DornaveError::unsafePath(kNoUsableTrashSentence) when the file system has
//   no usable Trash, and (kTrashItselfSentence) when the item is one of the
//   Trash's own folders or a folder above them;
// - the platform's error (std::filesystem::filesystem_error with errno) when
//   the item cannot be examined or moved;
// - DornaveError::unsafePath(trashRefusedSentence) when the Trash's own
//   "files" or "info" folder refuses the item (read-only, no permission,
//   full), naming that folder;
// - what `record` throws.
// Every rename goes through `rename` (empty: renameNoReplaceAt).
TrashedItem moveToTrash(const HeldPath& item, const ItemIdentity& expected,
                        const RecordMove& record = {}, const RenameNoReplace& rename = {});

// Puts back the Trash item `trashed`, a direct child of the "files" folder of
// one of the current user's Trash folders (as isInsideTrash names them), as
// `destination.name` in the held folder `destination.parent`, provided it
// still is `expected` before the rename and where it landed. Never replaces
// anything. Afterwards removes that Trash's matching "info/<name>.trashinfo",
// and nothing else.
// Throws, and then the item is where it was:
// - DornaveError::unsafePath(kNotInTrashSentence) when `trashed` is not a
//   direct child of a known Trash "files" folder;
// - DornaveError::changedFile when the item is not `expected` (before, or
//   where it landed: it is moved back into the Trash);
// - std::filesystem::filesystem_error with EEXIST when anything, a dangling
//   link included, occupies the destination; ENOENT when the item is gone;
//   other errnos as the platform reports them.
// Every rename goes through `rename` (empty: renameNoReplaceAt).
void restore(const CleanPath& trashed, const ItemIdentity& expected, const HeldPath& destination,
             const RenameNoReplace& rename = {});

// Whether `path` lies strictly inside the "files" folder of one of the current
// user's Trash folders: the home Trash (under the data home as written or as
// resolved), or $topdir/.Trash/$uid or $topdir/.Trash-$uid on a mounted file
// system. Lexical apart from the mount table and the data home's resolution.
bool isInsideTrash(const std::filesystem::path& path);
// The same against a given list of mount points (for tests).
bool isInsideTrash(const std::filesystem::path& path, const std::vector<std::string>& mountPoints);

// One of the current user's Trash folders as it stands now.
struct TrashFolder {
    std::string path; // standardized
    dev_t device = 0;
    ino_t inode = 0;
};

// The current user's Trash folders that exist, with their identity: the home
// Trash (<data home>/Trash, as written and as resolved) and, on each of
// `mountPoints` that is `root`, lies inside it or holds it, $topdir/.Trash/$uid
// and $topdir/.Trash-$uid. A scan leaves these out; only their paths and
// identities are read (no automount is triggered), nothing is opened.
std::vector<TrashFolder> trashFoldersFor(const std::filesystem::path& root,
                                         const std::vector<std::string>& mountPoints);
// The same against the mount table.
std::vector<TrashFolder> trashFoldersFor(const std::filesystem::path& root);

// Whether `path` is one of the current user's Trash folders or lies inside
// one: by its text against their paths, or by its own identity (a Trash
// reached through a second mount).
bool isInTrashFolder(const std::filesystem::path& path,
                     const std::vector<std::string>& mountPoints);
bool isInTrashFolder(const std::filesystem::path& path);

// Whether `path` is a direct child of one of those "files" folders: the only
// items restore accepts.
bool isTrashItem(const std::filesystem::path& path);
bool isTrashItem(const CleanPath& path);

// The sentence for a Trash folder that refused a new item with `error`.
std::string trashRefusedSentence(const std::filesystem::path& folder, int error);
// The sentence for a file system without a usable Trash.
extern const char* const kNoUsableTrashSentence;
// The sentence for an item that is, or holds, the Trash's own folders.
extern const char* const kTrashItselfSentence;
// The sentence for a restore of something that is not a Trash item.
inline constexpr const char* kNotInTrashSentence =
    "This entry can\u2019t be restored automatically. Locate it in the Trash.";

} // namespace dornave::platform::Trash
