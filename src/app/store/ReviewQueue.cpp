/*
 * Holds a queue of saved files, a set of hidden paths and the keep and exclusion rules in memory,
 * and writes changes back to the data folder or the settings. A command builds a new value and
 * hands it to a setter, which assigns it together with its revision counter. The setters for the
 * queue and the rules then save by themselves, while a change to the hidden paths needs
 * saveIgnored after it. Commands that filter the queue return at once while isTrashing answers
 * true, and nothing is written in demo mode.
 */
#include "store/ReviewQueue.h"

#include "store/DataFolder.h"
#include "store/Messages.h"
#include "store/Navigation.h"
#include "store/StoreServices.h"

#include "data/LocalData.h"
#include "data/StoredForm.h"
#include "store/StorePart.h"

#include "base/CleanPath.h"
#include "base/FilePath.h"

#include <algorithm>
#include <functional>

namespace dornave {

namespace {

// Returns the survivors in their old order as a new list, so the member stays untouched until
// setReviewItems assigns the result.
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

ReviewQueue::ReviewQueue(Parts parts, StoreServices& services, QObject* parent)
    : QObject(parent)
    , parts_(std::move(parts))
    , services_(services) {}

void ReviewQueue::readStoredIgnored() {
    if (auto hidden = services_.settings.stringList(kIgnoredPathsKey)) {
        // Cleared only when a stored list exists, which then replaces the set instead of adding to
        // it.
        ignored_.clear();
        for (const std::string& path : *hidden) {
            ignored_.insert(stored::pathFromText(path));
        }
    }
}

void ReviewQueue::loadStored(std::vector<ReviewItem> items, FileRules rules) {
    reviewItems_ = std::move(items);
    rules_ = std::move(rules);
    // Moved on by hand because the direct assignments above bypass the setters: no signal goes out
    // and no save runs.
    ++reviewRevision_;
    ++rulesRevision_;
}

void ReviewQueue::setReviewItems(std::vector<ReviewItem> items) {
    assignProperty(*this, reviewItems_, std::move(items), &ReviewQueue::reviewItemsChanged,
                   &reviewRevision_);
    saveReview();
}

void ReviewQueue::setIgnored(std::set<std::string> ignored) {
    assignProperty(*this, ignored_, std::move(ignored), &ReviewQueue::ignoredChanged,
                   &ignoredRevision_);
}

void ReviewQueue::setRules(FileRules rules) {
    assignProperty(*this, rules_, std::move(rules), &ReviewQueue::rulesChanged, &rulesRevision_);
    saveRules();
}

void ReviewQueue::saveReview() {
    // During a move to the Trash the queue is still saved, but the inventory is not asked for
    // again.
    if (!parts_.isTrashing()) {
        emit inventoryChanged();
    }
    if (!parts_.data.isDemo()) {
        parts_.data.save(
            kReviewFile, QStringLiteral("Saved files could not be updated: "),
            [this](const std::filesystem::path& file) { LocalData::write(reviewItems_, file); });
    }
}

void ReviewQueue::saveRules() {
    emit inventoryChanged();
    if (!parts_.data.isDemo()) {
        parts_.data.save(
            kRulesFile, QStringLiteral("Rules could not be saved: "),
            [this](const std::filesystem::path& file) { LocalData::write(rules_, file); });
    }
}

// --- the Saved files queue ----------------------------------------------------------

void ReviewQueue::remove(const FileRecord& file) {
    if (parts_.isTrashing()) {
        return;
    }
    const std::string path(file.url.native());
    // Every item with this id goes, duplicates included. A path that is not queued yields an equal
    // list, which is saved all the same.
    setReviewItems(
        without(reviewItems_, [&](const ReviewItem& item) { return item.id() == path; }));
}

void ReviewQueue::removeSelected() {
    if (parts_.isTrashing()) {
        return;
    }
    setReviewItems(without(reviewItems_, [this](const ReviewItem& item) {
        return parts_.navigation.selection().contains(item.id());
    }));
    // Emptied last: the filter above reads the selection, and clearing it first would leave every
    // item in the queue.
    parts_.navigation.setSelection({});
}

// --- hidden paths ---------------------------------------------------------------------

void ReviewQueue::saveIgnored() {
    if (parts_.data.isDemo()) {
        return;
    }
    if (!parts_.data.persistsPreferences()) {
        return;
    }
    try {
        // A path that is not UTF-8 is kept as its file URL, as in every
        // stored form.
        std::vector<std::string> hidden;
        for (const std::string& path : ignored_) {
            hidden.push_back(stored::pathText(path));
        }
        services_.settings.set(kIgnoredPathsKey, hidden);
    } catch (...) {
        // As every setting: what cannot be stored lasts for the run.
    }
}

void ReviewQueue::unhide(const std::string& path) {
    auto hidden = ignored_;
    // Erasing a path that is not hidden changes nothing, yet the set is stored again.
    hidden.erase(path);
    setIgnored(std::move(hidden));
    saveIgnored();
}

// --- keep and exclusion rules -------------------------------------------------------------

void ReviewQueue::keep(const std::filesystem::path& url) {
    if (parts_.isTrashing()) {
        return;
    }
    // A copy that outlives setRules, because the filter below asks it which items the rules cover.
    FileRules updated = rules_;
    updated.kept.insert(CleanPath::lexical(url.native()));
    setRules(updated);
    // Also the items under older keep rules.
    setReviewItems(without(reviewItems_,
                           [&](const ReviewItem& item) { return updated.keeps(item.file.url); }));
    parts_.messages.setNotice(
        QStringLiteral("Keep rule added. Matching files have been removed from Saved files."));
}

void ReviewQueue::exclude(const std::filesystem::path& url) {
    if (parts_.isTrashing()) {
        return;
    }
    FileRules updated = rules_;
    updated.excluded.insert(CleanPath::lexical(url.native()));
    setRules(updated);
    // Tests against all exclusions, older ones included. Only the queue is filtered here, hence
    // the notice asking for a new scan.
    setReviewItems(without(
        reviewItems_, [&](const ReviewItem& item) { return updated.excludes(item.file.url); }));
    parts_.messages.setNotice(
        QStringLiteral("Exclusion added. Scan again to refresh the inventory."));
}

void ReviewQueue::chooseRule(bool exclusion) {
    const QString prompt =
        exclusion ? QStringLiteral("Exclude folder") : QStringLiteral("Keep item");
    services_.folderPicker->chooseItem(
        this, prompt, !exclusion, [this, exclusion](std::optional<std::filesystem::path> item) {
            if (!item) {
                return;
            }
            // Both commands ask isTrashing when the answer arrives, so a move that began while the
            // chooser was open still blocks the rule.
            if (exclusion) {
                exclude(*item);
            } else {
                keep(*item);
            }
        });
}

} // namespace dornave
