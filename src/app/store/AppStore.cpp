#include "store/AppStore.h"

#include "base/CleanPath.h"
#include "base/FilePath.h"
#include "data/LocalData.h"
#include "store/Demo.h"
#include "store/FailureText.h"

#include <QPointer>
#include <QThreadPool>

namespace dornave {

namespace {

std::int64_t storedMinimumMB(const platform::Preferences& settings) {
    const auto stored = settings.integer(AppStore::kMinimumMBKey);
    // Below 1 MB the scan would list every file of the tree, which no setting
    // offers; such a value can only come from a damaged or hand-edited store.
    return stored && *stored >= 1 ? *stored : AppStore::kDefaultMinimumMB;
}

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

AppStore::AppStore(StoreServices services, StoreOptions options, QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
    , data_(options, services_.arguments ? services_.arguments() : QStringList(),
            services_.defaultSupport, messages_) {
    // Every assignment of the snapshot, as the scan run and the screens make it.
    connect(&session_, &ScanSession::replacingSnapshot, this, [this] { reclaimInterimWalk(); });
    connect(&session_, &ScanSession::snapshotReplaced, this, &AppStore::snapshotReplaced);
    // The owned models, for the whole run.
    monitor_ = new SystemMonitor(services_.monitor, this);
    care_ = new CleanupController(
        CleanupController::Services{services_.discoverCleanup, services_.enrichCleanup,
                                    services_.readActivity, services_.home, services_.folderPicker,
                                    services_.executor},
        this);
    memoryCleanup_ = services_.memoryCleanup();
    moleSetup_ = new MoleSetup(MoleSetup::Services{services_.findMole, services_.installMole,
                                                   services_.moleInstallable, services_.executor},
                               this);

    // Initial values; three come from the settings store whatever the data
    // folder and preview mode turn out to be.
    const platform::Preferences& settings = services_.settings;
    if (auto hidden = settings.stringList(kIgnoredPathsKey)) {
        ignored_ = std::set<std::string>(hidden->begin(), hidden->end());
    }
    molePath_ = settings.string(kMolePathKey).value_or(std::string());
    minimumMB_ = storedMinimumMB(settings);
    session_.setRoot(services_.home());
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
        readDataFiles();
        reconcilePendingMoves();
    }

    setAIAccessEnabled(data_.persistsPreferences() &&
                       settings.boolean(kAIAccessKey).value_or(false));

    // The cleanup report writer, in every mode; it leaves a store that is
    // gone alone.
    care_->didFinish = [store = QPointer<AppStore>(this)](const CleanupScan& scan) {
        if (store) {
            store->writeCleanupReport(scan);
        }
    };

    if (!data_.isDemo()) {
        // Written back, or created, unless blocked; each republishes.
        setReviewItems(reviewItems_);
        setRules(rules_);
    }

    if (data_.isDemo()) {
        session_.setSnapshot(Demo::snapshot(services_.home(), services_.now()));
        session_.setRoot(session_.snapshot()->root);
        rebuildFolders();
    }

    if (options.loadScans && !data_.isDemo()) {
        startSavedScanLoad();
    }
    // A preview value given by the caller means no command line of its own.
    if (!options.demo) {
        scanFromArguments(data_.arguments());
    }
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

template <class T>
bool AppStore::assign(T& field, T value, Signal signal, std::uint64_t* revision) {
    const bool changed = !(field == value);
    field = std::move(value);
    if (changed) {
        // Before the signal: a slot that reads a derived list must see it anew.
        if (revision != nullptr) {
            ++*revision;
        }
        emit(this->*signal)();
    }
    return changed;
}

template <class Value>
void AppStore::persist(const char* key, Value value) {
    if (!data_.persistsPreferences()) {
        return;
    }
    try {
        services_.settings.set(key, std::move(value));
    } catch (...) {
        // A setting that cannot be stored lasts for the run, as the value in
        // memory does.
    }
}

// --- scan ----------------------------------------------------------------------

void AppStore::snapshotReplaced(bool sameFolders) {
    if (!sameFolders) {
        const bool nothingToGroup =
            !session_.snapshot() || session_.snapshot()->native.folders.empty();
        if (!(nothingToGroup && !foldersPending_ && folderIndex_.empty())) {
            folderIndex_.clear();
            foldersPending_ = !nothingToGroup;
            emit folderIndexChanged();
        }
    }
    publishAIInventory();
}

// --- review queue and Trash moves ---------------------------------------------------

void AppStore::setReviewItems(std::vector<ReviewItem> items) {
    assign(reviewItems_, std::move(items), &AppStore::reviewItemsChanged, &revisions_.review);
    saveReview();
}

// --- rules -----------------------------------------------------------------------

void AppStore::setIgnored(std::set<std::string> ignored) {
    assign(ignored_, std::move(ignored), &AppStore::ignoredChanged, &revisions_.ignored);
}

void AppStore::setRules(FileRules rules) {
    assign(rules_, std::move(rules), &AppStore::rulesChanged, &revisions_.rules);
    saveRules();
}

// --- folder browsing ------------------------------------------------------------------

void AppStore::setFolderIndex(FolderIndex index) {
    assign(folderIndex_, std::move(index), &AppStore::folderIndexChanged);
}

AppStore::FolderIndex AppStore::groupedFolders() const {
    FolderIndex index;
    if (session_.snapshot()) {
        const std::string& root = session_.snapshot()->root.native();
        const std::string standardRoot = CleanPath::lexical(root);
        for (const auto& folder : session_.snapshot()->native.folders) {
            if (folder.url == root || folder.url == standardRoot) {
                continue;
            }
            index[parentPath(folder.url)].push_back(folder);
        }
    }
    return index;
}

const AppStore::FolderIndex& AppStore::folderIndex() const {
    if (foldersPending_) {
        folderIndex_ = groupedFolders();
        foldersPending_ = false;
    }
    return folderIndex_;
}

void AppStore::rebuildFolders() {
    const bool pending = std::exchange(foldersPending_, false);
    FolderIndex index = groupedFolders();
    if (pending) {
        // Already announced when the snapshot changed.
        folderIndex_ = std::move(index);
        return;
    }
    setFolderIndex(std::move(index));
}

void AppStore::setBrowsing(std::optional<std::filesystem::path> folder) {
    assign(browsing_, std::move(folder), &AppStore::browsingChanged);
}

void AppStore::setFolderTrail(std::vector<std::filesystem::path> trail) {
    assign(folderTrail_, std::move(trail), &AppStore::folderTrailChanged);
}

// --- saved scans -------------------------------------------------------------------------

void AppStore::setSavedScans(std::vector<SavedScan> scans) {
    if (*savedScans_ == scans) {
        return;
    }
    savedScans_ = std::make_shared<std::vector<SavedScan>>(std::move(scans));
    emit savedScansChanged();
}

void AppStore::setComparisonScan(std::optional<SavedScan> scan) {
    assign(comparisonScan_, std::move(scan), &AppStore::comparisonScanChanged);
}

// --- settings and AI sharing ---------------------------------------------------------------

void AppStore::setMolePath(std::string path) {
    assign(molePath_, path, &AppStore::molePathChanged);
    persist(kMolePathKey, std::move(path));
}

void AppStore::setMinimumMB(std::int64_t minimumMB) {
    assign(minimumMB_, minimumMB, &AppStore::minimumMBChanged);
    persist(kMinimumMBKey, minimumMB);
}

void AppStore::setAIAccessEnabled(bool enabled) {
    assign(aiAccessEnabled_, enabled, &AppStore::aiAccessEnabledChanged);
    persist(kAIAccessKey, enabled);
    publishAIInventory();
}

void AppStore::setAIStatus(std::optional<QString> status) {
    assign(aiStatus_, std::move(status), &AppStore::aiStatusChanged);
}

// --- saves -------------------------------------------------------------------------------------

void AppStore::saveReview() {
    if (!trashFlow_.isTrashing()) {
        publishAIInventory();
    }
    if (data_.isDemo() || data_.blockedStateFiles().contains(kReviewFile)) {
        return;
    }
    try {
        LocalData::write(reviewItems_, data_.dataFile(kReviewFile));
    } catch (...) {
        messages_.setError(QStringLiteral("Saved files could not be updated: ") +
                           currentFailureText());
    }
}

void AppStore::saveRules() {
    publishAIInventory();
    if (data_.isDemo() || data_.blockedStateFiles().contains(kRulesFile)) {
        return;
    }
    try {
        LocalData::write(rules_, data_.dataFile(kRulesFile));
    } catch (...) {
        messages_.setError(QStringLiteral("Rules could not be saved: ") + currentFailureText());
    }
}

void AppStore::writeCleanupReport(const CleanupScan& scan) {
    if (data_.blockedStateFiles().contains(kCleanupFile)) {
        return;
    }
    try {
        LocalData::write(scan, data_.dataFile(kCleanupFile));
    } catch (...) {
        messages_.setError(QStringLiteral("Cleanup inventory could not be saved: ") +
                           currentFailureText());
    }
    publishAIInventory();
}

} // namespace dornave
