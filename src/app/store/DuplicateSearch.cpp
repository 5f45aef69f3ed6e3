/*
 * Runs the byte comparison of the files under the root on the executor and publishes its index,
 * first page and summary on the main thread. Each background job works on captured copies and
 * returns a function that applies the result. Results that took time are checked before use: a
 * comparison by its session generation, a page or a set of copies by the index it was read from.
 * Files moved to the Trash are pruned from the index, either at the end of a comparison or through
 * `forgetMoved`. `isComparing_` and `isLoadingDuplicates_` keep comparisons and page reads from
 * overlapping, so every path that sets one must clear it.
 */
#include "store/DuplicateSearch.h"

#include "store/DataFolder.h"
#include "store/Messages.h"
#include "store/ReviewQueue.h"
#include "store/ScanSession.h"

#include "store/StorePart.h"

#include "base/Cancellation.h"
#include "base/Saturating.h"
#include "store/FailureText.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>

#include <algorithm>
#include <iterator>

namespace dornave {

namespace {

const QString kPreviewRefusal =
    QStringLiteral("Duplicate checks require real files. Scan a folder to compare contents.");
const QString kIndexing = QStringLiteral("Indexing files of every size\u2026");
const QString kStopped = QStringLiteral("Comparison stopped. Run it again to get complete groups.");

// Follows the number of groups, in the user's locale; the first for one.
constexpr const char* kGroupRemaining =
    " verified group remaining \u00b7 scan again to include new or changed files";
constexpr const char* kGroupsRemaining =
    " verified groups remaining \u00b7 scan again to include new or changed files";

// Writes a count with the locale's digit grouping: 25418 becomes "25,418" in US English.
QString grouped(std::int64_t count) {
    return QLocale().toString(static_cast<qlonglong>(count));
}

// In US English, 1200 files, 1 group and 0 skipped entries give "1,200 nonempty files · 1 verified
// group · 0 excluded, changed or unavailable entries". Only a count of exactly 1 takes the
// singular, so 0 is plural.
QString summaryLine(const DuplicateIndex& index) {
    const auto counted = [](std::int64_t count, const char* one, const char* many) {
        return grouped(count) + QString::fromUtf8(count == 1 ? one : many);
    };
    return counted(index.files(), " nonempty file", " nonempty files") +
           QStringLiteral(" \u00b7 ") +
           counted(index.groupCount(), " verified group", " verified groups") +
           QStringLiteral(" \u00b7 ") +
           counted(index.skipped(), " excluded, changed or unavailable entry",
                   " excluded, changed or unavailable entries");
}

} // namespace

// One comparison: the generation it belongs to, the paths already moved to
// the Trash when it started, and its task.
struct DuplicateSearch::DuplicateRun {
    Uuid generation;
    // The baseline for `compared`: only paths moved after this copy was taken need pruning from
    // the new index.
    std::set<std::string> removedAtStart;
    std::shared_ptr<BackgroundTask> task;
};

// How a comparison (or its pruning) ended: an index with its first page, a
// stop, or a failure's sentence.
struct DuplicateSearch::DuplicateOutcome {
    // Null unless both the index and its first page were obtained; `compared` tests it first, then
    // `stopped`, and takes whatever is left as a failure.
    std::shared_ptr<const DuplicateIndex> index;
    std::vector<DuplicateGroup> groups;
    // The moved paths this index has already forgotten.
    std::set<std::string> pruned;
    bool stopped = false;
    QString failure;
};

DuplicateSearch::DuplicateSearch(Parts parts, Messages& messages, const StoreServices& services,
                                 QObject* parent)
    : QObject(parent)
    , parts_(std::move(parts))
    , messages_(messages)
    , services_(services) {}

void DuplicateSearch::setDuplicateGroups(std::vector<DuplicateGroup> groups) {
    assignProperty(*this, duplicateGroups_, std::move(groups),
                   &DuplicateSearch::duplicateGroupsChanged);
}

void DuplicateSearch::setDuplicateIndex(std::shared_ptr<const DuplicateIndex> index) {
    assignProperty(*this, duplicateIndex_, std::move(index),
                   &DuplicateSearch::duplicateIndexChanged);
}

void DuplicateSearch::setDuplicatePage(std::int64_t page) {
    assignProperty(*this, duplicatePage_, page, &DuplicateSearch::duplicatePageChanged);
}

void DuplicateSearch::setDuplicateKeepers(std::map<std::int64_t, FileRecord> keepers) {
    assignProperty(*this, duplicateKeepers_, std::move(keepers),
                   &DuplicateSearch::duplicateKeepersChanged);
}

void DuplicateSearch::setIsLoadingDuplicates(bool loading) {
    assignProperty(*this, isLoadingDuplicates_, loading,
                   &DuplicateSearch::isLoadingDuplicatesChanged);
}

void DuplicateSearch::setIsComparing(bool comparing) {
    assignProperty(*this, isComparing_, comparing, &DuplicateSearch::isComparingChanged);
}

void DuplicateSearch::setDuplicateProgress(QString progress) {
    assignProperty(*this, duplicateProgress_, std::move(progress),
                   &DuplicateSearch::duplicateProgressChanged);
}

void DuplicateSearch::setDuplicateSummary(std::optional<QString> summary) {
    assignProperty(*this, duplicateSummary_, std::move(summary),
                   &DuplicateSearch::duplicateSummaryChanged);
}

void DuplicateSearch::setDuplicateTask(std::shared_ptr<BackgroundTask> task) {
    assignProperty(*this, duplicateTask_, std::move(task), &DuplicateSearch::duplicateTaskChanged);
}

// Cancelling only asks the task to stop, so a comparison may still deliver an index later.
// `compared` drops it by generation alone, so the session's generation must change along with this
// call. A page read under way is not cancelled: it finds another index in place and clears its own
// loading flag.
void DuplicateSearch::forget() {
    if (duplicateTask_) {
        duplicateTask_->cancel();
    }
    setDuplicateIndex(nullptr);
    setDuplicatePage(0);
    setDuplicateKeepers({});
    setDuplicateGroups({});
    setDuplicateSummary(std::nullopt);
    setIsComparing(false);
}

void DuplicateSearch::compareDuplicates() {
    if (parts_.data.isDemo()) {
        messages_.setNotice(kPreviewRefusal);
        return;
    }
    // Refused without a notice. The flag stays set through any pruning as well, so a second
    // comparison cannot start before the first has published its result.
    if (isComparing_ || parts_.session.isScanning() || parts_.isTrashing()) {
        return;
    }
    // Set before the old results are cleared, so whoever reacts to those changes already sees a
    // comparison under way rather than an empty result.
    setIsComparing(true);
    setDuplicateIndex(nullptr);
    setDuplicatePage(0);
    setDuplicateKeepers({});
    setDuplicateGroups({});
    setDuplicateSummary(std::nullopt);
    setDuplicateProgress(kIndexing);

    // Generation and moved paths are captured together on the main thread, before the work starts.
    // The run is shared because the worker and the functions it returns all need it, possibly
    // through several rounds of pruning.
    auto run = std::make_shared<DuplicateRun>(DuplicateRun{
        parts_.session.generation(), parts_.session.removed(), std::make_shared<BackgroundTask>()});
    // Published before the work is queued, so that the task can be cancelled from the start.
    setDuplicateTask(run->task);

    // Each text reaches the main thread as a small task of its own and counts
    // only while this generation's comparison runs.
    const QPointer<DuplicateSearch> guard(this);
    // Called from the worker, so it touches no member there. The queued call is bound to the
    // application object, which leaves the test of `guard` to the main thread, where the search
    // may already be gone. A text that arrives after the end of the comparison fails the
    // `isComparing_` test and is dropped.
    DuplicateIndex::Progress progress = [guard,
                                         generation = run->generation](const std::string& text) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, generation, text = QString::fromStdString(text)] {
                if (guard && guard->parts_.session.isCurrent(generation) && guard->isComparing_) {
                    guard->setDuplicateProgress(text);
                }
            },
            Qt::QueuedConnection);
    };
    // The root, the rules and the service functions are copied into the job, so the worker never
    // reads the session or the review queue while the main thread changes them. `this` is captured
    // only for the function returned at the end.
    services_.executor->run(
        this, [compare = services_.compareDuplicates, readPage = services_.duplicatePage,
               root = parts_.session.root().path(), rules = parts_.review.rules(),
               progress = std::move(progress), token = run->task->token(), run, this] {
            DuplicateOutcome outcome;
            try {
                auto index =
                    std::make_shared<const DuplicateIndex>(compare(root, rules, progress, token));
                // A finished index is complete: its first page is read even
                // when a stop arrives now.
                outcome.groups = readPage(*index, 0, kDuplicateGroupsPerPage, {});
                // Assigned only after the page has been read: if `readPage` throws, the index
                // stays null and the run ends as a failure instead of showing an index without
                // groups.
                outcome.index = std::move(index);
            } catch (const Cancelled&) {
                outcome.stopped = true;
            } catch (...) {
                // Takes no argument and so relies on the exception being handled; it has to be
                // called inside the catch block.
                outcome.failure = currentFailureText();
            }
            // The outcome captured here is const, so `compared` receives a copy of its own that it
            // may move from.
            return std::function<void()>(
                [this, run, outcome = std::move(outcome)] { compared(run, outcome); });
        });
}

void DuplicateSearch::compared(const std::shared_ptr<DuplicateRun>& run, DuplicateOutcome outcome) {
    // The session has moved on, so only this run's task is finished. `isComparing_` is left alone,
    // since it may already belong to a newer comparison.
    if (!parts_.session.isCurrent(run->generation)) {
        run->task->finish();
        return;
    }
    if (outcome.index) {
        // Files moved to the Trash while the comparison ran may still be in
        // its index; they are never shown as copies.
        std::set<std::string> moved;
        // Both sets are sorted, as the algorithm requires. With {a} moved at the start and {a, b}
        // now, `moved` is {b}.
        std::ranges::set_difference(parts_.session.removed(), run->removedAtStart,
                                    std::inserter(moved, moved.end()));
        // An empty `moved` passes at once. With {b} moved the first pass prunes, and the second
        // finds {b} in `pruned` and goes on to show the index. If c was moved meanwhile, {b, c} is
        // not covered and another round follows, so nothing is shown until a round ends with no
        // further moves.
        if (!std::ranges::includes(outcome.pruned, moved)) {
            pruneComparison(run, std::move(outcome), std::move(moved));
            return;
        }
        setDuplicateIndex(outcome.index);
        setDuplicateGroups(std::move(outcome.groups));
        setDuplicateSummary(summaryLine(*outcome.index));
    } else if (outcome.stopped) {
        // A stop leaves no groups, since the old ones were cleared when the comparison started;
        // only this line tells the user why.
        setDuplicateSummary(kStopped);
    } else {
        messages_.setError(outcome.failure);
    }
    // Cleared after the results are in place, because page reads are refused until then. The early
    // return for pruning skips this on purpose: the comparison is not over yet.
    setIsComparing(false);
    run->task->finish();
}

// Builds a new index without the moved paths, reads its first page again, since groups may have
// shrunk or gone, and hands both back to `compared`, which checks the generation and later moves
// afresh. A failure here ends the comparison with an error, and the unpruned index is not shown.
void DuplicateSearch::pruneComparison(const std::shared_ptr<DuplicateRun>& run,
                                      DuplicateOutcome outcome, std::set<std::string> moved) {
    services_.executor->run(this, [readPage = services_.duplicatePage,
                                   index = std::move(outcome.index), moved = std::move(moved), run,
                                   this] {
        DuplicateOutcome pruned;
        try {
            auto remaining = std::make_shared<const DuplicateIndex>(index->removing(moved));
            pruned.groups = readPage(*remaining, 0, kDuplicateGroupsPerPage, {});
            pruned.index = std::move(remaining);
            // Records what this round covered. Without it `compared` would find the same paths
            // missing each time and prune without end.
            pruned.pruned = moved;
        } catch (...) {
            pruned.failure = currentFailureText();
        }
        return std::function<void()>(
            [this, run, pruned = std::move(pruned)] { compared(run, pruned); });
    });
}

// Changes no state itself: whether the page still matters and which flags to clear is up to
// `done`. That lets `forgetMoved` read from an index that is not yet the current one.
void DuplicateSearch::readDuplicatePage(std::shared_ptr<const DuplicateIndex> index,
                                        std::int64_t page, DuplicatePageRead done) {
    services_.executor->run(this, [readPage = services_.duplicatePage, index = std::move(index),
                                   offset = saturatingMul(page, kDuplicateGroupsPerPage),
                                   done = std::move(done)] {
        std::optional<std::vector<DuplicateGroup>> groups;
        QString failure;
        try {
            groups = readPage(*index, offset, kDuplicateGroupsPerPage, {});
        } catch (...) {
            failure = currentFailureText();
        }
        // `groups` without a value means failure; a page past the end that reads as an empty list
        // still counts as success.
        return std::function<void()>(
            [done, groups = std::move(groups), failure] { done(groups, failure); });
    });
}

void DuplicateSearch::loadDuplicatePage(std::int64_t page) {
    if (!duplicateIndex_ || isLoadingDuplicates_ || isComparing_ || page < 0 ||
        parts_.isTrashing()) {
        return;
    }
    setIsLoadingDuplicates(true);
    // The index is the read's identity: a page of one that has been
    // replaced since (a new comparison, a scan, a refresh) is not shown.
    const auto index = duplicateIndex_;
    // The callback holds `index`, which keeps the old object alive. Its address therefore cannot
    // be reused by a new index, and comparing the pointers reliably tells whether it was replaced.
    readDuplicatePage(index, page,
                      [this, index, page](std::optional<std::vector<DuplicateGroup>> groups,
                                          const QString& failure) {
                          if (!groups) {
                              messages_.setError(failure);
                          } else if (duplicateIndex_ == index) {
                              setDuplicateGroups(std::move(*groups));
                              // The page number changes only together with its groups, so after a
                              // failed or outdated read the number still matches what is shown.
                              setDuplicatePage(page);
                          }
                          // Reached on success, on failure and for an outdated page alike;
                          // otherwise no further page or set of copies could be loaded.
                          setIsLoadingDuplicates(false);
                      });
}

// Reads another stretch of one group's copies and swaps it into the shown page. A group without an
// `indexKey` cannot be looked up in the index and is ignored. `offset` is passed on unchecked and
// counts copies, not pages.
void DuplicateSearch::loadDuplicateCopies(const DuplicateGroup& group, std::int64_t offset) {
    if (!duplicateIndex_ || !group.indexKey || isLoadingDuplicates_ || isComparing_ ||
        parts_.isTrashing()) {
        return;
    }
    setIsLoadingDuplicates(true);
    const auto index = duplicateIndex_;
    const std::int64_t key = *group.indexKey;
    services_.executor->run(
        this, [readCopies = services_.duplicateCopies, index, key, offset, this] {
            std::optional<DuplicateGroup> copies;
            QString failure;
            try {
                copies = readCopies(*index, key, offset, DuplicateIndex::kCopiesPerPage, {});
            } catch (...) {
                failure = currentFailureText();
            }
            return std::function<void()>([this, index, key, copies = std::move(copies), failure] {
                if (!copies) {
                    messages_.setError(failure);
                } else if (duplicateIndex_ == index) {
                    // Works on a copy, so the change goes through the setter and its signal. The
                    // group is looked up by key because the shown list may have changed during the
                    // read; if it is no longer there, the copies are dropped.
                    auto groups = duplicateGroups_;
                    const auto shown = std::ranges::find(groups, std::optional<std::int64_t>(key),
                                                         &DuplicateGroup::indexKey);
                    if (shown != groups.end()) {
                        *shown = std::move(*copies);
                        setDuplicateGroups(std::move(groups));
                    }
                }
                setIsLoadingDuplicates(false);
            });
        });
}

// Works in two background steps, first pruning the index and then reading its first page. The old
// index and groups stay in place until both have succeeded. `done` is called on each path that
// reaches the main thread, and the caller can rely on the new state being set by then.
void DuplicateSearch::forgetMoved(std::set<std::string> removed,
                                  std::function<void(QString failure)> done) {
    if (!duplicateIndex()) {
        setDuplicateGroups({});
        // Called before this method returns, unlike the other paths, so a caller must have its own
        // state ready before calling.
        done({});
        return;
    }
    // Shared by both steps. The old index is dropped too, since it still lists files that are now
    // in the Trash.
    auto failed = [this, done](const QString& failure) {
        setDuplicateIndex(nullptr);
        setDuplicateGroups({});
        done(failure);
    };
    services_.executor->run(
        this, [index = duplicateIndex(), paths = std::move(removed), failed, done, this] {
            std::shared_ptr<const DuplicateIndex> pruned;
            QString failure;
            try {
                pruned = std::make_shared<const DuplicateIndex>(index->removing(paths));
            } catch (...) {
                failure = currentFailureText();
            }
            return std::function<void()>([this, pruned, failure, failed, done] {
                if (!pruned) {
                    failed(failure);
                    return;
                }
                readDuplicatePage(
                    pruned, 0,
                    [this, pruned, failed, done](std::optional<std::vector<DuplicateGroup>> groups,
                                                 const QString& failure) {
                        if (!groups) {
                            failed(failure);
                            return;
                        }
                        // The index goes in together with its first page, and the page number
                        // returns to 0 because pruning can remove groups and shift the later
                        // pages.
                        setDuplicateIndex(pruned);
                        setDuplicateGroups(std::move(*groups));
                        setDuplicatePage(0);
                        // Replaces the comparison's summary, whose counts no longer hold: 1 gives
                        // "1 verified group remaining", 0 or 2 the plural.
                        setDuplicateSummary(grouped(pruned->groupCount()) +
                                            QString::fromUtf8(pruned->groupCount() == 1
                                                                  ? kGroupRemaining
                                                                  : kGroupsRemaining));
                        done({});
                    });
            });
        });
}

} // namespace dornave
