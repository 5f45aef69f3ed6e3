// The road from a user's choice of files to those files in the Trash, with a
// receipt of each move in the activity history. Files move strictly one at a
// time, and each receipt is in "activity.json" before the next move starts:
// whatever stops the run, every file that left its place has a record.

#include "store/AppStore.h"
#include "store/StoreTrashTexts.h"

#include "base/DornaveError.h"
#include "data/LocalData.h"
#include "safety/PathRules.h"
#include "store/FailureText.h"
#include "store/PendingMoves.h"

#include <QLocale>

#include <algorithm>

namespace dornave {

namespace {

// The last path component, for messages: /home/u/a.txt gives a.txt. The bytes are decoded as
// UTF-8, so the result is for display and not for finding the file again.
QString fileName(const std::filesystem::path& url) {
    return QString::fromStdString(url.filename().native());
}

} // namespace

// The state of one run, shared by the callbacks that carry it from file to file. It lives as long
// as one of them is still pending.
struct AppStore::TrashRun {
    std::vector<ReviewItem> items;
    // Index of the next item to start. It advances when a move begins, so a file that fails is
    // passed over and not tried again in this run.
    std::size_t next = 0;
    // The rules as they were when the run started.
    FileRules rules;
    std::int64_t moved = 0;
    // One line for each problem; finishTrash joins them into a single error message.
    QStringList failures;
};

// Besides protected paths and rules, this refuses a file that a queued item counts on as its
// retained copy. If /a/x is queued with /b/x retained, /b/x is refused until /a/x leaves the
// queue; otherwise both could go.
bool AppStore::canTrash(const FileRecord& file) const {
    if (PathRules::isProtected(file.url) || review_.rules().keeps(file.url) ||
        review_.rules().excludes(file.url)) {
        return false;
    }
    return std::none_of(review_.reviewItems().begin(), review_.reviewItems().end(),
                        [&](const ReviewItem& item) {
                            return item.retainedCopy && item.retainedCopy->id() == file.id();
                        });
}

// Sorts the chosen files into pending and excluded and opens the confirmation; no file moves yet.
// Requests are ignored while a run, a restore, a scan or another confirmation is active.
void AppStore::requestTrash(const std::vector<FileRecord>& files,
                            const std::optional<FileRecord>& retainedCopy,
                            const std::optional<std::filesystem::path>& scope) {
    if (trashFlow_.isTrashing() || trashFlow_.restoring() || session_.isScanning() ||
        care_->isScanning() || trashFlow_.showConfirmation()) {
        return;
    }
    // Cleared before the checks below, so that an early return leaves nothing for confirmTrash to
    // pick up from an older request.
    trashFlow_.setPendingTrash({});
    trashFlow_.setExcludedFromTrash(0);
    // The copy meant to stay is itself waiting for the Trash. Going on could end with no copy
    // left, so the whole request is refused.
    if (retainedCopy && queuedIDs().contains(retainedCopy->id())) {
        messages_.setNotice(QString::fromUtf8(StoreTrashTexts::kRetainedCopyQueued));
        return;
    }
    // An explicit scope wins over the root of the snapshot. With neither, files already in the
    // queue are the ones that can still pass.
    const std::optional<std::filesystem::path> folder =
        scope ? scope
              : (session_.snapshot() ? std::optional(session_.snapshot()->root) : std::nullopt);
    std::vector<ReviewItem> pending;
    std::int64_t excluded = 0;
    std::set<std::string> seen;
    for (const auto& file : files) {
        // A repeated file is skipped without being counted. For a, a, a kept b and an unqueued c
        // outside the folder, a is pending once and the excluded count is 2.
        if (!seen.insert(file.id()).second) {
            continue;
        }
        if (!canTrash(file) || (retainedCopy && file.id() == retainedCopy->id())) {
            ++excluded;
            continue;
        }
        // A queued file keeps the root it was queued with, even when that lies outside the current
        // folder, and its own retained copy goes before the one passed in.
        const auto queued =
            std::find_if(review_.reviewItems().begin(), review_.reviewItems().end(),
                         [&](const ReviewItem& item) { return item.file.id() == file.id(); });
        if (queued != review_.reviewItems().end()) {
            pending.push_back(ReviewItem{
                file, queued->root, queued->retainedCopy ? queued->retainedCopy : retainedCopy});
        } else if (folder && PathRules::isInside(file.url, *folder)) {
            pending.push_back(ReviewItem{file, *folder, retainedCopy});
        } else {
            ++excluded;
        }
    }
    trashFlow_.setExcludedFromTrash(excluded);
    // Read before the list is moved away. When nothing was accepted, the excluded count is still
    // set but no confirmation opens.
    const bool accepted = !pending.empty();
    trashFlow_.setPendingTrash(std::move(pending));
    if (accepted) {
        trashFlow_.setShowConfirmation(true);
    }
}

void AppStore::cancelTrash() {
    trashFlow_.setShowConfirmation(false);
    trashFlow_.setPendingTrash({});
    trashFlow_.setExcludedFromTrash(0);
}

void AppStore::confirmTrash() {
    // The conditions are tested again because a scan or a restore may have begun while the
    // confirmation was open.
    if (!trashFlow_.showConfirmation() || trashFlow_.pendingTrash().empty() || data_.isDemo() ||
        trashFlow_.isTrashing() || trashFlow_.restoring() || session_.isScanning() ||
        care_->isScanning()) {
        return;
    }
    // Copied first, because cancelTrash empties the pending list.
    std::vector<ReviewItem> items = trashFlow_.pendingTrash();
    cancelTrash();
    trash(std::move(items));
}

// Sets a flag that moveNextToTrash reads between files. A move already under way is finished and
// recorded.
void AppStore::stopTrash() {
    if (trashFlow_.isTrashing()) {
        trashStopRequested_ = true;
    }
}

void AppStore::trash(std::vector<ReviewItem> items) {
    if (data_.isDemo() || trashFlow_.isTrashing() || trashFlow_.restoring() ||
        session_.isScanning() || care_->isScanning() || items.empty()) {
        return;
    }
    // Old messages go before the history check, since that check reports its own failure through
    // the error message.
    messages_.setError(std::nullopt);
    messages_.setNotice(std::nullopt);
    if (!historyCanBeSaved()) {
        return;
    }
    // From here on the other entry points refuse to start or to change the queue. Each way out of
    // the run has to reach finishTrash, which lifts this again.
    trashFlow_.setIsTrashing(true);
    trashStopRequested_ = false;
    auto run = std::make_shared<TrashRun>();
    run->items = std::move(items);
    run->rules = review_.rules();
    moveNextToTrash(run);
}

// Starts one move and returns. Its completion goes through movedToTrash, which calls this method
// again, so the run is a chain of callbacks and not a loop.
void AppStore::moveNextToTrash(const std::shared_ptr<TrashRun>& run) {
    // A stopped run ends the same way as a complete one, because files moved so far must still
    // leave the duplicate list.
    if (run->next == run->items.size() || trashStopRequested_) {
        refreshDuplicatesAfterTrash(run);
        return;
    }
    const ReviewItem& item = run->items[run->next++];
    const std::filesystem::path record =
        PendingMoves::newRecord(data_.dataFile(PendingMoves::kFolder));
    // The closure takes copies of the item, the record path and the move function. The work itself
    // touches no store state; it returns a second closure that applies the outcome to the store.
    services_.executor->run(this, [move = services_.moveToTrash, item, run, record, this] {
        std::optional<TrashReceipt> receipt;
        QString failure;
        try {
            receipt = PendingMoves::moveRecorded(move, record, item.file, item.root, run->rules,
                                                 item.retainedCopy);
        } catch (...) {
            failure = currentFailureText();
        }
        return std::function<void()>(
            [this, run, item, record, receipt = std::move(receipt), failure] {
                // movedToTrash goes first because it adds the receipt to the history and writes
                // it. The record is settled once savedReceipt finds the receipt stored; without a
                // receipt it is not settled here.
                movedToTrash(run, item, receipt, failure);
                if (receipt && savedReceipt(*receipt)) {
                    PendingMoves::settle(record);
                }
            });
    });
}

bool AppStore::savedReceipt(const TrashReceipt& receipt) const {
    // Kept until the receipt is in "activity.json": the next start gives it
    // its receipt from the record otherwise.
    const auto kept = std::min(trashFlow_.history().size(), kHistoryFileLimit);
    return !data_.blockedStateFiles().contains(StoreTrashTexts::kActivityFile) &&
           std::any_of(trashFlow_.history().begin(),
                       trashFlow_.history().begin() + static_cast<std::ptrdiff_t>(kept),
                       [&](const TrashReceipt& r) { return r.id == receipt.id; }) &&
           historySaved_;
}

// Turns records left by an interrupted run into receipts. Recovered receipts go to the front of
// the history and are written before any record is settled; settling first could lose the last
// trace of a moved file.
void AppStore::reconcilePendingMoves() {
    const auto found =
        PendingMoves::reconcile(data_.dataFile(PendingMoves::kFolder), trashFlow_.history());
    if (!found.receipts.empty()) {
        std::vector<TrashReceipt> history = trashFlow_.history();
        history.insert(history.begin(), found.receipts.begin(), found.receipts.end());
        trashFlow_.setHistory(std::move(history));
        try {
            saveHistory();
        } catch (...) {
            return; // the records stay for the next start
        }
    }
    for (const auto& record : found.settled) {
        PendingMoves::settle(record);
    }
}

// Applies one outcome to the store: the history, the removed paths, the selection and the queue.
// Then it continues the run, whether the move succeeded or not.
void AppStore::movedToTrash(const std::shared_ptr<TrashRun>& run, const ReviewItem& item,
                            const std::optional<TrashReceipt>& receipt, const QString& failure) {
    // A file that could not be moved stays in the queue and the selection, so the user can try it
    // again.
    if (!receipt) {
        run->failures.push_back(fileName(item.file.url) + QStringLiteral(": ") + failure);
        moveNextToTrash(run);
        return;
    }
    const std::string path = item.file.id();
    std::vector<TrashReceipt> history = trashFlow_.history();
    history.insert(history.begin(), *receipt);
    trashFlow_.setHistory(std::move(history));
    ++run->moved;
    // These paths are what refreshDuplicatesAfterTrash later takes out of the duplicate index.
    std::set<std::string> removed = session_.removed();
    removed.insert(path);
    session_.setRemoved(std::move(removed));
    std::set<std::string> selection = navigation_.selection();
    selection.erase(path);
    navigation_.setSelection(std::move(selection));
    std::vector<ReviewItem> queue = review_.reviewItems();
    std::erase_if(queue, [&](const ReviewItem& queued) { return queued.file.id() == path; });
    review_.setReviewItems(std::move(queue));
    // A failed write does not stop the run. The file has already moved and its receipt is in
    // memory; the pending record stays as long as savedReceipt says no.
    try {
        saveHistory();
    } catch (...) {
        run->failures.push_back(QString::fromUtf8(StoreTrashTexts::kActivityNotSaved) +
                                currentFailureText());
    }
    moveNextToTrash(run);
}

// The run still counts as trashing during this step. Without an index, after a failure and after a
// successful refresh alike, control ends in finishTrash.
void AppStore::refreshDuplicatesAfterTrash(const std::shared_ptr<TrashRun>& run) {
    if (!duplicates_.duplicateIndex()) {
        duplicates_.setDuplicateGroups({});
        finishTrash(run);
        return;
    }
    // Every path moved since the last scan, so a page never offers a copy
    // that is already in the Trash.
    auto failed = [this, run](const QString& failure) {
        // The index is dropped together with its groups, since the old one still lists files that
        // have just moved.
        duplicates_.setDuplicateIndex(nullptr);
        duplicates_.setDuplicateGroups({});
        run->failures.push_back(QString::fromUtf8(StoreTrashTexts::kDuplicatesNotRefreshed) +
                                failure);
        finishTrash(run);
    };
    services_.executor->run(this, [index = duplicates_.duplicateIndex(), paths = session_.removed(),
                                   run, failed, this] {
        std::shared_ptr<const DuplicateIndex> pruned;
        QString failure;
        try {
            // Builds a second index without the removed paths. The current one stays in place
            // until the first page of the new one has been read.
            pruned = std::make_shared<const DuplicateIndex>(index->removing(paths));
        } catch (...) {
            failure = currentFailureText();
        }
        return std::function<void()>([this, run, pruned, failure, failed] {
            if (!pruned) {
                failed(failure);
                return;
            }
            duplicates_.readDuplicatePage(
                pruned, 0,
                [this, run, pruned, failed](std::optional<std::vector<DuplicateGroup>> groups,
                                            const QString& failure) {
                    if (!groups) {
                        failed(failure);
                        return;
                    }
                    // Index, groups and page number change together once the page is there, so the
                    // groups shown belong to the index that later pages are read from.
                    duplicates_.setDuplicateIndex(pruned);
                    duplicates_.setDuplicateGroups(std::move(*groups));
                    duplicates_.setDuplicatePage(0);
                    // The count follows the user's locale: 1234 groups appear as 1,234 in US
                    // English.
                    duplicates_.setDuplicateSummary(
                        QLocale().toString(qlonglong(pruned->groupCount())) +
                        QString::fromUtf8(StoreTrashTexts::kGroupsRemaining));
                    finishTrash(run);
                });
        });
    });
}

// Ends the run and reports it. The notice counts the files moved, also after a stop: 1 gives "1
// file", 0 gives "0 files". Failures go into a separate error message, so both can show at once.
void AppStore::finishTrash(const std::shared_ptr<TrashRun>& run) {
    trashStopRequested_ = false;
    trashFlow_.setIsTrashing(false);
    settings_.publishAIInventory();
    messages_.setNotice(QString::number(run->moved) +
                        (run->moved == 1 ? QStringLiteral(" file") : QStringLiteral(" files")) +
                        QString::fromUtf8(StoreTrashTexts::kMovedToTrash));
    if (!run->failures.isEmpty()) {
        messages_.setError(run->failures.join(QLatin1Char('\n')));
    }
}

// The receipt enters the history before the write. If saveHistory throws, the exception reaches
// the caller while the receipt stays in memory.
void AppStore::recordReceipt(const TrashReceipt& receipt) {
    std::vector<TrashReceipt> history = trashFlow_.history();
    history.insert(history.begin(), receipt);
    trashFlow_.setHistory(std::move(history));
    saveHistory();
}

bool AppStore::historyCanBeSaved() {
    // Saved as it stands, the way each receipt will be: a history that cannot
    // be kept would turn the confirmation's promise of a restore from
    // Activity into a failure found only later.
    try {
        saveHistory();
        return true;
    } catch (...) {
        QString reason = currentFailureText();
        // Trailing periods are cut before one is added, so "Disk full..." and "Disk full" both end
        // in a single period.
        while (reason.endsWith(QLatin1Char('.'))) {
            reason.chop(1);
        }
        messages_.setError(QString::fromUtf8(StoreTrashTexts::kNothingMovedActivityUnsaved) +
                           reason + QStringLiteral("."));
        return false;
    }
}

// Writes the newest receipts up to the limit; older ones stay in memory. It throws when the file
// is blocked or the write fails, and callers decide what that means for them.
void AppStore::saveHistory() {
    if (data_.blockedStateFiles().contains(StoreTrashTexts::kActivityFile)) {
        throw DornaveError::unsafePath(StoreTrashTexts::kActivityBlocked);
    }
    const auto kept = std::min(trashFlow_.history().size(), kHistoryFileLimit);
    const std::vector<TrashReceipt> newest(trashFlow_.history().begin(),
                                           trashFlow_.history().begin() +
                                               static_cast<std::ptrdiff_t>(kept));
    // Cleared before the write, so an exception leaves it false and savedReceipt keeps the pending
    // records.
    historySaved_ = false;
    LocalData::write(newest, data_.dataFile(StoreTrashTexts::kActivityFile));
    historySaved_ = true;
}

void AppStore::revealReceipt(const TrashReceipt& receipt) {
    if (!receipt.trashPath.empty()) {
        const std::filesystem::path item(receipt.trashPath);
        std::error_code failure;
        // symlink_status looks at the item itself, so a trashed link counts as present even when
        // its target is gone. The error code keeps a failed lookup from throwing.
        const bool present =
            std::filesystem::exists(std::filesystem::symlink_status(item, failure));
        // The path comes from a stored receipt, so it must both exist and lie in a Trash location
        // before it is shown. Otherwise the user gets the notice below.
        if (present && TrashService::isTrashLocation(item)) {
            if (services_.fileManager) {
                services_.fileManager->reveal(item);
            }
            return;
        }
    }
    messages_.setNotice(QString::fromUtf8(StoreTrashTexts::kNotAtTrashLocation));
}

} // namespace dornave
