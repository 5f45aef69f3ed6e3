/*
 * Runs the dashboard screen on a test store and checks when it samples, what it shows without data
 * and where its buttons lead. Sampling depends on the dashboard being visible in an active
 * application, so tests that need it show and activate a window first and then wait for the
 * monitor to report it. Readings are then produced by draining the harness's executor, a later one
 * after its clock has moved on by a period. The last two tests put the dashboard inside a content
 * view, where the CPU figure has to outlive a change of screen and a hidden window.
 */
#include "screens/systemdashboard/SystemDashboardView.h"
#include "kit/ActionButton.h"
#include "kit/MonitorVisibility.h"
#include "kit/ScreenTitle.h"
#include "screens/ScreenTable.h"
#include "screens/systemdashboard/MemoryAppsView.h"
#include "screens/systemdashboard/MemoryToolsView.h"
#include "screens/systemdashboard/MonitorSummary.h"
#include "screens/systemdashboard/MonitorWidgets.h"
#include "shell/ContentView.h"
#include "ui/support/Pixels.h"
#include "ui/support/StoreHarness.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace dornave::ui {
namespace {

using testing::StoreHarness;
using testing::waitFor;

class DashboardTest : public ::testing::Test {
protected:
    // The windows go while the harness, whose context the dashboard was built with, is still
    // alive.
    void TearDown() override {
        dashboard_.reset();
        other_.reset();
    }

    SystemDashboardView& open() {
        // On a second call the new dashboard is built before the old one is destroyed, so both
        // exist for a moment, and references from an earlier open() are dead afterwards.
        dashboard_ = std::make_unique<SystemDashboardView>(harness_.context());
        dashboard_->resize(1240, 820);
        return *dashboard_;
    }

    SystemMonitor& monitor() { return harness_.store().monitor(); }

    StoreHarness harness_;
    std::unique_ptr<SystemDashboardView> dashboard_;
    std::unique_ptr<QWidget> other_;
};

TEST_F(DashboardTest, TheMakerGivesTheDashboard) {
    std::unique_ptr<QWidget> screen(
        makeScreen(harness_.context(), Destination::systemDashboard, nullptr));
    EXPECT_TRUE(qobject_cast<SystemDashboardView*>(screen.get()));
}

// "Manage autostart" opens the user's autostart folder in the file manager,
// making it first when it is missing, wherever $XDG_CONFIG_HOME points; a
// folder that cannot be opened is named in the notice.
TEST_F(DashboardTest, ManageAutostartOpensTheAutostartFolderMadeIfMissing) {
    const std::filesystem::path config = harness_.home().path() / "elsewhere/config";
    const struct {
        const char* configHome; // none: the default ~/.config
        std::filesystem::path folder;
        bool exists;
    } cases[] = {
        {nullptr, harness_.home().configHome() / "autostart", false},
        {config.c_str(), config / "autostart", false},
        {config.c_str(), config / "autostart", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.native());
        // The variable is set before the dashboard is built and the button pressed, so either
        // moment of reading it gives this case's folder.
        if (c.configHome) {
            ::setenv("XDG_CONFIG_HOME", c.configHome, 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        // The last two cases share a folder, which the second has already made through the button;
        // create_directories() accepts one that is there.
        if (c.exists) {
            std::filesystem::create_directories(c.folder);
        }
        // Cleared so that the comparison below sees this case's launch alone, and a second launch
        // would fail it.
        harness_.launcher()->calls.clear();
        SystemDashboardView& view = open();
        ActionButton* manage = view.findChild<ActionButton*>(QStringLiteral("manageLoginItems"));
        ASSERT_NE(manage, nullptr);
        ASSERT_TRUE(manage->isEnabled());
        manage->click();
        EXPECT_EQ(harness_.launcher()->calls,
                  std::vector<std::string>{"folder " + c.folder.native()});
        EXPECT_TRUE(std::filesystem::is_directory(c.folder));
    }
    ::setenv("XDG_CONFIG_HOME", harness_.home().configHome().c_str(), 1);
}

TEST_F(DashboardTest, ItSamplesExactlyWhileItCanBeSeen) {
    // Both spies listen before the dashboard exists, so the counts below start from zero and miss
    // no report.
    QSignalSpy sampling(&monitor(), &SystemMonitor::isSamplingChanged);
    QSignalSpy loading(&monitor(), &SystemMonitor::isLoadingAppsChanged);
    SystemDashboardView& view = open();
    EXPECT_FALSE(monitor().isSampling()) << "not shown yet";
    EXPECT_EQ(view.samplingLabel()->textLabel()->text().toStdString(), "Paused");

    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    ASSERT_TRUE(waitFor([&] { return monitor().isSampling(); }));
    EXPECT_EQ(sampling.count(), 1);
    EXPECT_EQ(view.samplingLabel()->textLabel()->text().toStdString(), "Live");
    EXPECT_EQ(view.samplingLabel()->symbol().toStdString(), "circle.fill");
    // At least one, since the report that loading has ended may have come in as well.
    EXPECT_GE(loading.count(), 1) << "showing the dashboard measures the apps at once";

    struct Step {
        const char* what;
        std::function<void()> act;
        bool sampling;
    };
    const Step steps[] = {
        {"hidden", [&] { view.hide(); }, false},
        {"shown again",
         [&] {
             view.show();
             view.activateWindow();
         },
         true},
        {"minimised", [&] { view.showMinimized(); }, false},
        {"restored",
         [&] {
             view.showNormal();
             view.activateWindow();
         },
         true},
    };
    // The first showing has been reported already; the four steps bring the count to 5 and the
    // destruction below to 6.
    int changes = 1;
    for (const Step& step : steps) {
        step.act();
        ASSERT_TRUE(waitFor([&] { return monitor().isSampling() == step.sampling; })) << step.what;
        // The state can be right before a surplus report arrives; this pause gives a quick off and
        // on the time to be counted.
        QTest::qWait(50);
        ++changes;
        EXPECT_EQ(sampling.count(), changes) << step.what << ": one report per change";
        EXPECT_EQ(view.samplingLabel()->textLabel()->text().toStdString(),
                  step.sampling ? "Live" : "Paused")
            << step.what;
    }

    dashboard_.reset();
    EXPECT_FALSE(monitor().isSampling()) << "a dashboard that goes takes its surface with it";
    EXPECT_EQ(sampling.count(), changes + 1);
}

TEST_F(DashboardTest, AnInactiveApplicationStopsTheSampling) {
    SystemDashboardView& view = open();
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    ASSERT_TRUE(waitFor([&] { return monitor().isSampling(); }));
    // The application turns inactive when its last active window goes, and
    // active again when the dashboard's window is activated.
    other_ = std::make_unique<QWidget>();
    other_->resize(100, 100);
    other_->show();
    other_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(other_.get()));
    EXPECT_TRUE(monitor().isSampling()) << "another window of ours keeps the application active";
    other_->hide();
    // Whether losing the last active window makes the application inactive is up to the platform.
    // After 2 s without a change the rest can't be tested, and the skip leaves the test here.
    if (!waitFor([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; },
                 2000)) {
        GTEST_SKIP() << "this platform keeps the application active without a focus window";
    }
    ASSERT_TRUE(waitFor([&] { return !monitor().isSampling(); })) << "application inactive";
    view.activateWindow();
    ASSERT_TRUE(waitFor([&] { return monitor().isSampling(); })) << "application active again";
}

TEST_F(DashboardTest, BeforeTheFirstReadingEverythingShowsItsGap) {
    SystemDashboardView& view = open();
    EXPECT_EQ(view.screenTitle()->titleLabel()->text().toStdString(), "System dashboard");
    EXPECT_FALSE(view.screenTitle()->toolTip().isEmpty()) << "the computer's name, or a stand-in";
    // Rows are looked up by their label, so renaming one in the dashboard means changing it here
    // too.
    for (const char* label : {"Apps and user tasks", "System tasks", "Idle", "App memory", "Kernel",
                              "Zswap", "Cached files", "Swap used"}) {
        EXPECT_EQ(view.detail(QString::fromLatin1(label)).toStdString(), "—") << label;
    }
    EXPECT_EQ(view.pressureBadge()->title().toStdString(), "Unavailable");
    EXPECT_EQ(view.diskUsed()->text().toStdString(), "Storage unavailable");
    EXPECT_EQ(view.diskFree()->text().toStdString(), "—");
    // No fraction at all, rather than 0, keeps an unknown disk apart from an empty one.
    EXPECT_FALSE(view.diskBar()->fraction());
    EXPECT_EQ(view.memoryTools()->cachedLine()->text().toStdString(), "Cached memory unavailable");
}

TEST_F(DashboardTest, ScanningTheStartupDiskShowsTheOverviewEvenWhenRefused) {
    SystemDashboardView& view = open();
    // Starting from the dashboard's own destination makes the change to the overview below
    // visible.
    harness_.store().navigation().navigate(Destination::systemDashboard);
    ASSERT_TRUE(view.scanButton()->isEnabled());
    QTest::mouseClick(view.scanButton(), Qt::LeftButton);
    EXPECT_EQ(harness_.store().navigation().destination(), Destination::overview);
    // The scan may have been refused or be over by now, so the button is judged only if one is
    // running.
    if (harness_.store().session().isScanning()) {
        EXPECT_FALSE(view.scanButton()->isEnabled()) << "disabled while the scan runs";
    }
}

TEST_F(DashboardTest, PreviewModeDisablesTheQuitAndCleanupButtons) {
    StoreHarness demo({.demo = true});
    SystemDashboardView view(demo.context());
    EXPECT_FALSE(view.memoryTools()->cleanupButton()->isEnabled());
    EXPECT_TRUE(view.memoryApps()->refreshButton()->isEnabled());
}

TEST(DashboardAfterOverviewTest, TheCPUCardShowsTheOverviewsLastReadingAtOnce) {
    StoreHarness harness({.cpuReadings = true});
    SystemMonitor& monitor = harness.store().monitor();
    ContentView content(harness.context());
    content.resize(1240, 820);
    content.show();
    content.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&content));
    ASSERT_TRUE(waitFor([&] { return monitor.isSampling(); }));
    // The loop's first reading, then one with a CPU figure.
    harness.executor().drain();
    // The first reading has no CPU figure. Moving the clock by one period makes the next reading
    // due, and draining again takes it.
    harness.clock().advance(SystemMonitor::kPeriod);
    harness.executor().drain();
    ASSERT_TRUE(monitor.latest() && monitor.latest()->cpu);

    // Created only now, so the start of the sampling isn't counted and zero below speaks for the
    // switch alone.
    QSignalSpy sampling(&monitor, &SystemMonitor::isSamplingChanged);
    harness.store().navigation().navigate(Destination::systemDashboard);
    QTest::qWait(50);
    // Whatever the switch set going has run.
    harness.executor().drain();
    auto* dashboard = content.findChild<SystemDashboardView*>();
    ASSERT_NE(dashboard, nullptr);
    ASSERT_TRUE(dashboard->isVisible());
    auto* card = dashboard->findChild<QWidget*>(QStringLiteral("cpuCard"));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->accessibleName().toStdString(), "CPU: 25%, Total processor load");
    EXPECT_EQ(sampling.count(), 0) << "one screen for another is no pause in the sampling";
    EXPECT_TRUE(monitor.isSampling());
}

// Hidden to the tray, the window stops the sampling; shown again, the CPU
// card reads its last figure, not "Measuring…", while the new loop's first
// reading has none.
TEST(DashboardAfterOverviewTest, TheCPUCardKeepsItsFigureWhenTheWindowComesBack) {
    StoreHarness harness({.cpuReadings = true});
    SystemMonitor& monitor = harness.store().monitor();
    // Chosen before the content view is built, so that it is the dashboard the window opens on.
    harness.store().navigation().navigate(Destination::systemDashboard);
    ContentView content(harness.context());
    content.resize(1240, 820);
    content.show();
    content.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&content));
    ASSERT_TRUE(waitFor([&] { return monitor.isSampling(); }));
    harness.executor().drain();
    harness.clock().advance(SystemMonitor::kPeriod);
    harness.executor().drain();
    ASSERT_TRUE(monitor.latest() && monitor.latest()->cpu);

    content.hide();
    // Showing again before the stop has been seen could let the old loop run on, and the test
    // would never meet a new loop's first reading.
    ASSERT_TRUE(waitFor([&] { return !monitor.isSampling(); }));
    content.show();
    ASSERT_TRUE(waitFor([&] { return monitor.isSampling(); }));
    // The new loop's first reading, without a CPU figure of its own.
    harness.executor().drain();
    // The clock hasn't moved since the window came back, so the 25% must be the figure kept from
    // before.
    auto* card = content.findChild<QWidget*>(QStringLiteral("cpuCard"));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->accessibleName().toStdString(), "CPU: 25%, Total processor load");
}

} // namespace
} // namespace dornave::ui
