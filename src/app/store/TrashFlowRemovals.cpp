// A confirmed Developer & AI cleanup. Groups an AI tool must remove itself go
// first, as one batch, to the AI data cleanup, which puts a recovery copy in
// the Trash and has its receipt recorded here before the tool removes
// anything; every other group follows, one at a time, through the guarded
// cleanup move. Each receipt is saved before the next step starts.

#include "store/TrashFlow.h"

#include "store/CleanupController.h"
#include "store/DataFolder.h"
#include "store/DuplicateSearch.h"
#include "store/FileLists.h"
#include "store/Messages.h"
#include "store/ReviewQueue.h"
#include "store/ScanSession.h"
#include "store/StoreServices.h"

#include "store/TrashFlowTexts.h"

#include "base/DornaveError.h"
#include "cleanup/CleanupLocations.h"
#include "cleanup/CleanupPolicy.h"
#include "store/BatchFailures.h"
#include "store/FailureText.h"
#include "store/PendingMoves.h"

#include <QCoreApplication>
#include <QPointer>

#include <atomic>
#include <future>

namespace dornave {

struct TrashFlow::RemovalRun {
    std::vector<CleanupGroup> ownerGroups;
    std::vector<CleanupGroup> plainGroups;
    std::size_t next = 0;
    int olderDays = 0;
    // The rules as they were when the run started.
    FileRules rules;
    std::set<std::string> removed;
    BatchFailures failures;
    // The recovery copies recorded: counted on the AI data cleanup's thread.
    std::atomic<int> recoveryCopies = 0;
};

namespace {

// The recovery-copy action of the AI data cleanup: it runs on the cleanup's
// thread and waits until the store, on the main thread, has put the copy's
// receipt in the history and saved it; the save's failure is thrown back so
// that the tool removes nothing.
std::function<void(const TrashReceipt&)>
recordOnMainThread(const QPointer<TrashFlow>& store,
                   void (TrashFlow::*record)(const TrashReceipt&)) {
    return [store, record](const TrashReceipt& receipt) {
        auto promise = std::make_shared<std::promise<void>>();
        std::future<void> recorded = promise->get_future();
        // A store that is gone, or an event loop that ends first, drops the
        // call and with it the promise: the wait ends with a broken promise.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [store, record, promise, receipt] {
                try {
                    if (!store) {
                        throw DornaveError::unsafePath(
                            "Dornave is closing, so nothing more was removed.");
                    }
                    ((*store).*record)(receipt);
                    promise->set_value();
                } catch (...) {
                    promise->set_exception(std::current_exception());
                }
            },
            Qt::QueuedConnection);
        recorded.get();
    };
}

} // namespace

void TrashFlow::removeCareGroups(const std::vector<CleanupGroup>& groups, int olderDays) {
    if (parts_.data.isDemo() || busy() || restoring() || parts_.duplicates.isComparing() ||
        groups.empty()) {
        return;
    }
    if (!historyCanBeSaved()) {
        return;
    }
    setIsTrashing(true);
    auto run = std::make_shared<RemovalRun>();
    run->olderDays = olderDays;
    run->rules = parts_.review.rules();
    for (const auto& group : groups) {
        (group.action && group.action->usesOwnerTool() ? run->ownerGroups : run->plainGroups)
            .push_back(group);
    }
    if (run->ownerGroups.empty()) {
        removeNextCareGroup(run);
        return;
    }
    auto onBackup = [record =
                         recordOnMainThread(QPointer<TrashFlow>(this), &TrashFlow::recordReceipt),
                     run](const TrashReceipt& receipt) {
        record(receipt);
        ++run->recoveryCopies;
    };
    services_.executor->run(this, [remove = services_.removeAIData, home = services_.home,
                                   activity = services_.readActivity, onBackup, run, this] {
        AICleanupResult result;
        try {
            result =
                remove(run->ownerGroups, run->olderDays, run->rules, home(), onBackup, activity);
        } catch (...) {
            // The cleanup reports per tool and never throws; anything else
            // still reaches the user as a line of the run.
            result.failures.push_back(currentFailureText().toStdString());
        }
        return std::function<void()>([this, run, result = std::move(result)] {
            run->removed.insert(result.removed.begin(), result.removed.end());
            for (const auto& line : result.failures) {
                run->failures.note(QString::fromStdString(line));
            }
            removeNextCareGroup(run);
        });
    });
}

void TrashFlow::removeNextCareGroup(const std::shared_ptr<RemovalRun>& run) {
    if (run->next == run->plainGroups.size()) {
        finishRemoval(run);
        return;
    }
    const CleanupGroup& group = run->plainGroups[run->next++];
    const std::filesystem::path record =
        PendingMoves::newRecord(parts_.data.dataFile(PendingMoves::kFolder));
    services_.executor->run(this, [move = services_.moveCleanupGroup, home = services_.home,
                                   activity = services_.readActivity, group, run, record, this] {
        std::optional<TrashReceipt> receipt;
        QString failure;
        try {
            receipt = PendingMoves::moveRecorded(
                record,
                {.originalPath = std::string(group.url.native()),
                 .bytes = group.manifest.bytes,
                 .allocatedBytes = group.manifest.allocatedBytes,
                 .cleanup = CleanupRecovery{group.category, group.manifest, group.action}},
                [&](const platform::Trash::RecordMove& recorder) {
                    return move(group, run->olderDays, run->rules, home(),
                                CleanupDiscovery::defaultTemporaryRoots(), activity, {}, recorder);
                });
        } catch (...) {
            failure = currentFailureText();
        }
        return std::function<void()>(
            [this, run, group, record, receipt = std::move(receipt), failure] {
                if (receipt) {
                    run->removed.insert(group.id());
                    try {
                        recordReceipt(*receipt);
                        PendingMoves::settle(record);
                    } catch (...) {
                        run->failures.note(QString::fromUtf8(TrashFlowTexts::kActivityNotSaved) +
                                           currentSaveFailureText());
                    }
                } else {
                    run->failures.add(lineText(group.url.filename().native()), failure);
                }
                removeNextCareGroup(run);
            });
    });
}

void TrashFlow::finishRemoval(const std::shared_ptr<RemovalRun>& run) {
    emit groupsRemoved(run->removed, !run->ownerGroups.empty());
    setIsTrashing(false);
    emit inventoryChanged();
    if (!run->removed.empty() || run->failures.isEmpty()) {
        // The copies are said only where there are some: a plain move to
        // the Trash makes none.
        const int copies = run->recoveryCopies;
        const char* recovery = copies == 0   ? ""
                               : copies == 1 ? TrashFlowTexts::kRecoveryCopyInActivity
                                             : TrashFlowTexts::kRecoveryCopiesInActivity;
        parts_.messages.setNotice(
            QString::number(run->removed.size()) +
            QString::fromUtf8(run->removed.size() == 1 ? TrashFlowTexts::kItemCleaned
                                                       : TrashFlowTexts::kItemsCleaned) +
            QString::fromUtf8(recovery) + QString::fromUtf8(TrashFlowTexts::kEmptyTrashToReclaim));
    }
    if (!run->failures.isEmpty()) {
        parts_.messages.setError(run->failures.text(
            QString::fromUtf8(TrashFlowTexts::kCouldNotMove), QStringLiteral("items")));
    }
}

std::filesystem::path TrashFlow::homeFolder() const {
    return services_.home();
}

std::optional<std::string> TrashFlow::careBlockReason(const CleanupGroup& group) const {
    return std::move(careBlockReasons({&group}).front());
}

std::vector<std::optional<std::string>>
TrashFlow::careBlockReasons(const std::vector<const CleanupGroup*>& groups) const {
    std::vector<std::optional<std::string>> reasons;
    reasons.reserve(groups.size());
    if (groups.empty()) {
        return reasons;
    }
    const std::vector<std::filesystem::path> temporaryRoots =
        CleanupDiscovery::defaultTemporaryRoots();
    const std::filesystem::path home = services_.home();
    const Date now = services_.now();
    for (const CleanupGroup* group : groups) {
        reasons.push_back(CleanupPolicy::reason(*group, parts_.care.olderDays(),
                                                parts_.review.rules(), parts_.care.activity(), home,
                                                temporaryRoots, now));
    }
    return reasons;
}

} // namespace dornave
