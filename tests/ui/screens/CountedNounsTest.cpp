// Every counted noun on the screens, sheets and notices agrees with its
// number: one of a thing reads in the singular, any other count in the plural.

#include "screens/developerai/CleanupCareText.h"
#include "screens/duplicates/DuplicatesRules.h"
#include "screens/overview/OverviewValues.h"
#include "screens/settings/SettingsText.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <functional>

namespace dornave::testing {
namespace {

// resize fills the scan with default groups, so only their number varies and the size in the
// summary stays at 0 KB for one and for two.
CleanupScan scanOf(std::size_t groups) {
    CleanupScan scan;
    scan.groups.resize(groups);
    return scan;
}

// The count goes into the manifest's file count. The bytes stay the same for every count and do
// not show in the expected text.
CleanupGroup groupOf(std::int64_t entries) {
    CleanupGroup group;
    group.manifest.bytes = 4096;
    group.manifest.files = entries;
    return group;
}

// The three counts are set apart from each other, so a case can raise one and leave the others at
// zero, as the warning about unreadable places does.
FileScan fileScan(std::int64_t visited, std::int64_t skipped, std::int64_t unreadable) {
    FileScan scan;
    scan.visited = visited;
    scan.skipped = skipped;
    scan.unreadable = unreadable;
    return scan;
}

TEST(CountedNouns, OneReadsInTheSingularAnyOtherCountInThePlural) {
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    struct Case {
        std::function<QString(std::int64_t)> text;
        const char* one;
        const char* two;
    };
    // Each row wraps one text function as a call from count to string, so functions with different
    // parameters pass through the same loop. Some lambdas hold the locale by reference, so it must
    // outlive the table. The last row dereferences its result unchecked, so it may only be run
    // with counts that give a warning, as 1 and 2 do.
    const std::vector<Case> cases = {
        {[&](std::int64_t n) {
             return ui::CareText::summaryText(scanOf(static_cast<std::size_t>(n)), locale);
         },
         "1 item \u00B7 0 KB observed", "2 items \u00B7 0 KB observed"},
        {[&](std::int64_t n) { return ui::CareText::entriesText(groupOf(n), locale); }, "1 entry",
         "2 entries"},
        {[](std::int64_t n) {
             return ui::CareText::confirmationTitle(static_cast<std::size_t>(n));
         },
         "Clean up 1 selected item?", "Clean up 2 selected items?"},
        {[](std::int64_t n) { return ui::SettingsText::hiddenText(static_cast<std::size_t>(n)); },
         "1 suggestion hidden", "2 suggestions hidden"},
        {[](std::int64_t n) { return ui::duplicates::moveTitle(static_cast<std::size_t>(n)); },
         "Move 1 shown copy to Trash\u2026", "Move 2 shown copies to Trash\u2026"},
        {[](std::int64_t n) { return ui::overview::matchingFilesText(n); }, "1 matching file",
         "2 matching files"},
        {[](std::int64_t n) { return ui::overview::checkedSummary(fileScan(n, n, 0)); },
         "1 entry checked \u00B7 1 skipped", "2 entries checked \u00B7 2 skipped"},
        {[](std::int64_t n) { return ui::overview::checkedDetail(fileScan(n, n, 0)); },
         "1 entry checked. 1 location skipped.", "2 entries checked. 2 locations skipped."},
        {[](std::int64_t n) { return *ui::overview::unreadableWarning(fileScan(0, 0, n)); },
         "1 location wasn\u2019t available. Results are incomplete; check its permissions in "
         "your file manager.",
         "2 locations weren\u2019t available. Results are incomplete; check their permissions "
         "in your file manager."},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Rows carry no name, so a failure is found by its index, counted from 0: 5 is the row for
        // matching files.
        SCOPED_TRACE(i);
        // The expected texts are plain char literals with characters beyond ASCII, such as the
        // middle dot and the curly apostrophe, so they are decoded as UTF-8 before the comparison.
        EXPECT_EQ(cases[i].text(1), QString::fromUtf8(cases[i].one));
        EXPECT_EQ(cases[i].text(2), QString::fromUtf8(cases[i].two));
    }
}

// The footer names Mole's analyzer only while an installed one is in use.
TEST(CountedNouns, TheFooterSpeaksOfMoleOnlyWhileItsAnalyzerIsInUse) {
    // Without the analyzer the text ends after the version, with no separator left over.
    EXPECT_EQ(ui::SettingsText::footerText(QStringLiteral("1.2.3"), false),
              QStringLiteral("Dornave 1.2.3"));
    EXPECT_EQ(ui::SettingsText::footerText(QStringLiteral("1.2.3"), true),
              QStringLiteral("Dornave 1.2.3 \u00B7 Storage analysis uses Mole\u2019s analyzer; "
                             "Dornave is independent of the Mole project."));
}

} // namespace
} // namespace dornave::testing
