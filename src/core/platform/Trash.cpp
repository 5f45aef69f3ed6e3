#include "platform/Trash.h"

#include "base/CleanPath.h"
#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/SystemError.h"
#include "platform/UniqueFd.h"
#include "platform/Volumes.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace dornave::platform::Trash {

namespace fs = std::filesystem;

const char* const kNoUsableTrashSentence =
    "This drive has no Trash folder that Dornave can use, so the item was left where it is.";
const char* const kTrashItselfSentence =
    "This folder holds the Trash itself, so it was left where it is.";

std::string trashRefusedSentence(const fs::path& folder, int error) {
    std::string reason = std::strerror(error);
    if (!reason.empty()) {
        reason.front() =
            static_cast<char>(std::tolower(static_cast<unsigned char>(reason.front())));
    }
    return "The Trash folder " + folder.native() + " doesn\u2019t accept new items (" + reason +
           "), so nothing was moved.";
}

namespace {

constexpr const char* kMoveAction = "Couldn\u2019t move the item to the Trash";
constexpr const char* kRestoreAction = "Couldn\u2019t put the item back";

// One Trash folder with its "files" and "info" folders held open.
struct OpenTrash {
    UniqueFd root;
    UniqueFd files;
    UniqueFd info; // may be missing on a restore: then no entry is removed
    fs::path rootPath;
    std::optional<fs::path> topdir; // absent for the home Trash (absolute Path)
    dev_t device = 0;               // of "files", where a move lands
};

std::string uidText() {
    return std::to_string(::getuid());
}

bool sameItem(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A real folder of ours named `name` in `parent`, created 0700 when missing
// and `create` is set; never a link. Empty when it is anything else.
UniqueFd openOwnFolder(int parent, const char* name, bool create) {
    bool created = false;
    if (create) {
        if (::mkdirat(parent, name, 0700) == 0) {
            created = true;
        } else if (errno != EEXIST) {
            return {};
        }
    }
    UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        return {};
    }
    if (created) {
        ::fchmod(fd.get(), 0700); // mkdir honours the umask
    }
    return fd;
}

std::optional<OpenTrash> openTrashIn(int parent, const char* name, const fs::path& rootPath,
                                     std::optional<fs::path> topdir, bool create) {
    OpenTrash trash;
    trash.root = openOwnFolder(parent, name, create);
    if (!trash.root) {
        return std::nullopt;
    }
    trash.files = openOwnFolder(trash.root.get(), "files", create);
    trash.info = openOwnFolder(trash.root.get(), "info", create);
    struct stat st {};
    if (!trash.files || (create && !trash.info) || ::fstat(trash.files.get(), &st) != 0) {
        return std::nullopt;
    }
    trash.rootPath = rootPath;
    trash.topdir = std::move(topdir);
    trash.device = st.st_dev;
    return trash;
}

std::optional<fs::path> realPath(const fs::path& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        return std::nullopt;
    }
    return fs::path(resolved);
}

// The data home is the user's own configuration, links included: it is
// resolved once, and everything after works on the descriptor of the result.
fs::path resolvedDataHome() {
    const fs::path written = dataHome();
    return realPath(written).value_or(fs::path(CleanPath::lexical(written.native())));
}

std::optional<OpenTrash> homeTrash(bool create) {
    if (create) {
        createPrivateFolders(dataHome());
    }
    const fs::path data = resolvedDataHome();
    try {
        const UniqueFd folder = openFolderChain(data);
        return openTrashIn(folder.get(), "Trash", data / "Trash", std::nullopt, create);
    } catch (const std::exception&) {
        return std::nullopt; // swapped for a link since it was resolved, or gone
    }
}

// The mount point holding the resolved folder `real`: the longest mount point
// that contains it, or the highest ancestor on the same device when the mount
// table cannot be read.
fs::path topdirOf(const std::string& real) {
    std::string best;
    for (const auto& mount : readMountTable()) {
        if ((mount.mountPoint == real || isStrictlyInside(real, mount.mountPoint)) &&
            mount.mountPoint.size() > best.size()) {
            best = mount.mountPoint;
        }
    }
    if (!best.empty()) {
        return fs::path(best);
    }
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0) {
        return fs::path("/");
    }
    fs::path top(real);
    while (top.has_relative_path()) {
        struct stat parent {};
        if (::stat(top.parent_path().c_str(), &parent) != 0 || parent.st_dev != st.st_dev) {
            break;
        }
        top = top.parent_path();
    }
    return top;
}

std::optional<OpenTrash> topdirTrash(const fs::path& topdir, bool create) {
    UniqueFd top;
    try {
        top = openFolderChain(topdir);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::string uid = uidText();
    UniqueFd shared(::openat(top.get(), ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (shared && ::fstat(shared.get(), &st) == 0 && (st.st_mode & S_ISVTX)) {
        if (auto trash =
                openTrashIn(shared.get(), uid.c_str(), topdir / ".Trash" / uid, topdir, create)) {
            return trash;
        }
    }
    const std::string own = ".Trash-" + uid;
    return openTrashIn(top.get(), own.c_str(), topdir / own, topdir, create);
}

// Percent-encodes everything but unreserved characters and "/".
std::string escapePath(const std::string& path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                          c == '/';
        if (keep) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0F]);
        }
    }
    return out;
}

// The item's path for the .trashinfo: as the caller knows it in the home
// Trash; in a per-drive Trash the path of the held folder as the kernel knows
// it, relative to the drive's top folder (both sides resolved).
std::string infoPath(const HeldPath& item, const OpenTrash& trash) {
    if (!trash.topdir) {
        return item.path().native();
    }
    const fs::path folder = heldFolderPath(item.parent.get())
                                .value_or(realPath(item.parentPath).value_or(item.parentPath));
    const std::string resolved = (folder / item.name).native();
    const std::string top = CleanPath::lexical(trash.topdir->native());
    if (top == "/") {
        return resolved.substr(1);
    }
    if (isStrictlyInside(resolved, top)) {
        return resolved.substr(top.size() + 1);
    }
    return resolved; // absolute paths are valid in any Trash
}

std::string infoText(const std::string& path) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + escapePath(path) + "\nDeletionDate=" + date + "\n";
}

constexpr std::size_t kNameMax = 255;
constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr std::size_t kMaximumKeptExtension = 64;

// The longest prefix of at most `limit` bytes that does not split a UTF-8
// character.
std::size_t characterBoundary(std::string_view text, std::size_t limit) {
    if (limit >= text.size()) {
        return text.size();
    }
    while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) {
        --limit;
    }
    return limit;
}

// The name in "files" for one attempt: the item's own name, then
// "stem.N.ext"; shortened so that it and ".trashinfo" fit in one name.
std::string candidateName(const std::string& name, int attempt) {
    std::string stem = name;
    std::string extension;
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    std::string suffix;
    if (attempt != 1) {
        suffix = ".";
        suffix += std::to_string(attempt);
    }
    const std::size_t budget = kNameMax - kInfoSuffix.size() - suffix.size();
    if (stem.size() + extension.size() <= budget) {
        return stem + suffix + extension;
    }
    if (extension.size() > kMaximumKeptExtension) {
        stem = name;
        extension.clear();
    }
    return stem.substr(0, characterBoundary(stem, budget - extension.size())) + suffix + extension;
}

void writeAllOrThrow(int fd, const std::string& text, const fs::path& path) {
    writeAll(fd, text, path, "Couldn\u2019t write the Trash information");
    if (::fsync(fd) != 0) {
        throw fileError("Couldn\u2019t write the Trash information", path, errno);
    }
}

// Whether the folder `item` is the Trash, one of its folders, or a folder
// above them: the Trash's folders and every folder up to "/" are compared by
// identity, so no spelling of a path can hide it.
bool holdsTrash(const struct stat& item, const OpenTrash& trash) {
    if (!S_ISDIR(item.st_mode)) {
        return false;
    }
    for (const int fd : {trash.files.get(), trash.info.get()}) {
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && sameItem(st, item)) {
            return true;
        }
    }
    UniqueFd current(::openat(trash.root.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (int depth = 0; current && depth < 4096; ++depth) {
        struct stat st {};
        if (::fstat(current.get(), &st) != 0) {
            return true; // cannot tell: never move what might hold the Trash
        }
        if (sameItem(st, item)) {
            return true;
        }
        UniqueFd parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat up {};
        if (!parent || ::fstat(parent.get(), &up) != 0) {
            return true;
        }
        if (sameItem(up, st)) {
            return false; // reached "/"
        }
        current = std::move(parent);
    }
    return true;
}

// Result of one attempt at one Trash folder: where the item landed, or the
// errno that ended it (EXDEV means "try the item's own file system") and,
// when the Trash's own folder refused, that folder.
struct Attempt {
    std::optional<TrashedItem> moved;
    int error = 0;
    fs::path refused;
};

constexpr int kMaximumNameAttempts = 10000;

bool nameTaken(int folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Attempt moveInto(const HeldPath& item, const ItemIdentity& expected, const OpenTrash& trash,
                 const RecordMove& record, const RenameNoReplace& rename) {
    const fs::path shown = item.path();
    if (holdsTrash(statAt(item.parent.get(), item.name, shown), trash)) {
        throw DornaveError::unsafePath(kTrashItselfSentence);
    }
    const std::string info = infoText(infoPath(item, trash));
    for (int attempt = 1; attempt <= kMaximumNameAttempts; ++attempt) {
        const std::string name = candidateName(item.name, attempt);
        const std::string infoName = name + std::string(kInfoSuffix);
        const fs::path infoFile = trash.rootPath / "info" / infoName;
        // A name held in either folder is passed over before anything is
        // recorded or written for it.
        if (nameTaken(trash.info.get(), infoName) || nameTaken(trash.files.get(), name)) {
            continue;
        }
        // Recorded first: a kill at any later point leaves a record that
        // names the .trashinfo, and the next start removes or keeps it.
        if (record) {
            record(PlannedMove{trash.rootPath / "files" / name, infoFile, info, expected.device,
                               expected.inode});
        }
        UniqueFd fd(::openat(trash.info.get(), infoName.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST) {
                continue;
            }
            return {std::nullopt, errno, trash.rootPath / "info"};
        }
        const auto dropInfo = [&] { ::unlinkat(trash.info.get(), infoName.c_str(), 0); };
        if (nameTaken(trash.files.get(), name)) {
            dropInfo(); // an item without information holds the name
            continue;
        }
        try {
            writeAllOrThrow(fd.get(), info, infoFile);
            fd.reset();
            // The last look before the rename, on the held folder.
            if (!expected.matches(statAt(item.parent.get(), item.name, shown))) {
                throw DornaveError::changedFile();
            }
        } catch (const fs::filesystem_error& failure) {
            dropInfo();
            const int error = failure.code().value();
            if (error == ENOSPC || error == EDQUOT || error == EIO) {
                return {std::nullopt, error, trash.rootPath / "info"};
            }
            throw;
        } catch (...) {
            dropInfo();
            throw;
        }
        const int error = rename(item.parent.get(), item.name, trash.files.get(), name);
        if (error != 0) {
            dropInfo();
            if (error == EEXIST) {
                continue; // the name was taken meanwhile
            }
            return {std::nullopt, error, {}};
        }
        struct stat landed {};
        if (::fstatat(trash.files.get(), name.c_str(), &landed, AT_SYMLINK_NOFOLLOW) != 0 ||
            !expected.matches(landed)) {
            // Swapped between the last look and the rename: put it back.
            if (rename(trash.files.get(), name, item.parent.get(), item.name) == 0) {
                dropInfo();
            }
            throw DornaveError::changedFile();
        }
        syncHeldFolder(trash.info.get());
        syncHeldFolder(trash.files.get());
        syncHeldFolder(item.parent.get());
        return {TrashedItem{trash.rootPath / "files" / name, infoFile, landed}, 0, {}};
    }
    return {std::nullopt, EEXIST, {}};
}

// The failure of an attempt that did not move the item.
[[noreturn]] void throwAttempt(const Attempt& attempt, const HeldPath& item) {
    if (!attempt.refused.empty()) {
        throw DornaveError::unsafePath(trashRefusedSentence(attempt.refused, attempt.error));
    }
    throw fileError(kMoveAction, item.path(), attempt.error);
}

// A Trash "files" folder the user owns, as its path is spelled.
struct KnownFiles {
    std::string files;
    enum class Kind { home, shared, own } kind;
    fs::path topdir; // for shared and own
};

std::vector<KnownFiles> knownFilesFolders(const std::vector<std::string>& mountPoints) {
    std::vector<KnownFiles> known;
    known.push_back(
        {CleanPath::lexical((dataHome() / "Trash/files").native()), KnownFiles::Kind::home, {}});
    if (const auto real = realPath(dataHome())) {
        known.push_back({(*real / "Trash/files").native(), KnownFiles::Kind::home, {}});
    }
    const std::string uid = uidText();
    for (const auto& mount : mountPoints) {
        const fs::path top(CleanPath::lexical(mount));
        known.push_back({(top / ".Trash" / uid / "files").native(), KnownFiles::Kind::shared, top});
        known.push_back({(top / (".Trash-" + uid) / "files").native(), KnownFiles::Kind::own, top});
    }
    return known;
}

std::vector<std::string> mountPointsOrRoot() {
    std::vector<std::string> mountPoints;
    for (const auto& mount : readMountTable()) {
        mountPoints.push_back(mount.mountPoint);
    }
    if (mountPoints.empty()) {
        mountPoints.emplace_back("/");
    }
    return mountPoints;
}

// The Trash whose "files" folder is exactly `files`, opened without creating
// or following anything.
std::optional<OpenTrash> openKnownTrash(const std::string& files) {
    for (const auto& known : knownFilesFolders(mountPointsOrRoot())) {
        if (known.files != files) {
            continue;
        }
        if (known.kind == KnownFiles::Kind::home) {
            return homeTrash(false);
        }
        try {
            const UniqueFd top = openFolderChain(known.topdir);
            const std::string uid = uidText();
            if (known.kind == KnownFiles::Kind::own) {
                const std::string own = ".Trash-" + uid;
                return openTrashIn(top.get(), own.c_str(), known.topdir / own, known.topdir, false);
            }
            const UniqueFd shared(
                ::openat(top.get(), ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!shared) {
                return std::nullopt;
            }
            return openTrashIn(shared.get(), uid.c_str(), known.topdir / ".Trash" / uid,
                               known.topdir, false);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool isKnownFilesFolder(const std::string& files) {
    for (const auto& known : knownFilesFolders(mountPointsOrRoot())) {
        if (known.files == files) {
            return true;
        }
    }
    return false;
}

// A HeldPath built by hand must still name one component.
void requireOneComponent(const HeldPath& item, const char* action) {
    if (item.name.empty() || item.name == "." || item.name == ".." ||
        item.name.find('/') != std::string::npos) {
        throw fileError(action, item.path(), EINVAL);
    }
}

} // namespace

TrashedItem moveToTrash(const HeldPath& item, const ItemIdentity& expected,
                        const RecordMove& record, const RenameNoReplace& renameStep) {
    const RenameNoReplace rename = renameStep ? renameStep : RenameNoReplace(renameNoReplaceAt);
    requireOneComponent(item, kMoveAction);
    const struct stat st = statAt(item.parent.get(), item.name, item.path());
    if (!expected.matches(st)) {
        throw DornaveError::changedFile();
    }
    if (auto home = homeTrash(true)) {
        if (home->device == st.st_dev) {
            const Attempt attempt = moveInto(item, expected, *home, record, rename);
            if (attempt.moved) {
                return *attempt.moved;
            }
            if (attempt.error != EXDEV) {
                throwAttempt(attempt, item);
            }
            // Same device, other mount (a bind mount): the item's own Trash serves.
        }
    } else {
        // The home Trash serves its own file system; when it cannot be used,
        // a Trash at the top of that file system would be a surprise.
        struct stat data {};
        if (::stat(dataHome().c_str(), &data) != 0 || data.st_dev == st.st_dev) {
            throw DornaveError::unsafePath(kNoUsableTrashSentence);
        }
    }
    const fs::path folder = heldFolderPath(item.parent.get())
                                .value_or(realPath(item.parentPath).value_or(item.parentPath));
    const auto own = topdirTrash(topdirOf(folder.native()), true);
    if (!own) {
        throw DornaveError::unsafePath(kNoUsableTrashSentence);
    }
    const Attempt attempt = moveInto(item, expected, *own, record, rename);
    if (attempt.moved) {
        return *attempt.moved;
    }
    if (attempt.error == EXDEV) {
        throw DornaveError::unsafePath(kNoUsableTrashSentence);
    }
    throwAttempt(attempt, item);
}

void restore(const CleanPath& trashed, const ItemIdentity& expected, const HeldPath& destination,
             const RenameNoReplace& renameStep) {
    const RenameNoReplace rename = renameStep ? renameStep : RenameNoReplace(renameNoReplaceAt);
    if (!isTrashItem(trashed)) {
        throw DornaveError::unsafePath(kNotInTrashSentence);
    }
    requireOneComponent(destination, kRestoreAction);
    const std::string name = trashed.filename().native();
    const std::string files(trashed.parent().str());
    const auto trash = openKnownTrash(files);
    if (!trash) {
        throw DornaveError::unsafePath(kNoUsableTrashSentence);
    }
    if (!expected.matches(statAt(trash->files.get(), name, trashed.path()))) {
        throw DornaveError::changedFile();
    }
    const int error = rename(trash->files.get(), name, destination.parent.get(), destination.name);
    if (error != 0) {
        throw fileError(kRestoreAction, destination.path(), error);
    }
    struct stat landed {};
    if (::fstatat(destination.parent.get(), destination.name.c_str(), &landed,
                  AT_SYMLINK_NOFOLLOW) != 0 ||
        !expected.matches(landed)) {
        rename(destination.parent.get(), destination.name, trash->files.get(), name);
        throw DornaveError::changedFile();
    }
    syncHeldFolder(destination.parent.get());
    syncHeldFolder(trash->files.get());
    if (trash->info) {
        // The item is back; a stale entry would only linger in listings.
        const std::string infoName = name + std::string(kInfoSuffix);
        ::unlinkat(trash->info.get(), infoName.c_str(), 0);
    }
}

bool isInsideTrash(const fs::path& path, const std::vector<std::string>& mountPoints) {
    const std::string p = CleanPath::lexical(path.native());
    for (const auto& known : knownFilesFolders(mountPoints)) {
        if (isStrictlyInside(p, known.files)) {
            return true;
        }
    }
    return false;
}

bool isTrashItem(const fs::path& path) {
    if (path.native().empty() || path.native().front() != '/') {
        return false;
    }
    const fs::path p(CleanPath::lexical(path.native()));
    return p.has_filename() && p != "/" && isKnownFilesFolder(p.parent_path().native());
}

bool isTrashItem(const CleanPath& path) {
    return !path.isRoot() && isKnownFilesFolder(std::string(path.parent().str()));
}

namespace {

// Every spelling of a Trash folder that `root`'s scan could meet, or that
// could hold `root`.
std::vector<std::string> trashPaths(const std::string& root,
                                    const std::vector<std::string>& mountPoints) {
    std::vector<std::string> paths{CleanPath::lexical((dataHome() / "Trash").native())};
    if (const auto real = realPath(dataHome())) {
        paths.push_back((*real / "Trash").native());
    }
    const std::string uid = uidText();
    for (const auto& mount : mountPoints) {
        const std::string top = CleanPath::lexical(mount);
        if (top != root && !isStrictlyInside(top, root) && !isStrictlyInside(root, top)) {
            continue;
        }
        paths.push_back((fs::path(top) / ".Trash" / uid).native());
        paths.push_back((fs::path(top) / (".Trash-" + uid)).native());
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

} // namespace

std::vector<TrashFolder> trashFoldersFor(const fs::path& root,
                                         const std::vector<std::string>& mountPoints) {
    std::vector<TrashFolder> folders;
    for (auto& path : trashPaths(CleanPath::lexical(root.native()), mountPoints)) {
        struct stat st {};
        if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) == 0 &&
            S_ISDIR(st.st_mode)) {
            folders.push_back({std::move(path), st.st_dev, st.st_ino});
        }
    }
    return folders;
}

std::vector<TrashFolder> trashFoldersFor(const fs::path& root) {
    return trashFoldersFor(root, mountPointsOrRoot());
}

bool isInTrashFolder(const fs::path& path, const std::vector<std::string>& mountPoints) {
    const std::string p = CleanPath::lexical(path.native());
    for (const auto& trash : trashPaths(p, mountPoints)) {
        if (p == trash || isStrictlyInside(p, trash)) {
            return true;
        }
    }
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
        return false;
    }
    for (const auto& trash : trashFoldersFor(p, mountPoints)) {
        if (trash.device == st.st_dev && trash.inode == st.st_ino) {
            return true;
        }
    }
    return false;
}

bool isInTrashFolder(const fs::path& path) {
    return isInTrashFolder(path, mountPointsOrRoot());
}

bool isInsideTrash(const fs::path& path) {
    return isInsideTrash(path, mountPointsOrRoot());
}

} // namespace dornave::platform::Trash
