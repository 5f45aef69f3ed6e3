#pragma once

// The application's one state object. Every screen, the tray panel and the
// menu commands read it and change state only through its properties and
// operations; it owns, for the whole run, the models that have state of their
// own. Each observed property has one change signal, emitted only when the
// value changed; a property's follow-up effects (saving a file, republishing
// the AI inventory, writing a setting) run on every assignment all the same.
// Main thread only: background work runs on the executor's threads and is
// applied here, where the generation decides whether it still counts.

#include <QObject> // first: moc needs QtCore set up before the standard headers

#include "alerts/StorageAlerts.h"
#include "model/FileScan.h"
#include "model/SavedScan.h"
#include "monitor/SystemMonitor.h"
#include "store/CleanupController.h"
#include "store/DataFolder.h"
#include "store/DuplicateSearch.h"
#include "store/FileLists.h"
#include "store/FolderBrowsing.h"
#include "store/Inspection.h"
#include "store/LocalModel.h"
#include "store/Messages.h"
#include "store/MoleSetup.h"
#include "store/Navigation.h"
#include "store/ReviewQueue.h"
#include "store/SavedScans.h"
#include "store/ScanLibrary.h"
#include "store/ScanSession.h"
#include "store/Settings.h"
#include "store/StorageMaps.h"
#include "store/StoreServices.h"
#include "store/TrashFlow.h"

#include "MemoryCleanup.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace dornave {

class AppStore : public QObject {
    Q_OBJECT

public:
    explicit AppStore(StoreServices services = StoreServices::system(), StoreOptions options = {},
                      QObject* parent = nullptr);
    ~AppStore() override;

    // --- owned models and fixed members ---------------------------------
    SystemMonitor& monitor() { return *monitor_; }
    CleanupController& care() { return *care_; }
    MemoryCleanup& memoryCleanup() { return *memoryCleanup_; }
    // Runs one of the memory helper's blocking calls (enable, disable,
    // refresh) on a worker thread, so the window stays responsive while
    // pkexec or systemctl answers; the helper reports its state itself.
    void runHelperCall(void (MemoryHelperController::*call)());
    StorageAlerts& storageAlerts() { return *storageAlerts_; }
    MoleSetup& moleSetup() { return *moleSetup_; }
    ScanLibrary& library() { return *library_; }

    // --- the store's parts ---------------------------------------------------
    Messages& messages() { return messages_; }
    const Messages& messages() const { return messages_; }
    DuplicateSearch& duplicates() { return duplicates_; }
    const DuplicateSearch& duplicates() const { return duplicates_; }
    LocalModel& localModel() { return localModel_; }
    const StorageMaps& storageMaps() const { return storageMaps_; }
    DataFolder& data() { return data_; }
    const DataFolder& data() const { return data_; }
    Navigation& navigation() { return navigation_; }
    const Navigation& navigation() const { return navigation_; }
    ScanSession& session() { return session_; }
    const ScanSession& session() const { return session_; }
    TrashFlow& trashFlow() { return trashFlow_; }
    const TrashFlow& trashFlow() const { return trashFlow_; }
    const FileLists& lists() const { return lists_; }
    Inspection& inspection() { return inspection_; }
    ReviewQueue& review() { return review_; }
    const ReviewQueue& review() const { return review_; }
    FolderBrowsing& folders() { return folders_; }
    const FolderBrowsing& folders() const { return folders_; }
    SavedScans& scans() { return scans_; }
    const SavedScans& scans() const { return scans_; }
    Settings& settings() { return settings_; }
    const Settings& settings() const { return settings_; }

    // --- scan commands (AppStoreScan.cpp) ---------------------------------------
    // Starts a scan of root when the guards allow; the run continues in
    // scanTask.
    void scan();
    // Stops the running scan; its partial results are kept.
    void cancelScan();
    // "Startup disk", "Home", or a folder name inside the home folder.
    void quickScan(const QString& place);
    // Asks for a folder or disk, then scans it.
    void chooseFolder();
    // Scans `folder`, checked here as the scan's root; an error if it cannot be.
    void scanFolder(const std::filesystem::path& folder);
    // The saved scan that stands for the shown snapshot: the one saved with
    // its date and root, else (an interim snapshot) one made from it with
    // the current minimum size and exclusions; none without a snapshot.
    std::optional<SavedScan> currentSavedScan() const;

private:
    // Makes the parts follow what the others tell (AppStore.cpp).
    void wireParts();
    void writeCleanupReport(const CleanupScan& scan);

    StoreServices services_;
    // The parts, each after the parts it reads (docs/store.md, "Parts").
    Messages messages_;
    DataFolder data_;
    ScanSession::Owned session_;
    Navigation navigation_{data_, services_.settings};
    // Whether files are being moved is asked of the Trash flow made below.
    ReviewQueue::Owned review_{
        {data_, messages_, navigation_, [this] { return trashFlow_.isTrashing(); }}, services_};
    DuplicateSearch duplicates_{
        {data_, review_, session_, [this] { return trashFlow_.isTrashing(); }},
        messages_,
        services_};
    FolderBrowsing folders_{session_, navigation_};
    SavedScans::Owned scans_;
    FileLists::Owned lists_{session_, review_, navigation_, services_};
    Inspection inspection_{{data_, session_, messages_, navigation_}, services_};
    // Owned for the whole run, made here so that the parts below are given them.
    SystemMonitor* monitor_ = new SystemMonitor(services_.monitor, this);
    CleanupController* care_ = new CleanupController(
        CleanupController::Services{services_.discoverCleanup, services_.enrichCleanup,
                                    services_.readActivity, services_.home, services_.folderPicker,
                                    services_.executor},
        this);
    TrashFlow::Owned trashFlow_{{*care_, data_, duplicates_, lists_, messages_, review_, session_},
                                services_,
                                [this](std::function<void(QString)> done) {
                                    duplicates_.forgetMoved(session_.removed(), std::move(done));
                                }};
    Settings settings_{{data_, lists_, review_, session_, *care_, trashFlow_}, services_};
    LocalModel localModel_;
    StorageMaps storageMaps_;

    std::unique_ptr<MemoryCleanup> memoryCleanup_;
    StorageAlerts* storageAlerts_ = nullptr;
    MoleSetup* moleSetup_ = nullptr;
    std::unique_ptr<ScanLibrary> library_;

    // --- scan run (AppStoreScan.cpp): one run of scan(), what it captured and
    // how far its jobs are, and its steps ------------------------------------
    struct ScanRun;
    struct ScanSteps;
    // Before another snapshot replaces a running scan's interim one.
    void reclaimInterimWalk();
    // setSnapshot's effect on the store: the AI inventory is published again.
    void snapshotReplaced();
    // The saving step of a final snapshot (AppStoreSavedScans.cpp): chooses the
    // comparison, prunes the saved scans, writes "scans.json" on the library,
    // then runs `written` on the main thread, whether or not the write worked.
    void saveScan(const ScanSnapshot& snapshot, std::int64_t minimumMB,
                  std::set<std::string> exclusions, std::function<void()> written);
    std::shared_ptr<ScanRun> scanRun_;

    // --- data files: private state (AppStoreData.cpp) ----------------------------
    // The decoded data file `name`, or none: missing, or unusable and then
    // preserved beside itself or blocked for the run (error says which).
    template <class T>
    std::optional<T> read(const char* name);
    // The initializer's steps: the four data files (read before anything
    // publishes the inventory), the stored filters, the saved scans on a
    // worker, and "--scan".
    void readDataFiles();
    void startSavedScanLoad();
    void scanFromArguments(const QStringList& arguments);
    // At start, when settings persist: a damaged preferences file is moved
    // aside, and the banner says where.
    void setAsideUnreadableSettings();
};

} // namespace dornave
