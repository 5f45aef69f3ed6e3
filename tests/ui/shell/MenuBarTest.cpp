// The tray's quick-actions panel and its popup host against a real store:
// the panel's state for each store state, the order of what its actions
// do, the popup's visibility reports, the memory signals' thread, and the
// one quit path (a quit during a move to the Trash waits for that move's
// receipt).

#include "screens/shared/DateText.h"
#include "shell/MenuBarPanel.h"

#include "base/MemorySignals.h"
#include "kit/ActionButton.h"
#include "kit/IconButton.h"
#include "model/Format.h"
#include "shell/AppShell.h"
#include "shell/MainWindow.h"
#include "shell/MenuBarController.h"
#include "support/CleanPaths.h"
#include "ui/support/StoreHarness.h"

#include <QApplication>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>

namespace dornave::testing {
namespace {

using ui::MenuBarPanel;
using ui::PanelState;
using D = Destination;

// Each test drives one panel over one store, and the panel's two callbacks only record into the
// fixture. A test can then check which destinations were asked for and in what order, with no real
// window behind them.
class MenuBarTest : public ::testing::Test {
protected:
    // The options are a constructor argument because harness_ is built before any fixture body
    // runs; a derived fixture changes the store's setup by passing its own. The empty default lets
    // TEST_F build this fixture directly.
    explicit MenuBarTest(HarnessOptions options = {})
        : harness_(std::move(options)) {}

    void SetUp() override {
        panel_ = std::make_unique<MenuBarPanel>(
            harness_.store(),
            [this](D destination) {
                // The three vectors grow together, so the same index in each describes one
                // request. The store is read inside the callback because its state at that moment
                // shows whether an action did its work before or after asking for the window.
                opened_.push_back(destination);
                // What the store had done when the window was asked for.
                scanningWhenOpened_.push_back(store().session().isScanning());
                setupWhenOpened_.push_back(store().memoryCleanup().helper().showSetup());
            },
            [this] { ++quits_; });
        // The panel has to be on screen before any check, since isVisible() is false for a child
        // of a hidden parent and every shown() would then be false.
        panel_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel_.get()));
    }
    // The callbacks write to vectors that are declared after panel_ and so are destroyed before
    // it. Dropping the panel here ends the callbacks while those vectors still exist.
    void TearDown() override { panel_.reset(); }

    AppStore& store() { return harness_.store(); }
    MenuBarPanel& panel() { return *panel_; }
    // A null widget counts as not shown, so a check for absence holds whether the panel hid the
    // widget or never made it.
    static bool shown(const QWidget* widget) { return widget != nullptr && widget->isVisible(); }

    // Declared before panel_ because the panel is built on this harness's store, which has to
    // outlive it.
    StoreHarness harness_;
    std::unique_ptr<MenuBarPanel> panel_;
    std::vector<D> opened_;
    std::vector<bool> scanningWhenOpened_;
    std::vector<bool> setupWhenOpened_;
    int quits_ = 0;
};

// A finished scan with no files in it and a fixed date, so the count reads 0 and the time shown
// can be compared with a known value.
ScanSnapshot snapshotOf(const std::filesystem::path& root) {
    ScanSnapshot snapshot;
    snapshot.root = root;
    snapshot.date = Date::fromUnixSeconds(1'700'000'000);
    return snapshot;
}

TEST_F(MenuBarTest, StatusBlockFollowsTheStore) {
    EXPECT_EQ(panel().width(), 340);
    EXPECT_EQ(panel().state().status, PanelState::Status::noScan);
    EXPECT_TRUE(shown(panel().noScanLabel()));
    EXPECT_EQ(panel().noScanLabel()->text(), QStringLiteral("Choose a folder to scan."));

    store().session().setSnapshot(snapshotOf(harness_.home().home()));
    ASSERT_TRUE(shown(panel().lastScanLabel()));
    EXPECT_EQ(panel().lastScanLabel()->text(), QStringLiteral("Last scan: 0 files"));
    // The expected text comes from the same formatter with the same instant, so the check holds in
    // any locale or time zone.
    EXPECT_EQ(panel().lastScanTimeLabel()->text(),
              ui::shortTime(Date::fromUnixSeconds(1'700'000'000)));
    EXPECT_FALSE(shown(panel().noScanLabel()));

    struct Case {
        const char* root;
        const char* text;
    };
    // The root decides the name in the status line: "/" reads as "Startup disk", while a folder
    // goes by its last component, so Downloads under the test home reads "Downloads".
    for (const Case c :
         {Case{"/", "Scanning Startup disk"}, Case{"Downloads", "Scanning Downloads"}}) {
        store().session().setRoot(cleanPath(*c.root == '/' ? std::filesystem::path("/")
                                                           : harness_.home().home() / c.root));
        // Only the flag is set and no scan is run, which keeps the status fixed for the checks
        // that follow. The flag is cleared at the end of each round, so the second root starts
        // from an idle store.
        store().session().setIsScanning(true);
        store().session().setProgress(QStringLiteral("12 files \u00b7 /a/very/long/path"));
        ASSERT_TRUE(shown(panel().scanningLabel()));
        EXPECT_EQ(panel().scanningLabel()->text(), QString::fromUtf8(c.text));
        // The tooltip must carry the whole progress line, including a path that may be too long
        // for a panel 340 wide.
        EXPECT_EQ(panel().progressLabel()->toolTip(),
                  QStringLiteral("12 files \u00b7 /a/very/long/path"));
        EXPECT_FALSE(shown(panel().lastScanLabel()));
        // The four quick actions are the three scans and the folder chooser; none may start while
        // a scan is running.
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_FALSE(panel().actions()[i]->isEnabled()) << i;
        }
        store().session().setIsScanning(false);
    }

    // The Developer & AI check comes first.
    store().care().scan(store().review().rules());
    ASSERT_TRUE(store().care().isScanning());
    EXPECT_TRUE(shown(panel().checkingLabel()));
    EXPECT_EQ(panel().checkingLabel()->text(), QStringLiteral("Checking storage\u2026"));
    EXPECT_EQ(panel().checkingLabel()->toolTip(),
              QStringLiteral("Checking developer & AI storage"));
    EXPECT_FALSE(panel().actions()[0]->isEnabled());
    // Stopping only asks the check to end. The drain lets the queued work run out, and after it
    // the check counts as over and the first action is enabled again.
    QTest::mouseClick(panel().stopCheckButton(), Qt::LeftButton);
    harness_.executor().drain();
    EXPECT_FALSE(store().care().isScanning());
    EXPECT_TRUE(panel().actions()[0]->isEnabled());
}

TEST_F(MenuBarTest, SavedFilesRowQuitAndTrashing) {
    EXPECT_FALSE(shown(panel().savedFilesAction()));
    // Three saved items give the 3 in the row's title; with none, the row is hidden.
    store().review().setReviewItems({savedItem(harness_.home().home() / "a.iso"),
                                     savedItem(harness_.home().home() / "b.iso"),
                                     savedItem(harness_.home().home() / "c.iso")});
    ASSERT_TRUE(shown(panel().savedFilesAction()));
    EXPECT_EQ(panel().savedFilesAction()->text(), QStringLiteral("Saved files (3)"));
    store().session().setIsScanning(true);
    EXPECT_TRUE(panel().savedFilesAction()->isEnabled()) << "never disabled";
    store().session().setIsScanning(false);

    // A move to the Trash blocks Quit and the folder chooser in the panel. The flag is set
    // directly, so no file is moved here.
    store().trashFlow().setIsTrashing(true);
    EXPECT_FALSE(panel().quitButton()->isEnabled());
    EXPECT_FALSE(panel().actions()[3]->isEnabled());
    store().trashFlow().setIsTrashing(false);
    EXPECT_TRUE(panel().quitButton()->isEnabled());
    QTest::mouseClick(panel().quitButton(), Qt::LeftButton);
    // The panel does not quit by itself; the click reaches the callback from SetUp, which counts
    // it.
    EXPECT_EQ(quits_, 1);
    QTest::mouseClick(panel().savedFilesAction(), Qt::LeftButton);
    EXPECT_EQ(opened_, (std::vector<D>{D::savedFiles}));
}

TEST_F(MenuBarTest, ActionsRunInTheirOrder) {
    const std::vector<QString> titles = {"Scan startup disk", "Scan Downloads", "Scan Home",
                                         "Choose folder\u2026"};
    const std::vector<QString> symbols = {"internaldrive", "arrow.down.circle", "house", "folder"};
    for (std::size_t i = 0; i < titles.size(); ++i) {
        EXPECT_EQ(panel().actions()[i]->text(), titles[i]);
        EXPECT_EQ(panel().actions()[i]->symbol(), symbols[i]);
        EXPECT_EQ(panel().actions()[i]->height(), 32);
    }
    // A quick scan starts before the Overview is asked for.
    QTest::mouseClick(panel().actions()[2], Qt::LeftButton);
    ASSERT_EQ(opened_, (std::vector<D>{D::overview}));
    // The value was recorded inside the callback, so true means the scan was already running when
    // the window was asked for.
    EXPECT_TRUE(scanningWhenOpened_.back());
    // The scan is cancelled and drained before the next step, so the memory button is tested on an
    // idle store.
    store().cancelScan();
    harness_.executor().drain();
    ASSERT_FALSE(store().session().isScanning());

    // The memory button shows the dashboard, then asks for the cleanup (here
    // the helper's setup, as it is not installed).
    EXPECT_EQ(panel().memoryButton()->text(), QStringLiteral("Free up RAM\u2026"));
    QTest::mouseClick(panel().memoryButton(), Qt::LeftButton);
    EXPECT_EQ(opened_.back(), D::systemDashboard);
    // False at the time of the request and true after the click: together the two checks prove
    // that the dashboard is asked for first and the helper's setup is shown second.
    EXPECT_FALSE(setupWhenOpened_.back());
    EXPECT_TRUE(store().memoryCleanup().helper().showSetup());

    QTest::mouseClick(panel().dashboardButton(), Qt::LeftButton);
    QTest::mouseClick(panel().settingsButton(), Qt::LeftButton);
    QTest::mouseClick(panel().openButton(), Qt::LeftButton);
    // The full history in click order: the Home scan, the memory button, then the dashboard,
    // settings and open buttons. The dashboard appears twice because two different buttons lead to
    // it.
    EXPECT_EQ(opened_, (std::vector<D>{D::overview, D::systemDashboard, D::systemDashboard,
                                       D::settings, D::overview}));
    EXPECT_EQ(panel().settingsButton()->accessibleName(), QStringLiteral("Open Dornave settings"));
    EXPECT_EQ(panel().settingsButton()->toolTip(), QStringLiteral("Settings"));
    EXPECT_EQ(panel().dashboardButton()->symbol(),
              QStringLiteral("gauge.with.dots.needle.50percent"));
}

// Reports a disk of 500 GB with 2.5 GB free, which is 0.5 percent and counts as low once it has
// been measured.
class LowStorageMenuBarTest : public MenuBarTest {
protected:
    LowStorageMenuBarTest()
        : MenuBarTest(HarnessOptions{.diskSample = [] {
            return DiskMetrics::fromCapacity(500'000'000'000, 2'500'000'000);
        }}) {}
};

TEST_F(LowStorageMenuBarTest, WarningShowsOnlyWhileStorageIsMeasuredLow) {
    EXPECT_FALSE(shown(panel().lowStorageButton())) << "not measured yet";
    store().storageAlerts().setEnabled(true);
    // Enabling the alerts does not give a reading by itself here; the sample is taken when the
    // executor is drained.
    harness_.executor().drain();
    ASSERT_TRUE(store().storageAlerts().isLow());
    ASSERT_TRUE(shown(panel().lowStorageButton()));
    EXPECT_EQ(panel().lowStorageButton()->text(),
              QStringLiteral("Low storage \u00b7 ") +
                  QString::fromStdString(Format::bytes(2'500'000'000)) + QStringLiteral(" free"));
    QTest::mouseClick(panel().lowStorageButton(), Qt::LeftButton);
    EXPECT_EQ(opened_, (std::vector<D>{D::storageBrowser}));
    // Turning the alerts off hides the warning at once, with no drain and although the disk's
    // numbers are unchanged.
    store().storageAlerts().setEnabled(false);
    EXPECT_FALSE(shown(panel().lowStorageButton()));
}

class DemoMenuBarTest : public MenuBarTest {
protected:
    DemoMenuBarTest()
        : MenuBarTest(HarnessOptions{.demo = true}) {}
};

TEST_F(DemoMenuBarTest, MemoryButtonIsOffInPreviewModeTheDashboardIsNot) {
    EXPECT_FALSE(panel().memoryButton()->isEnabled());
    EXPECT_TRUE(panel().dashboardButton()->isEnabled());
    // The sample's files are counted with the locale's grouping.
    EXPECT_EQ(panel().lastScanLabel()->text(),
              QStringLiteral("Last scan: ") +
                  QLocale().toString(qlonglong(store().lists().files().size())) +
                  QStringLiteral(" files"));
}

// A cleanup whose run waits until the test lets it finish, on a thread of
// the test's own.
struct HeldCleanup {
    // Shared, because the cleanup's run callback keeps its own copy. The count is 1, so a single
    // count_down lets the run finish.
    std::shared_ptr<std::latch> release = std::make_shared<std::latch>(1);
    MemoryCleanup* made = nullptr;
};

class MemoryMenuBarTest : public MenuBarTest {
protected:
    // The held state is made first and handed on, because the base class needs it for its options
    // before the member held_ exists.
    MemoryMenuBarTest()
        : MemoryMenuBarTest(std::make_shared<HeldCleanup>()) {}
    explicit MemoryMenuBarTest(std::shared_ptr<HeldCleanup> held)
        : MenuBarTest(HarnessOptions{
              .memoryCleanup =
                  [held] {
                      // No team and no installed helper, so the result does not depend on the
                      // machine that runs the test.
                      MemoryHelperController::Environment environment;
                      environment.currentTeam = [] { return std::optional<std::string>(); };
                      environment.helperInstalled = [] { return false; };
                      auto cleanup = std::make_unique<MemoryCleanup>(
                          std::make_unique<MemoryHelperController>(std::move(environment)),
                          [release = held->release](std::stop_token) {
                              // Blocks the thread that called run() until the test counts the
                              // latch down, which keeps the cleanup in its running state for as
                              // long as the checks need.
                              release->wait();
                              return true;
                          },
                          [] { return std::optional<std::int64_t>(); });
                      held->made = cleanup.get();
                      return cleanup;
                  }})
        , held_(std::move(held)) {}

    std::shared_ptr<HeldCleanup> held_;
};

TEST_F(MemoryMenuBarTest, ChangeFromAnotherThreadArrivesOnTheGuiThread) {
    std::vector<bool> onGuiThread;
    // The panel is the connection's context object, so the lambda runs in the panel's thread even
    // when the change was made on the worker.
    QObject::connect(&ui::MemorySignals::of(store()), &ui::MemorySignals::cleanupChanged,
                     panel_.get(),
                     [&] { onGuiThread.push_back(QThread::currentThread() == qApp->thread()); });
    std::thread worker([this] { store().memoryCleanup().run(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return store().memoryCleanup().isRunning(); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !onGuiThread.empty(); }));
    EXPECT_EQ(panel().memoryButton()->text(), QStringLiteral("Freeing memory\u2026"));
    EXPECT_FALSE(panel().memoryButton()->isEnabled());
    // The release has to come before the join, since the worker is still waiting on the latch and
    // the join would never return.
    held_->release->count_down();
    worker.join();
    // The join only proves that run() has ended. The panel hears of it through the event loop, so
    // the text is waited for.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return panel().memoryButton()->text() == "Free up RAM\u2026"; }));
    EXPECT_TRUE(panel().memoryButton()->isEnabled());
    for (const bool gui : onGuiThread) {
        EXPECT_TRUE(gui);
    }
}

TEST(PanelPopupTest, ReportsEachShowAndHideOnce) {
    // Declared outside the block so that it outlives the popup, whose destruction while visible
    // adds the last false.
    std::vector<bool> reports;
    {
        ui::PanelPopup popup([&](bool shown) { reports.push_back(shown); });
        popup.resize(340, 200);
        popup.show();
        popup.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
        popup.hide();
        popup.hide();
        popup.show();
        EXPECT_EQ(reports, (std::vector<bool>{true, false, true}));
    }
    EXPECT_EQ(reports, (std::vector<bool>{true, false, true, false})) << "gone is hidden";
}

// The panel is centred on the icon with a gap of 4. For the icon at 800 the centre is 811, and 811
// - 170 = 641, with y = 24 + 4 = 28. At 1590 the x is held to 1600 - 340 = 1260. At the bottom
// edge there is no room below, so y = 976 - 4 - 400 = 572. With an empty icon rectangle the
// pointer takes its place: 100 - 170 is negative and becomes 0.
TEST(PanelPlacementTest, UnderTheIconAboveItOrAtThePointerInsideTheScreen) {
    const QRect screen(0, 0, 1600, 1000);
    const QSize size(340, 400);
    using C = ui::MenuBarController;
    EXPECT_EQ(C::placement(QRect(800, 0, 24, 24), size, screen, {}), QPoint(641, 28));
    EXPECT_EQ(C::placement(QRect(1590, 0, 10, 24), size, screen, {}), QPoint(1260, 28));
    EXPECT_EQ(C::placement(QRect(800, 976, 24, 24), size, screen, {}), QPoint(641, 572));
    EXPECT_EQ(C::placement(QRect(), size, screen, QPoint(100, 900)), QPoint(0, 496));
    EXPECT_EQ(C::placement(QRect(), size, screen, QPoint(500, 100)), QPoint(330, 104));
}

TEST(MenuBarControllerTest, PanelActionsCloseThePopupFirstAndTheMonitorHearsOfIt) {
    StoreHarness harness;
    std::vector<std::string> calls;
    ui::MenuBarController controller(
        harness.store(),
        [&](D destination) {
            // The suffix is added only if the popup is still visible when the window is asked for,
            // so a plain "open Overview" proves that the popup closed first.
            calls.push_back(std::string("open ") + ui::title(destination).toStdString() +
                            (controller.popup()->isVisible() ? " (panel open)" : ""));
        },
        [&] { calls.push_back("quit"); });
    EXPECT_EQ(controller.trayIcon()->toolTip(), QStringLiteral("Dornave quick actions"));
    SystemMonitor& monitor = harness.store().monitor();
    controller.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.popup()));
    EXPECT_TRUE(monitor.isSampling()) << "the panel is a visible surface";
    controller.show();
    EXPECT_TRUE(controller.popup()->isVisible()) << "a second show opens no second panel";
    QTest::mouseClick(controller.panel()->openButton(), Qt::LeftButton);
    EXPECT_EQ(calls, (std::vector<std::string>{"open Overview"}));
    EXPECT_FALSE(controller.popup()->isVisible());
    // Sampling follows the popup: it runs while the panel is visible and stops when the panel
    // closes.
    EXPECT_FALSE(monitor.isSampling());

    controller.toggle();
    EXPECT_FALSE(controller.popup()->isVisible()) << "the click that closed it does not reopen";
    // A toggle right after a close is ignored, as the check above shows. The wait outlasts that
    // interval, so the next toggle opens the panel again.
    QTest::qWait(350);
    controller.toggle();
    EXPECT_TRUE(controller.popup()->isVisible());
    controller.toggle();
    EXPECT_FALSE(controller.popup()->isVisible());
    EXPECT_FALSE(monitor.isSampling());
}

// Runs the whole shell with two effects replaced: moving a file only counts and returns a receipt,
// and quitting only counts. The process therefore survives each quit and the test can look at what
// was left behind.
class QuitTest : public ::testing::Test {
protected:
    QuitTest()
        : harness_(HarnessOptions{.moveToTrash = [this](const FileRecord& file) {
            ++moves_;
            return TrashReceipt::make(
                file.url, (harness_.home().path() / "trash" / file.url.filename()).native(),
                file.bytes, std::nullopt);
        }}) {}

    void SetUp() override {
        shell_ = std::make_unique<ui::AppShell>(harness_.context());
        shell_->setQuitAction([this] { ++quits_; });
        // Without a tray there are no quick actions, and closing the window is then a way to quit.
        shell_->setTrayAvailable(false);
    }

    // Reads the activity log from disk, so it shows what was really saved before the quit. A
    // missing file gives an empty string, in which no name is found; the check for the first file
    // is what proves that a log was written.
    std::string activity() {
        std::ifstream in(harness_.home().path() / "data" / "activity.json");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    StoreHarness harness_;
    std::unique_ptr<ui::AppShell> shell_;
    int moves_ = 0;
    int quits_ = 0;
};

TEST_F(QuitTest, QuitDuringAMoveWaitsForItsReceiptAndMovesNothingMore) {
    AppStore& store = harness_.store();
    const std::filesystem::path folder = harness_.home().home() / "Downloads";
    store.review().setReviewItems(
        {savedItem(folder / "first.iso"), savedItem(folder / "second.iso")});
    store.trashFlow().requestTrash(
        {store.review().reviewItems()[0].file, store.review().reviewItems()[1].file}, std::nullopt,
        std::nullopt);
    ASSERT_EQ(store.trashFlow().pendingTrash().size(), 2u);
    store.trashFlow().confirmTrash();
    ASSERT_TRUE(store.trashFlow().isTrashing());
    // Two files were confirmed but one task is queued: the moves go one at a time, which leaves a
    // point between them where a quit can stop the rest.
    ASSERT_EQ(harness_.executor().pending(), 1u) << "the first move is under way";

    shell_->requestQuit();
    // The second request must not add a second quit; the count after the drain is still 1.
    shell_->requestQuit();
    EXPECT_EQ(quits_, 0);
    EXPECT_TRUE(shell_->isQuitPending());

    harness_.executor().drain();
    EXPECT_EQ(moves_, 1) << "nothing moves after the one in progress";
    EXPECT_FALSE(store.trashFlow().isTrashing());
    EXPECT_EQ(quits_, 1);
    // The finished move is on record and the file that never moved is not, so the log matches what
    // happened.
    EXPECT_NE(activity().find("first.iso"), std::string::npos);
    EXPECT_EQ(activity().find("second.iso"), std::string::npos);
}

TEST_F(QuitTest, QuitsAtOnceWhenNothingMovesAndClosingQuitsWithoutATray) {
    shell_->requestQuit();
    // No move is in progress, so the quit action runs inside the call, with nothing to drain or
    // wait for.
    EXPECT_EQ(quits_, 1);
    shell_->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell_->window()));
    EXPECT_EQ(shell_->quickActions(), nullptr);
    // Qt must not end the program by itself when the last window closes; closing has to go through
    // the shell's quit action, which the count of 2 confirms.
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    shell_->window()->close();
    EXPECT_EQ(quits_, 2);
}

// Every signal that ends a program from its terminal or its session, during
// a move: the file in progress keeps its receipt and nothing more moves.
TEST_F(QuitTest, TerminationSignalsQuitThroughTheSamePath) {
    // Has to come before the first raise, because the default action of these signals would end
    // the test process.
    shell_->watchTermination();
    ASSERT_EQ(std::raise(SIGTERM), 0);
    // The signal's effect arrives through the event loop, so the quit is waited for and not
    // expected as soon as raise returns.
    ASSERT_TRUE(QTest::qWaitFor([this] { return quits_ == 1; }));

    AppStore& store = harness_.store();
    const std::filesystem::path folder = harness_.home().home() / "Downloads";
    int batch = 0;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(signal);
        // The log keeps the entries of earlier rounds, so each round needs its own names. The
        // counter is raised here and reused for the second file: first-1 and second-1, then
        // first-2 and second-2.
        const std::string first = "first-" + std::to_string(++batch) + ".iso";
        const std::string second = "second-" + std::to_string(batch) + ".iso";
        store.review().setReviewItems({savedItem(folder / first), savedItem(folder / second)});
        store.trashFlow().requestTrash(
            {store.review().reviewItems()[0].file, store.review().reviewItems()[1].file},
            std::nullopt, std::nullopt);
        store.trashFlow().confirmTrash();
        ASSERT_TRUE(store.trashFlow().isTrashing());
        // The totals carry over between rounds, so each is compared with its value before the
        // signal. The quit above makes quits_ start at 1, and after the four signals it is 5, with
        // 4 moves.
        const int moves = moves_;
        const int quits = quits_;
        ASSERT_EQ(std::raise(signal), 0);
        // The drain must wait until the quit is pending; otherwise the second file could move
        // before the signal has been handled.
        ASSERT_TRUE(QTest::qWaitFor([this] { return shell_->isQuitPending(); }));
        harness_.executor().drain();
        EXPECT_EQ(moves_, moves + 1);
        EXPECT_EQ(quits_, quits + 1);
        EXPECT_NE(activity().find(first), std::string::npos);
        EXPECT_EQ(activity().find(second), std::string::npos);
    }
}

} // namespace
} // namespace dornave::testing
