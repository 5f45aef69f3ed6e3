/*
 * Builds a chain of nested folders and works in the deepest one through descriptors, since its
 * full path may be too long for a system call. The constructor descends one level at a time and
 * keeps two descriptors, the deepest folder and its parent. File operations go through the first,
 * and removeDeepest needs both. The destructor starts again from the base and deletes the chain
 * from its top folder down.
 */
#include "support/DeepTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace dornave::testing {

namespace fs = std::filesystem;

namespace {

int openFolder(int at, const std::string& name) {
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + name);
    }
    return fd;
}

// Empties the folder behind `fd` but leaves the folder itself to the caller. It reads through a
// duplicate because closedir closes the descriptor it was given, and `fd` is still needed for the
// removals.
void removeBelow(int fd) {
    DIR* dir = ::fdopendir(::dup(fd));
    if (dir == nullptr) {
        return;
    }
    // The names are collected first, so that the folder does not change while readdir walks it.
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            entries.emplace_back(name, entry->d_type == DT_DIR);
        }
    }
    ::closedir(dir);
    for (const auto& [name, folder] : entries) {
        if (folder) {
            const int child = openFolder(fd, name);
            removeBelow(child);
            ::close(child);
        }
        ::unlinkat(fd, name.c_str(), folder ? AT_REMOVEDIR : 0);
    }
}

} // namespace

DeepTree::DeepTree(const fs::path& base, std::size_t length)
    : base_(base)
    , folder_(base) {
    int folder = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        throw std::runtime_error("cannot open " + base.native());
    }
    // Each level adds a slash, 200 letters and the level number. From a 10-byte base with `length`
    // 400 the path grows to 212 and then 414 bytes, so two folders are made.
    for (int level = 0; folder_.native().size() < length; ++level) {
        const std::string name = std::string(200, 'd') + std::to_string(level);
        if (level == 0) {
            top_ = name;
        }
        if (::mkdirat(folder, name.c_str(), 0700) != 0) {
            throw std::runtime_error("cannot make " + name);
        }
        const int next = openFolder(folder, name);
        if (parentOfDeepest_ >= 0) {
            ::close(parentOfDeepest_);
        }
        // The folder just left becomes the parent; the one before it was closed above, so the
        // number of open descriptors does not grow with the depth.
        parentOfDeepest_ = folder;
        folder = next;
        deepestName_ = name;
        folder_ /= name;
    }
    deepest_ = folder;
}

DeepTree::~DeepTree() {
    ::close(deepest_);
    ::close(parentOfDeepest_);
    const int base = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // top_ is empty when the base path was already long enough and no folder was made.
    if (base < 0 || top_.empty()) {
        return;
    }
    if (const int top = ::openat(base, top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        top >= 0) {
        removeBelow(top);
        ::close(top);
        ::unlinkat(base, top_.c_str(), AT_REMOVEDIR);
    }
    ::close(base);
}

fs::path DeepTree::write(std::string_view name, std::string_view contents) const {
    const std::string file(name);
    // O_EXCL makes this fail on a name that already exists, which is why replace unlinks first and
    // so creates a new file instead of rewriting the old one.
    const int fd = ::openat(deepest_, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 ||
        ::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
        throw std::runtime_error("cannot write " + file);
    }
    ::close(fd);
    return folder_ / file;
}

void DeepTree::replace(std::string_view name, std::string_view contents) const {
    ::unlinkat(deepest_, std::string(name).c_str(), 0);
    write(name, contents);
}

bool DeepTree::has(std::string_view name) const {
    struct stat st {};
    // Links are not followed, so a dangling link also counts as present.
    return ::fstatat(deepest_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string DeepTree::read(std::string_view name) const {
    const int fd = ::openat(deepest_, std::string(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string out;
    char buffer[4096];
    for (ssize_t n = 0; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

void DeepTree::removeDeepest() {
    // AT_REMOVEDIR takes only an empty folder, so the contents go first.
    removeBelow(deepest_);
    ::unlinkat(parentOfDeepest_, deepestName_.c_str(), AT_REMOVEDIR);
}

} // namespace dornave::testing
