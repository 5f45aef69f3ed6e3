#include "ai/RecoveryCopy.h"

#include "base/Cancellation.h"
#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "base/Saturating.h"
#include "base/Uuid.h"
#include "cleanup/CleanupMeasurement.h"
#include "cleanup/NameRules.h"
#include "data/LocalData.h"
#include "data/SQLiteDatabase.h"
#include "platform/HeldPath.h"
#include "platform/HeldWalk.h"
#include "platform/SystemError.h"
#include "platform/Trash.h"
#include "platform/UniqueFd.h"
#include "safety/PathRules.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace dornave::AIRecoveryArchive {

namespace fs = std::filesystem;
using platform::UniqueFd;

const char* const kOutsideSentence =
    "Recovery can only copy the recognized local history or model data.";
const char* const kStagingNotPrivateSentence =
    "Recovery staging must be private to your user account.";
const char* const kSourceIncompleteSentence =
    "The recovery copy could not include every item. Nothing was cleaned.";
const char* const kCopyIncompleteSentence = "The recovery copy is incomplete. Nothing was cleaned.";
const char* const kLinkedOrSpecialSentence =
    "Linked or special files cannot enter a recovery copy.";
const char* const kSourceUnreadableSentence =
    "A recovery source became unreadable. Nothing was cleaned.";
const char* const kVerificationFailedSentence =
    "Recovery verification failed. Nothing was cleaned.";
const char* const kTrashUnverifiedSentence =
    "The recovery copy moved to Trash but its location could not be verified. Nothing was "
    "cleaned.";
const char* const kNotEnoughSpaceSentence =
    "There isn\u2019t enough free space for a recovery copy. Free some space and try again.";

namespace {

const testing::Seams* gSeams = nullptr;

constexpr std::array<std::string_view, 4> kOwners = {"Codex", "OpenCode", "Git", "Ollama"};
constexpr std::string_view kScanScopeSentence = "Choose an existing folder to scan.";
constexpr std::size_t kCopyChunk = 1 << 20;

bool isDatabase(const fs::path& path) {
    const std::string extension = cleanup::nameExtension(lastPathComponent(path.native()));
    return extension == "sqlite" || extension == "db";
}

// `path` without `base` and the "/" after it; `path` lies strictly inside.
std::string relativeInside(const fs::path& path, const fs::path& base) {
    const std::string& text = path.native();
    return text.substr(base.native() == "/" ? 1 : base.native().size() + 1);
}

UniqueFd openFolderAt(int parent, const std::string& name, const fs::path& shown) {
    UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        throw platform::fileError("open the folder", shown, errno);
    }
    return fd;
}

// A folder made by this run: created owner-only and opened without following
// links, so what is held is what was made.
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

// --- the staging root ------------------------------------------------------

struct Staging {
    UniqueFd folder;
    fs::path path;
};

Staging prepareStaging(const fs::path& home) {
    const fs::path root = stagingRoot(home);
    fs::path start = home;
    std::vector<std::string> levels;
    if (PathRules::isInside(root, home)) {
        const auto components = pathComponents(relativeInside(root, home));
        levels.assign(components.begin(), components.end());
    } else {
        start = root.parent_path().parent_path();
        PathRules::validateScanScope(start);
        levels = {"Dornave", "RecoveryStaging"};
    }
    UniqueFd current = platform::openFolderChain(start);
    fs::path currentPath = start;
    for (const std::string& level : levels) {
        currentPath /= level;
        struct stat st {};
        if (::fstatat(current.get(), level.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) {
                throw DornaveError::unsafePath(platform::kLinkedComponentSentence);
            }
            if (!S_ISDIR(st.st_mode)) {
                throw DornaveError::unsafePath(std::string(kScanScopeSentence));
            }
        } else if (errno == ENOENT) {
            makeFolderAt(current.get(), level, currentPath);
        } else {
            throw platform::fileError("read the attributes of", currentPath, errno);
        }
        UniqueFd next(
            ::openat(current.get(), level.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            if (errno == ELOOP || errno == ENOTDIR) {
                throw DornaveError::unsafePath(platform::kLinkedComponentSentence);
            }
            throw platform::fileError("open the folder", currentPath, errno);
        }
        current = std::move(next);
    }
    struct stat st {};
    if (::fstat(current.get(), &st) != 0) {
        throw platform::fileError("read the attributes of", currentPath, errno);
    }
    if (st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        throw DornaveError::unsafePath(kStagingNotPrivateSentence);
    }
    return Staging{std::move(current), currentPath};
}

// --- removal of a failed copy ------------------------------------------------

// Empties the held folder entry by entry on descriptors; errors only leave
// something behind.
void emptyFolder(int folder) {
    const auto names = platform::namesIn(folder);
    if (!names) {
        return;
    }
    for (const std::string& name : *names) {
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const platform::OpenedFolder child =
                platform::openFolderToList(folder, name.c_str(), &st);
            if (child.fd) {
                emptyFolder(child.fd.get());
            }
            ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(folder, name.c_str(), 0);
        }
    }
}

// The recovery folder of one run, deleted on every way out but success.
class RecoveryFolder {
public:
    RecoveryFolder(const Staging& staging, std::string name)
        : staging_(staging)
        , name_(std::move(name))
        , path_(staging.path / name_)
        , fd_(makeFolderAt(staging.folder.get(), name_, path_)) {
        if (::fstat(fd_.get(), &made_) != 0) {
            const int error = errno;
            discard();
            throw platform::fileError("read the attributes of", path_, error);
        }
    }
    ~RecoveryFolder() {
        if (!kept_) {
            discard();
        }
    }
    RecoveryFolder(const RecoveryFolder&) = delete;
    RecoveryFolder& operator=(const RecoveryFolder&) = delete;

    int fd() const { return fd_.get(); }
    const fs::path& path() const { return path_; }
    const std::string& name() const { return name_; }
    const struct stat& made() const { return made_; }
    // The folder left the staging root (or is to stay where it is).
    void keep() { kept_ = true; }

private:
    // Only the folder this run made, if it is still at its staging place.
    void discard() {
        struct stat st {};
        const int parent = staging_.folder.get();
        if (::fstatat(parent, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            st.st_dev != made_.st_dev || st.st_ino != made_.st_ino) {
            return;
        }
        emptyFolder(fd_.get());
        ::unlinkat(parent, name_.c_str(), AT_REMOVEDIR);
    }

    const Staging& staging_;
    std::string name_;
    fs::path path_;
    UniqueFd fd_;
    struct stat made_ {};
    bool kept_ = false;
};

// --- proofs ----------------------------------------------------------------

CleanupManifest measureWhole(const fs::path& path, const std::stop_token& stop) {
    return CleanupDiscovery::measure(path, CleanupDiscovery::kNoEntryLimit,
                                     CleanupDiscovery::kDistantFuture, false, stop);
}

using Proofs = std::map<std::string, CleanupManifest>;

Proofs takeProofs(const std::vector<fs::path>& sources, const std::stop_token& stop) {
    Proofs proofs;
    for (const fs::path& source : sources) {
        proofs[source.native()] = measureWhole(source, stop);
        if (!isDatabase(source)) {
            continue;
        }
        const fs::path wal(source.native() + "-wal");
        struct stat st {};
        if (::lstat(wal.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                continue;
            }
            throw platform::fileError("read the attributes of", wal, errno);
        }
        if (st.st_size > 0) {
            proofs[wal.native()] = measureWhole(wal, stop);
        }
    }
    return proofs;
}

// --- free space (before anything is copied) ---------------------------------

std::optional<std::int64_t> freeBytes(int folder) {
    if (gSeams != nullptr && gSeams->freeBytes) {
        return gSeams->freeBytes(folder);
    }
    struct statvfs volume {};
    if (::fstatvfs(folder, &volume) != 0) {
        return std::nullopt;
    }
    const auto clamp = [](unsigned long value) {
        return static_cast<std::int64_t>(
            std::min<unsigned long long>(value, static_cast<unsigned long long>(kInt64Max)));
    };
    return saturatingMul(clamp(volume.f_bavail), clamp(volume.f_frsize));
}

// Whether the file system of `folder` clones files: an empty file cloned onto
// another costs nothing and fails where cloning is not supported at all.
bool clonesFiles(int folder) {
    if (gSeams != nullptr && gSeams->noClone) {
        return false;
    }
    UniqueFd from(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    UniqueFd to(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    return from && to && ::ioctl(to.get(), FICLONE, from.get()) == 0;
}

// Bytes that will be written rather than shared: databases always (the backup
// writes every page, the write-ahead log's included), other sources unless
// they lie on the copy's file system and it clones.
void requireFreeSpace(const std::vector<fs::path>& sources, const Proofs& proofs,
                      const RecoveryFolder& folder) {
    const bool clones = clonesFiles(folder.fd());
    std::int64_t written = 0;
    for (const fs::path& source : sources) {
        const std::int64_t bytes = proofs.at(source.native()).bytes;
        if (isDatabase(source)) {
            written = saturatingAdd(written, bytes);
            const auto wal = proofs.find(source.native() + "-wal");
            if (wal != proofs.end()) {
                written = saturatingAdd(written, wal->second.bytes);
            }
            continue;
        }
        struct stat st {};
        const bool sameDrive =
            ::lstat(source.c_str(), &st) == 0 && st.st_dev == folder.made().st_dev;
        if (!clones || !sameDrive) {
            written = saturatingAdd(written, bytes);
        }
    }
    if (written == 0) {
        return;
    }
    const std::optional<std::int64_t> available = freeBytes(folder.fd());
    if (available && *available < saturatingAdd(written, kFreeSpaceMargin)) {
        throw DornaveError::unsafePath(kNotEnoughSpaceSentence);
    }
}

// --- copying -----------------------------------------------------------------

bool transferFallsBack(int error) {
    return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL ||
           error == EBADF || error == EPERM;
}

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

// Copies the whole of `from` into the empty `to`; returns the bytes copied.
std::int64_t transfer(int from, int to, const fs::path& shown, const std::stop_token& stop) {
    if (!(gSeams != nullptr && gSeams->noClone) && ::ioctl(to, FICLONE, from) == 0) {
        struct stat st {};
        return ::fstat(to, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
    }
    loff_t in = 0;
    loff_t out = 0;
    bool ranged = !(gSeams != nullptr && gSeams->noCopyRange);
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

// One source, file or folder, as `toName` in the held folder `toFolder`.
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

// SQLite opens the database by its path (refusing a link anywhere on it), so
// the file is held and identified before the open and after the backup.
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

// The folder that holds a source's copy, made level by level below the
// recovery folder; returns it held open.
UniqueFd copyParent(const RecoveryFolder& folder, const std::vector<std::string>& components) {
    UniqueFd current(::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current) {
        throw platform::fileError("open the folder", folder.path(), errno);
    }
    fs::path shown = folder.path();
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        const std::string& name = components[i];
        shown /= name;
        struct stat st {};
        if (::fstatat(current.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            current = openFolderAt(current.get(), name, shown);
        } else {
            current = makeFolderAt(current.get(), name, shown);
        }
    }
    return current;
}

void writeGuide(const RecoveryFolder& folder) {
    const fs::path shown = folder.path() / kGuideName;
    const std::string name(kGuideName);
    UniqueFd fd(::openat(folder.fd(), name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        throw platform::fileError("create", shown, errno);
    }
    writeAll(fd.get(), kGuide.data(), kGuide.size(), 0, shown);
    if (::fchmod(fd.get(), 0600) != 0 || ::fsync(fd.get()) != 0) {
        throw platform::fileError("write", shown, errno);
    }
}

} // namespace

fs::path stagingRoot(const fs::path& home) {
    const char* data = std::getenv("XDG_DATA_HOME");
    const fs::path dataHome = (data != nullptr && data[0] == '/')
                                  ? standardized(fs::path(data))
                                  : standardized(home) / ".local" / "share";
    return dataHome / "Dornave" / "RecoveryStaging";
}

TrashReceipt create(std::string_view owner, const std::vector<CleanupGroup>& groups,
                    const std::vector<fs::path>& sources, const fs::path& home,
                    std::stop_token stop) {
    if (std::find(kOwners.begin(), kOwners.end(), owner) == kOwners.end()) {
        throw DornaveError::invalidReport();
    }
    const fs::path base = standardized(home);
    PathRules::validateScanScope(base);
    const Staging staging = prepareStaging(base);
    RecoveryFolder folder(staging, "Dornave-" + std::string(owner) + "-Recovery-" +
                                       Uuid::random().toString());

    std::vector<fs::path> distinct;
    {
        std::set<std::string> seen;
        for (const fs::path& source : sources) {
            const fs::path clean = standardized(source);
            if (seen.insert(clean.native()).second) {
                distinct.push_back(clean);
            }
        }
        std::sort(distinct.begin(), distinct.end(),
                  [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    }
    const Proofs first = takeProofs(distinct, stop);
    requireFreeSpace(distinct, first, folder);

    for (const fs::path& source : distinct) {
        throwIfCancelled(stop);
        if (!PathRules::isInside(source, base) ||
            lastPathComponent(source.native()) == "auth.json") {
            throw DornaveError::unsafePath(kOutsideSentence);
        }
        PathRules::rejectSymlinks(source);
        const CleanupManifest before = measureWhole(source, stop);
        if (!before.complete) {
            throw DornaveError::unsafePath(kSourceIncompleteSentence);
        }
        const std::string relative = relativeInside(source, base);
        const std::vector<std::string> components = pathComponents(relative);
        const UniqueFd parent = copyParent(folder, components);
        const fs::path target = folder.path() / relative;
        if (isDatabase(source)) {
            copyDatabase(source, target, stop);
        } else {
            copyTree(source, parent.get(), components.back(), stop);
            const CleanupManifest copied = measureWhole(target, stop);
            if (!copied.complete || copied.bytes != before.bytes || copied.files != before.files) {
                throw DornaveError::unsafePath(kCopyIncompleteSentence);
            }
        }
        platform::syncHeldFolder(parent.get());
        if (gSeams != nullptr && gSeams->afterSourceCopied) {
            gSeams->afterSourceCopied(source);
        }
        if (measureWhole(source, stop) != before) {
            throw DornaveError::changedFile();
        }
    }
    if (takeProofs(distinct, stop) != first) {
        throw DornaveError::changedFile();
    }

    const Details details = makeDetails(std::string(owner), groups, sources, Date::now());
    LocalData::write(details, folder.path() / kManifestName);
    writeGuide(folder);
    platform::syncHeldFolder(folder.fd());
    const CleanupManifest finished = measureWhole(folder.path(), stop);
    if (!finished.complete) {
        throw DornaveError::unsafePath(kVerificationFailedSentence);
    }
    throwIfCancelled(stop);

    struct stat now {};
    if (::fstat(folder.fd(), &now) != 0) {
        throw platform::fileError("read the attributes of", folder.path(), errno);
    }
    UniqueFd parent(::fcntl(staging.folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!parent) {
        throw platform::fileError("open the folder", staging.path, errno);
    }
    const platform::HeldPath held{std::move(parent), staging.path, folder.name()};
    const platform::Trash::TrashedItem moved =
        platform::Trash::moveToTrash(held, platform::ItemIdentity::of(now));
    folder.keep();
    struct stat landed {};
    if (moved.filesPath.empty() || ::lstat(moved.filesPath.c_str(), &landed) != 0) {
        throw DornaveError::unsafePath(kTrashUnverifiedSentence);
    }
    const std::string originalPath = sources.empty() ? base.native() : sources.front().native();
    const std::string operation = std::string(owner) + " recovery copy \u00B7 " +
                                  std::to_string(groups.size()) + " selected items";
    return TrashReceipt::make(originalPath, moved.filesPath.native(), finished.bytes, std::nullopt,
                              std::nullopt, operation);
}

namespace testing {

ScopedSeams::ScopedSeams(Seams seams) {
    gSeams = new Seams(std::move(seams));
}

ScopedSeams::~ScopedSeams() {
    delete gSeams;
    gSeams = nullptr;
}

} // namespace testing
} // namespace dornave::AIRecoveryArchive
