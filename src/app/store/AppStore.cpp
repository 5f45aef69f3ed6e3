#include "store/AppStore.h"

#include "base/CleanPath.h"
#include "base/FilePath.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "store/Demo.h"
#include "store/PendingMoves.h"

#include <QPointer>
#include <QThreadPool>

namespace dornave {

AppStore::AppStore(StoreServices services, StoreOptions options, QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
    , data_(options, services_.arguments ? services_.arguments() : QStringList(),
            services_.defaultSupport, messages_) {
    wireParts();
    // The other owned models, for the whole run.
    memoryCleanup_ = services_.memoryCleanup();
    moleSetup_ = new MoleSetup(MoleSetup::Services{services_.findMole, services_.installMole,
                                                   services_.moleInstallable, services_.executor},
                               this);

    // Initial values; three come from the settings store whatever the data
    // folder and preview mode turn out to be.
    const platform::Preferences& settings = services_.settings;
    review_.readStoredIgnored();
    settings_.readStored();
    // The home folder is always an absolute path; the root stays "/" should
    // a stand-in give another.
    if (std::optional<CleanPath> home = CleanPath::from(services_.home().native())) {
        session_.setRoot(std::move(*home));
    }
    library_ = std::make_unique<ScanLibrary>();

    navigation_.readStored();
    storageAlerts_ =
        new StorageAlerts(data_.persistsPreferences() && !data_.isDemo()
                              ? std::optional<platform::Preferences>(services_.settings)
                              : std::nullopt,
                          services_.notifications(), services_.alerts, this);

    // The data files come first, so that the first publication of the AI
    // inventory (AI access just below) already honours the rules (D22).
    if (data_.persistsPreferences()) {
        setAsideUnreadableSettings();
    }
    if (!data_.isDemo()) {
        // Left by saves and moves a kill cut short; a write still under way
        // in another process holds its file's lock and keeps it.
        for (const auto& folder : {data_.support(), data_.dataFile(PendingMoves::kFolder),
                                   platform::dataHome() / "Trash" / "info"}) {
            platform::sweepTemporaryFiles(folder);
        }
        readDataFiles();
        trashFlow_.reconcilePendingMoves();
    }

    settings_.setAIAccessEnabled(data_.persistsPreferences() &&
                                 settings.boolean(Settings::kAIAccessKey).value_or(false));

    // The cleanup report writer, in every mode; it leaves a store that is
    // gone alone.
    care_->didFinish = [store = QPointer<AppStore>(this)](const CleanupScan& scan) {
        if (store) {
            store->writeCleanupReport(scan);
        }
    };

    if (!data_.isDemo()) {
        // Written back, or created, unless blocked; each republishes.
        review_.setReviewItems(review_.reviewItems());
        review_.setRules(review_.rules());
    }

    if (data_.isDemo()) {
        session_.setSnapshot(Demo::snapshot(services_.home(), services_.now()));
        if (std::optional<CleanPath> root = CleanPath::from(session_.snapshot()->root.native())) {
            session_.setRoot(std::move(*root));
        }
        folders_.rebuildFolders();
    }

    if (options.loadScans && !data_.isDemo()) {
        startSavedScanLoad();
    }
    // A preview value given by the caller means no command line of its own.
    if (!options.demo) {
        scanFromArguments(data_.arguments());
    }
}

// Each part tells what happened to it; the store makes the others follow.
void AppStore::wireParts() {
    // Every assignment of the snapshot, as the scan run and the screens make it.
    connect(&session_, &ScanSession::replacingSnapshot, this, [this] { reclaimInterimWalk(); });
    connect(&session_, &ScanSession::snapshotReplaced, this, [this] { snapshotReplaced(); });
    // Each save the AI inventory shows publishes it again.
    connect(&review_, &ReviewQueue::inventoryChanged, &settings_, &Settings::publishAIInventory);
    connect(&trashFlow_, &TrashFlow::inventoryChanged, &settings_, &Settings::publishAIInventory);
    // A file in the Trash is no longer the scan's, nobody's choice and in no
    // queue.
    connect(&trashFlow_, &TrashFlow::fileMoved, this, [this](const std::string& path) {
        std::set<std::string> removed = session_.removed();
        removed.insert(path);
        session_.setRemoved(std::move(removed));
        std::set<std::string> selection = navigation_.selection();
        selection.erase(path);
        navigation_.setSelection(std::move(selection));
        std::vector<ReviewItem> queue = review_.reviewItems();
        std::erase_if(queue, [&](const ReviewItem& queued) { return queued.file.id() == path; });
        review_.setReviewItems(std::move(queue));
    });
    // What a removal took is no longer in the check's report or selection.
    connect(&trashFlow_, &TrashFlow::groupsRemoved, care_, &CleanupController::forgetRemoved);
}

AppStore::~AppStore() {
    for (const auto& task :
         {session_.scanTask(), session_.scanLoadTask(), duplicates_.duplicateTask()}) {
        if (task) {
            task->cancel();
        }
    }
}

void AppStore::runHelperCall(void (MemoryHelperController::*call)()) {
    QThreadPool::globalInstance()->start(
        [&helper = memoryCleanup_->helper(), call] { (helper.*call)(); });
}

// --- scan ----------------------------------------------------------------------

void AppStore::snapshotReplaced() {
    settings_.publishAIInventory();
    lists_.rankFinishedScan();
}

} // namespace dornave
