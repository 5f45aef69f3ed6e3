#include "platform/Trash.h"

#include "model/DornaveError.h"
#include "model/FilePath.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/SystemError.h"
#include "platform/UniqueFd.h"
#include "platform/Volumes.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

namespace dornave::platform::Trash {

namespace fs = std::filesystem;

const char* const kNoUsableTrashSentence =
    "This drive has no Trash folder that Dornave can use, so the item was left where it is.";

namespace {

// A Trash folder with its "files" and "info" folders ready, and the folder
// that relative paths in its info files start from.
struct TrashFolder {
    fs::path root;
    std::optional<fs::path> topdir; // absent for the home Trash (absolute paths)
};

bool isOwnRealFolder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// Creates `path` 0700 when missing; true when it then is a real folder of ours.
bool ensureOwnFolder(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) == 0) {
        ::chmod(path.c_str(), 0700);
    } else if (errno != EEXIST) {
        return false;
    }
    return isOwnRealFolder(path);
}

bool prepare(const fs::path& root) {
    return ensureOwnFolder(root) && ensureOwnFolder(root / "files") &&
           ensureOwnFolder(root / "info");
}

std::string uidText() {
    return std::to_string(::getuid());
}

fs::path homeTrashRoot() {
    return dataHome() / "Trash";
}

std::optional<TrashFolder> homeTrash() {
    createPrivateFolders(dataHome());
    const fs::path root = homeTrashRoot();
    if (!prepare(root)) {
        return std::nullopt;
    }
    return TrashFolder{root, std::nullopt};
}

// The mount point holding `folder`: the longest mount point that contains its
// resolved path, or the highest ancestor on the same device when the mount
// table cannot be read.
fs::path topdirOf(const fs::path& folder) {
    char resolved[PATH_MAX];
    const std::string real = ::realpath(folder.c_str(), resolved) != nullptr
                                 ? resolved
                                 : standardizedPath(folder.native());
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

std::optional<TrashFolder> topdirTrash(const fs::path& topdir) {
    const fs::path shared = topdir / ".Trash";
    struct stat st {};
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const fs::path own = shared / uidText();
        if (prepare(own)) {
            return TrashFolder{own, topdir};
        }
    }
    const fs::path own = topdir / (".Trash-" + uidText());
    if (prepare(own)) {
        return TrashFolder{own, topdir};
    }
    return std::nullopt;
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

std::string infoText(const fs::path& item, const TrashFolder& trash) {
    std::string path = standardizedPath(item.native());
    if (trash.topdir) {
        const std::string top = standardizedPath(trash.topdir->native());
        path = (top == "/") ? path.substr(1) : path.substr(top.size() + 1);
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + escapePath(path) + "\nDeletionDate=" + date + "\n";
}

std::string candidateName(const fs::path& item, int attempt) {
    const fs::path name = item.filename();
    if (attempt == 1) {
        return name.native();
    }
    return name.stem().native() + "." + std::to_string(attempt) + name.extension().native();
}

void writeAllOrThrow(int fd, const std::string& text, const fs::path& path) {
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw fileError("Couldn\u2019t write the Trash information", path, errno);
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0) {
        throw fileError("Couldn\u2019t write the Trash information", path, errno);
    }
}

// rename that never replaces: EEXIST when something is at `to`. Falls back to
// a checked plain rename only where the file system cannot refuse by itself.
int renameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        return EEXIST;
    }
    if (::lstat(from.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        // link() refuses an existing target, unlike rename().
        if (::link(from.c_str(), to.c_str()) != 0) {
            return errno;
        }
        ::unlink(from.c_str());
        return 0;
    }
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void syncFolder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        ::fsync(fd.get());
    }
}

// Result of one attempt at one Trash folder: the new path, or the errno that
// ended it (EXDEV means "try the item's own file system").
struct Attempt {
    std::optional<fs::path> moved;
    int error = 0;
};

constexpr int kMaximumNameAttempts = 10000;

Attempt moveInto(const fs::path& item, const TrashFolder& trash) {
    const std::string info = infoText(item, trash);
    for (int attempt = 1; attempt <= kMaximumNameAttempts; ++attempt) {
        const std::string name = candidateName(item, attempt);
        const fs::path infoPath = trash.root / "info" / (name + ".trashinfo");
        const fs::path target = trash.root / "files" / name;
        UniqueFd fd(
            ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST) {
                continue;
            }
            return {std::nullopt, errno};
        }
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) {
            ::unlink(infoPath.c_str()); // an item without information holds the name
            continue;
        }
        try {
            writeAllOrThrow(fd.get(), info, infoPath);
        } catch (...) {
            ::unlink(infoPath.c_str());
            throw;
        }
        fd.reset();
        const int error = renameNoReplace(item, target);
        if (error == EEXIST) {
            ::unlink(infoPath.c_str());
            continue;
        }
        if (error != 0) {
            ::unlink(infoPath.c_str());
            return {std::nullopt, error};
        }
        syncFolder(target.parent_path());
        syncFolder(item.parent_path());
        return {target, 0};
    }
    return {std::nullopt, EEXIST};
}

} // namespace

fs::path moveToTrash(const fs::path& item) {
    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0) {
        throw fileError("Couldn\u2019t move the item to the Trash", item, errno);
    }
    const fs::path parent = fs::path(standardizedPath(item.native())).parent_path();

    struct stat dataStat {};
    if (::stat(dataHome().c_str(), &dataStat) != 0 || dataStat.st_dev == st.st_dev) {
        // The home Trash serves its own file system; when it cannot be used,
        // a Trash at the top of that file system would be a surprise.
        const auto home = homeTrash();
        if (!home) {
            throw DornaveError::unsafePath(kNoUsableTrashSentence);
        }
        const Attempt attempt = moveInto(item, *home);
        if (attempt.moved) {
            return *attempt.moved;
        }
        if (attempt.error != EXDEV) {
            throw fileError("Couldn’t move the item to the Trash", item, attempt.error);
        }
        // Same device, other mount (a bind mount): the item's own Trash serves.
    }
    const auto own = topdirTrash(topdirOf(parent));
    if (!own) {
        throw DornaveError::unsafePath(kNoUsableTrashSentence);
    }
    const Attempt attempt = moveInto(item, *own);
    if (attempt.moved) {
        return *attempt.moved;
    }
    if (attempt.error == EXDEV) {
        throw DornaveError::unsafePath(kNoUsableTrashSentence);
    }
    throw fileError("Couldn\u2019t move the item to the Trash", item, attempt.error);
}

void restore(const fs::path& trashed, const fs::path& destination) {
    const int error = renameNoReplace(trashed, destination);
    if (error != 0) {
        throw fileError("Couldn\u2019t put the item back", destination, error);
    }
    syncFolder(destination.parent_path());
    const fs::path files = trashed.parent_path();
    if (files.filename() == "files") {
        const fs::path info =
            files.parent_path() / "info" / (trashed.filename().native() + ".trashinfo");
        ::unlink(info.c_str()); // the item is back; a stale entry only lingers in listings
    }
}

bool isInsideTrash(const fs::path& path, const std::vector<std::string>& mountPoints) {
    const std::string p = standardizedPath(path.native());
    if (isStrictlyInside(p, standardizedPath((homeTrashRoot() / "files").native()))) {
        return true;
    }
    const std::string uid = uidText();
    for (const auto& mount : mountPoints) {
        const std::string top = standardizedPath(mount);
        const fs::path base(top);
        for (const fs::path& files :
             {base / ".Trash" / uid / "files", base / (".Trash-" + uid) / "files"}) {
            if (isStrictlyInside(p, files.native())) {
                return true;
            }
        }
    }
    return false;
}

bool isInsideTrash(const fs::path& path) {
    std::vector<std::string> mountPoints;
    for (const auto& mount : readMountTable()) {
        mountPoints.push_back(mount.mountPoint);
    }
    if (mountPoints.empty()) {
        mountPoints.emplace_back("/");
    }
    return isInsideTrash(path, mountPoints);
}

} // namespace dornave::platform::Trash
