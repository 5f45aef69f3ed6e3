/*
 * Turns storage cleanup scans, and the state of the screen showing them, into strings, filtered
 * rows and button states. It keeps no state: what a function needs comes in as arguments. A scan
 * is first narrowed to visible groups by category and search, then to the chosen ones by selection
 * and blocking reasons, and the number chosen feeds the button state and title. The two list steps
 * pass on pointers into the scan, so the scan must outlive them, while the confirmation texts work
 * on groups held by value.
 */
#include "screens/developerai/CleanupCareText.h"

#include "base/Saturating.h"
#include "base/Text.h"

#include "model/CleanupCategory.h"
#include "model/Format.h"
#include "screens/shared/DateText.h"

#include <algorithm>

namespace dornave::ui::CareText {

namespace {

// Passes the length explicitly because a string_view need not end in a null character. Sharing a
// name with the namespace in text::CaseInsensitiveQuery is harmless, since lookup before ::
// ignores functions.
QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

} // namespace

// The entry for all storage comes first, then one title per category in the order of allCases.
// matches() compares against these same strings, so both must keep taking them from the same
// source.
QStringList categoryChoices() {
    QStringList choices{QString::fromLatin1(kAllStorage)};
    for (const CleanupCategory category : CleanupCategories::allCases) {
        choices.push_back(text(CleanupCategories::title(category)));
    }
    return choices;
}

// Zero means no age limit; 30 gives "30+ days".
QString ageText(int olderDays) {
    return olderDays == 0 ? QStringLiteral("Any age") : QStringLiteral("%1+ days").arg(olderDays);
}

// Both filters must pass. The category is compared by its displayed title, not by its enum value,
// so changed wording here or in categoryChoices() alone would leave a choice that matches nothing.
bool matches(const CleanupGroup& group, const QString& category, const QString& query) {
    if (category != QLatin1String(kAllStorage) &&
        text(CleanupCategories::title(group.category)) != category) {
        return false;
    }
    if (query.isEmpty()) {
        return true;
    }
    // Case folded by ICU under the user's locale, as the file lists search:
    // "STRASSE" finds "Straße".
    const text::CaseInsensitiveQuery folded(query.toStdString());
    // A hit in either the id or the owner is enough; the display name is not searched.
    return folded.foundIn(group.id()) || folded.foundIn(group.owner);
}

// The pointers refer to elements of report->groups and keep the scan's order. They dangle once the
// report is replaced or its groups reallocate. Passing a plain CleanupScan would also build a
// temporary optional that dies with the call's full expression, so callers need to hold the
// optional themselves.
std::vector<const CleanupGroup*> visibleGroups(const std::optional<CleanupScan>& report,
                                               const QString& category, const QString& query) {
    std::vector<const CleanupGroup*> visible;
    if (!report) {
        return visible;
    }
    for (const CleanupGroup& group : report->groups) {
        if (matches(group, category, query)) {
            visible.push_back(&group);
        }
    }
    return visible;
}

// Entries of reasons belong to visible by index, so both must come from the same filtering pass. A
// group with a reason is blocked even if its id is selected, and a selected id that the filter
// hides is not returned.
std::vector<const CleanupGroup*>
chosenGroups(const std::vector<const CleanupGroup*>& visible,
             const std::set<std::string>& selection,
             const std::vector<std::optional<std::string>>& reasons) {
    std::vector<const CleanupGroup*> chosen;
    // Rows beyond the end of reasons are dropped, not treated as free of a reason, so a short list
    // can only shrink the result.
    for (std::size_t i = 0; i < visible.size() && i < reasons.size(); ++i) {
        if (!reasons[i] && selection.contains(visible[i]->id())) {
            chosen.push_back(visible[i]);
        }
    }
    return chosen;
}

Enabling enabling(const Busy& busy, std::size_t chosen) {
    // careScanning is not part of this flag; the fields that depend on it test it themselves.
    const bool storeBusy =
        busy.storeScanning || busy.comparing || busy.trashing || busy.restoring || busy.confirming;
    return Enabling{
        .folderMenu = !busy.careScanning && !busy.trashing,
        .check = !storeBusy && !busy.demo,
        .stop = busy.careScanning && !busy.careStopping,
        .clean = chosen > 0 && !busy.careScanning && !storeBusy && !busy.demo,
    };
}

// Three chosen groups give "Clean up 3…"; none leaves the number out.
QString cleanTitle(std::size_t chosen) {
    return chosen == 0 ? QStringLiteral("Clean up\u2026")
                       : QStringLiteral("Clean up %1\u2026").arg(chosen);
}

QString stopTitle(bool stopping) {
    return stopping ? QStringLiteral("Stopping\u2026") : QStringLiteral("Stop");
}

// The last arg() serves both branches because it fills the lowest marker left: %1 in the singular
// text, and %2 in the plural one, where the count has already taken %1.
QString summaryText(const CleanupScan& report, const QLocale& /*locale*/) {
    return (report.groups.size() == 1
                ? QStringLiteral("1 item \u00B7 %1 observed")
                : QStringLiteral("%1 items \u00B7 %2 observed").arg(report.groups.size()))
        .arg(QString::fromStdString(Format::bytes(report.observedBytes())));
}

QString summaryDate(const CleanupScan& report, const QLocale& locale) {
    return QStringLiteral("\u00B7 ") + abbreviatedDateTime(report.date, locale);
}

// Nothing is returned only when the scan is not marked partial and no unavailable item was
// counted; either one alone brings up the note.
std::optional<QString> partialText(const CleanupScan& report, const QLocale& /*locale*/) {
    if (!report.partial && report.unavailable <= 0) {
        return std::nullopt;
    }
    return QStringLiteral("Partial \u00B7 %1 unavailable").arg(report.unavailable);
}

QString emptyText(bool hasReport) {
    return hasReport
               ? QStringLiteral("No matching storage groups.")
               : QStringLiteral(
                     "Check storage to find project output, AI app data and temporary items.");
}

QString titleText(const CleanupGroup& group) {
    return QString::fromStdString(group.owner) + QStringLiteral(" \u00B7 ") +
           QString::fromStdString(group.displayName());
}

// A blocking reason replaces the date text entirely. Otherwise the group's activity date is used,
// falling back to the manifest's latest date when it is absent.
QString statusText(const CleanupGroup& group, const std::optional<std::string>& reason,
                   const QLocale& locale) {
    if (reason) {
        return QString::fromStdString(*reason);
    }
    const Date date = group.activityDate.value_or(group.manifest.latest);
    return QStringLiteral("Review for removal \u00B7 modified ") + abbreviatedDate(date, locale);
}

// A shared database gets a label instead of a size. An incomplete manifest makes the size a lower
// bound, hence the "≥" in front.
QString sizeText(const CleanupGroup& group) {
    if (group.sharedDatabase()) {
        return QStringLiteral("Shared store");
    }
    const QString size =
        QString::fromStdString(Format::fileBytes(group.logicalBytes(), group.observedBytes()));
    return group.manifest.complete ? size : QStringLiteral("\u2265 ") + size;
}

// The inspection-only test comes first, so the lock wins over the file or folder symbol.
QString symbolName(const CleanupGroup& group) {
    if (group.inspectionOnly()) {
        return QStringLiteral("lock");
    }
    return group.isFile() ? QStringLiteral("doc") : QStringLiteral("folder");
}

// The singular text is fixed; other counts, zero included, are written with the locale's digits
// and grouping.
QString entriesText(const CleanupGroup& group, const QLocale& locale) {
    if (group.sharedDatabase()) {
        return QStringLiteral("Indexed session");
    }
    const QString count = locale.toString(static_cast<qlonglong>(group.manifest.files));
    return group.manifest.files == 1 ? QStringLiteral("1 entry")
                                     : QStringLiteral("%1 entries").arg(count);
}

QString revealText(const CleanupGroup& group) {
    return QStringLiteral("Show %1 in File Manager")
        .arg(QString::fromStdString(group.url.filename().string()));
}

// The ui:: qualifier is needed: inside CareText the bare name would find this function itself.
QString abbreviatedDate(Date date, const QLocale& locale) {
    return ui::abbreviatedDate(date, locale);
}

QString abbreviatedDateTime(Date date, const QLocale& locale) {
    return ui::abbreviatedDateTime(date, locale);
}

QString confirmationTitle(std::size_t count) {
    return count == 1 ? QStringLiteral("Clean up 1 selected item?")
                      : QStringLiteral("Clean up %1 selected items?").arg(count);
}

// One group handled by its owner's tool is enough to switch the whole text to the longer
// explanation. The action is optional, so it is tested before it is used; an empty list gets the
// plain text.
QString confirmationExplanation(const std::vector<CleanupGroup>& groups) {
    const bool ownerTool = std::any_of(groups.begin(), groups.end(), [](const CleanupGroup& group) {
        return group.action && group.action->usesOwnerTool();
    });
    if (ownerTool) {
        return QStringLiteral(
            "Codex/OpenCode sessions (including children), models and worktrees use their owning "
            "tools. Dornave first saves a private recovery copy in Trash and records it in "
            "Activity. Shared history snapshots may include other conversations; recovery is "
            "manual and must not overwrite newer databases. Close owning apps and tools; "
            "selected Ollama models must be unloaded. Other selected files/folders move to "
            "Trash. Emptying Trash removes recovery.");
    }
    return QStringLiteral(
        "Entire selected files or folders move to Trash, including custom files inside. "
        "Modification age is not proof they are unused. Dornave rechecks contents, keep rules, "
        "current versions and known active use.");
}

// Allows 60 per entry up to 200, then no more than contentHeight: 2 entries give 120, 4 would need
// 240 and get 200, and with a contentHeight of 150 they get 150. The cap is applied before the
// cast to int, so a huge count cannot overflow it, and a negative contentHeight counts as 0.
int confirmationListHeight(std::size_t count, int contentHeight) {
    // Never taller than its entries: a short list leaves no empty band.
    return std::min(static_cast<int>(std::min<std::size_t>(count * 60, 200)),
                    std::max(0, contentHeight));
}

QString confirmationTotal(const std::vector<CleanupGroup>& groups) {
    std::int64_t total = 0;
    for (const CleanupGroup& group : groups) {
        // Adding with saturation holds the total at the type's limit instead of overflowing, which
        // is undefined for signed integers.
        total = saturatingAdd(total, group.observedBytes());
    }
    return QStringLiteral("Total: ") + QString::fromStdString(Format::bytes(total));
}

bool confirmEnabled(bool confirmedClosed, std::size_t count, bool trashing, bool careScanning) {
    return confirmedClosed && count > 0 && !trashing && !careScanning;
}

QString aboutText() {
    return QStringLiteral(
        "Nothing is selected automatically. Age means modification or stored session activity, "
        "not proven last use. Recognized Claude transcripts and old versions can move to Trash; "
        "current/newest versions are kept. Codex/OpenCode deletion includes child sessions and "
        "uses the owning tool after a private history recovery copy is saved in Trash. Shared "
        "databases have no per-session byte estimate and may not shrink immediately. Eligible "
        "clean worktrees and unloaded Ollama models use Git/Ollama after recovery copying. "
        "Unknown formats stay inspection-only. Keep/exclusion rules, credentials, changed files "
        "and active use are checked again. Build/cache/temp cleanup retains a seven-day minimum "
        "age. Recovery for shared databases, models and Git registration is manual; never "
        "overwrite newer history. Space is reclaimed after Trash is emptied.");
}

} // namespace dornave::ui::CareText
