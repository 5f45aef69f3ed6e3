/*
 * Lets tests move items to the Trash and back by path. Each function opens the parent folder or is
 * handed it held, takes the item's identity from a fresh stat, and passes both to platform::Trash.
 * withoutNoReplace supplies a rename that can be given to either direction.
 */
#include "support/TrashMoves.h"

#include "support/CleanPaths.h"

#include "platform/SystemError.h"
#include "platform/Trash.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace dornave::testing {

namespace fs = std::filesystem;

fs::path moveToTrash(const platform::HeldPath& item) {
    const struct stat st = platform::statAt(item.parent.get(), item.name, item.path());
    return platform::Trash::moveToTrash(item, platform::ItemIdentity::of(st)).filesPath;
}

fs::path moveToTrash(const fs::path& item, const platform::RenameNoReplace& rename) {
    const platform::HeldPath held = platform::openParentChain(item);
    // The item is examined through the held folder's descriptor, so this looks in the same folder
    // that the move then uses.
    const struct stat st = platform::statAt(held.parent.get(), held.name, held.path());
    return platform::Trash::moveToTrash(held, platform::ItemIdentity::of(st), {}, rename).filesPath;
}

// The error number is captured by value, so the returned function stays usable after this call
// ends. A nonzero number, such as EACCES, is put in errno and -1 returned without touching the
// file, as a failing unlinkat would do; zero runs the real one.
platform::RenameNoReplace withoutNoReplace(int unlinkError) {
    return [unlinkError](int from, const std::string& fromName, int to, const std::string& toName) {
        return platform::linkNoReplaceAt(from, fromName, to, toName,
                                         [unlinkError](int folder, const char* name, int flags) {
                                             if (unlinkError != 0) {
                                                 errno = unlinkError;
                                                 return -1;
                                             }
                                             return ::unlinkat(folder, name, flags);
                                         });
    };
}

void restoreFromTrash(const fs::path& trashed, const fs::path& destination,
                      const platform::RenameNoReplace& rename) {
    const platform::HeldPath held = platform::openParentChain(destination);
    struct stat st {};
    // lstat makes a trashed link identify itself, not its target.
    if (::lstat(trashed.c_str(), &st) != 0) {
        throw platform::fileError("examine", trashed, errno);
    }
    platform::Trash::restore(cleanPath(trashed), platform::ItemIdentity::of(st), held, rename);
}

} // namespace dornave::testing
