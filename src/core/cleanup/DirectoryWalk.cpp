/*
 * Lists a folder tree one entry at a time on top of a held platform walk. The constructor opens
 * the root and builds the walk; each call of next() hands out one entry and only notes that a
 * folder is to be entered. The descent waits for the following call, which is what gives the
 * caller time to call skipDescendants(). Errors go through the handler, and a refusal there drops
 * the walk, after which next() answers false.
 */
#include "cleanup/DirectoryWalk.h"

#include "platform/HeldWalk.h"

#include <fcntl.h>

#include <cerrno>

namespace dornave::cleanup {

namespace fs = std::filesystem;

DirectoryWalk::DirectoryWalk(const fs::path& root, ErrorHandler onError,
                             const struct stat* expected)
    : root_(root.native())
    , onError_(std::move(onError)) {
    // The length of root_ is used to cut relative paths, so "/data/x//" becomes "/data/x"; a lone
    // "/" stays.
    while (root_.size() > 1 && root_.back() == '/') {
        root_.pop_back();
    }
    platform::OpenedFolder opened =
        platform::openFolderToList(AT_FDCWD, root_.c_str(), expected, O_NONBLOCK);
    if (opened.result != platform::FolderOpening::opened) {
        openError_ = opened.error;
        return;
    }
    struct stat rootRecord {};
    // Recording the root keeps a second mount of it inside the tree from being entered.
    if (::fstat(opened.fd.get(), &rootRecord) == 0) {
        entered_.emplace(rootRecord.st_dev, rootRecord.st_ino);
    }
    walk_ = std::make_unique<platform::HeldWalk>(std::move(opened.fd), root_,
                                                 platform::HeldWalk::Options{O_NONBLOCK, {}});
    created_ = true;
}

DirectoryWalk::~DirectoryWalk() = default;

bool DirectoryWalk::reportError(const fs::path& folder, int error) {
    // Without a handler the first error ends the walk.
    if (onError_ && onError_(folder, error)) {
        return true;
    }
    walk_.reset();
    return false;
}

bool DirectoryWalk::next(WalkEntry& entry) {
    if (walk_ && descendPending_) {
        descendPending_ = false;
        if (walk_->descend(last_.record) != platform::FolderOpening::opened &&
            !reportError(last_.path, walk_->error())) {
            return false;
        }
    }
    while (walk_) {
        switch (walk_->next()) {
        case platform::HeldWalk::Step::end:
            walk_.reset();
            return false;
        case platform::HeldWalk::Step::unreadable:
            if (!reportError(fs::path(walk_->unreadableFolder()), walk_->error())) {
                return false;
            }
            continue;
        case platform::HeldWalk::Step::entry:
            break;
        }
        const platform::WalkEntry& found = walk_->entry();
        std::string path = found.path();
        last_.name = std::string(found.name);
        // Skips the root and its slash: with root "/data", "/data/a/b" gives "a/b". For "/" the
        // slash is the root itself, so one character goes.
        last_.relative = path.substr(root_ == "/" ? 1 : root_.size() + 1);
        last_.path = fs::path(std::move(path));
        last_.level = found.depth;
        last_.statError = walk_->statEntry(last_.record);
        if (last_.statError != 0) {
            last_.record = {};
        }
        // The order of the tests matters: only a folder whose record was read gets into entered_,
        // and an insertion that finds the pair present leaves the folder listed but not entered.
        descendPending_ = last_.statError == 0 && S_ISDIR(last_.record.st_mode) &&
                          entered_.emplace(last_.record.st_dev, last_.record.st_ino).second;
        entry = last_;
        return true;
    }
    return false;
}

} // namespace dornave::cleanup
