#include "store/AppStore.h"

#include "base/Cancellation.h"
#include "base/DornaveError.h"
#include "base/Saturating.h"
#include "model/Format.h"
#include "platform/Folders.h"
#include "platform/UserDirs.h"
#include "safety/PathRules.h"
#include "store/FailureText.h"
#include "store/ScanUpdateBuffer.h"

#include <QLocale>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <stop_token>

namespace dornave {

namespace {

using namespace std::chrono_literals;

constexpr auto kPumpPeriod = 200ms;
constexpr auto kInstallerPoll = 100ms;

const QString kCareRunning =
    QStringLiteral("Stop the Developer & AI check before starting another scan.");
const QString kPreviewRefusal =
    QStringLiteral("Preview mode uses sample files. Launch normally to scan your computer.");
const char* const kExcludedRoot =
    "This folder is excluded. Remove its rule in Settings before scanning it.";
const char* const kUnreadableRoot =
    "This folder couldn\u2019t be read. Check its permissions in your file manager.";
const char* const kMeasuring = "Measuring folders\u2026";
const char* const kNativeFolderSizes =
    "Folder sizes use Dornave\u2019s native inventory and your exclusions.";
const char* const kStoppedIssue = "Scan stopped. Observed file and folder results are partial.";
const QString kStoppedNotice = QStringLiteral("Scan stopped. Partial results have been kept.");
const QString kUnlistedFiles =
    QStringLiteral("The scan\u2019s files could not be listed. Scan again.");
const QString kChooseMessage = QStringLiteral(
    "Choose a folder or disk. Scanning only reads files; protected files can be inspected.");

QString locationName(const CleanPath& root) {
    return QString::fromStdString(Format::location(root.path()));
}

} // namespace

// Everything a run captured when it started, and how far its jobs are. Main
// thread only; the jobs' workers see copies of what they need, never this.
struct AppStore::ScanRun {
    Uuid generation;
    CleanPath root;
    std::int64_t minimumMB = 0;
    FileRules rules;
    std::string molePath;
    std::shared_ptr<BackgroundTask> task;
    std::shared_ptr<ScanUpdateBuffer> buffer = std::make_shared<ScanUpdateBuffer>();

    std::stop_source discoveryStop;
    std::stop_source measureStop;
    // Forwards a cancellation of the run's task to both jobs while the run
    // waits for them.
    std::optional<std::stop_callback<std::function<void()>>> forward;

    bool pumping = true;
    bool installerWait = false;
    bool discoveryDone = false;
    bool interimShown = false;
    bool measureDone = false;
    bool ended = false;
    // The walk, until the interim snapshot takes it over: the shown snapshot
    // then holds it (interimHoldsWalk) until the final one takes it back, so
    // a drive's walk is never held twice.
    std::optional<FileScan> discovery;
    // The interim snapshot's list, when the walk gave the order of the files
    // it handed on instead of making its own records: the live records in
    // that order.
    std::optional<std::vector<FileRecord>> ordered;
    // Each of its files' place among the live records, until their texts
    // are made again in the list's order.
    std::shared_ptr<FileScanner::HandedList> handedList;
    bool interimHoldsWalk = false;
    std::optional<MoleReport> report;
    std::optional<QString> measureFailure;
};

// The run's steps, on the main thread, each handed the store it runs for.
struct AppStore::ScanSteps {
    static void schedulePump(AppStore& store, const std::shared_ptr<ScanRun>& run);
    static void pumpTick(AppStore& store, const std::shared_ptr<ScanRun>& run);
    static void appendArrived(AppStore& store, ScanUpdateBuffer::Drained& drained);
    static void startDiscovery(AppStore& store, const std::shared_ptr<ScanRun>& run);
    static void startMeasuring(AppStore& store, const std::shared_ptr<ScanRun>& run);
    static void waitForInstaller(AppStore& store, const std::shared_ptr<ScanRun>& run);
    static void discovered(AppStore& store, const std::shared_ptr<ScanRun>& run,
                           std::optional<FileScan> result, FileScanner::HandedList handedList,
                           const QString& failure);
    static void ordered(AppStore& store, const std::shared_ptr<ScanRun>& run,
                        std::optional<std::vector<FileRecord>> files);
    static void afterDiscovery(AppStore& store, const std::shared_ptr<ScanRun>& run);
    static void showInterim(AppStore& store, const std::shared_ptr<ScanRun>& run);
    static void measured(AppStore& store, const std::shared_ptr<ScanRun>& run,
                         std::optional<MoleReport> report, std::optional<QString> failure);
    static void finishRun(AppStore& store, const std::shared_ptr<ScanRun>& run);
    static void endRun(const std::shared_ptr<ScanRun>& run);
};

void AppStore::scan() {
    if (care_->isScanning()) {
        messages_.setNotice(kCareRunning);
        return;
    }
    if (trashFlow_.busy() || trashFlow_.showConfirmation()) {
        return;
    }
    if (data_.isDemo()) {
        messages_.setNotice(kPreviewRefusal);
        return;
    }
    try {
        PathRules::validateScanScope(session_.root());
        PathRules::rejectTrashFolder(session_.root().path());
        if (review_.rules().excludes(session_.root())) {
            throw DornaveError::unsafePath(kExcludedRoot);
        }
    } catch (...) {
        messages_.setError(currentFailureText());
        return;
    }

    if (data_.persistsPreferences()) {
        moleSetup_->startAutomatically(settings_.molePath());
    }

    auto run = std::make_shared<ScanRun>();
    run->generation = Uuid::random();
    run->root = session_.root();
    run->minimumMB = settings_.minimumMB();
    run->rules = review_.rules();
    run->molePath = settings_.molePath();
    run->task = std::make_shared<BackgroundTask>();
    session_.setGeneration(run->generation);

    duplicates_.forget();
    navigation_.setSelection({});
    session_.setSnapshot(std::nullopt);
    session_.setLiveFiles({});
    session_.setRemoved({});
    messages_.setError(std::nullopt);
    messages_.setNotice(std::nullopt);
    folders_.setBrowsing(std::nullopt);
    folders_.setFolderTrail({});
    scans_.setComparisonScan(std::nullopt);
    session_.setIsScanning(true);
    session_.setIsStopping(false);
    session_.setIsSavedScan(false);
    session_.setProgress(QStringLiteral("Discovering files in ") + locationName(run->root) +
                         QStringLiteral("\u2026"));
    session_.setCurrentScanPath(std::nullopt);

    scanRun_ = run;
    session_.setScanTask(run->task);
    ScanSteps::schedulePump(*this, run);
    ScanSteps::startDiscovery(*this, run);
    ScanSteps::startMeasuring(*this, run);
    // The handler lives as long as the run waits for its jobs: endRun()
    // removes it. It runs where the task is cancelled, on the main thread.
    run->forward.emplace(run->task->token(), [this, weak = std::weak_ptr<ScanRun>(run)] {
        const auto held = weak.lock();
        if (!held) {
            return;
        }
        held->discoveryStop.request_stop();
        held->measureStop.request_stop();
        if (held->installerWait) {
            // Ends the wait for the installer now rather than at its next look.
            QMetaObject::invokeMethod(
                this, [this, held] { ScanSteps::waitForInstaller(*this, held); },
                Qt::QueuedConnection);
        }
    });
}

void AppStore::cancelScan() {
    if (!session_.isScanning()) {
        return;
    }
    session_.setIsStopping(true);
    session_.setProgress(QStringLiteral("Stopping scan and keeping results\u2026"));
    if (session_.scanTask()) {
        session_.scanTask()->cancel();
    }
}

void AppStore::quickScan(const QString& place) {
    if (trashFlow_.busy() || trashFlow_.showConfirmation()) {
        return;
    }
    if (place == QStringLiteral("Startup disk")) {
        scanFolder("/");
    } else if (place == QStringLiteral("Home")) {
        scanFolder(services_.home());
    } else if (const auto folder = platform::userDirOfPlace(place.toStdString())) {
        // The user's own folder: "Videos" on most homes, a translated name on some.
        scanFolder(platform::userDir(*folder, services_.home(), platform::configHome()));
    } else {
        scanFolder(services_.home() / place.toStdString());
    }
}

void AppStore::scanFolder(const std::filesystem::path& folder) {
    // The root is checked here, where it enters, and is carried checked down
    // to the walk and every move of its files.
    std::optional<CleanPath> root = CleanPath::from(folder.native());
    if (!root) {
        messages_.setError(QString::fromUtf8(kUnreadableRoot));
        return;
    }
    session_.setRoot(std::move(*root));
    scan();
}

void AppStore::chooseFolder() {
    if (trashFlow_.busy() || trashFlow_.showConfirmation()) {
        return;
    }
    services_.folderPicker->chooseFolder(this, kChooseMessage,
                                         [this](std::optional<std::filesystem::path> folder) {
                                             if (!folder) {
                                                 return;
                                             }
                                             scanFolder(*folder);
                                         });
}

// --- the run ---------------------------------------------------------------------

void AppStore::ScanSteps::schedulePump(AppStore& store, const std::shared_ptr<ScanRun>& run) {
    store.services_.clock->sleep(kPumpPeriod, &store, [&store, run] { pumpTick(store, run); });
}

void AppStore::ScanSteps::pumpTick(AppStore& store, const std::shared_ptr<ScanRun>& run) {
    if (!run->pumping) {
        return;
    }
    if (!store.session_.isCurrent(run->generation) || !store.session_.isScanning() ||
        store.session_.snapshot()) {
        run->pumping = false;
        return;
    }
    auto drained = run->buffer->drain();
    appendArrived(store, drained);
    if (drained.count) {
        store.session_.setProgress(QStringLiteral("Discovering files \u00b7 ") +
                                   QLocale().toString(static_cast<qlonglong>(*drained.count)) +
                                   (*drained.count == 1 ? QStringLiteral(" entry checked")
                                                        : QStringLiteral(" entries checked")));
        store.session_.setCurrentScanPath(std::move(drained.path));
    }
    run->buffer->reuse(std::move(drained));
    schedulePump(store, run);
}

void AppStore::ScanSteps::appendArrived(AppStore& store, ScanUpdateBuffer::Drained& drained) {
    if (drained.fileCount() == 0) {
        return;
    }
    // What arrived is appended to the shown list in place: a tick costs what
    // arrived, not what is already shown, and the views into the list keep
    // their positions.
    const std::uint64_t revision = store.lists_.filesRevision();
    store.lists_.setLiveAppend(FileLists::LiveAppend{revision, store.session_.liveFiles().size()});
    store.session_.appendLiveFiles(drained);
    if (store.lists_.filesRevision() != revision + 1) {
        store.lists_.setLiveAppend(std::nullopt);
    }
}

void AppStore::ScanSteps::startDiscovery(AppStore& store, const std::shared_ptr<ScanRun>& run) {
    FileScanner::ScanParameters parameters;
    parameters.root = run->root;
    parameters.minimumBytes = saturatingMul(run->minimumMB, 1'000'000);
    parameters.now = store.services_.now();
    parameters.rules = run->rules;
    auto job = [scanFiles = store.services_.scanFiles, parameters, buffer = run->buffer,
                stop = run->discoveryStop.get_token(), run, &store]() -> std::function<void()> {
        // The executor may copy the completion; the result travels beside it
        // so that the walk of a whole drive is never copied on its way. The
        // walk gives the order of the files it handed on rather than a
        // record of each again: the live files hold them already.
        auto result = std::make_shared<std::optional<FileScan>>();
        auto handedList = std::make_shared<FileScanner::HandedList>();
        FileScanner::ScanParameters walked = parameters;
        walked.handedOrder = &handedList->order();
        QString failure;
        try {
            *result = scanFiles(
                walked, [&buffer](const std::vector<FileRecord>& files) { buffer->append(files); },
                [&buffer](std::int64_t count, const std::filesystem::path& path) {
                    buffer->update(count, path);
                },
                stop);
        } catch (...) {
            failure = currentFailureText();
        }
        return [&store, run, result, handedList, failure] {
            discovered(store, run, std::move(*result), std::move(*handedList), failure);
        };
    };
    store.services_.executor->run(&store, std::move(job));
}

void AppStore::ScanSteps::startMeasuring(AppStore& store, const std::shared_ptr<ScanRun>& run) {
    if (!run->rules.excluded.empty()) {
        // Exclusions leave folder sizes to the native walk: the analyzer
        // cannot be told what to leave out.
        measured(store, run, std::nullopt, std::nullopt);
        return;
    }
    waitForInstaller(store, run);
}

void AppStore::ScanSteps::waitForInstaller(AppStore& store, const std::shared_ptr<ScanRun>& run) {
    if (run->measureDone) {
        return;
    }
    if (run->measureStop.stop_requested()) {
        run->installerWait = false;
        measured(store, run, std::nullopt, failureText(Cancelled()));
        return;
    }
    if (store.moleSetup_->isInstalling()) {
        run->installerWait = true;
        store.services_.clock->sleep(kInstallerPoll, &store,
                                     [&store, run] { waitForInstaller(store, run); });
        return;
    }
    run->installerWait = false;
    const std::optional<std::string> custom =
        run->molePath.empty() ? std::nullopt : std::optional<std::string>(run->molePath);
    auto job = [analyze = store.services_.analyze, root = run->root, custom,
                stop = run->measureStop.get_token(), run, &store]() -> std::function<void()> {
        auto report = std::make_shared<std::optional<MoleReport>>();
        std::optional<QString> failure;
        try {
            *report = analyze(root.path(), custom, std::nullopt, stop);
        } catch (...) {
            failure = currentFailureText();
        }
        return
            [&store, run, report, failure] { measured(store, run, std::move(*report), failure); };
    };
    store.services_.executor->run(&store, std::move(job));
}

void AppStore::ScanSteps::discovered(AppStore& store, const std::shared_ptr<ScanRun>& run,
                                     std::optional<FileScan> result,
                                     FileScanner::HandedList handedList, const QString& failure) {
    if (run->ended) {
        return;
    }
    run->discoveryDone = true;
    run->pumping = false;
    if (!result) {
        run->measureStop.request_stop();
        endRun(run);
        if (store.session_.isCurrent(run->generation)) {
            store.session_.setIsScanning(false);
            store.session_.setIsStopping(false);
            store.messages_.setError(failure);
        }
        run->task->finish();
        return;
    }
    if (!handedList.empty() && store.session_.isCurrent(run->generation)) {
        // The list is made of the live records: what the pump had not taken
        // yet is taken now, and the records are copied into the walk's order
        // on the executor, while the live files stay shown as they are. The
        // walk's own list of every file is gone by now, and the copies share
        // the live records' texts, so a large scan holds two lists of its
        // records at once but every file's text once.
        ScanUpdateBuffer::Drained last = run->buffer->drain();
        appendArrived(store, last);
        run->buffer->discard();
        run->discovery = std::move(result);
        auto job = [records = store.session_.sharedLiveFiles(),
                    list = std::make_shared<FileScanner::HandedList>(std::move(handedList)), run,
                    &store]() mutable -> std::function<void()> {
            auto files = std::make_shared<std::optional<std::vector<FileRecord>>>();
            try {
                *files = list->ordered(*records);
            } catch (const std::exception&) {
                // Memory ran out: nothing is listed, as for an order that
                // lists no files rightly, and the scan ends with that.
                files->reset();
            }
            // The live list goes as soon as the views let go of it, not
            // when the executor lets go of this job.
            records.reset();
            return [&store, run, files, list] {
                run->handedList = list;
                ordered(store, run, std::move(*files));
            };
        };
        store.services_.executor->run(&store, std::move(job));
        return;
    }
    // The result holds every file found; what the pump had not taken yet
    // would only repeat it.
    run->buffer->discard();
    run->discovery = std::move(result);
    afterDiscovery(store, run);
}

void AppStore::ScanSteps::ordered(AppStore& store, const std::shared_ptr<ScanRun>& run,
                                  std::optional<std::vector<FileRecord>> files) {
    if (run->ended) {
        return;
    }
    if (!files && store.session_.isCurrent(run->generation)) {
        run->measureStop.request_stop();
        endRun(run);
        store.session_.setIsScanning(false);
        store.session_.setIsStopping(false);
        store.messages_.setError(kUnlistedFiles);
        run->task->finish();
        return;
    }
    run->ordered = std::move(files);
    afterDiscovery(store, run);
}

void AppStore::ScanSteps::afterDiscovery(AppStore& store, const std::shared_ptr<ScanRun>& run) {
    if (!store.session_.scanLoadTask()) {
        showInterim(store, run);
        return;
    }
    store.session_.scanLoadTask()->whenFinished([store = QPointer<AppStore>(&store), run] {
        if (store) {
            ScanSteps::showInterim(*store, run);
        }
    });
}

void AppStore::ScanSteps::showInterim(AppStore& store, const std::shared_ptr<ScanRun>& run) {
    if (run->ended) {
        return;
    }
    if (!store.session_.isCurrent(run->generation)) {
        endRun(run);
        run->task->finish();
        return;
    }
    const bool discoveryStopped = run->discovery->cancelled;
    ScanSnapshot interim;
    interim.root = run->root.path();
    interim.moleIssue = kMeasuring;
    interim.native = std::move(*run->discovery);
    run->discovery.reset();
    if (run->ordered) {
        // The window lets go of the live records before the texts are made
        // again in the list's order, so that no file's text is ever held
        // twice; nothing is drawn in between.
        store.session_.letGoOfLiveFiles();
        if (run->handedList) {
            using OldTexts = FileScanner::HandedList::OldTexts;
            try {
                // Freed on the executor: giving back the pages is most of the
                // work, and the window need not wait for it.
                auto old = std::make_shared<OldTexts>(run->handedList->relaid(*run->ordered));
                store.services_.executor->run(&store, [old]() -> std::function<void()> {
                    *old = OldTexts();
                    return [] {};
                });
            } catch (const std::exception&) {
                // Memory ran out on the way: every text, made again or not,
                // is the file's own, and the list is shown as it is.
            }
            run->handedList.reset();
        }
        interim.native.files = std::move(*run->ordered);
        run->ordered.reset();
    }
    interim.date = store.services_.now();
    store.session_.showInPlaceOfLiveFiles(std::move(interim));
    run->interimHoldsWalk = true;
    store.session_.setCurrentScanPath(std::nullopt);
    store.session_.setProgress(
        discoveryStopped ? QStringLiteral("File discovery stopped \u00b7 partial results retained")
                         : QStringLiteral("Files ready \u00b7 Mole is measuring folders"));
    run->interimShown = true;
    if (run->measureDone) {
        finishRun(store, run);
    }
}

void AppStore::ScanSteps::measured(AppStore& store, const std::shared_ptr<ScanRun>& run,
                                   std::optional<MoleReport> report,
                                   std::optional<QString> failure) {
    if (run->measureDone || run->ended) {
        return;
    }
    run->measureDone = true;
    run->report = std::move(report);
    run->measureFailure = std::move(failure);
    if (run->interimShown) {
        finishRun(store, run);
    }
}

void AppStore::ScanSteps::finishRun(AppStore& store, const std::shared_ptr<ScanRun>& run) {
    const auto minimumMB = run->minimumMB;
    auto exclusions = run->rules.excluded;
    const Uuid generation = run->generation;
    if (!store.session_.isCurrent(generation)) {
        endRun(run);
        run->task->finish();
        return;
    }
    // The shown interim snapshot hands the walk on to the final one.
    bool sameFolders = false;
    FileScan native;
    if (run->interimHoldsWalk && store.session_.snapshot()) {
        native = std::move(store.session_.heldSnapshot()->native);
        sameFolders = true;
    } else if (run->discovery) {
        native = std::move(*run->discovery);
    }
    run->interimHoldsWalk = false;
    const bool discoveryStopped = native.cancelled;
    std::optional<MoleReport> report = std::move(run->report);
    std::optional<QString> failure = std::move(run->measureFailure);
    endRun(run);

    std::optional<std::string> issue;
    if (!report) {
        issue = failure ? std::optional<std::string>(failure->toStdString()) : std::nullopt;
    }
    if (!exclusions.empty()) {
        issue = kNativeFolderSizes;
    }
    if (discoveryStopped || store.session_.isStopping()) {
        issue = kStoppedIssue;
    }
    ScanSnapshot final;
    final.root = run->root.path();
    final.mole = std::move(report);
    final.moleIssue = std::move(issue);
    final.native = std::move(native);
    final.date = store.services_.now();
    // The walk handed on keeps its files as well as its folders.
    store.session_.replaceSnapshot(std::move(final), sameFolders, sameFolders);
    store.session_.setIsScanning(false);
    store.session_.setIsStopping(false);

    store.saveScan(*store.session_.snapshot(), minimumMB, std::move(exclusions),
                   [&store, generation, discoveryStopped, task = run->task] {
                       if (discoveryStopped && store.session_.isCurrent(generation)) {
                           store.messages_.setNotice(kStoppedNotice);
                       }
                       task->finish();
                   });
}

void AppStore::reclaimInterimWalk() {
    if (scanRun_ && scanRun_->interimHoldsWalk && session_.snapshot()) {
        scanRun_->discovery = std::move(session_.heldSnapshot()->native);
        scanRun_->interimHoldsWalk = false;
    }
}

void AppStore::ScanSteps::endRun(const std::shared_ptr<ScanRun>& run) {
    run->ended = true;
    run->pumping = false;
    run->forward.reset();
    run->discovery.reset();
    // Nothing more is taken from the buffer: its blocks go back now, not
    // when the run is let go of.
    run->buffer->discard();
}

} // namespace dornave
