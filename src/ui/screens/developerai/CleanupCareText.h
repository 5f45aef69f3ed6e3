#pragma once

// What the Developer & AI screen and its confirmation show, as functions of
// the controller's report, the selection, the store's busy flags and the
// view's own filters, so every rule can be checked without a widget.

#include "base/Date.h"
#include "cleanup/CleanupGroup.h"
#include "cleanup/CleanupScan.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dornave::ui::CareText {

inline constexpr const char* kAllStorage = "All storage";
inline constexpr int kAgeChoices[] = {0, 7, 15, 30, 90};

// "All storage", then every category's title in order.
QStringList categoryChoices();
// "Any age" for 0, else "{days}+ days".
QString ageText(int olderDays);

// The search: the group's identifier or else its owner contains the query,
// ignoring case under the user's locale (full case folding); an empty query
// (blanks are not empty) passes everything.
bool matches(const CleanupGroup& group, const QString& category, const QString& query);
// The report's groups that pass the filters, in the report's order.
std::vector<const CleanupGroup*> visibleGroups(const std::optional<CleanupScan>& report,
                                               const QString& category, const QString& query);
// The visible groups that are selected and eligible; `reasons` runs parallel
// to `visible`.
std::vector<const CleanupGroup*>
chosenGroups(const std::vector<const CleanupGroup*>& visible,
             const std::set<std::string>& selection,
             const std::vector<std::optional<std::string>>& reasons);

// The store's and the controller's flags that switch the screen's controls.
struct Busy {
    bool careScanning = false;
    bool careStopping = false;
    bool storeScanning = false;
    bool comparing = false;
    bool trashing = false;
    bool restoring = false;
    bool confirming = false;
    bool demo = false;
};

struct Enabling {
    bool folderMenu = false;
    bool check = false;
    bool stop = false;
    bool clean = false;
};
Enabling enabling(const Busy& busy, std::size_t chosen);

// "Clean up {count}…", or "Clean up…" when nothing is chosen.
QString cleanTitle(std::size_t chosen);
QString stopTitle(bool stopping);

// The summary line's parts: "{count} items · {size} observed", the date
// part "· {date}", and "Partial · {n} unavailable" when it applies.
QString summaryText(const CleanupScan& report, const QLocale& locale);
QString summaryDate(const CleanupScan& report, const QLocale& locale);
std::optional<QString> partialText(const CleanupScan& report, const QLocale& locale);
// The list's text in place of rows.
QString emptyText(bool hasReport);

// The row's texts.
QString titleText(const CleanupGroup& group);
QString statusText(const CleanupGroup& group, const std::optional<std::string>& reason,
                   const QLocale& locale);
QString sizeText(const CleanupGroup& group);
// The row's symbol: a lock for an inspection-only item, else a file's or a folder's.
QString symbolName(const CleanupGroup& group);
QString entriesText(const CleanupGroup& group, const QLocale& locale);
QString revealText(const CleanupGroup& group);

// "Dec 19, 2026" in the locale's order, and the same with its short time.
QString abbreviatedDate(Date date, const QLocale& locale);
QString abbreviatedDateTime(Date date, const QLocale& locale);

// The confirmation.
QString confirmationTitle(std::size_t count);
// The owner-tool text when any group is removed through its owning tool,
// else the Trash text.
QString confirmationExplanation(const std::vector<CleanupGroup>& groups);
int confirmationListHeight(std::size_t count, int contentHeight);
// The sum of the groups' sizes, as the list's header sums them.
QString confirmationTotal(const std::vector<CleanupGroup>& groups);
bool confirmEnabled(bool confirmedClosed, std::size_t count, bool trashing, bool careScanning);

QString aboutText();

} // namespace dornave::ui::CareText
