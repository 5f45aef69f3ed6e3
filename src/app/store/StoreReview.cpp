/*
 * Edits the review queue, the hidden paths, the keep and exclusion rules and the trail of browsed
 * folders. An edit builds a new value from the current one and hands it to a setter. Changes to
 * the queue and the rules are dropped while a Trash run is active. A new rule is stored first, and
 * the same updated rules then decide which queued items leave. Browsing accepts folders of the
 * current snapshot and records where it came from, so that going back can retrace the steps.
 */
#include "store/AppStore.h"

#include "base/CleanPath.h"
#include "base/FilePath.h"

#include <algorithm>
#include <functional>

namespace dornave {

namespace {

// Keeps the order of the items and leaves the input untouched, so a caller can filter the current
// queue and assign the result over it. The predicate names what goes, not what stays.
std::vector<ReviewItem> without(const std::vector<ReviewItem>& items,
                                const std::function<bool(const ReviewItem&)>& drop) {
    std::vector<ReviewItem> kept;
    kept.reserve(items.size());
    for (const auto& item : items) {
        if (!drop(item)) {
            kept.push_back(item);
        }
    }
    return kept;
}

} // namespace

// --- the Saved files queue ----------------------------------------------------------

void AppStore::remove(const FileRecord& file) {
    if (trashFlow_.isTrashing()) {
        return;
    }
    const std::string path = file.url.native();
    setReviewItems(
        without(reviewItems_, [&](const ReviewItem& item) { return item.id() == path; }));
}

void AppStore::removeSelected() {
    if (trashFlow_.isTrashing()) {
        return;
    }
    // The predicate reads the live selection, so the selection is cleared after the filter;
    // cleared first, it would match nothing and the queue would stay whole.
    setReviewItems(without(reviewItems_, [this](const ReviewItem& item) {
        return navigation_.selection().contains(item.id());
    }));
    navigation_.setSelection({});
}

// --- hidden paths ---------------------------------------------------------------------

void AppStore::saveIgnored() {
    // In both early returns the hidden set has still changed in memory; just the stored copy is
    // left alone.
    if (data_.isDemo()) {
        return;
    }
    if (!data_.persistsPreferences()) {
        return;
    }
    try {
        services_.settings.set(kIgnoredPathsKey,
                               std::vector<std::string>(ignored_.begin(), ignored_.end()));
    } catch (...) {
        // As every setting: what cannot be stored lasts for the run.
    }
}

// Works on a copy; a path that was not hidden leaves the set equal. The set is replaced before
// saveIgnored, which writes whatever ignored_ holds.
void AppStore::unhide(const std::string& path) {
    auto hidden = ignored_;
    hidden.erase(path);
    setIgnored(std::move(hidden));
    saveIgnored();
}

// --- keep and exclusion rules -------------------------------------------------------------

void AppStore::keep(const std::filesystem::path& url) {
    if (trashFlow_.isTrashing()) {
        return;
    }
    FileRules updated = rules_;
    updated.kept.insert(CleanPath::lexical(url.native()));
    setRules(updated);
    // Also the items under older keep rules.
    setReviewItems(without(reviewItems_,
                           [&](const ReviewItem& item) { return updated.keeps(item.file.url); }));
    messages_.setNotice(
        QStringLiteral("Keep rule added. Matching files have been removed from Saved files."));
}

void AppStore::exclude(const std::filesystem::path& url) {
    if (trashFlow_.isTrashing()) {
        return;
    }
    FileRules updated = rules_;
    updated.excluded.insert(CleanPath::lexical(url.native()));
    setRules(updated);
    // The filter covers the queue alone. The inventory of the last scan still lists the excluded
    // files, hence the notice asking for another scan.
    setReviewItems(without(
        reviewItems_, [&](const ReviewItem& item) { return updated.excludes(item.file.url); }));
    messages_.setNotice(QStringLiteral("Exclusion added. Scan again to refresh the inventory."));
}

void AppStore::chooseRule(bool exclusion) {
    const QString prompt =
        exclusion ? QStringLiteral("Exclude folder") : QStringLiteral("Keep item");
    // The flag is captured by value because the answer may come after this method has returned. No
    // choice changes nothing, and a choice still passes the Trash-run check in keep or exclude.
    services_.folderPicker->chooseItem(
        this, prompt, !exclusion, [this, exclusion](std::optional<std::filesystem::path> item) {
            if (!item) {
                return;
            }
            if (exclusion) {
                exclude(*item);
            } else {
                keep(*item);
            }
        });
}

// --- folder browsing --------------------------------------------------------------------------

void AppStore::browse(const std::filesystem::path& url) {
    if (!session_.snapshot()) {
        return;
    }
    const std::filesystem::path& root = session_.snapshot()->root;
    const bool isRoot = url == root;
    if (!isRoot) {
        const auto& folders = session_.snapshot()->native.folders;
        // A folder the scan did not record is refused. The root needs no entry in the list, so it
        // skips the search.
        const bool known =
            std::any_of(folders.begin(), folders.end(),
                        [&](const FolderUsage& folder) { return folder.url == url.native(); });
        if (!known) {
            return;
        }
    }
    // An unset browsing_ stands for the root. From there, opening /r/a pushes /r and opening
    // /r/a/b pushes /r/a; opening the folder already shown pushes nothing.
    if (!browsing_ ? !isRoot : *browsing_ != url) {
        auto trail = folderTrail_;
        trail.push_back(browsing_ ? *browsing_ : root);
        setFolderTrail(std::move(trail));
    }
    setBrowsing(url);
    navigation_.navigate(Destination::storageBrowser);
}

// Takes the last step off the trail and shows it: after /r, /r/a, /r/a/b, the first call shows
// /r/a and the next /r. The folder being left is not recorded, so there is no way forward again.
void AppStore::folderBack() {
    if (folderTrail_.empty()) {
        return;
    }
    auto trail = folderTrail_;
    std::filesystem::path previous = std::move(trail.back());
    trail.pop_back();
    setFolderTrail(std::move(trail));
    setBrowsing(std::move(previous));
}

} // namespace dornave
