// The Developer & AI screen's rules without a widget: which groups show,
// which are handed on, which controls are enabled, and every text of the
// rows, the summary and the confirmation.

#include "screens/developerai/CleanupCareText.h"
#include "support/CleanPaths.h"

#include "base/Text.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace dornave::testing {
namespace {

namespace CareText = ui::CareText;

// Builds a group whose figures the text tests rely on: 2,500,000 bytes reads as "2.5 MB" and
// 12,345 files as "12,345 entries". The manifest is complete and its disk figure is left unset, so
// a test changes only the field it is about.
CleanupGroup group(std::string path, CleanupCategory category, std::string owner,
                   std::optional<AICleanupAction> action = std::nullopt) {
    CleanupGroup made;
    made.url = cleanPath(path);
    made.category = category;
    made.owner = std::move(owner);
    made.manifest.bytes = 2'500'000;
    made.manifest.files = 12'345;
    made.manifest.complete = true;
    made.manifest.latest = Date::fromUnixSeconds(1'700'000'000); // Nov 14, 2023
    made.action = std::move(action);
    return made;
}

// Leaves the partial flag and the unavailable count at their defaults. The row test needs that,
// since it expects no partial notice until it sets one of them itself.
CleanupScan reportOf(std::vector<CleanupGroup> groups) {
    CleanupScan report;
    report.date = Date::fromUnixSeconds(1'700'000'000);
    report.groups = std::move(groups);
    return report;
}

// Keeps the order of the groups, so comparing the result checks the order as well as the
// membership. The pointers are followed here, so the report behind them must still be alive.
std::vector<std::string> paths(const std::vector<const CleanupGroup*>& groups) {
    std::vector<std::string> out;
    for (const CleanupGroup* shown : groups) {
        out.emplace_back(shown->url.native());
    }
    return out;
}

TEST(CleanupCareText, VisibleGroupsMatchCategoryExactlyAndSearchOnlyIdentifierOrOwner) {
    const text::ScopedLocale locale{"en_US"};
    // A named variable, because the visible groups come back as pointers that are read after the
    // call. It is an optional because having no report at all is a valid input too, checked at the
    // end of the test.
    const std::optional<CleanupScan> report = reportOf({
        group("/home/u/Projects/web/node_modules", CleanupCategory::builds, "web"),
        group("/home/u/.cache/claude-cli", CleanupCategory::caches, "Claude"),
        group("/home/u/.codex/sessions/rollout.jsonl", CleanupCategory::chats, "Codex",
              AICleanupAction::codexSession("019a-SESSION")),
        group("/home/u/Projects/Straße/target", CleanupCategory::builds, "Straße"),
    });
    struct Case {
        const char* category;
        const char* query;
        std::vector<std::string> expected;
    };
    // Expected paths stand in report order: the builds category gives the first and the fourth
    // group. The ß folds to "ss", so "STRASSE" finds the owner "Straße".
    const std::vector<Case> cases = {
        {"All storage",
         "",
         {"/home/u/Projects/web/node_modules", "/home/u/.cache/claude-cli",
          "/home/u/.codex/sessions/rollout.jsonl", "/home/u/Projects/Straße/target"}},
        {"Builds & dependencies",
         "",
         {"/home/u/Projects/web/node_modules", "/home/u/Projects/Straße/target"}},
        // Case folds beyond ASCII, as the file lists' search does.
        {"All storage", "STRASSE", {"/home/u/Projects/Straße/target"}},
        {"AI sessions", "", {"/home/u/.codex/sessions/rollout.jsonl"}},
        {"Temporary files", "", {}},
        // Owner and identifier, in any case; the action's key is in the id.
        {"All storage", "CLAUDE", {"/home/u/.cache/claude-cli"}},
        {"All storage", "session", {"/home/u/.codex/sessions/rollout.jsonl"}},
        {"All storage", "019A-s", {"/home/u/.codex/sessions/rollout.jsonl"}},
        // Neither the display name nor the category title is searched.
        {"All storage", "dependencies", {}},
        {"All storage", "rollout.jsonl ", {}},
        // A blank is a query.
        {"All storage", " ", {}},
        // Regex metacharacters are plain text.
        {"All storage", ".*", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paths(CareText::visibleGroups(report, QString::fromUtf8(c.category),
                                                QString::fromUtf8(c.query))),
                  c.expected)
            << c.category << " / '" << c.query << "'";
    }
    // Without a report the answer is an empty list, even under the category that otherwise lets
    // every group through.
    EXPECT_TRUE(CareText::visibleGroups(std::nullopt, QStringLiteral("All storage"), {}).empty());
}

TEST(CleanupCareText, OnlySelectedVisibleEligibleGroupsAreChosen) {
    // The vector must not grow or move after this, because the visible list below points straight
    // at its elements.
    const CleanupScan report = reportOf({
        group("/a", CleanupCategory::builds, "a"),
        group("/b", CleanupCategory::builds, "b"),
        group("/c", CleanupCategory::caches, "c"),
    });
    // /c is hidden by the category filter; /b is blocked.
    const std::vector<const CleanupGroup*> visible = {&report.groups[0], &report.groups[1]};
    // Runs parallel to the visible list: entry i is the reason that blocks visible group i, and
    // nullopt means it is free. The two must have the same length and order.
    const std::vector<std::optional<std::string>> reasons = {std::nullopt,
                                                             std::string("Recently modified")};
    // Selection goes by identifier. These groups have no action, and their identifier is the bare
    // path, which is why plain paths select them.
    const std::set<std::string> selection = {"/a", "/b", "/c"};
    EXPECT_EQ(paths(CareText::chosenGroups(visible, selection, reasons)),
              std::vector<std::string>{"/a"});
    // The title carries the number of chosen groups, not of selected ones. At zero the number is
    // dropped rather than shown as "0".
    EXPECT_EQ(CareText::cleanTitle(1), QStringLiteral("Clean up 1\u2026"));
    EXPECT_EQ(CareText::cleanTitle(0), QStringLiteral("Clean up\u2026"));
}

TEST(CleanupCareText, EnablingFollowsEveryBusyFlag) {
    using Busy = CareText::Busy;
    struct Case {
        const char* name;
        Busy busy;
        std::size_t chosen;
        bool folder, check, stop, clean;
    };
    // Each busy row sets a single flag, except the stopping one, which also needs the scan it
    // stops. Two groups are chosen in all of them, so a disabled clean-up can only come from the
    // flag. The folder menu is locked just by a running check and by trashing. The check control
    // stays enabled during its own scan, while the other flags disable it. Stop needs a scan that
    // is not already stopping.
    const std::vector<Case> cases = {
        {"idle, nothing chosen", {}, 0, true, true, false, false},
        {"idle, two chosen", {}, 2, true, true, false, true},
        {"check running", {.careScanning = true}, 2, false, true, true, false},
        {"check stopping",
         {.careScanning = true, .careStopping = true},
         2,
         false,
         true,
         false,
         false},
        {"store scanning", {.storeScanning = true}, 2, true, false, false, false},
        {"comparing", {.comparing = true}, 2, true, false, false, false},
        {"trashing", {.trashing = true}, 2, false, false, false, false},
        {"restoring", {.restoring = true}, 2, true, false, false, false},
        {"Trash confirmation open", {.confirming = true}, 2, true, false, false, false},
        {"preview mode", {.demo = true}, 2, true, false, false, false},
    };
    for (const Case& c : cases) {
        const CareText::Enabling enabled = CareText::enabling(c.busy, c.chosen);
        EXPECT_EQ(enabled.folderMenu, c.folder) << c.name;
        EXPECT_EQ(enabled.check, c.check) << c.name;
        EXPECT_EQ(enabled.stop, c.stop) << c.name;
        EXPECT_EQ(enabled.clean, c.clean) << c.name;
    }
    EXPECT_EQ(CareText::stopTitle(true), QStringLiteral("Stopping\u2026"));
    EXPECT_EQ(CareText::stopTitle(false), QStringLiteral("Stop"));
}

TEST(CleanupCareText, RowAndSummaryTexts) {
    // A fixed locale keeps the thousands comma and the month names the same on every machine.
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    CleanupGroup plain = group("/home/u/Projects/web/node_modules", CleanupCategory::builds, "web");
    // The title joins the owner and the last component of the path; the folders above it are left
    // out.
    EXPECT_EQ(CareText::titleText(plain), QStringLiteral("web \u00B7 node_modules"));
    // Units are decimal: 2,500,000 / 1,000,000 gives 2.5. With binary units the same bytes would
    // read as about 2.4.
    EXPECT_EQ(CareText::sizeText(plain), QStringLiteral("2.5 MB"));
    EXPECT_EQ(CareText::entriesText(plain, locale), QStringLiteral("12,345 entries"));
    // Without a blocking reason the status gives the category's advice and a date, here the
    // manifest's newest file. A reason, as in the next check, replaces the whole text, date
    // included.
    EXPECT_EQ(CareText::statusText(plain, std::nullopt, locale),
              QStringLiteral("Review for removal \u00B7 modified Nov 14, 2023"));
    EXPECT_EQ(
        CareText::statusText(plain, std::string("Covered by a keep or exclusion rule."), locale),
        QStringLiteral("Covered by a keep or exclusion rule."));
    // The tool's own activity date wins over the newest file.
    plain.activityDate = Date::fromUnixSeconds(1'600'000'000);
    EXPECT_EQ(CareText::statusText(plain, std::nullopt, locale),
              QStringLiteral("Review for removal \u00B7 modified Sep 13, 2020"));
    // An incomplete manifest has counted only part of the item, so its size is a lower bound and
    // gets the "≥" sign.
    plain.manifest.complete = false;
    EXPECT_EQ(CareText::sizeText(plain), QStringLiteral("\u2265 2.5 MB"));
    EXPECT_EQ(CareText::revealText(plain), QStringLiteral("Show node_modules in File Manager"));

    // The same group twice is counted twice, with no merging by path: 2 × 2,500,000 bytes gives "5
    // MB", without a trailing ".0".
    CleanupScan report = reportOf({plain, plain});
    EXPECT_EQ(CareText::summaryText(report, locale),
              QStringLiteral("2 items \u00B7 5 MB observed"));
    // Both groups have incomplete manifests here, and still there is no notice: it depends on the
    // report's own flag and count, not on its groups.
    EXPECT_FALSE(CareText::partialText(report, locale));
    // The flag alone is enough for the notice, even with nothing unavailable. Further down the
    // count alone is enough too, with the flag off again.
    report.partial = true;
    EXPECT_EQ(CareText::partialText(report, locale),
              QStringLiteral("Partial \u00B7 0 unavailable"));
    report.partial = false;
    report.unavailable = 3;
    EXPECT_EQ(CareText::partialText(report, locale),
              QStringLiteral("Partial \u00B7 3 unavailable"));
    // Compared only up to the comma after the year; the time of day that follows is not checked.
    EXPECT_TRUE(
        CareText::summaryDate(report, locale).startsWith(QStringLiteral("\u00B7 Nov 14, 2023, ")));

    // The argument tells whether a report exists. False invites the user to run a check; true
    // means there was one and nothing in it matches.
    EXPECT_EQ(
        CareText::emptyText(false),
        QStringLiteral("Check storage to find project output, AI app data and temporary items."));
    EXPECT_EQ(CareText::emptyText(true), QStringLiteral("No matching storage groups."));
    // Zero days stands for no age limit, so it gets words of its own instead of "0+ days".
    EXPECT_EQ(CareText::ageText(0), QStringLiteral("Any age"));
    EXPECT_EQ(CareText::ageText(30), QStringLiteral("30+ days"));
}

// Sizes are what the disk holds when that is less (sparse or compressed
// files); a row whose two figures differ shows both, and every sum adds the
// counted figure. A manifest stored without the disk figure counts its
// logical size.
TEST(CleanupCareText, SizesCountTheBytesOnDisk) {
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    struct Case {
        const char* name;
        std::int64_t logical;
        std::optional<std::int64_t> onDisk;
        std::int64_t files;
        const char* size;
        const char* entries;
        const char* symbol;
        std::int64_t counted;
    };
    // The counted figure is the smaller of the two. The real folder takes 2,510,848 bytes on disk,
    // more than its 2,500,000 logical ones, so the logical figure counts and the row shows just
    // that. Zero on disk is a real measurement and counts as 0, while nullopt means not measured
    // and falls back to the logical size. A single file gets the singular "entry" and the document
    // symbol.
    const std::vector<Case> cases = {
        {"sparse cache", 2'147'483'648, 8192, 3, "2.15 GB \u00B7 8 KB on disk", "3 entries",
         "folder", 8192},
        {"sparse file taking nothing", 1'790'000'000, 0, 1, "1.79 GB \u00B7 0 KB on disk",
         "1 entry", "doc", 0},
        {"real folder", 2'500'000, 2'510'848, 12'345, "2.5 MB", "12,345 entries", "folder",
         2'500'000},
        {"stored without the disk figure", 4'000'000, std::nullopt, 2, "4 MB", "2 entries",
         "folder", 4'000'000},
    };
    std::vector<CleanupGroup> groups;
    std::int64_t expectedSum = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CleanupGroup one = group("/home/u/.cache/tool", CleanupCategory::caches, "Tool");
        one.manifest.bytes = c.logical;
        one.manifest.allocatedBytes = c.onDisk;
        one.manifest.files = c.files;
        EXPECT_EQ(one.observedBytes(), c.counted);
        EXPECT_EQ(CareText::sizeText(one), QString::fromUtf8(c.size));
        EXPECT_EQ(CareText::entriesText(one, locale), QString::fromUtf8(c.entries));
        EXPECT_EQ(CareText::symbolName(one), QString::fromUtf8(c.symbol));
        groups.push_back(one);
        expectedSum += c.counted;
    }
    const CleanupScan report = reportOf(groups);
    // The sum is 8,192 + 0 + 2,500,000 + 4,000,000 = 6,508,192 bytes, shown as 6.5 MB. Adding
    // logical sizes would give over 3.9 GB for the first two groups alone.
    EXPECT_EQ(report.observedBytes(), expectedSum);
    EXPECT_EQ(CareText::summaryText(report, locale),
              QStringLiteral("4 items \u00B7 6.5 MB observed"));
    // The confirmation must name the same total as the summary, so it has to add the counted
    // figures as well.
    EXPECT_EQ(CareText::confirmationTotal(groups), QStringLiteral("Total: 6.5 MB"));
    // The second group is the sparse file that takes nothing on disk, so a report can hold one
    // item and still observe 0 KB.
    EXPECT_EQ(CareText::summaryText(reportOf({groups[1]}), locale),
              QStringLiteral("1 item \u00B7 0 KB observed"));
}

TEST(CleanupCareText, ConfirmationTexts) {
    EXPECT_EQ(CareText::confirmationTitle(1), QStringLiteral("Clean up 1 selected item?"));
    EXPECT_EQ(CareText::confirmationTitle(2), QStringLiteral("Clean up 2 selected items?"));
    // The height is the least of 60 per entry, a cap of 200, and the second argument, the height
    // the entries really need. Three entries give 180; four would give 240 and are cut to 200.
    EXPECT_EQ(CareText::confirmationListHeight(1, 1000), 60);
    EXPECT_EQ(CareText::confirmationListHeight(3, 1000), 180);
    EXPECT_EQ(CareText::confirmationListHeight(4, 1000), 200);
    EXPECT_EQ(CareText::confirmationListHeight(1234, 100000), 200);
    // Never taller than its entries: one short entry leaves no empty band.
    EXPECT_EQ(CareText::confirmationListHeight(1, 38), 38);
    EXPECT_EQ(CareText::confirmationListHeight(3, 150), 150);

    // An empty list gives the plain Trash wording, kept as the reference for the groups below.
    const QString trash = CareText::confirmationExplanation({});
    EXPECT_TRUE(trash.startsWith(QStringLiteral("Entire selected files or folders move to Trash")));
    // The last two groups carry an action and must still get the Trash wording: having an action
    // is not what changes the text, its kind is.
    std::vector<CleanupGroup> groups = {
        group("/p/target", CleanupCategory::builds, "p"),
        group("/c", CleanupCategory::caches, "Claude"),
        group("/t", CleanupCategory::chats, "Claude", AICleanupAction::claudeTranscript()),
        group("/v", CleanupCategory::versions, "Claude", AICleanupAction::claudeVersion()),
    };
    EXPECT_EQ(CareText::confirmationExplanation(groups), trash);
    // Each of these kinds is added alone to the four Trash groups, so one such group among many is
    // enough to change the explanation.
    for (const AICleanupAction& owner :
         {AICleanupAction::codexSession("s"), AICleanupAction::openCodeSession("o"),
          AICleanupAction::worktree("abc"), AICleanupAction::ollamaModel("m", "d")}) {
        std::vector<CleanupGroup> withOwner = groups;
        withOwner.push_back(group("/x", CleanupCategory::chats, "Tool", owner));
        EXPECT_TRUE(CareText::confirmationExplanation(withOwner).startsWith(
            QStringLiteral("Codex/OpenCode sessions (including children)")));
    }

    // The one enabled case is a ticked toggle, two groups and both blocking flags off. Each of the
    // other lines changes a single argument of it, so each condition is shown to block by itself.
    EXPECT_FALSE(CareText::confirmEnabled(false, 2, false, false));
    EXPECT_TRUE(CareText::confirmEnabled(true, 2, false, false));
    EXPECT_FALSE(CareText::confirmEnabled(true, 0, false, false));
    EXPECT_FALSE(CareText::confirmEnabled(true, 2, true, false));
    EXPECT_FALSE(CareText::confirmEnabled(true, 2, false, true));
}

} // namespace
} // namespace dornave::testing
