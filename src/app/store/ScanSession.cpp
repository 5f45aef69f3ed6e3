#include "store/ScanSession.h"

#include "store/StorePart.h"

namespace dornave {

void ScanSession::setRoot(CleanPath root) {
    assignProperty(*this, root_, std::move(root), &ScanSession::rootChanged);
}

void ScanSession::setSnapshot(std::optional<ScanSnapshot> snapshot) {
    // Told before a running scan takes its walk back from the shown snapshot:
    // the lists were made from what is shown now.
    const bool sameFiles =
        snapshot_ && snapshot && snapshot_->native.files.shares(snapshot->native.files);
    // A running scan's walk goes back to the scan before its interim
    // snapshot is replaced.
    emit replacingSnapshot();
    // The index depends on the root and the folder list alone: a scan's final
    // snapshot repeats its interim one's folders and keeps the index.
    const bool sameFolders = snapshot_ && snapshot && snapshot_->root == snapshot->root &&
                             snapshot_->native.folders == snapshot->native.folders;
    replaceSnapshot(std::move(snapshot), sameFolders, sameFiles);
}

void ScanSession::replaceSnapshot(std::optional<ScanSnapshot> snapshot, bool sameFolders,
                                  bool sameFiles) {
    // The lists made from the files stay valid while the shown list does: a
    // scan's final snapshot takes over its interim one's walk, and the lists
    // of half a million files are not made again for a new date and issue.
    assignProperty(*this, snapshot_, std::move(snapshot), &ScanSession::snapshotChanged,
                   sameFiles ? nullptr : &filesRevision_);
    emit snapshotReplaced(sameFolders);
}

void ScanSession::setIsScanning(bool scanning) {
    assignProperty(*this, isScanning_, scanning, &ScanSession::isScanningChanged);
}

void ScanSession::setIsStopping(bool stopping) {
    assignProperty(*this, isStopping_, stopping, &ScanSession::isStoppingChanged);
}

void ScanSession::setIsSavedScan(bool saved) {
    assignProperty(*this, isSavedScan_, saved, &ScanSession::isSavedScanChanged);
}

void ScanSession::setProgress(QString progress) {
    assignProperty(*this, progress_, std::move(progress), &ScanSession::progressChanged);
}

void ScanSession::setCurrentScanPath(std::optional<std::filesystem::path> path) {
    assignProperty(*this, currentScanPath_, std::move(path), &ScanSession::currentScanPathChanged);
}

void ScanSession::setLiveFiles(std::vector<FileRecord> files) {
    if (*liveFiles_ == files) {
        return;
    }
    // A new list: views of the last one go on reading that one.
    liveFiles_ = std::make_shared<std::vector<FileRecord>>(std::move(files));
    liveTexts_ = FileScanner::LiveTexts();
    // While a snapshot is shown the lists are made from its files alone: a
    // clearing of the live files then leaves them as they are.
    if (!snapshot_) {
        ++filesRevision_;
    }
    emit liveFilesChanged();
}

void ScanSession::showInPlaceOfLiveFiles(ScanSnapshot snapshot) {
    const bool hadLiveFiles = !liveFiles_->empty();
    if (hadLiveFiles) {
        // Views that show the live list keep it until they are made again.
        liveFiles_ = std::make_shared<std::vector<FileRecord>>();
        liveTexts_ = FileScanner::LiveTexts();
    }
    setSnapshot(std::move(snapshot));
    if (hadLiveFiles) {
        emit liveFilesChanged();
    }
}

void ScanSession::letGoOfLiveFiles() {
    if (liveFiles_->empty()) {
        return;
    }
    liveFiles_ = std::make_shared<std::vector<FileRecord>>();
    liveTexts_ = FileScanner::LiveTexts();
    if (!snapshot_) {
        ++filesRevision_;
    }
    emit liveFilesChanged();
}

void ScanSession::appendLiveFiles(ScanUpdateBuffer::Drained& drained) {
    drained.appendFilesTo(*liveFiles_, liveTexts_);
    ++filesRevision_;
    emit liveFilesChanged();
}

void ScanSession::setScanTask(std::shared_ptr<BackgroundTask> task) {
    assignProperty(*this, scanTask_, std::move(task), &ScanSession::scanTaskChanged);
}

void ScanSession::setScanLoadTask(std::shared_ptr<BackgroundTask> task) {
    assignProperty(*this, scanLoadTask_, std::move(task), &ScanSession::scanLoadTaskChanged);
}

void ScanSession::setGeneration(Uuid generation) {
    assignProperty(*this, generation_, generation, &ScanSession::generationChanged);
}

void ScanSession::setRemoved(std::set<std::string> removed) {
    assignProperty(*this, removed_, std::move(removed), &ScanSession::removedChanged,
                   &filesRevision_);
}

} // namespace dornave
