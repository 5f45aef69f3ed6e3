/*
 * Builds one recovery copy and hands it to the Trash: create opens the staging root level by
 * level, makes a fresh folder there, copies each source into it, adds the record and guide,
 * measures the result and moves the folder. A RecoveryFolder object deletes the half-made copy on
 * an early exit, until keep is called after the move. Measurements called proofs are taken before
 * and after copying, and their equality shows that the sources stood still. Staging and the
 * recovery folder are reached through held descriptors, so Staging must outlive the RecoveryFolder
 * that refers to it.
 */
#include "ai/RecoveryCopy.h"

#include "ai/RecoveryTransfer.h"

#include "base/Cancellation.h"
#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "base/Saturating.h"
#include "base/Uuid.h"
#include "cleanup/CleanupMeasurement.h"
#include "cleanup/NameRules.h"
#include "data/LocalData.h"
#include "platform/HeldPath.h"
#include "platform/HeldWalk.h"
#include "platform/SystemError.h"
#include "platform/Trash.h"
#include "platform/UniqueFd.h"
#include "safety/PathRules.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <map>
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
// Unlike the other refusals, this one is thrown after the move, when the folder has already been
// marked as kept and is no longer deleted.
const char* const kTrashUnverifiedSentence =
    "The recovery copy moved to Trash but its location could not be verified. Nothing was "
    "cleaned.";
const char* const kNotEnoughSpaceSentence =
    "There isn\u2019t enough free space for a recovery copy. Free some space and try again.";

namespace {

using detail::copyDatabase;
using detail::copyTree;
using detail::makeFolderAt;
using detail::openFolderAt;
using detail::writeAll;

// Null means the real file system is asked; code that consults a seam has to test the pointer
// first.
const testing::Seams* gSeams = nullptr;

// The owner becomes part of the recovery folder's name, so only these fixed words get that far.
// recoverySources branches on the same four, and a new owner has to be added in both places.
constexpr std::array<std::string_view, 4> kOwners = {"Codex", "OpenCode", "Git", "Ollama"};
constexpr std::string_view kScanScopeSentence = "Choose an existing folder to scan.";

// Decides three things that must agree: how a source is copied, whether its "-wal" is measured
// too, and whether its bytes count as written even where files can be cloned.
bool isDatabase(const fs::path& path) {
    const std::string extension = cleanup::nameExtension(lastPathComponent(path.native()));
    return extension == "sqlite" || extension == "db";
}

// `path` without `base` and the "/" after it; `path` lies strictly inside.
std::string relativeInside(const fs::path& path, const fs::path& base) {
    // For base "/home/a" (7 characters) and path "/home/a/.codex/x" the cut is at 8, giving
    // ".codex/x". The base "/" already ends in its slash, so only 1 character is cut there.
    const std::string& text = path.native();
    return text.substr(base.native() == "/" ? 1 : base.native().size() + 1);
}

// --- the staging root ------------------------------------------------------

struct Staging {
    UniqueFd folder;
    fs::path path;
};

// Walks from a starting folder down to the staging root, creating absent levels and holding one
// descriptor at a time, each level being looked up relative to the one before. It throws if a
// level is a link or not a folder, or if the last one is not private.
Staging prepareStaging(const fs::path& home) {
    const fs::path root = stagingRoot(home);
    fs::path start = home;
    std::vector<std::string> levels;
    // With the root below home, every level under home is walked and may be created: for "/home/a"
    // and no XDG_DATA_HOME these are ".local", "share", "Dornave" and "RecoveryStaging".
    if (PathRules::isInside(root, home)) {
        const auto components = pathComponents(relativeInside(root, home));
        levels.assign(components.begin(), components.end());
    } else {
        // The data home lies elsewhere, so it must already exist and pass the scan scope check
        // itself; only the last two levels may be created. Two parent steps undo the two names
        // that stagingRoot appended.
        start = root.parent_path().parent_path();
        PathRules::validateScanScope(start);
        levels = {"Dornave", "RecoveryStaging"};
    }
    UniqueFd current = platform::openFolderChain(start);
    fs::path currentPath = start;
    for (const std::string& level : levels) {
        currentPath /= level;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW reports a link as a link; following it would let the walk continue
        // in whatever folder it points to.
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
        // The entry may have been replaced since fstatat looked at it, so the open itself refuses
        // links and non-folders again. O_PATH is enough here, because the descriptor only serves
        // fstat and calls relative to it.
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
    // Checked on the held descriptor, so the answer concerns the very folder that will be used.
    // Mode 0700 passes, while 0750 leaves 050 under the mask and is refused. The levels above the
    // last are not held to this.
    if (st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        throw DornaveError::unsafePath(kStagingNotPrivateSentence);
    }
    return Staging{std::move(current), currentPath};
}

// --- removal of a failed copy ------------------------------------------------

// Empties the held folder entry by entry on descriptors; errors only leave
// something behind.
void emptyFolder(int folder) {
    // Depth first: a folder can only be removed once it is empty, so its children go before its
    // own entry. A child that cannot be emptied makes the later unlinkat fail, and that is
    // ignored.
    const auto names = platform::namesIn(folder);
    if (!names) {
        return;
    }
    for (const std::string& name : *names) {
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        // The type comes from a stat that does not follow links, so a link is unlinked as an entry
        // and its target is never entered.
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
    // The initializers run in the order the members are declared: the path needs the name, and
    // making the folder needs both. Reordering the fields would use them before they are built.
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
        // The name alone is no proof: after a move, or if something else took its place, device
        // and inode differ from those recorded at creation and nothing is deleted.
        if (::fstatat(parent, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            st.st_dev != made_.st_dev || st.st_ino != made_.st_ino) {
            return;
        }
        emptyFolder(fd_.get());
        ::unlinkat(parent, name_.c_str(), AT_REMOVEDIR);
    }

    // A reference, not a copy: discard needs the staging descriptor, so create declares its
    // Staging before the RecoveryFolder and it is destroyed after it.
    const Staging& staging_;
    std::string name_;
    fs::path path_;
    UniqueFd fd_;
    // Identity recorded right after creation; discard compares against it, and requireFreeSpace
    // takes the copy's device number from it.
    struct stat made_ {};
    bool kept_ = false;
};

// --- proofs ----------------------------------------------------------------

CleanupManifest measureWhole(const fs::path& path, const std::stop_token& stop) {
    return CleanupDiscovery::measure(path, CleanupDiscovery::kNoEntryLimit,
                                     CleanupDiscovery::kDistantFuture, false, stop);
}

using Proofs = std::map<std::string, CleanupManifest>;

// Measures every source, keyed by path, so that two calls over the same list can be compared as
// whole maps.
Proofs takeProofs(const std::vector<fs::path>& sources, const std::stop_token& stop) {
    Proofs proofs;
    for (const fs::path& source : sources) {
        proofs[source.native()] = measureWhole(source, stop);
        if (!isDatabase(source)) {
            continue;
        }
        // Committed rows can sit in the write-ahead log while the main file stays unchanged, so
        // the log is measured as an entry of its own.
        const fs::path wal(source.native() + "-wal");
        struct stat st {};
        if (::lstat(wal.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                continue;
            }
            throw platform::fileError("read the attributes of", wal, errno);
        }
        // An absent and an empty log both leave no entry, so an empty one appearing between two
        // calls is no change. One that gains bytes adds a key and makes the maps differ.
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
    // An unsigned count above the signed range is capped instead of turning negative, and the
    // product saturates too. For example, 1000 blocks of 4096 bytes give 4096000.
    const auto clamp = [](unsigned long value) {
        return static_cast<std::int64_t>(
            std::min<unsigned long long>(value, static_cast<unsigned long long>(kInt64Max)));
    };
    // f_bavail counts the blocks open to ordinary users, leaving out those reserved for root, and
    // f_frsize is the unit it is counted in.
    return saturatingMul(clamp(volume.f_bavail), clamp(volume.f_frsize));
}

// Whether the file system of `folder` clones files: an empty file cloned onto
// another costs nothing and fails where cloning is not supported at all.
bool clonesFiles(int folder) {
    if (gSeams != nullptr && gSeams->noClone) {
        return false;
    }
    // O_TMPFILE gives files without a name, which vanish when their descriptors close, so the
    // probe leaves nothing in the copy. Where such files are unsupported the answer is false and
    // the sources count as written.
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
        // Throws unless the proofs were taken over this same list of sources.
        const std::int64_t bytes = proofs.at(source.native()).bytes;
        if (isDatabase(source)) {
            written = saturatingAdd(written, bytes);
            const auto wal = proofs.find(source.native() + "-wal");
            if (wal != proofs.end()) {
                written = saturatingAdd(written, wal->second.bytes);
            }
            continue;
        }
        // A clone cannot cross file systems. A source whose attributes cannot be read counts as
        // being on another one, which errs towards asking for more space.
        struct stat st {};
        const bool sameDrive =
            ::lstat(source.c_str(), &st) == 0 && st.st_dev == folder.made().st_dev;
        if (!clones || !sameDrive) {
            written = saturatingAdd(written, bytes);
        }
    }
    // Everything can be shared, so not even the margin is demanded.
    if (written == 0) {
        return;
    }
    const std::optional<std::int64_t> available = freeBytes(folder.fd());
    // With a 300 MB database, its 20 MB log and 5 GB of clonable files, written is 320000000 and
    // 1320000000 bytes must be free. Exactly that amount is accepted.
    if (available && *available < saturatingAdd(written, kFreeSpaceMargin)) {
        throw DornaveError::unsafePath(kNotEnoughSpaceSentence);
    }
}

// The folder that holds a source's copy, made level by level below the
// recovery folder; returns it held open.
UniqueFd copyParent(const RecoveryFolder& folder, const std::vector<std::string>& components) {
    // Opening "." yields a descriptor of its own, so replacing or closing it in the loop leaves
    // the one held by the RecoveryFolder open.
    UniqueFd current(::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current) {
        throw platform::fileError("open the folder", folder.path(), errno);
    }
    fs::path shown = folder.path();
    // The last component is the source's own name and is left to the copy step. For
    // ".codex/sessions" only ".codex" is made; a source directly in home gets the recovery folder
    // itself.
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        const std::string& name = components[i];
        shown /= name;
        struct stat st {};
        // An earlier source may have made this level already, as "sessions" and
        // "session_index.jsonl" share ".codex".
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
    // O_EXCL makes this fail, instead of overwriting, if a source was copied to the same name.
    UniqueFd fd(::openat(folder.fd(), name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        throw platform::fileError("create", shown, errno);
    }
    writeAll(fd.get(), kGuide.data(), kGuide.size(), 0, shown);
    // The mode given at creation is narrowed by the umask, so it is set again explicitly.
    if (::fchmod(fd.get(), 0600) != 0 || ::fsync(fd.get()) != 0) {
        throw platform::fileError("write", shown, errno);
    }
}

} // namespace

fs::path stagingRoot(const fs::path& home) {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative or empty XDG_DATA_HOME is ignored; otherwise the root would depend on the current
    // working directory.
    const fs::path dataHome = (data != nullptr && data[0] == '/')
                                  ? standardized(fs::path(data))
                                  : standardized(home) / ".local" / "share";
    return dataHome / "Dornave" / "RecoveryStaging";
}

TrashReceipt create(std::string_view owner, const std::vector<CleanupGroup>& groups,
                    const std::vector<fs::path>& sources, const fs::path& home,
                    std::stop_token stop) {
    // Comes first so that a refused owner leaves no folder behind.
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
            // Paths are compared after standardizing, so two spellings that come out the same are
            // copied once; a second copy would meet the first at its target.
            if (seen.insert(clean.native()).second) {
                distinct.push_back(clean);
            }
        }
        std::sort(distinct.begin(), distinct.end(),
                  [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    }
    // The baseline for the whole run, taken before the first byte is copied and compared again
    // after the last.
    const Proofs first = takeProofs(distinct, stop);
    requireFreeSpace(distinct, first, folder);

    for (const fs::path& source : distinct) {
        throwIfCancelled(stop);
        // Tested before the relative path is cut, since relativeInside relies on the source lying
        // strictly inside the base.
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
        // The parent levels must exist before either kind of copy, as copyDatabase is given just a
        // target path.
        const UniqueFd parent = copyParent(folder, components);
        const fs::path target = folder.path() / relative;
        if (isDatabase(source)) {
            // No size comparison follows: a backup takes in rows from the log, so its size may
            // rightly differ from the main file's.
            copyDatabase(source, target, stop);
        } else {
            copyTree(source, parent.get(), components.back(), stop);
            const CleanupManifest copied = measureWhole(target, stop);
            if (!copied.complete || copied.bytes != before.bytes || copied.files != before.files) {
                throw DornaveError::unsafePath(kCopyIncompleteSentence);
            }
        }
        // Syncing a file does not make its directory entry durable; the folder holding the entry
        // is synced for that.
        platform::syncHeldFolder(parent.get());
        if (gSeams != nullptr && gSeams->afterSourceCopied) {
            gSeams->afterSourceCopied(source);
        }
        // Catches a change during this one copy. For a database it covers just the main file; its
        // log is compared in the final round of proofs.
        if (measureWhole(source, stop) != before) {
            throw DornaveError::changedFile();
        }
    }
    // Catches an early source that changed while later ones were being copied, and a log that
    // grew, shrank to nothing or appeared.
    if (takeProofs(distinct, stop) != first) {
        throw DornaveError::changedFile();
    }

    // The record gets the sources as the caller gave them, not the standardized and sorted list
    // that was copied.
    const Details details = makeDetails(std::string(owner), groups, sources, Date::now());
    LocalData::write(details, folder.path() / kManifestName);
    writeGuide(folder);
    platform::syncHeldFolder(folder.fd());
    // Measured once the record and guide are in place, so the sizes in the receipt include them.
    const CleanupManifest finished = measureWhole(folder.path(), stop);
    if (!finished.complete) {
        throw DornaveError::unsafePath(kVerificationFailedSentence);
    }
    // The last point at which a stop request ends the run; from here the move goes ahead.
    throwIfCancelled(stop);

    struct stat now {};
    if (::fstat(folder.fd(), &now) != 0) {
        throw platform::fileError("read the attributes of", folder.path(), errno);
    }
    // HeldPath takes ownership of a descriptor, while the RecoveryFolder still needs the staging
    // one if the move throws, so a duplicate is handed over.
    UniqueFd parent(::fcntl(staging.folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!parent) {
        throw platform::fileError("open the folder", staging.path, errno);
    }
    const platform::HeldPath held{std::move(parent), staging.path, folder.name()};
    const platform::Trash::TrashedItem moved =
        platform::Trash::moveToTrash(held, platform::ItemIdentity::of(now));
    // Must follow the move directly: a throw from the move still deletes the folder if it is in
    // staging, while the failures below leave the moved copy alone.
    folder.keep();
    struct stat landed {};
    if (moved.filesPath.empty() || ::lstat(moved.filesPath.c_str(), &landed) != 0) {
        throw DornaveError::unsafePath(kTrashUnverifiedSentence);
    }
    // The receipt holds one original path, so the first source stands for all; without sources it
    // is the home folder.
    const std::string originalPath = sources.empty() ? base.native() : sources.front().native();
    // Counts groups, not sources: three groups for Codex give "Codex recovery copy · 3 selected
    // items".
    const std::string operation = std::string(owner) + " recovery copy \u00B7 " +
                                  std::to_string(groups.size()) + " selected items";
    return TrashReceipt::make(originalPath, moved.filesPath.native(), finished.bytes, std::nullopt,
                              std::nullopt, operation, finished.allocatedBytes);
}

namespace detail {

// Lets code outside the unnamed namespace see the seams; the result is null unless a ScopedSeams
// is alive.
const testing::Seams* activeSeams() {
    return gSeams;
}

} // namespace detail

namespace testing {

ScopedSeams::ScopedSeams(Seams seams) {
    gSeams = new Seams(std::move(seams));
}

// Resetting the pointer matters as much as the delete, because it is tested against null before
// every use.
ScopedSeams::~ScopedSeams() {
    delete gSeams;
    gSeams = nullptr;
}

} // namespace testing
} // namespace dornave::AIRecoveryArchive
