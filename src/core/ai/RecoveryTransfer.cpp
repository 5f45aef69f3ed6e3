#include "ai/RecoveryTransfer.h"

#include "base/Cancellation.h"
#include "base/DornaveError.h"
#include "data/SQLiteDatabase.h"
#include "platform/HeldPath.h"
#include "platform/HeldWalk.h"
#include "platform/SystemError.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

namespace dornave::AIRecoveryArchive::detail {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

constexpr std::size_t kCopyChunk = 1 << 20;

const testing::Seams* seams() {
    return activeSeams();
}

} // namespace

UniqueFd openFolderAt(int parent, const std::string& name, const fs::path& shown) {
    UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        throw platform::fileError("open the folder", shown, errno);
    }
    return fd;
}

UniqueFd makeFolderAt(int parent, const std::string& name, const fs::path& shown) {
    if (::mkdirat(parent, name.c_str(), 0700) != 0) {
        throw platform::fileError("create the folder", shown, errno);
    }
    UniqueFd fd = openFolderAt(parent, name, shown);
    // The umask may only have taken bits away; the mode is exact either way.
    if (::fchmod(fd.get(), 0700) != 0) {
        throw platform::fileError("set the permissions of", shown, errno);
    }
    return fd;
}

namespace {

// --- copying -----------------------------------------------------------------

bool transferFallsBack(int error) {
    return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL ||
           error == EBADF || error == EPERM;
}

} // namespace

void writeAll(int to, const char* data, std::size_t size, off_t offset, const fs::path& shown) {
    while (size > 0) {
        const ssize_t n = ::pwrite(to, data, size, offset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw platform::fileError("write the copy", shown, errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
}

namespace {

// Copies the whole of `from` into the empty `to`; returns the bytes copied.
std::int64_t transfer(int from, int to, const fs::path& shown, const std::stop_token& stop) {
    if (!(seams() != nullptr && seams()->noClone) && ::ioctl(to, FICLONE, from) == 0) {
        struct stat st {};
        return ::fstat(to, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
    }
    loff_t in = 0;
    loff_t out = 0;
    bool ranged = !(seams() != nullptr && seams()->noCopyRange);
    while (ranged) {
        throwIfCancelled(stop);
        const ssize_t n = ::copy_file_range(from, &in, to, &out, kCopyChunk, 0);
        if (n == 0) {
            return in;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (!transferFallsBack(errno)) {
                throw platform::fileError("copy", shown, errno);
            }
            ranged = false; // the plain copy goes on where this one stopped
        }
    }
    std::vector<char> buffer(kCopyChunk);
    for (;;) {
        throwIfCancelled(stop);
        const ssize_t n = ::pread(from, buffer.data(), buffer.size(), in);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw platform::fileError("read", shown, errno);
        }
        if (n == 0) {
            return in;
        }
        writeAll(to, buffer.data(), static_cast<std::size_t>(n), out, shown);
        in += n;
        out += n;
    }
}

// One regular file, `expected` as the walk saw it, to a new owner-only file.
void copyFile(int fromFolder, const std::string& fromName, const struct stat& expected,
              int toFolder, const std::string& toName, const fs::path& shown,
              const std::stop_token& stop) {
    const platform::ItemIdentity identity = platform::ItemIdentity::of(expected);
    UniqueFd from(::openat(fromFolder, fromName.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!from) {
        if (errno == ENOENT || errno == ELOOP || errno == ENXIO) {
            throw DornaveError::changedFile(); // replaced since it was looked at
        }
        throw platform::fileError("open", shown, errno);
    }
    struct stat opened {};
    if (::fstat(from.get(), &opened) != 0 || !identity.matches(opened)) {
        throw DornaveError::changedFile();
    }
    UniqueFd to(::openat(toFolder, toName.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to) {
        throw platform::fileError("create the copy of", shown, errno);
    }
    const std::int64_t copied = transfer(from.get(), to.get(), shown, stop);
    struct stat after {};
    if (::fstat(from.get(), &after) != 0 || !identity.matches(after)) {
        throw DornaveError::changedFile();
    }
    if (copied != static_cast<std::int64_t>(expected.st_size)) {
        throw DornaveError::unsafePath(kCopyIncompleteSentence);
    }
    if (::fchmod(to.get(), 0600) != 0) {
        throw platform::fileError("set the permissions of", shown, errno);
    }
    // The owning tool deletes the original once this copy is in the Trash.
    if (::fsync(to.get()) != 0) {
        throw platform::fileError("write the copy of", shown, errno);
    }
}

// A source folder that could not be opened as it was examined: gone,
// replaced or swapped for a link is a change, anything else unreadable.
[[noreturn]] void refuseSourceFolder(platform::FolderOpening result, int error) {
    if (result == platform::FolderOpening::failed && error != ENOENT && error != ELOOP &&
        error != ENOTDIR) {
        throw DornaveError::unsafePath(kSourceUnreadableSentence);
    }
    throw DornaveError::changedFile();
}

UniqueFd openSourceFolder(int parent, const std::string& name, const struct stat& expected) {
    platform::OpenedFolder opened = platform::openFolderToList(parent, name.c_str(), &expected);
    if (opened.result != platform::FolderOpening::opened) {
        refuseSourceFolder(opened.result, opened.error);
    }
    return std::move(opened.fd);
}

// The copy of a folder, synced once its contents are in.
struct CopiedFolder {
    UniqueFd copy;
    ~CopiedFolder() { platform::syncHeldFolder(copy.get()); }
};

// The folder tree below `root` (held open) into the new folder `copy`, parents
// before their contents.
void copyFolder(UniqueFd root, UniqueFd copy, const fs::path& shown, const std::stop_token& stop) {
    platform::HeldWalk walk(std::move(root), shown.native(), {0, stop});
    // The copies of the folders the walk is in, the root's first.
    std::vector<std::unique_ptr<CopiedFolder>> copies;
    copies.push_back(std::make_unique<CopiedFolder>(std::move(copy)));
    for (;;) {
        const platform::HeldWalk::Step step = walk.next();
        if (step == platform::HeldWalk::Step::end) {
            break;
        }
        if (step == platform::HeldWalk::Step::unreadable) {
            throw DornaveError::unsafePath(kSourceUnreadableSentence);
        }
        const platform::WalkEntry& entry = walk.entry();
        // The folders the walk has left are complete.
        while (copies.size() > static_cast<std::size_t>(entry.depth)) {
            copies.pop_back();
        }
        const std::string name(entry.name);
        const fs::path entryPath = entry.path();
        struct stat st {};
        if (walk.statEntry(st) != 0) {
            throw DornaveError::changedFile();
        }
        if (S_ISDIR(st.st_mode)) {
            const platform::FolderOpening opened = walk.descend(st);
            if (opened != platform::FolderOpening::opened) {
                refuseSourceFolder(opened, walk.error());
            }
            UniqueFd to = makeFolderAt(copies.back()->copy.get(), name, entryPath);
            copies.push_back(std::make_unique<CopiedFolder>(std::move(to)));
        } else if (S_ISREG(st.st_mode)) {
            copyFile(entry.parent(), name, st, copies.back()->copy.get(), name, entryPath, stop);
        } else {
            throw DornaveError::unsafePath(kLinkedOrSpecialSentence);
        }
    }
    while (!copies.empty()) {
        copies.pop_back();
    }
}

} // namespace

void copyTree(const fs::path& source, int toFolder, const std::string& toName,
              const std::stop_token& stop) {
    const platform::HeldPath held = platform::openParentChain(source);
    struct stat st {};
    if (::fstatat(held.parent.get(), held.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        throw DornaveError::changedFile();
    }
    if (S_ISREG(st.st_mode)) {
        copyFile(held.parent.get(), held.name, st, toFolder, toName, source, stop);
    } else if (S_ISDIR(st.st_mode)) {
        UniqueFd from = openSourceFolder(held.parent.get(), held.name, st);
        UniqueFd to = makeFolderAt(toFolder, toName, source);
        copyFolder(std::move(from), std::move(to), source, stop);
    } else {
        throw DornaveError::unsafePath(kLinkedOrSpecialSentence);
    }
}

namespace {

// SQLite's Unix layer, run as root, gives a database's "-wal" the database's
// owner each time it opens the log, even when the owner is already right; the
// no-op still stamps the log's change time, which the proofs compare, so a
// root user's copy would always read as changed. The stand-in skips only a
// change of owner that would change nothing. The table is the library's one
// process-wide table, set once.
using Fchown = int (*)(int, uid_t, gid_t);
Fchown gLibraryFchown = nullptr;

int fchownWhenDifferent(int fd, uid_t uid, gid_t gid) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (uid == static_cast<uid_t>(-1) || st.st_uid == uid) &&
        (gid == static_cast<gid_t>(-1) || st.st_gid == gid)) {
        return 0;
    }
    return gLibraryFchown(fd, uid, gid);
}

void keepLogChangeTimes() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
        if (vfs == nullptr || vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr ||
            vfs->xSetSystemCall == nullptr) {
            return;
        }
        gLibraryFchown = reinterpret_cast<Fchown>(vfs->xGetSystemCall(vfs, "fchown"));
        if (gLibraryFchown != nullptr) {
            vfs->xSetSystemCall(vfs, "fchown",
                                reinterpret_cast<sqlite3_syscall_ptr>(&fchownWhenDifferent));
        }
    });
}

} // namespace

// SQLite opens the database by its path (refusing a link anywhere on it).
void copyDatabase(const fs::path& source, const fs::path& destination,
                  const std::stop_token& stop) {
    const platform::HeldPath held = platform::openParentChain(source);
    const struct stat before = platform::statAt(held.parent.get(), held.name, source);
    // A folder is left for SQLite to refuse; a pipe or device would stall it.
    if (!S_ISREG(before.st_mode) && !S_ISDIR(before.st_mode)) {
        throw DornaveError::unsafePath(kLinkedOrSpecialSentence);
    }
    keepLogChangeTimes();
    {
        const auto database = SQLiteDatabase::openOutside(source);
        // Closing must not checkpoint the owner's write-ahead log into its
        // database: that would change the source this copy proves unchanged.
        sqlite3_db_config(database->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        database->backup(destination, stop);
    }
    const struct stat after = platform::statAt(held.parent.get(), held.name, source);
    struct stat byPath {};
    if (::lstat(source.c_str(), &byPath) != 0 || after.st_dev != before.st_dev ||
        after.st_ino != before.st_ino || byPath.st_dev != before.st_dev ||
        byPath.st_ino != before.st_ino) {
        throw DornaveError::changedFile();
    }
}

} // namespace dornave::AIRecoveryArchive::detail
