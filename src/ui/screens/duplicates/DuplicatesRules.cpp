/*
 * Works out, from values passed in and without keeping any state, what a duplicate group's card
 * shows and allows. keeper comes first in the flow: its result is passed to pendingCopies,
 * rowSymbol and canMove, and the size of the pending list goes on to canMove and moveTitle. The
 * pagers and the phase are computed separately from counts and flags. Callers need to work
 * everything out again when the queue, the choices or the flags change.
 */
#include "screens/duplicates/DuplicatesRules.h"

#include "base/Saturating.h"
#include "model/Format.h"

#include <algorithm>

namespace dornave::ui::duplicates {

// An empty b matches nothing. The native paths are compared as they stand, so two spellings of one
// location count as different files.
bool samePath(const FileRecord& a, const std::optional<FileRecord>& b) {
    return b && a.url.native() == b->url.native();
}

std::optional<FileRecord> queuedKeeper(const DuplicateGroup& group,
                                       const std::vector<ReviewItem>& queue) {
    for (const ReviewItem& item : queue) {
        if (!item.retainedCopy) {
            continue;
        }
        // Only the files on the shown page are searched. A queued keeper on another page of copies
        // is not found here, and keeper goes on to its next source.
        const bool shown =
            std::any_of(group.files.begin(), group.files.end(),
                        [&](const FileRecord& file) { return samePath(file, item.retainedCopy); });
        if (shown) {
            return item.retainedCopy;
        }
    }
    return std::nullopt;
}

bool isGuarded(const FileRecord& file, const FileRules& rules) {
    return file.isProtected() || rules.keeps(file.url) || rules.excludes(file.url);
}

std::optional<FileRecord> keeper(const DuplicateGroup& group, const KeeperInputs& inputs) {
    // The queue comes before any stored choice, so a later choice cannot displace a shown copy
    // that a queued item names as the one retained.
    if (auto queued = queuedKeeper(group, inputs.queue)) {
        return queued;
    }
    if (group.indexKey) {
        const auto chosen = inputs.keepers.find(*group.indexKey);
        if (chosen != inputs.keepers.end()) {
            return chosen->second;
        }
    }
    if (inputs.cardChoice) {
        return inputs.cardChoice;
    }
    // A guarded file is preferred to an earlier unguarded one: of a, b and c with only b guarded,
    // b stays.
    const auto guarded =
        std::find_if(group.files.begin(), group.files.end(),
                     [&](const FileRecord& file) { return isGuarded(file, inputs.rules); });
    if (guarded != group.files.end()) {
        return *guarded;
    }
    if (!group.files.empty()) {
        return group.files.front();
    }
    return std::nullopt;
}

std::vector<FileRecord> pendingCopies(const DuplicateGroup& group,
                                      const std::optional<FileRecord>& keeper,
                                      const std::function<bool(const FileRecord&)>& canTrash) {
    std::vector<FileRecord> pending;
    for (const FileRecord& file : group.files) {
        // Without a keeper no file matches, so canTrash alone decides and the list may hold the
        // whole group; canMove then refuses because the keeper is missing.
        if (!samePath(file, keeper) && canTrash(file)) {
            pending.push_back(file);
        }
    }
    return pending;
}

QString rowSymbol(const FileRecord& file, const std::optional<FileRecord>& keeper,
                  const FileRules& rules) {
    // Tested before the guard, so a guarded file that is also the keeper shows the shield and not
    // the lock.
    if (samePath(file, keeper)) {
        return QStringLiteral("checkmark.shield");
    }
    if (isGuarded(file, rules)) {
        return QStringLiteral("lock");
    }
    return QStringLiteral("doc.on.doc");
}

bool canKeep(const FileRecord& file, bool hasQueuedKeeper, const std::set<std::string>& queued) {
    // A queued keeper settles the choice for the whole group, while a queued path blocks only its
    // own row.
    return !hasQueuedKeeper && !queued.contains(std::string(file.url.native()));
}

QString moveTitle(std::size_t count) {
    return count == 1 ? QStringLiteral("Move 1 shown copy to Trash\u2026")
                      : QStringLiteral("Move %1 shown copies to Trash\u2026").arg(count);
}

bool canMove(std::size_t pending, const std::optional<FileRecord>& keeper,
             const std::set<std::string>& queued, const StoreFlags& flags) {
    // The keeper is tested before it is dereferenced, so the order matters. A keeper whose own
    // path is queued blocks the move, because the copy meant to stay would be up for removal too.
    return !flags.isDemo && !flags.isScanning && !flags.isTrashing && pending > 0 && keeper &&
           !queued.contains(std::string(keeper->url.native()));
}

QString copiesTitle(const DuplicateGroup& group, const QLocale& locale) {
    return group.totalFiles == 1 ? QStringLiteral("1 identical copy")
                                 : QStringLiteral("%1 identical copies")
                                       .arg(locale.toString(qint64(group.totalFiles)));
}

QString extraBytesText(const DuplicateGroup& group) {
    const std::int64_t logical = group.extraBytes();
    const std::int64_t onDisk = group.extraDiskBytes();
    QString text =
        QString::fromStdString(Format::bytes(logical)) + QStringLiteral(" extra logical bytes");
    // The disk figure appears only when it is strictly smaller; at an equal or larger value the
    // logical figure stands alone.
    if (onDisk < logical) {
        text += QStringLiteral(" \u00b7 ") + QString::fromStdString(Format::bytes(onDisk)) +
                QStringLiteral(" on disk");
    }
    return text;
}

Pager groupPager(std::optional<std::int64_t> groupCount, std::int64_t page, bool loading,
                 const QLocale& locale) {
    Pager pager;
    if (!groupCount || *groupCount <= kPerPage) {
        return pager;
    }
    const std::int64_t total = *groupCount;
    // Pages count from 0. With 21 groups, page 1 starts at 20 and reads 21–21 of 21, with previous
    // allowed and next not, as 20 + 20 is not below 21. The saturating arithmetic holds a huge
    // page number at the limit instead of overflowing.
    const std::int64_t start = saturatingMul(page, kPerPage);
    const std::int64_t first = saturatingAdd(start, 1);
    const std::int64_t last = std::min(saturatingAdd(start, kPerPage), total);
    pager.shown = true;
    pager.text = QStringLiteral("Groups %1\u2013%2 of %3")
                     .arg(first)
                     .arg(last)
                     .arg(locale.toString(qint64(total)));
    pager.previous = page > 0 && !loading;
    pager.next = saturatingAdd(start, kPerPage) < total && !loading;
    return pager;
}

Pager copyPager(const DuplicateGroup& group, bool loading) {
    Pager pager;
    if (group.copyOffset <= 0 && !group.hasMoreCopies) {
        return pager;
    }
    // The first shown file is the original and is not counted as a copy. With an offset of 20, 21
    // files shown and 46 in total, the text reads copies 21–40 of 45. The cast comes before the
    // subtraction to keep it signed.
    const auto shownCopies = static_cast<std::int64_t>(group.files.size()) - 1;
    pager.shown = true;
    pager.text = QStringLiteral("Original + copies %1\u2013%2 of %3")
                     .arg(saturatingAdd(group.copyOffset, 1))
                     .arg(saturatingAdd(group.copyOffset, shownCopies))
                     .arg(group.totalFiles - 1);
    pager.previous = group.copyOffset > 0 && !loading;
    pager.next = group.hasMoreCopies && !loading;
    return pager;
}

Phase phase(const StoreFlags& flags, const std::optional<QString>& summary, bool hasGroups) {
    Phase shown;
    shown.comparing = flags.isComparing;
    // A running comparison does not disable the button, since the same button then serves to stop
    // it.
    shown.findEnabled = !flags.isScanning && !flags.isTrashing && !flags.isLoading;
    shown.showsProgress = flags.isComparing;
    shown.summary = summary;
    if (!flags.isComparing && !hasGroups) {
        // A summary means that a comparison has given a result, so an empty list is reported as
        // nothing found; without one, the text invites the user to run a comparison.
        shown.emptyText = summary
                              ? QStringLiteral("No verified duplicate groups to show.")
                              : QStringLiteral("Run a comparison to find byte-for-byte copies.");
    }
    return shown;
}

} // namespace dornave::ui::duplicates
