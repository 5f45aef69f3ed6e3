#include "support/TrashMoves.h"

#include "platform/SystemError.h"
#include "platform/Trash.h"

#include <sys/stat.h>

#include <cerrno>

namespace dornave::testing {

namespace fs = std::filesystem;

fs::path moveToTrash(const platform::HeldPath& item) {
    const struct stat st = platform::statAt(item.parent.get(), item.name, item.path());
    return platform::Trash::moveToTrash(item, platform::ItemIdentity::of(st)).filesPath;
}

fs::path moveToTrash(const fs::path& item) {
    return moveToTrash(platform::openParentChain(item));
}

void restoreFromTrash(const fs::path& trashed, const fs::path& destination) {
    const platform::HeldPath held = platform::openParentChain(destination);
    struct stat st {};
    if (::lstat(trashed.c_str(), &st) != 0) {
        throw platform::fileError("examine", trashed, errno);
    }
    platform::Trash::restore(trashed, platform::ItemIdentity::of(st), held);
}

} // namespace dornave::testing
