#include "store/ScanSession.h"

#include "store/StorePart.h"

namespace dornave {

void ScanSession::setRoot(std::filesystem::path root) {
    assignProperty(*this, root_, std::move(root), &ScanSession::rootChanged);
}

void ScanSession::setSnapshot(std::optional<ScanSnapshot> snapshot) {
    // A running scan's walk goes back to the scan before its interim
    // snapshot is replaced.
    emit replacingSnapshot();
    // The index depends on the root and the folder list alone: a scan's final
    // snapshot repeats its interim one's folders and keeps the index.
    const bool sameFolders = snapshot_ && snapshot && snapshot_->root == snapshot->root &&
                             snapshot_->native.folders == snapshot->native.folders;
    replaceSnapshot(std::move(snapshot), sameFolders);
}

void ScanSession::replaceSnapshot(std::optional<ScanSnapshot> snapshot, bool sameFolders) {
    assignProperty(*this, snapshot_, std::move(snapshot), &ScanSession::snapshotChanged,
                   &filesRevision_);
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
    ++filesRevision_;
    emit liveFilesChanged();
}

void ScanSession::appendLiveFiles(const ScanUpdateBuffer::Drained& drained) {
    drained.appendFilesTo(*liveFiles_);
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
