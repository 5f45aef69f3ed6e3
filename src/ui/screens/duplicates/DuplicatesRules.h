#pragma once

// The rules of the Duplicates screen and its group cards: which copy stays,
// which shown copies would go to the Trash, what the pagers and buttons say
// and allow. Free functions of the store's values, tested without widgets.
// Files are matched by path only, never as whole records.

#include "model/FileRecord.h"
#include "model/FileRules.h"
#include "model/ReviewItem.h"
#include "safety/DuplicateFinder.h"

#include <QLocale>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dornave::ui::duplicates {

inline constexpr std::int64_t kPerPage = 20;

// The retained copy of the first queued item, in queue order, whose
// retained copy is one of the shown files: the queued item's record.
std::optional<FileRecord> queuedKeeper(const DuplicateGroup& group,
                                       const std::vector<ReviewItem>& queue);

// Protected by the path rules, or kept or excluded by the user's rules.
bool isGuarded(const FileRecord& file, const FileRules& rules);

struct KeeperInputs {
    const std::vector<ReviewItem>& queue;
    const std::map<std::int64_t, FileRecord>& keepers;
    // The card's own choice, for a group without an index key.
    const std::optional<FileRecord>& cardChoice;
    const FileRules& rules;
};

// The copy that stays: the queued keeper, else the store's choice for the
// group's index key, else the card's own choice, else the first guarded
// shown file, else the first shown file. It need not be shown: a choice
// made on another page of copies stays. Empty only for a group without
// files.
std::optional<FileRecord> keeper(const DuplicateGroup& group, const KeeperInputs& inputs);

// The shown files, in order, that are not the keeper and that `canTrash`
// accepts.
std::vector<FileRecord> pendingCopies(const DuplicateGroup& group,
                                      const std::optional<FileRecord>& keeper,
                                      const std::function<bool(const FileRecord&)>& canTrash);

bool samePath(const FileRecord& a, const std::optional<FileRecord>& b);

// "checkmark.shield" for the keeper, "lock" for a guarded file, else
// "doc.on.doc".
QString rowSymbol(const FileRecord& file, const std::optional<FileRecord>& keeper,
                  const FileRules& rules);

// Whether a row's keep button takes a click.
bool canKeep(const FileRecord& file, bool hasQueuedKeeper, const std::set<std::string>& queued);

struct StoreFlags {
    bool isDemo = false;
    bool isScanning = false;
    bool isTrashing = false;
    bool isLoading = false;
    bool isComparing = false;
};

// "Move {count} shown copies to Trash…".
QString moveTitle(std::size_t count);
bool canMove(std::size_t pending, const std::optional<FileRecord>& keeper,
             const std::set<std::string>& queued, const StoreFlags& flags);

// "{count} identical copies" and "{bytes} extra logical bytes", with
// " · {bytes} on disk" where the extra copies take fewer bytes than that.
QString copiesTitle(const DuplicateGroup& group, const QLocale& locale = QLocale());
QString extraBytesText(const DuplicateGroup& group);

struct Pager {
    bool shown = false;
    QString text;
    bool previous = false;
    bool next = false;
};

// From 21 groups on: "Groups {first}–{last} of {total}".
Pager groupPager(std::optional<std::int64_t> groupCount, std::int64_t page, bool loading,
                 const QLocale& locale = QLocale());
// When the group has copies before or after the shown page:
// "Original + copies {first}–{last} of {total}".
Pager copyPager(const DuplicateGroup& group, bool loading);

// The header button, the progress card, the result line and the empty
// state of one phase of a comparison.
struct Phase {
    bool comparing = false; // "Stop comparison" instead of "Find exact duplicates"
    bool findEnabled = false;
    bool showsProgress = false;
    std::optional<QString> summary;
    std::optional<QString> emptyText;
};
Phase phase(const StoreFlags& flags, const std::optional<QString>& summary, bool hasGroups);

} // namespace dornave::ui::duplicates
