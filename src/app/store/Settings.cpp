/*
 * Keeps the scan settings in memory, mirrors them to the settings store and writes a capped
 * summary of scan results for AI tools. A setter assigns the field, which signals when the value
 * differs, and then persists it; switching AI access also publishes. Publishing either revokes the
 * inventory file or gathers references to the store's other parts, turns listed files and cleanup
 * groups into items and writes them. Failures while publishing end up in the status text instead
 * of reaching the caller.
 */
#include "store/Settings.h"

#include "base/FilePath.h"
#include "inventory/AIInventory.h"
#include "safety/PathRules.h"
#include "store/CleanupController.h"
#include "store/DataFolder.h"
#include "store/FailureText.h"
#include "store/FileLists.h"
#include "store/ReviewQueue.h"
#include "store/ScanSession.h"
#include "store/StorePart.h"
#include "store/StoreServices.h"
#include "store/TrashFlow.h"

#include <algorithm>
#include <unordered_set>

namespace dornave {

Settings::Settings(Parts parts, StoreServices& services, QObject* parent)
    : QObject(parent)
    , parts_(std::move(parts))
    , services_(services) {}

void Settings::readStored() {
    const platform::Preferences& settings = services_.settings;
    molePath_ = settings.string(kMolePathKey).value_or(std::string());
    const auto stored = settings.integer(kMinimumMBKey);
    // Below 1 MB the scan would list every file of the tree, which no setting
    // offers; such a value can only come from a damaged or hand-edited store.
    minimumMB_ = stored && *stored >= 1 ? *stored : kDefaultMinimumMB;
}

// The setters change the field before calling this, so a skipped or failed write leaves the new
// value in use. It is defined ahead of them because they instantiate it with a string, an integer
// and a bool.
template <class Value>
void Settings::persist(const char* key, Value value) {
    if (!parts_.data.persistsPreferences()) {
        return;
    }
    try {
        services_.settings.set(key, std::move(value));
    } catch (...) {
        // A setting that cannot be stored lasts for the run, as the value in
        // memory does.
    }
}

void Settings::setMolePath(std::string path) {
    // The field gets a copy, because the same string is moved into persist() on the next line.
    assignProperty(*this, molePath_, path, &Settings::molePathChanged);
    persist(kMolePathKey, std::move(path));
}

void Settings::setMinimumMB(std::int64_t minimumMB) {
    assignProperty(*this, minimumMB_, minimumMB, &Settings::minimumMBChanged);
    persist(kMinimumMBKey, minimumMB);
}

void Settings::setAIAccessEnabled(bool enabled) {
    assignProperty(*this, aiAccessEnabled_, enabled, &Settings::aiAccessEnabledChanged);
    persist(kAIAccessKey, enabled);
    // Must follow the assignment: publishAIInventory() reads aiAccessEnabled_ to choose between
    // writing and revoking. It runs even when the value did not change, so setting the same value
    // again refreshes the file.
    publishAIInventory();
}

void Settings::setAIStatus(std::optional<QString> status) {
    assignProperty(*this, aiStatus_, std::move(status), &Settings::aiStatusChanged);
}

// --- the AI inventory ------------------------------------------------------

namespace {

constexpr const char* kInventoryFile = "ai-inventory.json";
// The two caps together stay within the writer's 600 items.
constexpr std::size_t kMostFiles = 300;
constexpr std::size_t kMostCleanupGroups = 300;
constexpr const char* kFileCategory = "Matching files";

constexpr const char* kReviewableFile =
    "Review in Dornave; age/size do not prove this file is disposable.";
constexpr const char* kProtectedFile = "Protected by file, keep or retained-copy rules.";
constexpr const char* kSharedHistory =
    "Shared history database: no per-session byte estimate. Review in Dornave; owning-tool checks "
    "and a recovery copy are required.";
constexpr const char* kReviewableGroup =
    "Review in Dornave, close relevant apps/tools and confirm. Ownership and active use are "
    "checked again before cleanup.";

// What the publication reads of the store, gathered once.
struct InventoryInputs {
    const std::vector<FileRecord>& files;
    const FileRules& rules;
    const std::vector<ReviewItem>& reviewItems;
    const std::optional<ScanSnapshot>& snapshot;
    const std::optional<CleanupScan>& report;
    // The store's block reasons of the report's first groups, in order.
    std::vector<std::optional<std::string>> blocked;
    Date now;
};

std::vector<AIInventoryItem> fileItems(const InventoryInputs& in) {
    // Ids of the copies that queued items rely on being kept. Collected once up front, so that
    // each listed file needs one lookup instead of a pass over the queue.
    std::unordered_set<std::string> retained;
    for (const auto& item : in.reviewItems) {
        if (item.retainedCopy) {
            retained.insert(item.retainedCopy->id());
        }
    }
    std::vector<AIInventoryItem> items;
    const std::size_t count = std::min(kMostFiles, in.files.size());
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const FileRecord& file = in.files[i];
        // One failing test is enough to make the file not reviewable. It is still listed, with the
        // flag false and the protected text, so a protected file counts towards the 300 like the
        // others.
        const bool reviewable = !PathRules::isProtected(file.url) && !in.rules.keeps(file.url) &&
                                !in.rules.excludes(file.url) && !retained.contains(file.id());
        items.push_back(AIInventoryItem::make(lastPathComponent(file.url.native()),
                                              std::string(file.url.native()), kFileCategory,
                                              file.countedBytes(), file.modified, reviewable,
                                              reviewable ? kReviewableFile : kProtectedFile));
    }
    return items;
}

std::vector<AIInventoryItem> cleanupItems(const InventoryInputs& in) {
    std::vector<AIInventoryItem> items;
    if (!in.report) {
        return items;
    }
    const auto& groups = in.report->groups;
    // Reasons are matched to groups by index, so the list also stops where the reasons end. With
    // 450 groups the caller asks for 300 reasons; given 300 back, min(300, 450, 300) lists the
    // first 300 groups.
    const std::size_t count = std::min({kMostCleanupGroups, groups.size(), in.blocked.size()});
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const CleanupGroup& group = groups[i];
        const std::optional<std::string>& blocked = in.blocked[i];
        // A block reason wins over the other two texts, and it alone makes the item not
        // reviewable: a shared database without one keeps the flag true and differs only in its
        // text.
        const std::string reason = blocked                  ? *blocked
                                   : group.sharedDatabase() ? kSharedHistory
                                                            : kReviewableGroup;
        items.push_back(AIInventoryItem::make(
            group.owner + " \u00B7 " + group.displayName(), std::string(group.url.native()),
            std::string(CleanupCategories::title(group.category)), group.observedBytes(),
            group.modified(), !blocked, reason, group.id()));
    }
    return items;
}

// Tells the reader that items may be missing, either because the scan or report was itself
// incomplete or because a cap cut the list. 300 files still fit; with 301 the last is dropped and
// the inventory is partial.
bool isPartial(const InventoryInputs& in) {
    if (in.snapshot) {
        const FileScan& scan = in.snapshot->native;
        if (scan.cancelled || scan.truncated || scan.unreadable > 0) {
            return true;
        }
    }
    if (in.report && (in.report->partial || in.report->unavailable > 0 ||
                      in.report->groups.size() > kMostCleanupGroups)) {
        return true;
    }
    return in.files.size() > kMostFiles;
}

AIInventory buildInventory(const InventoryInputs& in) {
    AIInventory inventory;
    inventory.items = fileItems(in);
    auto groups = cleanupItems(in);
    inventory.items.insert(inventory.items.end(), std::make_move_iterator(groups.begin()),
                           std::make_move_iterator(groups.end()));
    inventory.partial = isPartial(in);
    // Without a snapshot or a report, the matching date keeps its initial value, while generatedAt
    // is set regardless.
    if (in.snapshot) {
        inventory.scanDate = in.snapshot->date;
    }
    if (in.report) {
        inventory.cleanupScanDate = in.report->date;
    }
    inventory.generatedAt = in.now;
    return inventory;
}

} // namespace

void Settings::publishAIInventory() {
    // Preview mode shares nothing and revokes nothing: its sample is no
    // user's data, and the real file belongs to the real runs.
    if (!parts_.data.isDemo()) {
        const std::filesystem::path target = parts_.data.support() / kInventoryFile;
        // Covers gathering, writing and revoking alike, so an exception from one of them becomes a
        // status and the signal at the end is still emitted.
        try {
            if (!aiAccessEnabled_) {
                AIInventory::revoke(target);
                setAIStatus(QStringLiteral("AI access is off"));
            } else {
                // Pointers into the report's groups, so the report must stay unchanged until the
                // block reasons are back. The cap is the one cleanupItems() uses, which keeps
                // reason i beside group i.
                std::vector<const CleanupGroup*> shared;
                if (const auto& report = parts_.care.report()) {
                    const std::size_t count = std::min(kMostCleanupGroups, report->groups.size());
                    shared.reserve(count);
                    for (std::size_t i = 0; i < count; ++i) {
                        shared.push_back(&report->groups[i]);
                    }
                }
                const AIInventory inventory = buildInventory(InventoryInputs{
                    .files = parts_.lists.files(),
                    .rules = parts_.review.rules(),
                    .reviewItems = parts_.review.reviewItems(),
                    .snapshot = parts_.session.snapshot(),
                    .report = parts_.care.report(),
                    .blocked = parts_.trashFlow.careBlockReasons(shared),
                    .now = services_.now(),
                });
                inventory.write(target);
                // Set after write() returns, so the status claims sharing only once the file was
                // written. The number counts files and cleanup groups together: 300 files and 20
                // groups show 320.
                setAIStatus(QStringLiteral("Sharing %1 metadata records \u00B7 no contents or "
                                           "removal access")
                                .arg(inventory.items.size()));
            }
        } catch (...) {
            setAIStatus(QStringLiteral("AI inventory could not be updated: ") +
                        currentFailureText());
        }
    }
    emit aiInventoryPublished();
}

} // namespace dornave
