#include "platform/HeldPath.h"

#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "platform/SystemError.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>

namespace dornave::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOpenAction = "Couldn\u2019t open a folder";

UniqueFd openRoot() {
    UniqueFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        throw fileError(kOpenAction, "/", errno);
    }
    return fd;
}

// One step down: `name` must be a real folder, never a link.
UniqueFd openChild(int folder, const std::string& name, const fs::path& shown) {
    UniqueFd fd(::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) {
        return fd;
    }
    const int error = errno;
    // O_NOFOLLOW with O_PATH opens a link itself, so O_DIRECTORY refuses it
    // with ENOTDIR (ELOOP on some kernels): ask what is there.
    if (error == ENOTDIR || error == ELOOP) {
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            throw DornaveError::unsafePath(kLinkedComponentSentence);
        }
    }
    throw fileError(kOpenAction, shown, error);
}

// The components below "/".
std::vector<std::string> componentsBelowRoot(const CleanPath& path) {
    std::vector<std::string> components = pathComponents(path.str());
    components.erase(components.begin()); // "/"
    return components;
}

UniqueFd walk(const std::vector<std::string>& components, std::size_t count) {
    UniqueFd fd = openRoot();
    fs::path shown("/");
    for (std::size_t i = 0; i < count; ++i) {
        shown /= components[i];
        fd = openChild(fd.get(), components[i], shown);
    }
    return fd;
}

} // namespace

CleanPath actionPath(const fs::path& path) {
    std::optional<CleanPath> clean = CleanPath::from(path.native());
    if (!clean) {
        throw fileError("Needs an absolute path", path, EINVAL);
    }
    return std::move(*clean);
}

HeldPath openParentChain(const fs::path& path) {
    const CleanPath clean = actionPath(path);
    if (clean.isRoot()) {
        // Named as it was given, as every refusal here is.
        throw fileError("Needs an item below the root folder", path, EINVAL);
    }
    return openParentChain(clean);
}

HeldPath openParentChain(const CleanPath& path) {
    const std::vector<std::string> components = componentsBelowRoot(path);
    if (components.empty()) {
        throw fileError("Needs an item below the root folder", path.path(), EINVAL);
    }
    HeldPath held;
    held.parent = walk(components, components.size() - 1);
    held.parentPath = path.parent().path();
    held.name = components.back();
    return held;
}

UniqueFd openFolderChain(const fs::path& folder) {
    return openFolderChain(actionPath(folder));
}

UniqueFd openFolderChain(const CleanPath& folder) {
    const std::vector<std::string> components = componentsBelowRoot(folder);
    return walk(components, components.size());
}

namespace {

// `text` is the path's own text. An absolute path is reached through its held
// parent chain, whatever its length, so that no step names a full path to the
// system; a relative one (never a user's file) is named as it stands.
template <class Path>
FileAt fileAt(const Path& path, std::string_view text) {
    FileAt file;
    if (text.empty() || text.front() != '/') {
        file.folder = AT_FDCWD;
        file.name = std::string(text);
        return file;
    }
    HeldPath held = openParentChain(path);
    file.held = std::move(held.parent);
    file.folder = file.held.get();
    file.name = std::move(held.name);
    return file;
}

} // namespace

FileAt FileAt::of(const CleanPath& path) {
    return fileAt(path, path.str());
}

FileAt FileAt::of(const fs::path& path) {
    return fileAt(path, path.native());
}

struct stat statAt(int folder, const std::string& name, const fs::path& shownPath) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        throw fileError("Couldn\u2019t read the item\u2019s attributes", shownPath, errno);
    }
    return st;
}

std::optional<fs::path> heldFolderPath(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer || buffer[0] != '/') {
        return std::nullopt;
    }
    std::string text(buffer, static_cast<std::size_t>(n));
    // A folder that was removed meanwhile reads "/path (deleted)".
    if (text.size() > 10 && text.ends_with(" (deleted)")) {
        return std::nullopt;
    }
    return fs::path(text);
}

ItemIdentity ItemIdentity::of(const struct stat& st) {
    ItemIdentity identity;
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    identity.inode = static_cast<std::uint64_t>(st.st_ino);
    identity.type = st.st_mode & S_IFMT;
    if (S_ISREG(st.st_mode)) {
        identity.size = static_cast<std::int64_t>(st.st_size);
        identity.modified = Date::fromTimespec(st.st_mtim);
    }
    return identity;
}

bool ItemIdentity::matches(const struct stat& st) const {
    const ItemIdentity now = of(st);
    if (now.device != device || now.inode != inode || now.type != type) {
        return false;
    }
    // Size and time are compared only where they were recorded.
    return (!size || now.size == size) && (!modified || now.modified == modified);
}

int renameNoReplaceAt(int fromFolder, const std::string& fromName, int toFolder,
                      const std::string& toName) {
    if (::renameat2(fromFolder, fromName.c_str(), toFolder, toName.c_str(), RENAME_NOREPLACE) ==
        0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    return linkNoReplaceAt(fromFolder, fromName, toFolder, toName);
}

int linkNoReplaceAt(int fromFolder, const std::string& fromName, int toFolder,
                    const std::string& toName, const UnlinkStep& unlink) {
    struct stat st {};
    if (::fstatat(toFolder, toName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    if (::fstatat(fromFolder, fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (S_ISDIR(st.st_mode)) {
        // A folder cannot be hard-linked: the check above is all there is.
        return ::renameat(fromFolder, fromName.c_str(), toFolder, toName.c_str()) == 0 ? 0 : errno;
    }
    // linkat refuses an existing target, unlike renameat.
    if (::linkat(fromFolder, fromName.c_str(), toFolder, toName.c_str(), 0) != 0) {
        return errno;
    }
    const int unlinked = unlink ? unlink(fromFolder, fromName.c_str(), 0)
                                : ::unlinkat(fromFolder, fromName.c_str(), 0);
    if (unlinked != 0) {
        const int error = errno;
        ::unlinkat(toFolder, toName.c_str(), 0); // the item stays where it was, once
        return error;
    }
    return 0;
}

void syncHeldFolder(int folder) {
    UniqueFd fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        ::fsync(fd.get());
    }
}

} // namespace dornave::platform
