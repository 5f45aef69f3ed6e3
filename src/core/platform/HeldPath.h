#pragma once

// Descriptor-based primitives for every step that moves, removes, copies or
// restores user data. A path is resolved once, component by component, into
// held folder descriptors; every later step works relative to them, so
// another program that swaps a folder for a link (or one item for another)
// between a check and the step cannot redirect it. Nothing here re-resolves a
// path string after it was opened.

#include "base/CleanPath.h"
#include "base/Date.h"
#include "platform/UniqueFd.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace dornave::platform {

// The refusal of a path with a symbolic link among its components.
inline constexpr const char* kLinkedComponentSentence =
    "Symbolic links and files reached through them are protected. Choose the original folder.";

// A folder held open (O_PATH, so a folder the user may only traverse can be
// held too) and the last component of a path below it. `parent` names the
// folder that was reached when the path was opened, wherever it is moved
// afterwards.
struct HeldPath {
    UniqueFd parent;
    // The standardized text of the parent's path as it was opened; used for
    // messages and records only, never to reach the folder again.
    std::filesystem::path parentPath;
    // One component: never empty, ".", ".." or containing "/".
    std::string name;

    std::filesystem::path path() const { return parentPath / name; }
};

// Opens every folder from "/" down to the parent of `path` one component at a
// time with O_PATH|O_DIRECTORY|O_NOFOLLOW, after standardizing the text
// ("." and ".." resolved lexically, no trailing slash). The last component is
// not opened or looked at.
// Throws:
// - DornaveError::unsafePath(kLinkedComponentSentence) when a folder on the
//   way is a symbolic link;
// - std::filesystem::filesystem_error with errno (ENOENT, ENOTDIR, EACCES, …)
//   when a folder on the way cannot be opened;
// - std::filesystem::filesystem_error with EINVAL for a relative path or "/".
HeldPath openParentChain(const std::filesystem::path& path);
// The checked path these open, with the same refusal: EINVAL for a relative
// path or one that holds a NUL.
CleanPath actionPath(const std::filesystem::path& path);
// The same for a path that is standardized already; EINVAL for "/".
HeldPath openParentChain(const CleanPath& path);

// The same for a folder itself: every component, the last one included, is
// opened without following links. "/" is allowed. Same errors.
UniqueFd openFolderChain(const std::filesystem::path& folder);
UniqueFd openFolderChain(const CleanPath& folder);

// A file named by a path of any length. An absolute path is reached through
// its parent folder, held by openParentChain (its folders opened one by one,
// links on the way refused), and `name` is its last component; a relative
// one is used as it is (`folder` is AT_FDCWD and `name` the whole text).
// Every call that looks at or opens the file goes through folder and name.
struct FileAt {
    UniqueFd held;
    int folder = -1;
    std::string name;

    static FileAt of(const std::filesystem::path& path);
    static FileAt of(const CleanPath& path);
};

// fstatat(folder, name, AT_SYMLINK_NOFOLLOW); the platform's error (naming
// `shownPath`) when it fails.
struct stat statAt(int folder, const std::string& name, const std::filesystem::path& shownPath);

// The path the kernel knows for a held descriptor (links resolved, the
// folder's current place); nothing when it cannot be told (no /proc).
std::optional<std::filesystem::path> heldFolderPath(int fd);

// What an item must still be for a step to act on it: the same device, inode
// and file type, and for a regular file also the same size and modification
// time (as FileIdentity compares them). A folder's contents are not part of
// it: callers that care compare a manifest of the tree.
struct ItemIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    mode_t type = 0; // the S_IFMT bits
    std::optional<std::int64_t> size;
    std::optional<Date> modified;

    // The item as `st` shows it now.
    static ItemIdentity of(const struct stat& st);

    bool matches(const struct stat& st) const;
    bool operator==(const ItemIdentity&) const = default;
};

// renameat2(RENAME_NOREPLACE) between two held folders. Returns 0 or the errno
// that ended it; EEXIST when anything, a dangling link included, is at the
// target. Where the file system cannot refuse by itself (EINVAL, ENOSYS), it
// ends as linkNoReplaceAt does.
int renameNoReplaceAt(int fromFolder, const std::string& fromName, int toFolder,
                      const std::string& toName);

// The same step without RENAME_NOREPLACE: an item that is not a folder is
// hard-linked to the target (which linkat refuses when taken) and then
// unlinked from its old place by `unlink` (unlinkat); when that fails the link
// is undone and its error returned, so the item is never left in both places.
// A folder falls back to a rename after checking that the target is free.
using UnlinkStep = std::function<int(int folder, const char* name, int flags)>;
int linkNoReplaceAt(int fromFolder, const std::string& fromName, int toFolder,
                    const std::string& toName, const UnlinkStep& unlink = {});

// How the Trash renames an item without replacing anything: empty means
// renameNoReplaceAt. Tests pass a stand-in, such as linkNoReplaceAt with an
// unlink that fails, to take the way of a file system without the flag.
using RenameNoReplace = std::function<int(int fromFolder, const std::string& fromName, int toFolder,
                                          const std::string& toName)>;

// fsync of a held folder (best effort: the step it makes durable is done).
void syncHeldFolder(int folder);

} // namespace dornave::platform
