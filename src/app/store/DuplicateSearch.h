#pragma once

// The store's part that compares the files under the root by their bytes
// and holds the index and page of duplicate groups.

#include <QObject> // first: moc needs QtCore set up before the standard headers

#include "model/FileRecord.h"
#include "safety/DuplicateFinder.h"
#include "storage/DuplicateIndex.h"
#include "store/BackgroundTask.h"
#include "store/StoreServices.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dornave {

class DataFolder;
class Messages;
class ReviewQueue;
class ScanSession;

// The store's duplicate search: the comparison of the files under the root
// by their bytes, and the page of groups it shows. It reads the root, the
// rules, the generation and the busy states of the parts it is given, and
// reports to its banners.
class DuplicateSearch : public QObject {
    Q_OBJECT

public:
    static constexpr std::int64_t kDuplicateGroupsPerPage = 20;

    // What the search reads: the preview mode, the rules, the session's root,
    // generation and scan, and whether files are being moved to the Trash
    // (asked, since the Trash flow reads the search and not the other way).
    struct Parts {
        const DataFolder& data;
        const ReviewQueue& review;
        const ScanSession& session;
        std::function<bool()> isTrashing;
    };

    DuplicateSearch(Parts parts, Messages& messages, const StoreServices& services,
                    QObject* parent = nullptr);

    const std::vector<DuplicateGroup>& duplicateGroups() const { return duplicateGroups_; }
    void setDuplicateGroups(std::vector<DuplicateGroup> groups);
    // Shared: an index is a handle on its temporary database.
    const std::shared_ptr<const DuplicateIndex>& duplicateIndex() const { return duplicateIndex_; }
    void setDuplicateIndex(std::shared_ptr<const DuplicateIndex> index);
    std::int64_t duplicatePage() const { return duplicatePage_; }
    void setDuplicatePage(std::int64_t page);
    const std::map<std::int64_t, FileRecord>& duplicateKeepers() const { return duplicateKeepers_; }
    void setDuplicateKeepers(std::map<std::int64_t, FileRecord> keepers);
    bool isLoadingDuplicates() const { return isLoadingDuplicates_; }
    void setIsLoadingDuplicates(bool loading);
    bool isComparing() const { return isComparing_; }
    void setIsComparing(bool comparing);
    const QString& duplicateProgress() const { return duplicateProgress_; }
    void setDuplicateProgress(QString progress);
    const std::optional<QString>& duplicateSummary() const { return duplicateSummary_; }
    void setDuplicateSummary(std::optional<QString> summary);
    const std::shared_ptr<BackgroundTask>& duplicateTask() const { return duplicateTask_; }

    // Compares every nonempty file under root by its bytes, unless a
    // comparison, a scan or a move to the Trash runs; in preview mode it only
    // says why not. The run continues in duplicateTask(), whose cancel() stops it.
    void compareDuplicates();
    // Shows page `page` (20 groups) of the current index.
    void loadDuplicatePage(std::int64_t page);
    // Shows `group` with its keeper and the 20 other copies from `offset` on.
    void loadDuplicateCopies(const DuplicateGroup& group, std::int64_t offset);
    // A new scan: the running comparison is asked to stop, and nothing of the
    // last one is shown.
    void forget();
    // After moves to the Trash: the index forgets `removed` (every path moved
    // since the last scan, so a page never offers a copy already in the
    // Trash) and its first page is shown with the groups that remain. `done`
    // gets the failure's sentence, or an empty text; after a failure nothing
    // of the index is shown.
    void forgetMoved(std::set<std::string> removed, std::function<void(QString failure)> done);

    // The groups of one page, or the failure's sentence, on the main thread.
    using DuplicatePageRead =
        std::function<void(std::optional<std::vector<DuplicateGroup>> groups, QString failure)>;
    // Reads page `page` of `index` off the main thread; `done` is dropped
    // when the search is gone. The refresh after a move to the Trash reads
    // its first page this way too.
    void readDuplicatePage(std::shared_ptr<const DuplicateIndex> index, std::int64_t page,
                           DuplicatePageRead done);

signals:
    void duplicateGroupsChanged();
    void duplicateIndexChanged();
    void duplicatePageChanged();
    void duplicateKeepersChanged();
    void isLoadingDuplicatesChanged();
    void isComparingChanged();
    void duplicateProgressChanged();
    void duplicateSummaryChanged();
    void duplicateTaskChanged();

private:
    void setDuplicateTask(std::shared_ptr<BackgroundTask> task);

    struct DuplicateRun;
    struct DuplicateOutcome;
    // Applies a comparison's end, when its generation is still the store's,
    // after first pruning the paths moved to the Trash while it ran.
    void compared(const std::shared_ptr<DuplicateRun>& run, DuplicateOutcome outcome);
    void pruneComparison(const std::shared_ptr<DuplicateRun>& run, DuplicateOutcome outcome,
                         std::set<std::string> moved);

    Parts parts_;
    Messages& messages_;
    const StoreServices& services_;

    std::vector<DuplicateGroup> duplicateGroups_;
    std::shared_ptr<const DuplicateIndex> duplicateIndex_;
    std::int64_t duplicatePage_ = 0;
    std::map<std::int64_t, FileRecord> duplicateKeepers_;
    bool isLoadingDuplicates_ = false;
    bool isComparing_ = false;
    QString duplicateProgress_;
    std::optional<QString> duplicateSummary_;
    std::shared_ptr<BackgroundTask> duplicateTask_;
};

} // namespace dornave
