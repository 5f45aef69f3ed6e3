// The moves to the Trash and the restores. The road from a user's choice of
// files to those files in the Trash keeps a receipt of each move in the
// activity history. Files move strictly one at a time, and each receipt is in
// "activity.json" before the next move starts: whatever stops the run, every
// file that left its place has a record. A restore puts one item of the
// history back where it was; every check that makes it safe (the item is the
// one that was moved, it lies in a Trash, nothing is overwritten) belongs to
// the Trash service, and the flow records the outcome.

#include "store/TrashFlow.h"

#include "base/DornaveError.h"
#include "data/LocalData.h"
#include "safety/PathRules.h"
#include "safety/TrashService.h"
#include "store/BatchFailures.h"
#include "store/CleanupController.h"
#include "store/DataFolder.h"
#include "store/DuplicateSearch.h"
#include "store/FailureText.h"
#include "store/FileLists.h"
#include "store/Messages.h"
#include "store/PendingMoves.h"
#include "store/ReviewQueue.h"
#include "store/ScanSession.h"
#include "store/StorePart.h"
#include "store/StoreServices.h"
#include "store/TrashFlowTexts.h"

#include <QLocale>

#include <algorithm>

namespace dornave {

namespace {

// Only the last part of the path goes into messages: "/data/a.txt" gives "a.txt".
QString fileName(const std::filesystem::path& url) {
    return lineText(url.filename().native());
}

} // namespace

// `Parts` holds references, so moving it copies no part: each of them, and `services`, must
// outlive the flow. `afterMoves` may be empty; moveNextToTrash then finishes the run directly.
TrashFlow::TrashFlow(Parts parts, StoreServices& services, AfterMoves afterMoves, QObject* parent)
    : QObject(parent)
    , parts_(std::move(parts))
    , services_(services)
    , afterMoves_(std::move(afterMoves)) {}

// A restore does not count as busy, so the steps that start moves also ask restoring().
bool TrashFlow::busy() const {
    return isTrashing() || parts_.session.isScanning() || parts_.care.isScanning();
}

void TrashFlow::setHistory(std::vector<TrashReceipt> history) {
    assignProperty(*this, history_, std::move(history), &TrashFlow::historyChanged);
}

void TrashFlow::setIsTrashing(bool trashing) {
    assignProperty(*this, isTrashing_, trashing, &TrashFlow::isTrashingChanged);
}

void TrashFlow::setShowConfirmation(bool show) {
    assignProperty(*this, showConfirmation_, show, &TrashFlow::showConfirmationChanged);
}

void TrashFlow::setPendingTrash(std::vector<ReviewItem> items) {
    assignProperty(*this, pendingTrash_, std::move(items), &TrashFlow::pendingTrashChanged);
}

void TrashFlow::setExcludedFromTrash(std::int64_t count) {
    assignProperty(*this, excludedFromTrash_, count, &TrashFlow::excludedFromTrashChanged);
}

void TrashFlow::setRestoring(std::optional<Uuid> receipt) {
    assignProperty(*this, restoring_, receipt, &TrashFlow::restoringChanged);
}

// The state of one run, shared through a shared_ptr by the steps and callbacks that carry it on,
// so it lives until the last of them is done.
struct TrashFlow::TrashRun {
    std::vector<ReviewItem> items;
    // Index of the first item not yet taken. It goes up before the outcome of a move is known, so
    // a failed file is not tried again in the same run.
    std::size_t next = 0;
    // The rules as they were when the run started.
    FileRules rules;
    // Files that came back with a receipt, counted even when saving the history then failed.
    std::int64_t moved = 0;
    BatchFailures failures;
};

bool TrashFlow::canTrash(const FileRecord& file) const {
    if (PathRules::isProtected(file.url) || parts_.review.rules().keeps(file.url) ||
        parts_.review.rules().excludes(file.url)) {
        return false;
    }
    // A file that stays as the copy for a queued duplicate is refused. If B is queued with A as
    // its retained copy, A cannot be offered while B is in the queue.
    return std::none_of(parts_.review.reviewItems().begin(), parts_.review.reviewItems().end(),
                        [&](const ReviewItem& item) {
                            return item.retainedCopy && item.retainedCopy->id() == file.id();
                        });
}

void TrashFlow::requestTrash(const std::vector<FileRecord>& files,
                             const std::optional<FileRecord>& retainedCopy,
                             const std::optional<std::filesystem::path>& scope) {
    // An open confirmation also turns a new request away, so the files on offer do not change
    // while the user decides.
    if (busy() || restoring() || showConfirmation()) {
        return;
    }
    setPendingTrash({});
    setExcludedFromTrash(0);
    // The copy meant to stay is itself queued to go, so the whole request is refused: accepting it
    // could remove both copies.
    if (retainedCopy && parts_.lists.queuedIDs().contains(retainedCopy->id())) {
        parts_.messages.setNotice(QString::fromUtf8(TrashFlowTexts::kRetainedCopyQueued));
        return;
    }
    // The folder a file outside the queue must lie in. With neither a scope nor a scan there is
    // none, and such files are counted as excluded below.
    const std::optional<std::filesystem::path> folder =
        scope ? scope
              : (parts_.session.snapshot() ? std::optional(parts_.session.snapshot()->root)
                                           : std::nullopt);
    std::vector<ReviewItem> pending;
    std::int64_t excluded = 0;
    std::set<std::string> seen;
    for (const auto& file : files) {
        // A file listed twice is offered once, and the repeat does not count as excluded: A, A and
        // a protected B give one pending file and one excluded.
        if (!seen.insert(file.id()).second) {
            continue;
        }
        if (!canTrash(file) || (retainedCopy && file.id() == retainedCopy->id())) {
            ++excluded;
            continue;
        }
        // A queued file uses its own root and is not measured against `folder`, so it can be
        // offered even when another folder is being shown. Its own retained copy takes precedence
        // over the one passed in.
        const auto queued =
            std::find_if(parts_.review.reviewItems().begin(), parts_.review.reviewItems().end(),
                         [&](const ReviewItem& item) { return item.file.id() == file.id(); });
        if (queued != parts_.review.reviewItems().end()) {
            pending.push_back(ReviewItem{
                file, queued->root, queued->retainedCopy ? queued->retainedCopy : retainedCopy});
        } else if (folder && PathRules::isInside(file.url.path(), *folder)) {
            pending.push_back(ReviewItem{file, *folder, retainedCopy});
        } else {
            ++excluded;
        }
    }
    setExcludedFromTrash(excluded);
    // Read before the move below, which hands the contents of `pending` over.
    const bool accepted = !pending.empty();
    setPendingTrash(std::move(pending));
    if (accepted) {
        setShowConfirmation(true);
    }
}

void TrashFlow::cancelTrash() {
    setShowConfirmation(false);
    setPendingTrash({});
    setExcludedFromTrash(0);
}

void TrashFlow::confirmTrash() {
    if (!showConfirmation() || pendingTrash().empty() || parts_.data.isDemo() || busy() ||
        restoring()) {
        return;
    }
    // Copied first, because cancelTrash() empties the pending list. Closing the confirmation
    // before the run starts also keeps a second confirm from passing the checks above.
    std::vector<ReviewItem> items = pendingTrash();
    cancelTrash();
    trash(std::move(items));
}

void TrashFlow::stopTrash() {
    // Outside a run the request is ignored. A move in progress is not interrupted: moveNextToTrash
    // reads the flag before it takes the next item, so a stop during the second of five files
    // leaves three in place.
    if (isTrashing()) {
        trashStopRequested_ = true;
    }
}

void TrashFlow::trash(std::vector<ReviewItem> items) {
    if (parts_.data.isDemo() || busy() || restoring() || items.empty()) {
        return;
    }
    // Old banners go before the save test, which sets an error of its own when it fails.
    parts_.messages.setError(std::nullopt);
    parts_.messages.setNotice(std::nullopt);
    if (!historyCanBeSaved()) {
        return;
    }
    setIsTrashing(true);
    trashStopRequested_ = false;
    auto run = std::make_shared<TrashRun>();
    run->items = std::move(items);
    run->rules = parts_.review.rules();
    moveNextToTrash(run);
}

void TrashFlow::moveNextToTrash(const std::shared_ptr<TrashRun>& run) {
    // The one exit of a run, reached when the items run out or a stop was asked for. Either way
    // the files already moved still get the refresh and the closing messages.
    if (run->next == run->items.size() || trashStopRequested_) {
        if (!afterMoves_) {
            finishTrash(run);
            return;
        }
        // The run stays marked as trashing until this callback arrives, so `done` must be called
        // for the flow to accept new moves. A failed refresh is added to the run's failures and
        // does not undo any move.
        afterMoves_([this, run](const QString& failure) {
            if (!failure.isEmpty()) {
                run->failures.note(QString::fromUtf8(TrashFlowTexts::kDuplicatesNotRefreshed) +
                                   failure);
            }
            finishTrash(run);
        });
        return;
    }
    // The reference stays valid because the item list does not change during a run; the task below
    // captures its own copy.
    const ReviewItem& item = run->items[run->next++];
    const std::filesystem::path record =
        PendingMoves::newRecord(parts_.data.dataFile(PendingMoves::kFolder));
    // The task itself changes nothing in the flow: `this` is only passed on to the function it
    // returns, which makes every change to the history and the messages.
    services_.executor->run(this, [move = services_.moveToTrash, item, run, record, this] {
        std::optional<TrashReceipt> receipt;
        QString failure;
        try {
            receipt = PendingMoves::moveRecorded(
                record,
                {.originalPath = item.file.id(),
                 .bytes = item.file.bytes,
                 .allocatedBytes = item.file.allocatedBytes,
                 .cleanup = {}},
                [&](const platform::Trash::RecordMove& recorder) {
                    // The root is checked here, right before the move and inside the try, so a
                    // root that is refused fails this one file and the run goes on.
                    return move(item.file, PathRules::checkedRoot(item.root), run->rules,
                                item.retainedCopy, {}, recorder);
                });
        } catch (...) {
            // `receipt` is still empty here, which is how movedToTrash tells a failed move from a
            // finished one.
            failure = currentFailureText();
        }
        return std::function<void()>(
            [this, run, item, record, receipt = std::move(receipt), failure] {
                movedToTrash(run, item, receipt, failure);
                // Asked only after movedToTrash has added the receipt and tried to save it. When
                // that save failed, the record is kept.
                if (receipt && savedReceipt(*receipt)) {
                    PendingMoves::settle(record);
                }
            });
    });
}

bool TrashFlow::savedReceipt(const TrashReceipt& receipt) const {
    // Kept until the receipt is in "activity.json": the next start gives it
    // its receipt from the record otherwise.
    const auto kept = std::min(history().size(), kHistoryFileLimit);
    // The blocked check is needed beside historySaved_: saveHistory() throws for a blocked file
    // before it resets the flag, which may still be true from an earlier save. The search covers
    // only the part that is written: with 2500 receipts, one at index 2000 or later is not in the
    // file.
    return !parts_.data.blockedStateFiles().contains(TrashFlowTexts::kActivityFile) &&
           std::any_of(history().begin(), history().begin() + static_cast<std::ptrdiff_t>(kept),
                       [&](const TrashReceipt& r) { return r.id == receipt.id; }) &&
           historySaved_;
}

void TrashFlow::reconcilePendingMoves() {
    const auto found =
        PendingMoves::reconcile(parts_.data.dataFile(PendingMoves::kFolder), history());
    // With nothing to add or mark, the history is not written and the settled records are cleared
    // right away.
    if (!found.receipts.empty() || !found.restored.empty()) {
        std::vector<TrashReceipt> history = this->history();
        for (auto& receipt : history) {
            if (std::find(found.restored.begin(), found.restored.end(), receipt.id) !=
                found.restored.end()) {
                receipt.restoredAt = services_.now();
            }
        }
        history.insert(history.begin(), found.receipts.begin(), found.receipts.end());
        setHistory(std::move(history));
        try {
            saveHistory();
        } catch (...) {
            // Leaving here skips the settling below, since a record may go only once the history
            // that replaces it is saved.
            return; // the records stay for the next start
        }
    }
    for (const auto& record : found.settled) {
        PendingMoves::settle(record);
    }
}

void TrashFlow::movedToTrash(const std::shared_ptr<TrashRun>& run, const ReviewItem& item,
                             const std::optional<TrashReceipt>& receipt, const QString& failure) {
    // A failed file is noted by name and the run moves on to the next one.
    if (!receipt) {
        run->failures.add(fileName(item.file.url.path()), failure);
        moveNextToTrash(run);
        return;
    }
    // The receipt enters the history before fileMoved is emitted, so whoever handles the signal
    // already finds it there.
    addReceipt(*receipt);
    ++run->moved;
    emit fileMoved(item.file.id());
    try {
        saveHistory();
    } catch (...) {
        // The file is already in the Trash, so a failed save becomes a note in the closing error
        // and does not end the run.
        run->failures.note(QString::fromUtf8(TrashFlowTexts::kActivityNotSaved) +
                           currentSaveFailureText());
    }
    moveNextToTrash(run);
}

void TrashFlow::finishTrash(const std::shared_ptr<TrashRun>& run) {
    trashStopRequested_ = false;
    setIsTrashing(false);
    emit inventoryChanged();
    // Nothing moved, nothing to scan again for: the failures say it all.
    if (run->moved > 0 || run->failures.isEmpty()) {
        // Notice and error can both appear: three moved and one failed sets both, while none moved
        // and one failed sets only the error.
        parts_.messages.setNotice(
            QString::number(run->moved) +
            (run->moved == 1 ? QStringLiteral(" file") : QStringLiteral(" files")) +
            QString::fromUtf8(TrashFlowTexts::kMovedToTrash));
    }
    if (!run->failures.isEmpty()) {
        parts_.messages.setError(run->failures.text(
            QString::fromUtf8(TrashFlowTexts::kCouldNotMove), QStringLiteral("files")));
    }
}

void TrashFlow::addReceipt(const TrashReceipt& receipt) {
    // Newest first is an order saveHistory() relies on, as it writes the front of the list. The
    // list is changed without setHistory(), so the signal has to be emitted here.
    history_.insert(history_.begin(), receipt);
    emit historyChanged();
}

void TrashFlow::recordReceipt(const TrashReceipt& receipt) {
    addReceipt(receipt);
    // When this throws, the receipt stays in the history in memory, and a later save that succeeds
    // writes it.
    saveHistory();
}

bool TrashFlow::historyCanBeSaved() {
    // Saved as it stands, the way each receipt will be: a history that cannot
    // be kept would turn the confirmation's promise of a restore from
    // Activity into a failure found only later.
    try {
        saveHistory();
        return true;
    } catch (...) {
        QString reason = currentSaveFailureText();
        // Trailing full stops are cut so that the sentence ends in exactly one: "Disk full."
        // becomes "Disk full" before the final stop is added.
        while (reason.endsWith(QLatin1Char('.'))) {
            reason.chop(1);
        }
        parts_.messages.setError(QString::fromUtf8(TrashFlowTexts::kNothingMovedActivityUnsaved) +
                                 reason + QStringLiteral("."));
        return false;
    }
}

void TrashFlow::saveHistory() {
    if (parts_.data.blockedStateFiles().contains(TrashFlowTexts::kActivityFile)) {
        throw DornaveError::unsafePath(TrashFlowTexts::kActivityBlocked);
    }
    // With 2500 receipts the first 2000 are written, and the older 500 stay in memory only.
    const auto kept = std::min(history().size(), kHistoryFileLimit);
    const std::vector<TrashReceipt> newest(history().begin(),
                                           history().begin() + static_cast<std::ptrdiff_t>(kept));
    // Cleared before the write, so a write that throws leaves it false and savedReceipt() does not
    // vouch for the file.
    historySaved_ = false;
    LocalData::write(newest, parts_.data.dataFile(TrashFlowTexts::kActivityFile));
    historySaved_ = true;
}

void TrashFlow::revealReceipt(const TrashReceipt& receipt) {
    // Never another item that took the name since.
    if (TrashService::holdsRecordedItem(receipt)) {
        // Without a file manager the call ends silently; the notice below is only for an item no
        // longer at its recorded place.
        if (services_.fileManager) {
            services_.fileManager->reveal(std::filesystem::path(receipt.trashPath.text()));
        }
        return;
    }
    parts_.messages.setNotice(QString::fromUtf8(TrashFlowTexts::kNotAtTrashLocation));
}

// --- restores --------------------------------------------------------------

void TrashFlow::restore(const TrashReceipt& receipt) {
    // One restore at a time, and none during a run of moves. A running scan does not hold it back.
    if (parts_.data.isDemo() || restoring() || isTrashing()) {
        return;
    }
    // Set before the task starts, so a second restore or a new run is turned away; each outcome
    // below clears it again.
    setRestoring(receipt.id);
    const std::filesystem::path record =
        PendingMoves::newRecord(parts_.data.dataFile(PendingMoves::kFolder));
    services_.executor->run(this, [restore = services_.restoreFromTrash, receipt, record, this] {
        std::optional<QString> failure;
        try {
            // Recorded first: should the app end before the receipt is
            // marked, the next start sees the item back in place and marks it.
            PendingMoves::recordRestore(record, receipt);
            // If writing the record throws, this block is not reached and the item is not touched.
            try {
                // This calls the captured service function, which hides the member of the same
                // name.
                restore(receipt);
            } catch (...) {
                // The restore did not happen, so its record is removed; the rethrow lets the outer
                // handler turn the reason into text.
                PendingMoves::settle(record);
                throw;
            }
        } catch (...) {
            failure = currentFailureText();
        }
        return std::function<void()>([this, receipt, record, failure] {
            if (failure) {
                parts_.messages.setError(failure);
                setRestoring(std::nullopt);
                return;
            }
            // Marked in place: a history of thousands is not copied to change one.
            const auto entry =
                std::find_if(history_.begin(), history_.end(),
                             [&](const TrashReceipt& kept) { return kept.id == receipt.id; });
            // The entry is looked up by id because the history may have changed since the restore
            // began. If it is gone, nothing is marked and the rest goes on.
            if (entry != history_.end()) {
                entry->restoredAt = services_.now();
                emit historyChanged();
            }
            try {
                // Save first, settle second: if the save throws, the record stays, though the
                // entry in memory is already marked as restored.
                saveHistory();
                PendingMoves::settle(record);
                const std::filesystem::path original(receipt.originalPath.text());
                parts_.messages.setNotice(QString::fromUtf8(TrashFlowTexts::kRestoredPrefix) +
                                          fileName(original) +
                                          QString::fromUtf8(TrashFlowTexts::kRestoredSuffix));
            } catch (...) {
                // The item is back in place; only its record waits for the
                // next save that succeeds.
                parts_.messages.setError(currentFailureText());
            }
            setRestoring(std::nullopt);
        });
    });
}

} // namespace dornave
