// The toolbar row's scan controls and the banners against a real store: the
// widgets shown, enabled and their texts for each state of the store, per
// destination; the banners' rules; outside text shown as it stands; the row
// at the window's smallest size; labels with "&" drawn literally.

#include "shell/ContentView.h"

#include "brand/GlassesMark.h"
#include "kit/ActionButton.h"
#include "kit/IconButton.h"
#include "kit/OutsideText.h"
#include "kit/SectionTab.h"
#include "kit/SymbolView.h"
#include "kit/Theme.h"
#include "model/Format.h"
#include "screens/shared/DateText.h"
#include "shell/Banners.h"
#include "shell/FolderDialog.h"
#include "shell/MainWindow.h"
#include "shell/ScanToolbar.h"
#include "support/CleanPaths.h"
#include "ui/support/ContentViewTest.h"
#include "ui/support/ShownText.h"
#include "ui/support/StoreHarness.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace dornave::testing {
namespace {

using ui::ContentView;
using ui::ScanToolbar;
using ui::ToolbarState;
using D = Destination;

// Puts a real store into one state after another through its setters and reads the answer back
// from the widgets of the content view built on it. Most checks follow the setter directly, so the
// toolbar row and the banners have to react within the call; where geometry has to settle, events
// are processed first. Clicks go the other way: they land on a widget and the store, or the
// harness's recording launcher, is examined afterwards. The tests at the end need no store and
// drive the folder picker's dialogs, which they find among the application's top-level windows.
ScanSnapshot snapshotOf(const std::filesystem::path& root) {
    ScanSnapshot snapshot;
    snapshot.root = root;
    snapshot.date = Date::fromUnixSeconds(1'700'000'000);
    return snapshot;
}

class ScanToolbarTest : public ContentViewTest {
protected:
    // The default argument lets the test framework build the fixture with no arguments, while a
    // derived fixture can hand other options through to the harness.
    explicit ScanToolbarTest(HarnessOptions options = {})
        : ContentViewTest(std::move(options)) {}

    // Both accessors dereference without a check, so the view must already have built its toolbar
    // and banner column when a test body starts.
    ScanToolbar& bar() { return *view_->scanToolbar(); }
    ui::BannerColumn& banners() { return *view_->banners(); }
    // Whether the widget is shown, its window and parents included.
    static bool shown(const QWidget* widget) { return widget != nullptr && widget->isVisible(); }
};

// Each row of the table is a full store state with the widgets expected for it. The stop button
// and the scan button exclude each other, the glasses go with a running scan, and "View scan"
// appears for a scan seen from outside the Overview.
TEST_F(ScanToolbarTest, ControlsFollowTheStoreOnEachDestination) {
    const std::filesystem::path home = harness_.home().home();
    struct Case {
        const char* name;
        D destination;
        bool scanning;
        bool stopping;
        bool trashing;
        bool snapshot;
        // What shows.
        bool glasses;
        bool viewScan;
        const char* stop; // "" when no stop button
        bool stopEnabled;
        bool menuEnabled;
        bool scanEnabled; // only when idle
        // Depends on whether a snapshot is present, not on whether the button can be pressed: the
        // Trash row has a snapshot, so it expects "Scan again" on a disabled button.
        const char* scanHelp;
    };
    const Case cases[] = {
        {"idle, nothing scanned", D::overview, false, false, false, false, false, false, "", false,
         true, true, "Scan folder"},
        {"idle after a scan", D::largeFiles, false, false, false, true, false, false, "", false,
         true, true, "Scan again"},
        {"scanning on the Overview", D::overview, true, false, false, false, true, false,
         "Stop scan", true, false, false, ""},
        {"scanning on Large files", D::largeFiles, true, false, false, false, true, true,
         "Stop scan", true, false, false, ""},
        {"stopping", D::storageBrowser, true, true, false, true, true, true, "Stopping\u2026",
         false, false, false, ""},
        {"moving to the Trash", D::savedFiles, false, false, true, true, false, false, "", false,
         false, false, "Scan again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Passing nullopt removes the snapshot left by the row before, so the order of the rows
        // does not matter for the help text.
        store().session().setSnapshot(c.snapshot ? std::optional(snapshotOf(home)) : std::nullopt);
        store().navigation().navigate(c.destination);
        store().session().setIsScanning(c.scanning);
        store().session().setIsStopping(c.stopping);
        store().trashFlow().setIsTrashing(c.trashing);
        EXPECT_TRUE(shown(view_->scanToolbar()));
        EXPECT_EQ(shown(bar().glasses()), c.glasses);
        EXPECT_EQ(shown(bar().viewScanButton()), c.viewScan);
        EXPECT_EQ(shown(bar().stopButton()), *c.stop != '\0');
        // An empty text stands for "no stop button". The pointer is dereferenced for its first
        // character, so a row must give "" and not null.
        if (*c.stop != '\0') {
            EXPECT_EQ(bar().stopButton()->text(), QString::fromUtf8(c.stop));
            EXPECT_EQ(bar().stopButton()->isEnabled(), c.stopEnabled);
            EXPECT_FALSE(shown(bar().scanButton()));
        } else {
            // Ends the whole test when the button is not shown, because the checks below read from
            // it; the remaining rows are then not run.
            ASSERT_TRUE(shown(bar().scanButton()));
            EXPECT_EQ(bar().scanButton()->isEnabled(), c.scanEnabled);
            EXPECT_EQ(bar().scanButton()->toolTip(), QString::fromUtf8(c.scanHelp));
            EXPECT_EQ(bar().scanButton()->accessibleName(), QString::fromUtf8(c.scanHelp));
            EXPECT_EQ(bar().scanButton()->symbol(), QStringLiteral("arrow.clockwise"));
        }
        EXPECT_EQ(bar().locationMenu()->isEnabled(), c.menuEnabled);
        // One store serves all the rows. Clearing the flags here means that the next row changes
        // its snapshot and destination in an idle store, and not, for instance, in the middle of
        // the scan being stopped from the row before.
        store().session().setIsScanning(false);
        store().session().setIsStopping(false);
        store().trashFlow().setIsTrashing(false);
    }
}

TEST_F(ScanToolbarTest, GlassesAreMadeAnewForEachScan) {
    store().session().setIsScanning(true);
    // A QPointer becomes null when its object is destroyed. Merely hiding the glasses at the end
    // of a scan would leave it set and fail the check below, and so would a deletion still waiting
    // for the event loop, since no events are processed here in between.
    QPointer<ui::ScanningGlasses> first = bar().glasses();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->size(), QSize(30, 15));
    store().session().setIsScanning(false);
    EXPECT_EQ(first, nullptr) << "deleted when the scan ends";
    store().session().setIsScanning(true);
    EXPECT_NE(bar().glasses(), nullptr);
}

// The click changes the destination and leaves the scan running. Being on the Overview is what
// removes the button, while the stop button stays.
TEST_F(ScanToolbarTest, ViewScanShowsTheOverviewAndGoesAway) {
    store().navigation().navigate(D::largeFiles);
    store().session().setIsScanning(true);
    ASSERT_TRUE(shown(bar().viewScanButton()));
    QTest::mouseClick(bar().viewScanButton(), Qt::LeftButton);
    EXPECT_EQ(store().navigation().destination(), D::overview);
    EXPECT_FALSE(shown(bar().viewScanButton()));
    EXPECT_TRUE(shown(bar().stopButton()));
}

TEST_F(ScanToolbarTest, DeveloperCheckDisablesTheMenuAndTheScanButton) {
    store().care().scan(store().review().rules());
    // The check has to be still under way at this point; if it had already ended, the disabled
    // controls below would say nothing about it.
    ASSERT_TRUE(store().care().isScanning());
    store().navigation().navigate(D::overview);
    EXPECT_FALSE(bar().locationMenu()->isEnabled());
    EXPECT_FALSE(bar().scanButton()->isEnabled());
}

// The row has three forms: the monitor's own controls on the dashboard, tabs without scan controls
// on Developer & AI, and no row at all in Settings. One view is navigated through them in turn, so
// each step also shows that the form before it was undone.
TEST_F(ScanToolbarTest, RowPerDestination) {
    store().navigation().navigate(D::systemDashboard);
    EXPECT_TRUE(shown(bar().monitorRow()));
    EXPECT_FALSE(shown(bar().locationMenu()));
    EXPECT_EQ(view_->findChild<QLabel*>(QStringLiteral("thisComputer"))->text(),
              QStringLiteral("This computer"));
    ASSERT_TRUE(shown(bar().systemMonitorButton()));
    EXPECT_EQ(bar().systemMonitorButton()->text(), QStringLiteral("Open System Monitor"));
    QTest::mouseClick(bar().systemMonitorButton(), Qt::LeftButton);
    // Comparing the whole list of recorded calls proves that the click opened the monitor once and
    // launched nothing else.
    EXPECT_EQ(harness_.launcher()->calls, (std::vector<std::string>{"system monitor"}));

    store().navigation().navigate(D::developerAI);
    EXPECT_TRUE(shown(view_->toolbarRow())) << "the tabs stay";
    EXPECT_FALSE(shown(view_->scanToolbar()));

    store().navigation().navigate(D::settings);
    EXPECT_FALSE(shown(view_->toolbarRow()));

    store().navigation().navigate(D::overview);
    EXPECT_TRUE(shown(bar().locationMenu()));
    // On the Overview the row has no tabs: the controls sit at the right edge.
    const QRect scan = bar().scanButton()->geometry().translated(
        bar().scanButton()->mapTo(view_->toolbarRow(), QPoint(0, 0)) -
        bar().scanButton()->geometry().topLeft());
    // QRect::right() is the last pixel inside the rectangle, hence the + 1. A button 32 wide at x
    // = 100 has right() 131 and ends at 132. The rectangle was first moved into the row's
    // coordinates, as its own geometry is relative to its direct parent.
    EXPECT_EQ(scan.right() + 1, view_->toolbarRow()->width() - ContentView::kToolbarPadding);
}

TEST_F(ScanToolbarTest, WithoutASystemMonitorTheButtonAndItemAreOff) {
    // Set before the window is made, so that the window finds no monitor from its beginning. The
    // fixture's view already exists by now, which is why a second window is built.
    harness_.launcher()->systemMonitor = false;
    ui::MainWindow window(harness_.context(), {});
    // The window was built from the harness's context, so navigating the harness's store moves
    // this window too.
    store().navigation().navigate(D::systemDashboard);
    // The window is never shown here, so isVisible() would be false whatever the button's state.
    // isVisibleTo() asks whether the button would show if the toolbar did, which is the thing in
    // question.
    EXPECT_FALSE(window.content()->scanToolbar()->systemMonitorButton()->isVisibleTo(
        window.content()->scanToolbar()));
    EXPECT_FALSE(window.systemMonitorAction()->isEnabled());
    EXPECT_FALSE(window.systemMonitorAction()->isVisible());
}

TEST_F(ScanToolbarTest, LocationMenuNamesThePlaceAndListsItsItems) {
    const std::filesystem::path home = harness_.home().home();
    // The root directory has no file name to show, so it gets a name of its own, while the path
    // item still gives the plain path.
    store().session().setRoot(cleanPath("/"));
    EXPECT_EQ(bar().locationMenu()->name(), QStringLiteral("Startup disk"));
    EXPECT_EQ(bar().locationMenu()->accessibleName(),
              QStringLiteral("Scan location: Startup disk"));
    EXPECT_EQ(bar().pathItem()->text(), QStringLiteral("/"));

    // The shown snapshot's root wins over the root.
    store().session().setSnapshot(snapshotOf(home));
    // The root set above is still "/", so this name can come from nowhere but the snapshot. The
    // button takes the last part of the path and the menu item the formatted path.
    EXPECT_EQ(bar().locationMenu()->name(), QString::fromStdString(home.filename().native()));
    const QString shownHome = QString::fromStdString(Format::path(home));
    EXPECT_EQ(bar().pathItem()->text(), shownHome);

    // Separators are written as "-" so that a single comparison covers the items, their order and
    // where the groups divide.
    QStringList items;
    for (QAction* action : bar().locationMenu()->menu()->actions()) {
        items << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    EXPECT_EQ(items, (QStringList{shownHome, "Choose folder\u2026", "-", "Scan startup disk",
                                  "Scan Home", "Scan Downloads"}));
    // The first item tells where the scan was and cannot be chosen; the items after it are the
    // actions.
    EXPECT_FALSE(bar().pathItem()->isEnabled());
    EXPECT_EQ(bar().locationMenu()->width(), 180);
}

// The folders are not created: the names reach the toolbar through the snapshot's root alone. The
// full name stays available as the button's name and to assistive technology, and shortening
// affects what is drawn.
TEST_F(ScanToolbarTest, OutsideNamesShowAsTheyStand) {
    const std::filesystem::path base = harness_.home().path() / "names";
    struct Case {
        const char* name;
        std::string folder;
    };
    const Case cases[] = {
        {"ampersand", "R&D"},
        {"newline", "two\nlines"},
        {"right-to-left", "\u05ea\u05d9\u05e7\u05d9\u05d9\u05d4"},
        {"500 characters", std::string(500, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store().session().setSnapshot(snapshotOf(base / c.folder));
        const QString name = QString::fromStdString(c.folder);
        ui::LocationButton* menu = bar().locationMenu();
        EXPECT_EQ(menu->name(), name);
        EXPECT_EQ(menu->accessibleName(), QStringLiteral("Scan location: ") + name);
        // Compared with the one-line form of the path, so a line break in a folder's name does not
        // break the tooltip into two lines.
        EXPECT_EQ(shownToolTip(menu->toolTip()),
                  ui::oneLine(QString::fromStdString(Format::path(base / c.folder))));
        // One line, shortened in the middle to fit.
        const QString drawn = menu->shownName();
        EXPECT_FALSE(drawn.contains(QLatin1Char('\n')));
        // 180 is the fixed width of the location button, so a longer text would run over its edge.
        EXPECT_LE(QFontMetricsF(menu->font()).horizontalAdvance(drawn), 180);
        // 500 letters cannot fit in 180 pixels. An "x" at both ends with an ellipsis between them
        // shows that the cut was made in the middle, so the beginning and the end of a long name
        // both remain readable.
        if (c.folder.size() == 500) {
            EXPECT_TRUE(drawn.contains(QChar(0x2026)));
            EXPECT_TRUE(drawn.startsWith(QLatin1Char('x')));
            EXPECT_TRUE(drawn.endsWith(QLatin1Char('x')));
        }
        // The menu's path item shows "&" as itself, never as a shortcut mark.
        EXPECT_EQ(bar().pathItem()->text(),
                  ui::literalActionText(QString::fromStdString(Format::path(base / c.folder))));
    }
    // Qt takes a single "&" in an action's text as the mark of a shortcut letter and draws "&&" as
    // one "&". The line break becomes a space, which gives "R&&D x".
    EXPECT_EQ(ui::literalActionText(QStringLiteral("R&D\nx")), QStringLiteral("R&&D x"));
}

// The same snapshot is shown before and after the flag changes, so the clock depends on the flag
// and not on the age of the date.
TEST_F(ScanToolbarTest, SavedScanShowsTheClockWithItsDate) {
    store().session().setSnapshot(snapshotOf(harness_.home().home()));
    EXPECT_FALSE(shown(bar().savedScanClock())) << "a scan of this run";
    store().session().setIsSavedScan(true);
    ASSERT_TRUE(shown(bar().savedScanClock()));
    // The date as every screen shows one with its time.
    const QString date = ui::abbreviatedDateTime(Date::fromUnixSeconds(1'700'000'000));
    // The expected date comes from the function the screens use, so the check holds in whatever
    // time zone or language it runs. The tooltip adds the advice to scan again, and the accessible
    // name leaves it out.
    EXPECT_EQ(bar().savedScanClock()->toolTip(), QStringLiteral("Saved scan from ") + date +
                                                     QStringLiteral(". Scan again to refresh."));
    EXPECT_EQ(bar().savedScanClock()->accessibleName(), QStringLiteral("Saved scan from ") + date);
    EXPECT_EQ(bar().savedScanClock()->symbol(), QStringLiteral("clock"));
}

// A notice raised on the dashboard is held back, not lost: the message set there appears after
// navigating away, without being set again. The error shows in both places.
TEST_F(ScanToolbarTest, NoticeWaitsWhileTheDashboardIsShownErrorsDoNot) {
    store().navigation().navigate(D::systemDashboard);
    store().messages().setNotice(QStringLiteral("Done."));
    store().messages().setError(QStringLiteral("Failed."));
    EXPECT_FALSE(shown(banners().noticeBanner()));
    EXPECT_TRUE(shown(banners().errorBanner()));
    store().navigation().navigate(D::storageBrowser);
    ASSERT_TRUE(shown(banners().noticeBanner()));
    EXPECT_EQ(banners().noticeBanner()->textLabel()->text(), QStringLiteral("Done."));
    EXPECT_EQ(banners().noticeBanner()->symbol()->symbol(), QStringLiteral("info.circle"));
    EXPECT_EQ(banners().errorBanner()->symbol()->symbol(),
              QStringLiteral("exclamationmark.triangle"));

    // Dismissing writes to the store, and just to the message whose banner was clicked, so the
    // error has to outlive the notice.
    QTest::mouseClick(banners().noticeBanner()->dismissButton(), Qt::LeftButton);
    EXPECT_FALSE(store().messages().notice().has_value());
    EXPECT_TRUE(store().messages().error().has_value());
    EXPECT_EQ(banners().errorBanner()->dismissButton()->accessibleName(),
              QStringLiteral("Dismiss message"));
    QTest::mouseClick(banners().errorBanner()->dismissButton(), Qt::LeftButton);
    EXPECT_FALSE(store().messages().error().has_value());
    // With both messages gone the column itself hides, so it takes no room above the screen.
    EXPECT_FALSE(shown(&banners()));
}

// The text carries a tag and an "&" because a QLabel left to detect the format itself would take
// it for rich text, swallow the "<b>" and drop the line breaks.
TEST_F(ScanToolbarTest, ThreeLineErrorShowsEveryLineAsPlainText) {
    const QString text = QStringLiteral("<b>a.iso</b>: refused\nb & c: changed\nlast line");
    store().messages().setError(text);
    QLabel* label = banners().errorBanner()->textLabel();
    EXPECT_EQ(label->text(), text);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(label->wordWrap());
    // Lets the user copy a path or a reason out of the message.
    EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    const int line = QFontMetrics(label->font()).lineSpacing();
    EXPECT_GE(label->contentsRect().height(), 3 * line);
    // The banner must be at least 16 pixels taller than its three lines: with a line spacing of 17
    // the text needs 51 and the banner 67.
    EXPECT_GE(banners().errorBanner()->height(), 3 * line + 16);
    // Nothing of the banner is cut off by the column.
    EXPECT_GE(banners().height(), banners().errorBanner()->geometry().bottom() + 1);
}

TEST_F(ScanToolbarTest, DismissButtonTakesClicksOverItsWholeSquare) {
    store().messages().setError(QStringLiteral("Failed."));
    ui::IconButton* dismiss = banners().errorBanner()->dismissButton();
    EXPECT_EQ(dismiss->size(), QSize(32, 32));
    // Clicks one pixel in from the corner, since the middle, where mouseClick aims by default,
    // would pass even if just the drawn cross took clicks.
    QTest::mouseClick(dismiss, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_FALSE(store().messages().error().has_value());
}

// Runs the same view over a store in demo mode. The tests written for the base fixture are not run
// again under this one; it takes over just the helpers.
class DemoToolbarTest : public ScanToolbarTest {
protected:
    DemoToolbarTest()
        : ScanToolbarTest(HarnessOptions{.demo = true}) {}
};

TEST_F(DemoToolbarTest, PreviewBannerOnEveryScreenAndQuickScansAreRefused) {
    // The loop includes Settings, where the toolbar row is hidden, so the banner cannot depend on
    // that row.
    for (const D destination : Destinations::allCases) {
        store().navigation().navigate(destination);
        EXPECT_TRUE(shown(banners().previewBanner())) << ui::title(destination).toStdString();
    }
    EXPECT_EQ(view_->findChild<QLabel*>(QStringLiteral("previewText"))->text(),
              QStringLiteral("Preview mode \u2014 sample files, removal disabled"));
    store().navigation().navigate(D::overview);
    QMenu* menu = bar().locationMenu()->menu();
    QAction* home = nullptr;
    // The item is found by its text, so renaming it leaves the pointer null and the assertion
    // below ends the test before the pointer is used.
    for (QAction* action : menu->actions()) {
        if (action->text() == QStringLiteral("Scan Home")) {
            home = action;
        }
    }
    ASSERT_NE(home, nullptr);
    home->trigger();
    // The refusal happens when the item is triggered: no scan starts, and a notice tells the
    // reason.
    EXPECT_FALSE(store().session().isScanning());
    ASSERT_TRUE(shown(banners().noticeBanner()));
    EXPECT_EQ(banners().noticeBanner()->textLabel()->text(),
              QStringLiteral("Preview mode uses sample files. Launch normally to scan your "
                             "computer."));
}

// Sets up a crowded row at the window's minimum size: the saved file brings the fourth tab, and a
// scan seen from Large files brings the glasses and "View scan" beside the menu and the stop
// button.
TEST_F(ScanToolbarTest, StorageTabsAndScanControlsFitAtTheSmallestSize) {
    view_->resize(ui::MainWindow::kMinimumContentSize);
    store().session().setSnapshot(snapshotOf(harness_.home().home()));
    store().review().setReviewItems({savedItem(harness_.home().home() / "a.iso")});
    store().navigation().navigate(D::largeFiles);
    store().session().setIsScanning(true);
    // Resizing and newly shown widgets leave layout work in the event queue, and the positions
    // read below are final only after it has run.
    QApplication::processEvents();
    ASSERT_EQ(view_->tabs().size(), 4u);
    QWidget* row = view_->toolbarRow();
    // The first free x after the widget measured last. A tab at 16 that is 80 wide moves it to 96,
    // and the next tab may not start before that.
    int right = 0;
    for (const auto& [destination, tab] : view_->tabs()) {
        const QRect at(tab->mapTo(row, QPoint(0, 0)), tab->size());
        // A layout short of room can squeeze a widget below its hint and cut its text, so fitting
        // in the row is not enough on its own.
        EXPECT_GE(tab->width(), tab->sizeHint().width()) << ui::title(destination).toStdString();
        EXPECT_GE(at.left(), right);
        right = at.right() + 1;
    }
    std::vector<QWidget*> controls = {bar().glasses(), bar().locationMenu(), bar().viewScanButton(),
                                      bar().stopButton()};
    int gap = 12; // the spacer after the tabs, then the controls' spacing
    for (QWidget* control : controls) {
        ASSERT_TRUE(shown(control));
        const QRect at(control->mapTo(row, QPoint(0, 0)), control->size());
        EXPECT_GE(control->width(), control->sizeHint().width());
        // If the tabs end at 400, the glasses may start at 412; being 30 wide they end at 442, and
        // the location menu may start at 452.
        EXPECT_GE(at.left(), right + gap);
        right = at.right() + 1;
        gap = 10;
    }
    EXPECT_LE(right, row->width() - ContentView::kToolbarPadding);
}

// A Qt button normally turns a "&" in its text into a keyboard shortcut and does not draw it. The
// empty shortcut and the unchanged accessible name show that these widgets keep the character as
// text.
TEST(LiteralLabelTest, AmpersandIsDrawnAndReadNeverAShortcut) {
    ui::SectionTab tab(QStringLiteral("Developer & AI"));
    EXPECT_TRUE(tab.shortcut().isEmpty());
    EXPECT_EQ(tab.accessibleName(), QStringLiteral("Developer & AI"));
    // The "&" takes its own width.
    EXPECT_GT(tab.sizeHint().width(),
              ui::SectionTab(QStringLiteral("Developer  AI")).sizeHint().width());

    ui::ActionButton button(QStringLiteral("Save & close"));
    EXPECT_TRUE(button.shortcut().isEmpty());
    EXPECT_EQ(button.accessibleName(), QStringLiteral("Save & close"));
    // The text's width is fractional and is rounded up before the padding is added on both sides:
    // 80.3 counts as 81, so the last letter is not clipped.
    EXPECT_EQ(
        button.sizeHint().width(),
        qCeil(QFontMetricsF(button.font()).horizontalAdvance(QStringLiteral("Save & close"))) +
            2 * ui::ActionButton::kPadding);
}

} // namespace
} // namespace dornave::testing

namespace dornave::testing {
namespace {

// The start folder is asked for through a function each time, so it follows the store's current
// scan. With no function set, or when the folder no longer exists, the home folder takes its
// place.
TEST(FolderDialogTest, OpensInTheScannedFolderElseTheHomeFolder) {
    TempHome home;
    const std::filesystem::path scanned = home.path() / "scanned";
    std::filesystem::create_directories(scanned);
    ui::FolderDialogPicker picker;
    EXPECT_EQ(picker.startFolder(), QDir::homePath());
    std::filesystem::path wanted = scanned;
    // Captures the variable by reference, so the assignments below change what the picker is told
    // without setting the function again.
    picker.setStartFolder([&] { return wanted; });
    EXPECT_EQ(picker.startFolder(), QString::fromStdString(scanned.native()));
    wanted = home.path() / "gone";
    EXPECT_EQ(picker.startFolder(), QDir::homePath()) << "a folder that is gone";

    wanted = scanned;
    QObject context;
    std::vector<std::optional<std::filesystem::path>> answers;
    // The call returns with the dialog open and the answer comes later through the callback, so
    // the dialog can be looked up and closed from here.
    picker.chooseFolder(
        &context, QStringLiteral("Choose a folder"),
        [&](std::optional<std::filesystem::path> chosen) { answers.push_back(std::move(chosen)); });
    QFileDialog* dialog = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<QFileDialog*>(window); found && found->isVisible()) {
            dialog = found;
        }
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->directory().absolutePath(), QString::fromStdString(scanned.native()));
    dialog->reject();
    // Cancelling answers too, once and with an empty value, so a caller is not left waiting.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers.front().has_value());
}

// Gives the first file dialog that is visible, or null. The visibility check matters because a
// dialog that was closed can still be among the top-level widgets until it is deleted.
QFileDialog* shownFileDialog() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<QFileDialog*>(window); found && found->isVisible()) {
            return found;
        }
    }
    return nullptr;
}

// Goes through the picker's entry points with one table. Rows without a pick are cancelled, and
// the two "keep" rows confirm a file and a folder in the same kind of dialog.
TEST(FolderDialogTest, EachChooserHasItsModeTitleAndButtonAndKeepTakesAFileOrAFolder) {
    TempHome home;
    const std::filesystem::path folder = home.path() / "scanned";
    std::filesystem::create_directories(folder / "inner");
    const std::filesystem::path file = folder / "notes.txt";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before a dialog lists it.
    std::ofstream(file) << "x";
    ui::FolderDialogPicker picker;
    picker.setStartFolder([&] { return folder; });
    QObject context;

    struct Case {
        const char* label;
        std::function<void(std::function<void(std::optional<std::filesystem::path>)>)> open;
        QFileDialog::FileMode mode;
        QString title;
        QString accept;
        // Must name something that exists, as the dialog refuses a missing entry. Without a value
        // the row cancels and expects an empty answer.
        std::optional<std::filesystem::path> pick; // chosen then confirmed
    };
    const std::vector<Case> cases{
        {"scan", [&](auto done) { picker.chooseFolder(&context, QStringLiteral("Scan it"), done); },
         QFileDialog::Directory, "Scan it", "Scan folder", std::nullopt},
        {"projects folder",
         [&](auto done) {
             picker.chooseFolderFor(&context, QStringLiteral("Projects"), QStringLiteral("Choose"),
                                    done);
         },
         QFileDialog::Directory, "Projects", "Choose", std::nullopt},
        {"exclude",
         [&](auto done) {
             picker.chooseItem(&context, QStringLiteral("Exclude folder"), false, done);
         },
         QFileDialog::Directory, "Exclude folder", "Exclude folder", std::nullopt},
        {"keep a file",
         [&](auto done) { picker.chooseItem(&context, QStringLiteral("Keep item"), true, done); },
         QFileDialog::ExistingFile, "Keep item", "Keep item", file},
        {"keep a folder",
         [&](auto done) { picker.chooseItem(&context, QStringLiteral("Keep item"), true, done); },
         QFileDialog::ExistingFile, "Keep item", "Keep item", folder / "inner"},
    };
    for (const Case& c : cases) {
        std::vector<std::optional<std::filesystem::path>> answers;
        c.open([&](std::optional<std::filesystem::path> chosen) { answers.push_back(chosen); });
        QFileDialog* dialog = shownFileDialog();
        ASSERT_NE(dialog, nullptr) << c.label;
        EXPECT_EQ(dialog->fileMode(), c.mode) << c.label;
        // Files are hidden when just a folder can be chosen and stay listed when a file is a
        // possible answer.
        EXPECT_EQ(dialog->testOption(QFileDialog::ShowDirsOnly), c.mode == QFileDialog::Directory)
            << c.label;
        EXPECT_EQ(dialog->windowTitle(), c.title) << c.label;
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), c.accept) << c.label;
        if (!c.pick) {
            dialog->reject();
            EXPECT_EQ(answers, (std::vector<std::optional<std::filesystem::path>>{std::nullopt}));
            continue;
        }
        dialog->selectFile(QString::fromStdString(c.pick->native()));
        // The confirming button, as a click would press it.
        QMetaObject::invokeMethod(dialog, "accept");
        // Lets an answer that was queued by the confirmation arrive before the answers are
        // counted.
        QApplication::processEvents();
        ASSERT_EQ(answers.size(), 1u) << c.label;
        EXPECT_EQ(answers.front(), c.pick) << c.label;
        // A dialog left open would be found first by the next row's search, and that row would
        // then check the wrong dialog.
        if (QFileDialog* open = shownFileDialog()) {
            open->reject();
        }
    }
}

} // namespace
} // namespace dornave::testing
