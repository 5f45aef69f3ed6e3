#pragma once

// The store's part that moves files to the Trash, restores them and removes
// Developer & AI groups, with the receipts of every move.

#include <QObject> // first: moc needs QtCore set up before the standard headers

#include "base/Uuid.h"
#include "cleanup/CleanupGroup.h"
#include "model/FileRecord.h"
#include "model/FileRules.h"
#include "model/ReviewItem.h"
#include "safety/TrashService.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dornave {

class CleanupController;
class DataFolder;
class DuplicateSearch;
class FileLists;
class Messages;
class ReviewQueue;
class ScanSession;
struct StoreServices;

// The moves to the Trash, the restores and the Developer & AI removals, with
// where they stand: the receipts of every move, the confirmation and the
// files it offers, whether files are being moved and which receipt's item is
// being put back. The steps read the parts they are given and tell what moved
// (fileMoved); the store makes the other parts follow.
class TrashFlow : public QObject {
    Q_OBJECT

public:
    // The part as its owner holds it (below).
    class Owned;

    // What the flow reads and changes: the Developer & AI check, the data
    // folder, whether a comparison runs, the queued files, the banners, the
    // queue and rules, and the scan session.
    struct Parts {
        CleanupController& care;
        DataFolder& data;
        const DuplicateSearch& duplicates;
        const FileLists& lists;
        Messages& messages;
        const ReviewQueue& review;
        const ScanSession& session;
    };
    // Run once a run of moves has ended, before its notice: brings what shows
    // moved files up to date and calls `done` with a failure's sentence
    // (empty when none). The store refreshes the duplicate results with it.
    using AfterMoves = std::function<void(std::function<void(QString failure)> done)>;

    TrashFlow(Parts parts, StoreServices& services, AfterMoves afterMoves,
              QObject* parent = nullptr);

    // The activity file keeps the newest receipts only; `history` keeps all.
    static constexpr std::size_t kHistoryFileLimit = 2000;

    const std::vector<TrashReceipt>& history() const { return history_; }
    void setHistory(std::vector<TrashReceipt> history);
    bool isTrashing() const { return isTrashing_; }
    void setIsTrashing(bool trashing);
    bool showConfirmation() const { return showConfirmation_; }
    void setShowConfirmation(bool show);
    const std::vector<ReviewItem>& pendingTrash() const { return pendingTrash_; }
    void setPendingTrash(std::vector<ReviewItem> items);
    std::int64_t excludedFromTrash() const { return excludedFromTrash_; }
    void setExcludedFromTrash(std::int64_t count);
    const std::optional<Uuid>& restoring() const { return restoring_; }
    void setRestoring(std::optional<Uuid> receipt);

    // Whether a file may be offered for the Trash: not protected, kept or
    // excluded, and not the copy that stays for a queued duplicate.
    bool canTrash(const FileRecord& file) const;
    // Fills the confirmation with the removable files, each checked against
    // the folder it must lie in (`scope`, else the shown scan's root; a
    // queued file keeps the folder it was saved from).
    void requestTrash(const std::vector<FileRecord>& files,
                      const std::optional<FileRecord>& retainedCopy = std::nullopt,
                      const std::optional<std::filesystem::path>& scope = std::nullopt);
    void cancelTrash();
    // Moves the confirmed files one at a time; each receipt is in the
    // activity file before the next move starts.
    void confirmTrash();
    // Moves no file after the one in progress: that file's receipt is still
    // saved, the rest stay where they are. Quitting uses it, so that a quit
    // during a run waits for one move only.
    void stopTrash();
    // Writes the newest receipts to "activity.json". Throws the write's
    // failure, or DornaveError::unsafePath when the file is blocked.
    void saveHistory();
    // Saves the history as it stands; false, with the error set to say that
    // nothing was moved and why, when it cannot be saved.
    bool historyCanBeSaved();
    // Shows the receipt's item in the file manager while it is still at its
    // recorded place in a Trash.
    void revealReceipt(const TrashReceipt& receipt);
    // Puts one receipt's item back, never over anything.
    void restore(const TrashReceipt& receipt);
    // TrashFlowRemovals.cpp: the confirmed Developer & AI groups: owner-tool
    // groups as one batch to the AI data cleanup, then every other group
    // through the guarded cleanup move, one at a time.
    void removeCareGroups(const std::vector<CleanupGroup>& groups, int olderDays);
    // The first reason the cleanup policy gives now against removing one
    // Developer & AI group, with the store's own rules, minimum age, in-use
    // snapshot, home and temporary folders; none when it may be cleaned. The
    // screen and the shared inventory both ask here, so they never disagree.
    std::optional<std::string> careBlockReason(const CleanupGroup& group) const;
    // The same for many groups: the temporary folders and the time are read
    // once, for all of them.
    std::vector<std::optional<std::string>>
    careBlockReasons(const std::vector<const CleanupGroup*>& groups) const;
    // The user's home folder, as the store's checks see it.
    std::filesystem::path homeFolder() const;
    // Whether files are being moved or a scan or a Developer & AI check runs:
    // then nothing else may start to move files or scan.
    bool busy() const;

signals:
    void historyChanged();
    void isTrashingChanged();
    void showConfirmationChanged();
    void pendingTrashChanged();
    void excludedFromTrashChanged();
    void restoringChanged();
    // A change the AI inventory shows: the store publishes it again.
    void inventoryChanged();
    // A file is in the Trash and its receipt in the history: the store marks
    // it removed and drops it from the selection and the queue.
    void fileMoved(const std::string& path);
    // A removal ended: the check's report and selection drop the groups in
    // `removed`; `toolsRan` when an owning tool removed some of its data.
    void groupsRemoved(const std::set<std::string>& removed, bool toolsRan);

protected:
    // At start: receipts for moves a crash left without one, and no
    // .trashinfo for a file that never moved (PendingMoves).
    void reconcilePendingMoves();

private:
    struct TrashRun;
    struct RemovalRun;
    void trash(std::vector<ReviewItem> items);
    // Whether the receipt is in "activity.json" as last saved.
    bool savedReceipt(const TrashReceipt& receipt) const;
    void moveNextToTrash(const std::shared_ptr<TrashRun>& run);
    void movedToTrash(const std::shared_ptr<TrashRun>& run, const ReviewItem& item,
                      const std::optional<TrashReceipt>& receipt, const QString& failure);
    void finishTrash(const std::shared_ptr<TrashRun>& run);
    // Puts a receipt at the top of the history, in place.
    void addReceipt(const TrashReceipt& receipt);
    // Adds it and saves the history; rethrows the save's failure.
    void recordReceipt(const TrashReceipt& receipt);
    void removeNextCareGroup(const std::shared_ptr<RemovalRun>& run);
    void finishRemoval(const std::shared_ptr<RemovalRun>& run);

    Parts parts_;
    StoreServices& services_;
    AfterMoves afterMoves_;
    bool trashStopRequested_ = false;
    bool historySaved_ = false;

    std::vector<TrashReceipt> history_;
    bool isTrashing_ = false;
    bool showConfirmation_ = false;
    std::vector<ReviewItem> pendingTrash_;
    std::int64_t excludedFromTrash_ = 0;
    std::optional<Uuid> restoring_;
};

// The Trash flow as the store holds it: with its launch step.
class TrashFlow::Owned final : public TrashFlow {
public:
    using TrashFlow::reconcilePendingMoves;
    using TrashFlow::TrashFlow;
};

} // namespace dornave
