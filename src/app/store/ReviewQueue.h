#pragma once

// The store's part that holds the Saved files queue, the hidden paths and
// the keep and exclusion rules, with their saves.

#include <QObject> // first: moc needs QtCore set up before the standard headers

#include "model/FileRecord.h"
#include "model/FileRules.h"
#include "model/ReviewItem.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace dornave {

class DataFolder;
class Messages;
class Navigation;
struct StoreServices;

// The Saved files queue, the hidden paths and the keep and exclusion rules,
// with their saves and the commands that change them. Each save asks, by
// inventoryChanged, for the AI inventory to be published again. The launch reads the stored queue
// and rules through `ReviewQueue::Owned`, without their effects.
class ReviewQueue : public QObject {
    Q_OBJECT

public:
    // The part as its owner holds it (below).
    class Owned;

    static constexpr const char* kIgnoredPathsKey = "ignoredPaths";
    static constexpr const char* kReviewFile = "review.json";
    static constexpr const char* kRulesFile = "rules.json";

    // What the queue reads: the data folder it saves in, the banners, the
    // selection it empties, and whether files are being moved to the Trash
    // (asked, since the Trash flow reads the queue and not the other way).
    struct Parts {
        DataFolder& data;
        Messages& messages;
        Navigation& navigation;
        std::function<bool()> isTrashing;
    };

    ReviewQueue(Parts parts, StoreServices& services, QObject* parent = nullptr);

    const std::vector<ReviewItem>& reviewItems() const { return reviewItems_; }
    // Runs saveReview().
    void setReviewItems(std::vector<ReviewItem> items);
    const std::set<std::string>& ignored() const { return ignored_; }
    void setIgnored(std::set<std::string> ignored);
    const FileRules& rules() const { return rules_; }
    // Runs saveRules().
    void setRules(FileRules rules);
    // Move on with their property: inputs of the store's derived lists.
    std::uint64_t reviewRevision() const { return reviewRevision_; }
    std::uint64_t ignoredRevision() const { return ignoredRevision_; }
    std::uint64_t rulesRevision() const { return rulesRevision_; }

    void saveReview();
    void saveRules();
    // Stores the hidden paths when preferences persist outside preview mode.
    void saveIgnored();

    // Each leaves the queue alone while files are moved to the Trash.
    void remove(const FileRecord& file);
    // Drops the selected files from the queue, then empties the selection.
    void removeSelected();
    void unhide(const std::string& path);
    // Add a rule for the standardized path, drop the queued files it covers
    // and say so; nothing while files are moved to the Trash.
    void keep(const std::filesystem::path& url);
    void exclude(const std::filesystem::path& url);
    // Asks for a folder (an exclusion) or a file or folder (a keep rule).
    void chooseRule(bool exclusion);

signals:
    void reviewItemsChanged();
    void ignoredChanged();
    void rulesChanged();
    // A change the AI inventory shows: the store publishes it again.
    void inventoryChanged();

protected:
    // The launch's values, stored without their effects: nobody observes a
    // store under construction yet.
    void readStoredIgnored();
    void loadStored(std::vector<ReviewItem> items, FileRules rules);

private:
    Parts parts_;
    StoreServices& services_;

    std::vector<ReviewItem> reviewItems_;
    std::set<std::string> ignored_;
    FileRules rules_;
    std::uint64_t reviewRevision_ = 0;
    std::uint64_t ignoredRevision_ = 0;
    std::uint64_t rulesRevision_ = 0;
};

// The queue as the store holds it: the launch's reading of its stored values.
class ReviewQueue::Owned final : public ReviewQueue {
public:
    using ReviewQueue::loadStored;
    using ReviewQueue::readStoredIgnored;
    using ReviewQueue::ReviewQueue;
};

} // namespace dornave
