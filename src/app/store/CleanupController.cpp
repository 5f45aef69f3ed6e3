/*
 * Carries a cleanup check across worker threads and puts its outcome into the properties a screen
 * reads. scan() creates a Check and starts two branches: the in-use snapshot, and discovery
 * followed by enrichment. Each step hands back a closure that brings its result to the Check, and
 * tryFinish() publishes the report once both branches have ended. cancel() raises the stop
 * requests, so a cancelled check leaves by the same path. chooseRoot() and forgetRemoved() adjust
 * the published results.
 */
#include "store/CleanupController.h"

#include "ai/AIStorageCatalog.h"
#include "cleanup/CleanupLocations.h"
#include "platform/Folders.h"
#include "store/FailureText.h"

#include <QCoreApplication>
#include <QPointer>

namespace dornave {

namespace {

const QString kFinding = QStringLiteral("Finding build folders and AI storage\u2026");
const QString kChecking =
    QStringLiteral("Checking individual sessions, models and worktrees\u2026");
const QString kChooseMessage =
    QStringLiteral("Choose the folder containing your projects. AI storage and your owned "
                   "temporary items are checked separately.");

} // namespace

// One check's own state. The stop sources are read by the worker threads;
// everything else belongs to the main thread.
struct CleanupController::Check {
    std::stop_source stop;
    // The in-use snapshot is a child of the check with a stop of its own, so
    // a failed discovery can end it while nothing else is running.
    std::stop_source activityStop;
    std::filesystem::path projectRoot;
    FileRules rules;
    // Kept apart from `activity`, since a failed snapshot has ended too but leaves no value.
    bool activityDone = false;
    std::optional<CleanupActivity> activity;
    bool discoveryFailed = false;
    std::optional<CleanupScan> enriched;
};

const QString& CleanupController::usageWarning() {
    static const QString warning = QStringLiteral(
        "Usage checks weren\u2019t available. You can inspect the results; refresh before "
        "removal.");
    return warning;
}

CleanupController::Services CleanupController::Services::system() {
    Services services;
    services.discover = [](const std::filesystem::path& projectRoot,
                           const std::filesystem::path& home, const FileRules& rules,
                           const CleanupDiscovery::Progress& progress, std::stop_token stop) {
        return CleanupDiscovery::scan(projectRoot, home, CleanupDiscovery::defaultTemporaryRoots(),
                                      rules, kEntryLimit, kSeconds, progress, std::move(stop));
    };
    services.enrich = [](const CleanupScan& scan, const FileRules& rules,
                         const std::filesystem::path& home, std::stop_token stop) {
        return AIStorageCatalog::enrich(scan, rules, home, {}, std::move(stop));
    };
    services.readActivity = [](std::stop_token stop) {
        return CleanupActivity::read(std::move(stop));
    };
    services.home = [] { return platform::homeFolder(); };
    services.folderPicker = noFolderPicker();
    services.executor = threadPoolExecutor();
    return services;
}

// projectRoot_ is initialised by calling services_.home(), so services_ must stay declared before
// it in the class: members are initialised in declaration order.
CleanupController::CleanupController(Services services, QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
    , projectRoot_(services_.home()) {}

CleanupController::~CleanupController() {
    // The workers hold their own copies; without a controller nothing of
    // theirs is applied, so they need not run to the end.
    if (check_) {
        check_->stop.request_stop();
        check_->activityStop.request_stop();
    }
}

void CleanupController::scan(const FileRules& rules) {
    if (isScanning_) {
        return;
    }
    setScanning(true);
    setStopping(false);
    setError(std::nullopt);
    setSelection({});
    setProgress(kFinding);

    auto check = std::make_shared<Check>();
    check->projectRoot = projectRoot_;
    check->rules = rules;
    // Set before either branch starts, because tryFinish() ignores a check that is not check_. The
    // local pointer keeps the Check alive even if check_ is cleared before this method returns.
    check_ = check;
    startActivity(check);
    startDiscovery(check);
}

void CleanupController::startActivity(const std::shared_ptr<Check>& check) {
    // The reader is copied into the task, so the worker needs no member of the controller; `this`
    // is used only by the returned closure.
    services_.executor->run(this, [read = services_.readActivity,
                                   token = check->activityStop.get_token(), check, this] {
        std::optional<CleanupActivity> activity;
        try {
            activity = read(token);
        } catch (...) {
            // A snapshot that fails or is cancelled counts as none.
        }
        return std::function<void()>([this, check, activity = std::move(activity)] {
            check->activityDone = true;
            check->activity = activity;
            tryFinish(check);
        });
    });
}

void CleanupController::startDiscovery(const std::shared_ptr<Check>& check) {
    // Messages reach the main thread as small tasks of their own and count
    // only while a check runs.
    const QPointer<CleanupController> guard(this);
    CleanupDiscovery::Progress progress = [guard](const std::string& message) {
        // The application object is the receiver because this callback may run after the
        // controller is gone; the guard is tested only when the queued call runs on the main
        // thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, text = QString::fromStdString(message)] {
                if (guard && guard->isScanning_) {
                    guard->setProgress(text);
                }
            },
            Qt::QueuedConnection);
    };
    services_.executor->run(this, [discover = services_.discover, home = services_.home,
                                   progress = std::move(progress), token = check->stop.get_token(),
                                   root = check->projectRoot, rules = check->rules, check, this] {
        std::optional<CleanupScan> scan;
        QString failure;
        try {
            scan = discover(root, home(), rules, progress, token);
        } catch (...) {
            failure = currentFailureText();
        }
        return std::function<void()>(
            [this, check, scan = std::move(scan), failure] { discovered(check, scan, failure); });
    });
}

void CleanupController::discovered(const std::shared_ptr<Check>& check,
                                   std::optional<CleanupScan> scan, const QString& failure) {
    // No scan means discovery threw. The snapshot is told to stop, but the check still waits for
    // it: while activityDone is false, the tryFinish() here returns, and the call from
    // startActivity() ends the check.
    if (!scan) {
        setError(failure);
        check->discoveryFailed = true;
        check->activityStop.request_stop();
        tryFinish(check);
        return;
    }
    setProgress(kChecking);
    services_.executor->run(this, [enrich = services_.enrich, home = services_.home,
                                   scan = std::move(*scan), token = check->stop.get_token(),
                                   rules = check->rules, check, this] {
        CleanupScan enriched = enrich(scan, rules, home(), token);
        return std::function<void()>([this, check, enriched = std::move(enriched)] {
            check->enriched = enriched;
            tryFinish(check);
        });
    });
}

// Called as each branch ends; only the call that finds both ended goes on. If the snapshot comes
// first, activityDone is true but there is neither a failure nor an enriched scan, so it returns,
// and the enrichment's call goes through later.
void CleanupController::tryFinish(const std::shared_ptr<Check>& check) {
    if (check != check_ || !check->activityDone || (!check->discoveryFailed && !check->enriched)) {
        return;
    }
    // Skipped after a failed discovery, so the report and snapshot of an earlier check stay beside
    // the new error.
    if (check->enriched) {
        const CleanupScan enriched = *check->enriched;
        // The snapshot goes in before the report, so whoever reacts to reportChanged or didFinish
        // already reads the matching one. isScanning_ is still true here, so a scan() called from
        // either is refused.
        setActivity(check->activity);
        setReport(enriched);
        if (didFinish) {
            didFinish(enriched);
        }
        setProgress(QString::number(enriched.groups.size()) +
                    (enriched.groups.size() == 1 ? QStringLiteral(" group measured")
                                                 : QStringLiteral(" groups measured")));
        if (!activity_) {
            setError(usageWarning());
        }
    }
    end();
}

void CleanupController::end() {
    setScanning(false);
    setStopping(false);
    check_.reset();
}

void CleanupController::cancel() {
    setStopping(true);
    if (check_) {
        // Both sources are needed: the snapshot listens only to its own, and tryFinish() waits for
        // it.
        check_->stop.request_stop();
        check_->activityStop.request_stop();
    }
}

void CleanupController::chooseRoot(std::function<void()> changed) {
    services_.folderPicker->chooseFolderFor(
        this, kChooseMessage, QStringLiteral("Choose"),
        [this, changed = std::move(changed)](std::optional<std::filesystem::path> folder) {
            if (!folder) {
                return;
            }
            // An accepted folder clears the results even when it equals the current one; only
            // projectRootChanged is then left out. The clearing comes before `changed`, which
            // therefore sees no old results.
            setProjectRoot(std::move(*folder));
            setReport(std::nullopt);
            setSelection({});
            setActivity(std::nullopt);
            if (changed) {
                changed();
            }
        });
}

void CleanupController::forgetRemoved(const std::set<std::string>& removed, bool toolsRan) {
    if (report_) {
        CleanupScan report = *report_;
        std::erase_if(report.groups,
                      [&](const CleanupGroup& group) { return removed.contains(group.id()); });
        // Once partial, a report stays partial, even when a later removal ran no tools.
        report.partial = toolsRan || report_->partial;
        setReport(std::move(report));
        // report_ is tested again because a slot on reportChanged may have cleared it.
        if (report_ && didFinish) {
            didFinish(*report_);
        }
    }
    if (toolsRan) {
        // The tools' removals may have changed what is in use; nothing more
        // is removed until a new check has taken a snapshot.
        setActivity(std::nullopt);
    }
    std::set<std::string> selection = selection_;
    for (const auto& id : removed) {
        selection.erase(id);
    }
    setSelection(std::move(selection));
}

// Like the setters below, it assigns and signals only on a real change. It does not call
// didFinish; tryFinish() and forgetRemoved() do that themselves.
void CleanupController::setReport(std::optional<CleanupScan> report) {
    if (report_ != report) {
        report_ = std::move(report);
        emit reportChanged();
    }
}

void CleanupController::setProjectRoot(std::filesystem::path projectRoot) {
    if (projectRoot_ != projectRoot) {
        projectRoot_ = std::move(projectRoot);
        emit projectRootChanged();
    }
}

// The new value is only stored and announced; it neither starts a check nor alters a running one.
void CleanupController::setOlderDays(int olderDays) {
    if (olderDays_ != olderDays) {
        olderDays_ = olderDays;
        emit olderDaysChanged(olderDays);
    }
}

void CleanupController::setSelection(std::set<std::string> selection) {
    if (selection_ != selection) {
        selection_ = std::move(selection);
        emit selectionChanged();
    }
}

void CleanupController::setActivity(std::optional<CleanupActivity> activity) {
    if (activity_ != activity) {
        activity_ = std::move(activity);
        emit activityChanged();
    }
}

void CleanupController::setScanning(bool scanning) {
    if (isScanning_ != scanning) {
        isScanning_ = scanning;
        emit isScanningChanged(scanning);
    }
}

void CleanupController::setStopping(bool stopping) {
    if (isStopping_ != stopping) {
        isStopping_ = stopping;
        emit isStoppingChanged(stopping);
    }
}

void CleanupController::setProgress(QString progress) {
    if (progress_ != progress) {
        progress_ = std::move(progress);
        emit progressChanged(progress_);
    }
}

// An empty optional means no error; the `error` property shows it as an empty string through
// errorText().
void CleanupController::setError(std::optional<QString> error) {
    if (error_ != error) {
        error_ = std::move(error);
        emit errorChanged();
    }
}

} // namespace dornave
