#pragma once

// The deep listing under every cleanup walk, on the platform's held walk:
// each folder is opened relative to the descriptor of its parent without
// following links, and each entry's record is read with fstatat on that
// descriptor, so a folder swapped for a link while the walk runs can never
// lead it outside the tree.

#include <sys/stat.h>

#include <dirent.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace dornave::platform {
class HeldWalk;
}

namespace dornave::cleanup {

struct WalkEntry {
    // The root's path as given, "/" and the relative path.
    std::filesystem::path path;
    // Relative to the root, components joined by "/".
    std::string relative;
    // The last component.
    std::string name;
    // 1 for a direct child of the root.
    int level = 0;
    // The entry's own record (links not followed); valid when statError is 0.
    struct stat record {};
    int statError = 0;
};

class DirectoryWalk {
public:
    // Called with a folder that could not be opened or read and the errno;
    // answers whether the walk goes on (the folder's contents are skipped).
    using ErrorHandler = std::function<bool(const std::filesystem::path& folder, int error)>;

    // Opens the root folder; a link at the root itself is not followed.
    // When `expected` is given, the opened folder must be that file (device
    // and inode), else the walk counts as not created.
    explicit DirectoryWalk(const std::filesystem::path& root, ErrorHandler onError = {},
                           const struct stat* expected = nullptr);
    ~DirectoryWalk();
    DirectoryWalk(const DirectoryWalk&) = delete;
    DirectoryWalk& operator=(const DirectoryWalk&) = delete;

    // Whether the listing could be created; openError() says why not.
    bool created() const { return created_; }
    int openError() const { return openError_; }

    // The next entry, parents before their contents. Folders (by the record
    // read) are entered unless skipDescendants() was called for them, or a
    // folder of the same device and inode was entered already (a folder
    // mounted again inside the tree is listed once, where the walk met it
    // first); links never are. False when the listing is exhausted or the error handler
    // stopped it.
    bool next(WalkEntry& entry);
    // Do not enter the entry last returned.
    void skipDescendants() { descendPending_ = false; }

private:
    bool reportError(const std::filesystem::path& folder, int error);

    std::string root_;
    ErrorHandler onError_;
    std::unique_ptr<platform::HeldWalk> walk_;
    bool created_ = false;
    int openError_ = 0;
    bool descendPending_ = false;
    WalkEntry last_;
    std::set<std::pair<dev_t, ino_t>> entered_;
};

} // namespace dornave::cleanup
