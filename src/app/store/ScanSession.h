#pragma once

// The store's part that holds the scan: its root, the shown snapshot, the
// live files, its state and progress.

#include <QObject> // first: moc needs QtCore set up before the standard headers

#include "base/CleanPath.h"
#include "base/Uuid.h"
#include "model/FileRecord.h"
#include "model/FileScan.h"
#include "store/BackgroundTask.h"
#include "store/ScanUpdateBuffer.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dornave {

// The scan at hand: its root, the shown snapshot and the live files of a
// running discovery, its state and progress, its task and the saved-scan
// load's, the generation that tells late work apart, and the files moved to
// the Trash since. The store's scan run sets the store-only properties
// through `ScanSession::Owned`; everyone else reads them.
class ScanSession : public QObject {
    Q_OBJECT

public:
    // The part as its owner holds it (below).
    class Owned;

    using QObject::QObject;

    // Checked where it enters (the command line, the folder chooser, a saved
    // scan) and carried checked down to the walk and every move.
    const CleanPath& root() const { return root_; }
    void setRoot(CleanPath root);
    const std::optional<ScanSnapshot>& snapshot() const { return snapshot_; }
    // The store rebuilds the folder index and republishes the AI inventory.
    void setSnapshot(std::optional<ScanSnapshot> snapshot);
    bool isScanning() const { return isScanning_; }
    void setIsScanning(bool scanning);
    bool isStopping() const { return isStopping_; }
    void setIsStopping(bool stopping);
    bool isSavedScan() const { return isSavedScan_; }
    void setIsSavedScan(bool saved);
    const QString& progress() const { return progress_; }
    void setProgress(QString progress);
    const std::optional<std::filesystem::path>& currentScanPath() const { return currentScanPath_; }
    void setCurrentScanPath(std::optional<std::filesystem::path> path);
    const std::vector<FileRecord>& liveFiles() const { return *liveFiles_; }
    const std::shared_ptr<BackgroundTask>& scanTask() const { return scanTask_; }
    const std::shared_ptr<BackgroundTask>& scanLoadTask() const { return scanLoadTask_; }
    // Identifies the current scan; late work that captured another value
    // applies nothing (isCurrent).
    const Uuid& generation() const { return generation_; }
    bool isCurrent(const Uuid& generation) const { return generation == generation_; }
    const std::set<std::string>& removed() const { return removed_; }
    // Moves on with the snapshot, the live files and the removed ones: the
    // input revision of the store's file lists.
    std::uint64_t filesRevision() const { return filesRevision_; }
    // The live files as the views of the visible list share them.
    std::shared_ptr<const std::vector<FileRecord>> sharedLiveFiles() const { return liveFiles_; }

    // Test-only: what a scan's own steps and the launch set, for tests that
    // stand in for them.
    void stageLiveFilesForTest(std::vector<FileRecord> files) { setLiveFiles(std::move(files)); }
    void stageRemovedForTest(std::set<std::string> removed) { setRemoved(std::move(removed)); }
    void stageScanLoadTaskForTest(std::shared_ptr<BackgroundTask> task) {
        setScanLoadTask(std::move(task));
    }
    void stageGenerationForTest(Uuid generation) { setGeneration(generation); }

signals:
    void rootChanged();
    void snapshotChanged();
    void isScanningChanged();
    void isStoppingChanged();
    void isSavedScanChanged();
    void progressChanged();
    void currentScanPathChanged();
    void liveFilesChanged();
    void scanTaskChanged();
    void scanLoadTaskChanged();
    void generationChanged();
    void removedChanged();
    // On every assignment of the snapshot, changed or not: before it (a
    // running scan takes its walk back) and after it, told whether the
    // folders are the shown ones.
    void replacingSnapshot();
    void snapshotReplaced(bool sameFolders);

protected:
    // Store-only properties.
    void setLiveFiles(std::vector<FileRecord> files);
    void setScanTask(std::shared_ptr<BackgroundTask> task);
    void setScanLoadTask(std::shared_ptr<BackgroundTask> task);
    void setGeneration(Uuid generation);
    void setRemoved(std::set<std::string> removed);
    // setSnapshot without its look at the folders and files.
    void replaceSnapshot(std::optional<ScanSnapshot> snapshot, bool sameFolders, bool sameFiles);
    // Shows a scan's snapshot made of its live files in their place: the
    // live list is let go of first, so the lists made for the snapshot are
    // not made while the session still holds every file twice.
    void showInPlaceOfLiveFiles(ScanSnapshot snapshot);
    // Lets go of the live files ahead of a snapshot that is made of them,
    // the views made again without them, so that a step between can take
    // what only the live records held.
    void letGoOfLiveFiles();
    // Appends what a discovery tick drained to the live files in place,
    // giving the drained blocks' pages back as it goes.
    void appendLiveFiles(ScanUpdateBuffer::Drained& drained);
    // The shown snapshot, for the scan run that hands its walk on.
    std::optional<ScanSnapshot>& heldSnapshot() { return snapshot_; }

private:
    std::uint64_t filesRevision_ = 0;

    CleanPath root_;
    std::optional<ScanSnapshot> snapshot_;
    bool isScanning_ = false;
    bool isStopping_ = false;
    bool isSavedScan_ = false;
    QString progress_;
    std::optional<std::filesystem::path> currentScanPath_;
    // Shared with the views of the visible list; during discovery it only
    // grows, in place, and is otherwise replaced, never changed.
    std::shared_ptr<std::vector<FileRecord>> liveFiles_ =
        std::make_shared<std::vector<FileRecord>>();
    // What the live files' texts are made with as they arrive: in runs of
    // pages that go back to the system once the list made of the live
    // records has made its own texts and let go of these.
    FileScanner::LiveTexts liveTexts_;
    std::shared_ptr<BackgroundTask> scanTask_;
    std::shared_ptr<BackgroundTask> scanLoadTask_;
    Uuid generation_ = Uuid::random();
    std::set<std::string> removed_;
};

// The session as the store holds it: the store-only properties, for its
// scan run and the parts it wires.
class ScanSession::Owned final : public ScanSession {
public:
    using ScanSession::appendLiveFiles;
    using ScanSession::heldSnapshot;
    using ScanSession::letGoOfLiveFiles;
    using ScanSession::replaceSnapshot;
    using ScanSession::ScanSession;
    using ScanSession::setGeneration;
    using ScanSession::setLiveFiles;
    using ScanSession::setRemoved;
    using ScanSession::setScanLoadTask;
    using ScanSession::setScanTask;
    using ScanSession::showInPlaceOfLiveFiles;
};

} // namespace dornave
