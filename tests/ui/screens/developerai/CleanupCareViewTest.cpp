// The Developer & AI screen on a real store: the rows and empty states, the
// two-way selection that keeps hidden groups selected, the enabling that
// mirrors the store's refusals, and the confirmation, whose groups are fixed
// when it opens and which Return never confirms.

#include "screens/developerai/CleanupCareView.h"
#include "support/CleanPaths.h"

#include "brand/GlassesMark.h"
#include "kit/ActionButton.h"
#include "kit/ControlMenu.h"
#include "screens/developerai/CleanupConfirmationSheet.h"
#include "screens/developerai/CleanupGroupList.h"
#include "ui/support/ModelChecks.h"
#include "ui/support/StoreHarness.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;
using ui::CleanupCareView;

// Seconds in a day, as a double, because ages are given in fractions of a day too, such as 29.5.
constexpr double kDay = 86'400;

// Runs the screen against a store of its own per test. The view is built on the first call of
// view(), so a test may fill the store before or after the screen exists.
class CleanupCareViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Items directly inside the temporary folder, old enough for any
        // age setting: the cleanup policy lets them go when nothing uses them.
        folder_ =
            fs::temp_directory_path() / ("dornave-care-view-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        // The process id and the fixture's address are in the name, so test processes running side
        // by side get separate folders.
        fs::create_directories(folder_);
    }
    void TearDown() override {
        // The view goes first, while the store it was built on is still there.
        view_.reset();
        std::error_code ignored;
        // The error_code overload does not throw on a file system error, so a failed removal
        // cannot end the test with an exception.
        fs::remove_all(folder_, ignored);
    }

    // The window has to be shown and given a size, because the tests click at positions taken from
    // the laid-out rows. The check inside is an EXPECT, as ASSERT cannot be used in a function
    // that returns a value.
    CleanupCareView& view() {
        if (!view_) {
            view_ = std::make_unique<CleanupCareView>(harness_.context());
            view_->resize(1100, 700);
            view_->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
        }
        return *view_;
    }

    // A group the policy allows, unless `recentDays` makes it too new.
    CleanupGroup temporaryGroup(const std::string& name, double ageDays = 120) {
        // Only describes an item; nothing is created on disk. The path is directly inside the
        // temporary folder, and without an action it is also the group's identifier. An age of 0
        // days gives a group that is blocked as too recent.
        CleanupGroup group;
        group.url = cleanPath(fs::temp_directory_path() / name);
        group.category = CleanupCategory::temporary;
        group.owner = "Temporary files";
        group.manifest.digest = std::string(64, 'a') + "-1";
        // Round enough to add up by eye in the expected texts: two groups read as "8 KB" and three
        // as "12 KB".
        group.manifest.bytes = 4'000;
        group.manifest.files = 1;
        group.manifest.complete = true;
        group.manifest.latest = Date::now().addingSeconds(-ageDays * kDay);
        return group;
    }

    void setReport(std::vector<CleanupGroup> groups) {
        CleanupScan report;
        report.date = Date::now();
        report.groups = std::move(groups);
        // Activity that lists nothing in use goes in before the report, so that the groups are not
        // held back by a missing or older activity when the report arrives.
        harness_.store().care().setActivity(CleanupActivity({}, ""));
        harness_.store().care().setReport(std::move(report));
    }

    // Copies the identifiers out, so a test compares plain strings and keeps no pointers to groups
    // that a later report may replace.
    std::vector<std::string> chosenIds() {
        std::vector<std::string> ids;
        for (const CleanupGroup* group : view().chosen()) {
            ids.push_back(group->id());
        }
        return ids;
    }

    // Declared before the view, so it is destroyed after it: the view uses the harness's context.
    StoreHarness harness_;
    fs::path folder_;
    std::unique_ptr<CleanupCareView> view_;
};

TEST_F(CleanupCareViewTest, WithoutAReportTheListSaysHowToStartAndNothingCanBeCleaned) {
    // isHidden() tells whether the widget itself was hidden, whatever the state of its parents,
    // which makes it the stricter question about what the screen decided.
    EXPECT_FALSE(view().emptyLabel()->isHidden());
    EXPECT_EQ(
        view().emptyLabel()->text(),
        QStringLiteral("Check storage to find project output, AI app data and temporary items."));
    EXPECT_TRUE(view().summaryLine()->isHidden());
    EXPECT_EQ(view().cleanButton()->text(), QStringLiteral("Clean up\u2026"));
    EXPECT_FALSE(view().cleanButton()->isEnabled());
    EXPECT_TRUE(view().checkButton()->isEnabled());
    EXPECT_FALSE(view().checkButton()->isHidden());
}

TEST_F(CleanupCareViewTest, SelectionFollowsTheControllerAndKeepsHiddenGroups) {
    setReport({temporaryGroup("one"), temporaryGroup("two"), temporaryGroup("fresh", 0)});
    // The message dereferences the reason, which is sound because it is evaluated only on failure,
    // and the check fails only when there is a reason.
    ASSERT_FALSE(
        harness_.store().trashFlow().careBlockReason(harness_.store().care().report()->groups[0]))
        << *harness_.store().trashFlow().careBlockReason(
               harness_.store().care().report()->groups[0]);
    ASSERT_TRUE(
        harness_.store().trashFlow().careBlockReason(harness_.store().care().report()->groups[2]));
    ASSERT_EQ(view().model()->rowCount(), 3);
    // 3 × 4,000 bytes. The blocked group is counted as well: the summary tells what was observed,
    // not what can be cleaned.
    EXPECT_EQ(view().summaryCount()->text(), QStringLiteral("3 items \u00B7 12 KB observed"));

    const std::string one = (fs::temp_directory_path() / "one").native();
    const std::string two = (fs::temp_directory_path() / "two").native();
    const std::string fresh = (fs::temp_directory_path() / "fresh").native();
    // From the controller to the list; a blocked group is selected, never chosen.
    harness_.store().care().setSelection({one, fresh});
    EXPECT_TRUE(view().list()->selectionModel()->isRowSelected(0));
    EXPECT_TRUE(view().list()->selectionModel()->isRowSelected(2));
    EXPECT_EQ(chosenIds(), std::vector<std::string>{one});
    EXPECT_EQ(view().cleanButton()->text(), QStringLiteral("Clean up 1\u2026"));
    EXPECT_TRUE(view().cleanButton()->isEnabled());

    // A search hides "one"; a click on "two" selects it alone in the list,
    // and "one" stays selected behind the filter.
    view().searchField()->setText(QStringLiteral("two"));
    ASSERT_EQ(view().model()->rowCount(), 1);
    // The rectangle is in viewport coordinates, and the viewport is the widget that receives the
    // list's mouse events, so the click is sent there and not to the list.
    const QRect row = view().list()->visualRect(view().model()->index(0));
    QTest::mouseClick(view().list()->viewport(), Qt::LeftButton, {}, row.center() - QPoint(200, 0));
    // The click replaces only the visible part of the selection. "one" and "fresh" are filtered
    // out, so they stay, and "two" joins them; a plain copy of the list's selection would have
    // dropped both.
    EXPECT_EQ(harness_.store().care().selection(), (std::set<std::string>{one, two, fresh}));
    // Hidden groups stay selected but are not chosen, so a clean-up never takes a row that the
    // user cannot see.
    EXPECT_EQ(chosenIds(), std::vector<std::string>{two});

    view().searchField()->clear();
    // With the filter gone "one" counts again, in row order. "fresh" is visible and selected too,
    // but its age still blocks it.
    EXPECT_EQ(chosenIds(), (std::vector<std::string>{one, two}));
}

TEST_F(CleanupCareViewTest, TheAgeSettingChangesEligibilityAtOnceAndRepublishes) {
    setReport({temporaryGroup("twenty days", 20)});
    const std::string id = (fs::temp_directory_path() / "twenty days").native();
    harness_.store().care().setSelection({id});
    // Zero lifts the age limit, so a group of twenty days can be chosen.
    harness_.store().care().setOlderDays(0);
    ASSERT_EQ(chosenIds(), std::vector<std::string>{id});
    // Created after the limit was set to 0, so it counts only what the change to 30 publishes.
    QSignalSpy published(&harness_.store().settings(), &Settings::aiInventoryPublished);
    harness_.store().care().setOlderDays(30);
    // 20 days is less than 30. The group drops out without a new report, because eligibility is
    // worked out from the current setting.
    EXPECT_TRUE(chosenIds().empty());
    EXPECT_EQ(view().ageMenu()->value(), QStringLiteral("30+ days"));
    EXPECT_EQ(published.count(), 1);
    // The value already set changes nothing.
    harness_.store().care().setOlderDays(30);
    EXPECT_EQ(published.count(), 1);
}

TEST(CleanupCareRowsTest, ARowCrossesItsAgeLimitAsTimePassesWithoutARebuild) {
    // Shared, because the harness keeps its own copy of the clock function. Through the pointer
    // the test can move the time after the harness is built.
    auto passed = std::make_shared<double>(0);
    StoreHarness harness({.now = [passed] { return Date::now().addingSeconds(*passed); }});
    CleanupGroup group;
    group.url = cleanPath(fs::temp_directory_path() / "nearly a month");
    group.category = CleanupCategory::temporary;
    group.owner = "Temporary files";
    group.manifest.digest = std::string(64, 'a') + "-1";
    group.manifest.bytes = 4'000;
    group.manifest.files = 1;
    group.manifest.complete = true;
    // Half a day short of the limit of 30 days. One day later the age is 30.5 days and the group
    // is free.
    group.manifest.latest = Date::now().addingSeconds(-29.5 * kDay);
    CleanupScan report;
    report.date = Date::now();
    report.groups = {group};
    harness.store().care().setOlderDays(30);
    harness.store().care().setActivity(CleanupActivity({}, ""));
    harness.store().care().setReport(std::move(report));
    harness.store().care().setSelection({group.id()});

    CleanupCareView view(harness.context());
    view.resize(1100, 700);
    // Used again after the clock moves. It stays valid because nothing resets the model in
    // between, which is the point of the test.
    const QModelIndex row = view.model()->index(0);
    ASSERT_TRUE(row.data(ui::CleanupGroupModel::ReasonRole).isValid()) << "too recent today";
    EXPECT_TRUE(view.chosen().empty());

    // A day later, with nothing rebuilt, the row is drawn and chosen as free.
    *passed = kDay;
    // The reason must be worked out each time the row is read. One stored when the row was built
    // would still call the group too recent.
    EXPECT_FALSE(row.data(ui::CleanupGroupModel::ReasonRole).isValid())
        << row.data(ui::CleanupGroupModel::ReasonRole).toString().toStdString();
    // An ASSERT, because front() on an empty vector in the next line would be undefined.
    ASSERT_EQ(view.chosen().size(), 1u);
    EXPECT_EQ(view.chosen().front()->id(), group.id());
}

TEST_F(CleanupCareViewTest, TheConfirmationHoldsTheGroupsOfItsOpeningAndOnlyItsButtonConfirms) {
    setReport({temporaryGroup("a"), temporaryGroup("b")});
    const std::string a = (fs::temp_directory_path() / "a").native();
    const std::string b = (fs::temp_directory_path() / "b").native();
    harness_.store().care().setSelection({a, b});
    // The selection is in place before the click, since the sheet takes its groups at the moment
    // it opens.
    QTest::mouseClick(view().cleanButton(), Qt::LeftButton);
    ui::CleanupConfirmationSheet* sheet = view().confirmation();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("Clean up 2 selected items?"));
    // As tall as its two entries, with no empty band below them, and the
    // total under it.
    EXPECT_LT(sheet->list()->height(), 120);
    EXPECT_GE(sheet->list()->height(), 2 * sheet->titleLabel()->fontMetrics().height());
    EXPECT_EQ(sheet->total()->text(), QStringLiteral("Total: 8 KB"));
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());

    // A later change behind the sheet does not change its groups.
    harness_.store().care().setSelection({a});
    // The sheet must hold a list of its own. If it read the selection live, the user could confirm
    // a set other than the one listed.
    EXPECT_EQ(sheet->groups().size(), 2u);

    sheet->toggle()->setChecked(true);
    EXPECT_TRUE(sheet->confirmButton()->isEnabled());
    // Return and the keypad's Enter are two keys in Qt, and a dialog may pass either to a default
    // button. They are sent with the toggle on and the button enabled, so a disabled button cannot
    // be what stops them.
    QTest::keyClick(sheet, Qt::Key_Return);
    QTest::keyClick(sheet, Qt::Key_Enter);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(harness_.store().trashFlow().isTrashing());

    QTest::keyClick(sheet, Qt::Key_Escape);
    // The sheet goes away through the event loop, so the check waits for it. The pointer taken
    // above must not be used after this.
    QTRY_COMPARE(view().confirmation(), nullptr);
    // Cancelling leaves the selection as it was changed behind the sheet, and does not bring back
    // the two groups the sheet had.
    EXPECT_EQ(harness_.store().care().selection(), std::set<std::string>{a});

    // Each opening starts with the toggle off.
    QTest::mouseClick(view().cleanButton(), Qt::LeftButton);
    // The new sheet is built from the current selection, hence one item in its title, and a tick
    // given to the earlier sheet does not carry over.
    ASSERT_NE(view().confirmation(), nullptr);
    EXPECT_FALSE(view().confirmation()->toggle()->isChecked());
    EXPECT_EQ(view().confirmation()->titleLabel()->text(),
              QStringLiteral("Clean up 1 selected item?"));
}

TEST_F(CleanupCareViewTest, AStopEndsTheCheckThroughItsOwnSteps) {
    QTest::mouseClick(view().checkButton(), Qt::LeftButton);
    // The check's steps wait in the harness's executor until it is drained, so the scanning state
    // holds still while the controls are examined.
    ASSERT_TRUE(harness_.store().care().isScanning());
    EXPECT_TRUE(view().checkButton()->isHidden());
    EXPECT_FALSE(view().stopButton()->isHidden());
    EXPECT_FALSE(view().glasses()->isHidden());
    EXPECT_FALSE(view().progressLine()->isHidden());
    EXPECT_FALSE(view().folderMenu()->isEnabled());
    EXPECT_FALSE(view().cleanButton()->isEnabled());

    // A stop is only a request. The scan still counts as running until its own steps see the
    // request, so the button shows "Stopping…" and cannot be pressed twice.
    QTest::mouseClick(view().stopButton(), Qt::LeftButton);
    EXPECT_TRUE(harness_.store().care().isStopping());
    EXPECT_EQ(view().stopButton()->text(), QStringLiteral("Stopping\u2026"));
    EXPECT_FALSE(view().stopButton()->isEnabled());

    // The check's own steps run and end it.
    harness_.executor().drain();
    // Waits with the event loop running, because the end of the scan may reach the store only
    // after the drained steps have returned.
    QTRY_VERIFY(!harness_.store().care().isScanning());
    EXPECT_FALSE(view().checkButton()->isHidden());
    EXPECT_FALSE(view().stopButton()->isVisible());
    EXPECT_TRUE(view().progressLine()->isHidden());
}

TEST_F(CleanupCareViewTest, PreviewModeDisablesTheCheckAndTheCleanUp) {
    // Needs a harness of its own, since preview mode is an option given at construction. The view
    // is never shown, so both buttons must be disabled from the start.
    StoreHarness demo(HarnessOptions{.demo = true});
    CleanupCareView shown(demo.context());
    EXPECT_FALSE(shown.checkButton()->isEnabled());
    EXPECT_FALSE(shown.cleanButton()->isEnabled());
}

TEST_F(CleanupCareViewTest, ManyGroupsAndOutsideNamesStayPlainRows) {
    std::vector<CleanupGroup> groups;
    // Enough rows that a widget for each, or a search that rebuilds too much, would make the test
    // noticeably slow.
    for (int i = 0; i < 10'000; ++i) {
        groups.push_back(temporaryGroup("item " + std::to_string(i)));
    }
    // An ampersand marks a shortcut in many Qt texts, and a line break could split a row. The
    // model must hand out both unchanged.
    groups[0].owner = "Tool & Co\nsecond line";
    setReport(std::move(groups));
    EXPECT_EQ(view().model()->rowCount(), 10'000);
    EXPECT_EQ(view().model()->data(view().model()->index(0), Qt::DisplayRole).toString(),
              QStringLiteral("Tool & Co\nsecond line \u00B7 item 0"));
    // Painting the visible rows is all the list does.
    view().list()->viewport()->repaint();
    // The names end at "item 9999", so no longer number contains this text and exactly one row is
    // left.
    view().searchField()->setText(QStringLiteral("item 9999"));
    EXPECT_EQ(view().model()->rowCount(), 1);
    view().searchField()->setText(QStringLiteral("nothing like it"));
    // A report exists but the search leaves no row, so this text differs from the one that asks
    // for a first check.
    EXPECT_FALSE(view().emptyLabel()->isHidden());
    EXPECT_EQ(view().emptyLabel()->text(), QStringLiteral("No matching storage groups."));
}

TEST_F(CleanupCareViewTest, TheRevealButtonShowsTheItemWithoutChangingTheSelection) {
    // Only an item that is there is shown.
    const std::string name = folder_.filename().native();
    setReport({temporaryGroup(name)});
    const QRect row = view().list()->visualRect(view().model()->index(0));
    // The same function gives the place of the painted button from the row's rectangle. The button
    // is no widget, so there is nothing else to click on.
    const QPoint button = ui::CleanupGroupDelegate::revealRect(row).center();
    QTest::mouseClick(view().list()->viewport(), Qt::LeftButton, {}, button);
    // The press must be used up by the button; passed on to the list, it would also have selected
    // the row.
    EXPECT_TRUE(harness_.store().care().selection().empty());
    ASSERT_EQ(harness_.launcher()->calls.size(), 1u);
    EXPECT_EQ(harness_.launcher()->calls[0], "reveal " + folder_.native());
}

// From the keyboard: the Menu key on the current row offers its reveal.
TEST_F(CleanupCareViewTest, TheMenuKeyOffersTheRowsReveal) {
    const std::string name = folder_.filename().native();
    setReport({temporaryGroup(name)});
    view().list()->setFocus();
    // NoUpdate makes the row current without selecting it, so the empty selection at the end shows
    // that neither the menu nor its entry selects anything.
    view().list()->selectionModel()->setCurrentIndex(view().model()->index(0),
                                                     QItemSelectionModel::NoUpdate);
    QTest::keyClick(view().list(), Qt::Key_Menu);
    // The key press has already returned while the menu is open, so the menu must be opened
    // without a loop of its own; a blocking one would hang the test here.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text().toStdString(), "Show " + name + " in File Manager");
    QTest::keyClick(menu, Qt::Key_Return);
    EXPECT_TRUE(harness_.store().care().selection().empty());
    ASSERT_EQ(harness_.launcher()->calls.size(), 1u);
    EXPECT_EQ(harness_.launcher()->calls[0], "reveal " + folder_.native());
}

// A screen reader finds each row's painted reveal as a button of its own.
TEST_F(CleanupCareViewTest, AScreenReaderPressesTheRowsRevealButton) {
    const std::string name = folder_.filename().native();
    // The real folder is in the second row, so a button that always acted on the first row would
    // fail the final check.
    setReport({temporaryGroup("dornave-care-elsewhere"), temporaryGroup(name)});
    QListView* list = view().list();
    // Selecting the first row gives the state checks a selected and an unselected row to compare,
    // and shows at the end whether the press changes the selection.
    list->selectionModel()->select(view().model()->index(0), QItemSelectionModel::Select);
    QAccessibleInterface* groups = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(groups->role(), QAccessible::List);
    EXPECT_EQ(groups->text(QAccessible::Name), QStringLiteral("Developer and AI storage"));
    ASSERT_EQ(groups->childCount(), 2);

    QAccessibleInterface* first = groups->child(0);
    QAccessibleInterface* row = groups->child(1);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->role(), QAccessible::ListItem);
    // Compared by address, so the list must hand out the same interface each time and not a new
    // one for each question.
    EXPECT_EQ(row->parent(), groups);
    EXPECT_EQ(groups->indexOfChild(row), 1);
    EXPECT_EQ(row->text(QAccessible::Name),
              view().model()->index(1).data(Qt::AccessibleTextRole).toString());
    EXPECT_TRUE(first->state().selected);
    EXPECT_FALSE(row->state().selected);
    EXPECT_TRUE(row->state().multiSelectable);

    ASSERT_EQ(row->childCount(), 1);
    QAccessibleInterface* reveal = row->child(0);
    EXPECT_EQ(reveal->role(), QAccessible::Button);
    EXPECT_EQ(reveal->text(QAccessible::Name).toStdString(), "Show " + name + " in File Manager");
    EXPECT_EQ(reveal->parent(), row);
    EXPECT_EQ(row->indexOfChild(reveal), 0);
    EXPECT_FALSE(reveal->state().disabled);
    // Accessible rectangles are in screen coordinates, while the painted button is in those of the
    // viewport. Only the corner is mapped; the size stays the same.
    const QRect drawn =
        ui::CleanupGroupDelegate::revealRect(list->visualRect(view().model()->index(1)));
    EXPECT_EQ(reveal->rect(), QRect(list->viewport()->mapToGlobal(drawn.topLeft()), drawn.size()));
    EXPECT_TRUE(row->rect().contains(reveal->rect()));
    // A hit test inside the row must reach the button and not stop at the row, or a reader that
    // follows the pointer would never find it.
    EXPECT_EQ(row->childAt(reveal->rect().center().x(), reveal->rect().center().y()), reveal);

    ASSERT_NE(reveal->actionInterface(), nullptr);
    EXPECT_EQ(reveal->actionInterface()->actionNames(),
              QStringList{QAccessibleActionInterface::pressAction()});
    // Pressed through the accessible action, with no mouse event, so this path has to reach the
    // launcher by itself.
    reveal->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(harness_.launcher()->calls.size(), 1u);
    EXPECT_EQ(harness_.launcher()->calls[0], "reveal " + folder_.native());
    EXPECT_EQ(harness_.store().care().selection().size(), 1u);
}

TEST_F(CleanupCareViewTest, TheListKeepsQtsRulesThroughReportsAndSearches) {
    // Declared before the checker, so it outlives it. The Warning mode reports a broken model rule
    // as a message instead of ending the process.
    ModelCheckFailures failures;
    QAbstractItemModelTester checker(view().model(),
                                     QAbstractItemModelTester::FailureReportingMode::Warning);
    setReport({temporaryGroup("one"), temporaryGroup("two"), temporaryGroup("fresh", 0)});
    ASSERT_EQ(view().model()->rowCount(), 3);
    // The checker watches each step from here on: rows going from 3 to 1 and to none, back again,
    // then replaced by other groups. Each must be announced to Qt as it happens, or views keep
    // indexes to rows that are gone.
    view().searchField()->setText(QStringLiteral("two"));
    EXPECT_EQ(view().model()->rowCount(), 1);
    view().searchField()->setText(QStringLiteral("nothing like it"));
    EXPECT_EQ(view().model()->rowCount(), 0);
    view().searchField()->clear();
    setReport({temporaryGroup("three"), temporaryGroup("four")});
    EXPECT_EQ(view().model()->rowCount(), 2);
    // A report without groups still replaces the earlier one, so its rows must go as well.
    setReport({});
    EXPECT_EQ(view().model()->rowCount(), 0);
}

} // namespace
} // namespace dornave::testing
