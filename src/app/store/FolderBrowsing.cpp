/*
 * Groups the snapshot's folders by parent path and tracks the browsed folder with the trail back.
 * A replaced snapshot only empties the index, marks it pending and signals; folderIndex() does the
 * grouping on the next read, or rebuildFolders() does it on request. browse() and folderBack()
 * move through the folders by updating the trail first and the browsed folder second.
 */
#include "store/FolderBrowsing.h"

#include "store/Navigation.h"
#include "store/ScanSession.h"
#include "store/StorePart.h"

#include <algorithm>

namespace dornave {

namespace {

// The parent of a folder path as the scanner writes it (absolute, no
// trailing slash): "/a/b" gives "/a", "/a" gives "/".
std::string parentPath(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return std::string();
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

FolderBrowsing::FolderBrowsing(const ScanSession& session, Navigation& navigation, QObject* parent)
    : QObject(parent)
    , session_(session)
    , navigation_(navigation) {
    connect(&session_, &ScanSession::snapshotReplaced, this, &FolderBrowsing::snapshotReplaced);
}

void FolderBrowsing::snapshotReplaced(bool sameFolders) {
    if (sameFolders) {
        return;
    }
    const bool nothingToGroup = !session_.snapshot() || session_.snapshot()->native.folders.empty();
    // Stays silent only when the index is already known to be empty and remains so. A pending
    // index counts as a change even though folderIndex_ is empty, because its announced folders
    // are now gone.
    if (!(nothingToGroup && !foldersPending_ && folderIndex_.empty())) {
        folderIndex_.clear();
        // Set before the signal, so a listener that reads folderIndex() at once gets the new
        // snapshot's grouping.
        foldersPending_ = !nothingToGroup;
        emit folderIndexChanged();
    }
}

void FolderBrowsing::setFolderIndex(FolderIndex index) {
    assignProperty(*this, folderIndex_, std::move(index), &FolderBrowsing::folderIndexChanged);
}

FolderBrowsing::FolderIndex FolderBrowsing::groupedFolders() const {
    FolderIndex index;
    if (session_.snapshot()) {
        // The root's entry is the scan's root in the one form both were
        // given in: the root enters checked.
        const std::string& root = session_.snapshot()->root.native();
        for (const auto& folder : session_.snapshot()->native.folders) {
            // Without this, a scan of "/" would list the root as its own child, since
            // parentPath("/") is "/".
            if (folder.url == root) {
                continue;
            }
            index[parentPath(folder.url)].push_back(folder);
        }
    }
    return index;
}

const FolderBrowsing::FolderIndex& FolderBrowsing::folderIndex() const {
    if (foldersPending_) {
        // Fills the mutable cache without a signal: snapshotReplaced() has already sent it.
        folderIndex_ = groupedFolders();
        foldersPending_ = false;
    }
    return folderIndex_;
}

void FolderBrowsing::rebuildFolders() {
    // Clears the flag first, so a later folderIndex() doesn't group the same folders again.
    const bool pending = std::exchange(foldersPending_, false);
    FolderIndex index = groupedFolders();
    if (pending) {
        // Already announced when the snapshot changed.
        folderIndex_ = std::move(index);
        return;
    }
    setFolderIndex(std::move(index));
}

void FolderBrowsing::setBrowsing(std::optional<std::filesystem::path> folder) {
    assignProperty(*this, browsing_, std::move(folder), &FolderBrowsing::browsingChanged);
}

void FolderBrowsing::setFolderTrail(std::vector<std::filesystem::path> trail) {
    assignProperty(*this, folderTrail_, std::move(trail), &FolderBrowsing::folderTrailChanged);
}

void FolderBrowsing::browse(const std::filesystem::path& url) {
    if (!session_.snapshot()) {
        return;
    }
    const std::filesystem::path& root = session_.snapshot()->root;
    const bool isRoot = url == root;
    if (!isRoot) {
        const auto& folders = session_.snapshot()->native.folders;
        const bool known =
            std::any_of(folders.begin(), folders.end(),
                        [&](const FolderUsage& folder) { return folder.url == url.native(); });
        if (!known) {
            return;
        }
    }
    // No browsed folder counts as standing at the root. From there, opening the root adds nothing
    // to the trail, and opening /r/a adds the root /r; opening /r/a again adds nothing.
    if (!browsing_ ? !isRoot : *browsing_ != url) {
        auto trail = folderTrail_;
        trail.push_back(browsing_ ? *browsing_ : root);
        setFolderTrail(std::move(trail));
    }
    setBrowsing(url);
    // Reached even when the folder was already open, so a repeated request still asks for the
    // storage browser.
    navigation_.navigate(Destination::storageBrowser);
}

void FolderBrowsing::folderBack() {
    if (folderTrail_.empty()) {
        return;
    }
    // Works on a copy so the member changes only through its setter, which carries the signal.
    // With trail [/r, /r/a] and /r/a/b open, the trail becomes [/r] and /r/a is browsed.
    auto trail = folderTrail_;
    std::filesystem::path previous = std::move(trail.back());
    trail.pop_back();
    setFolderTrail(std::move(trail));
    setBrowsing(std::move(previous));
}

} // namespace dornave
