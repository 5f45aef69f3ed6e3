#pragma once

// The store's part that groups the shown scan's folders by parent and keeps
// the browsed folder with its trail back.

#include <QObject> // first: moc needs QtCore set up before the standard headers

#include "model/FileScan.h"

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace dornave {

class Navigation;
class ScanSession;

// The storage browser's folders: the shown snapshot's folders grouped by
// parent, the folder being browsed and the trail back to the ones left.
class FolderBrowsing : public QObject {
    Q_OBJECT

public:
    using FolderIndex = std::unordered_map<std::string, std::vector<FolderUsage>>;

    // A new snapshot with other folders announces a new index at once.
    FolderBrowsing(const ScanSession& session, Navigation& navigation, QObject* parent = nullptr);

    // The shown snapshot's folders grouped by parent path, the root left out.
    // A new snapshot announces a new index at once but groups its folders on
    // the first read: a drive's folders are grouped only for the screens that
    // browse them, not for every scan.
    const FolderIndex& folderIndex() const;
    // Groups the shown snapshot's folders now.
    void rebuildFolders();
    const std::optional<std::filesystem::path>& browsing() const { return browsing_; }
    void setBrowsing(std::optional<std::filesystem::path> folder);
    const std::vector<std::filesystem::path>& folderTrail() const { return folderTrail_; }
    void setFolderTrail(std::vector<std::filesystem::path> trail);

    // Opens the scan root or a folder of the shown scan in the storage
    // browser, remembering the one it leaves.
    void browse(const std::filesystem::path& url);
    // Returns to the previously browsed folder; the screen stays.
    void folderBack();

signals:
    void folderIndexChanged();
    void browsingChanged();
    void folderTrailChanged();

private:
    void setFolderIndex(FolderIndex index);
    FolderIndex groupedFolders() const;
    void snapshotReplaced(bool sameFolders);

    const ScanSession& session_;
    Navigation& navigation_;

    mutable FolderIndex folderIndex_;
    // The shown snapshot's folders are not grouped into folderIndex_ yet.
    mutable bool foldersPending_ = false;
    std::optional<std::filesystem::path> browsing_;
    std::vector<std::filesystem::path> folderTrail_;
};

} // namespace dornave
