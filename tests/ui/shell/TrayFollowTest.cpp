// The tray followed for the program's whole life, over a tray availability
// the test drives: an icon whenever a tray exists, the window back when the
// tray goes while it is closed, closing quits whenever there is no tray at
// that moment, and "Quick Actions" only with a tray.

#include "shell/AppShell.h"
#include "shell/MainWindow.h"
#include "shell/MenuBarController.h"
#include "shell/TrayAvailability.h"

#include "ui/support/StoreHarness.h"

#include <QAction>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dornave::testing {
namespace {

enum class Step { show, close, trayAppears, trayGoes };

// What can be seen after a step. The first three fields describe the moment, while quits is a
// running total since the case began. The defaulted comparison covers all four.
struct State {
    bool icon;
    bool quickActionsEnabled;
    bool windowShown;
    int quits;
    bool operator==(const State&) const = default;
};

// GoogleTest finds this operator in the type's own namespace and uses it to print both states when
// they differ; without it they would appear as raw bytes.
std::ostream& operator<<(std::ostream& out, const State& s) {
    return out << "{icon " << s.icon << ", Quick Actions " << s.quickActionsEnabled << ", window "
               << s.windowShown << ", quits " << s.quits << "}";
}

// Each step is paired with the full state expected right after it, so a failure points to the step
// that caused it.
struct Case {
    const char* name;
    bool trayAtStart;
    std::vector<std::pair<Step, State>> steps;
};

TEST(TrayFollowTest, TheTrayIsFollowedForTheProgramsLife) {
    // In the third case the window is closed with a tray, so nothing quits. When the tray goes,
    // the window comes back with quits still 0, as otherwise nothing on screen would lead to the
    // program. Closing it again, now without a tray, raises quits to 1.
    const std::vector<Case> cases{
        {"a tray at start",
         true,
         {{Step::show, {true, true, true, 0}},
          {Step::close, {true, true, false, 0}},
          {Step::show, {true, true, true, 0}}}},
        {"a tray that appears later",
         false,
         {{Step::show, {false, false, true, 0}},
          {Step::trayAppears, {true, true, true, 0}},
          {Step::close, {true, true, false, 0}}}},
        {"the tray goes while the window is closed",
         true,
         {{Step::show, {true, true, true, 0}},
          {Step::close, {true, true, false, 0}},
          {Step::trayGoes, {false, false, true, 0}},
          {Step::close, {false, false, false, 1}}}},
        {"the tray goes while the window is open",
         true,
         {{Step::show, {true, true, true, 0}},
          {Step::trayGoes, {false, false, true, 0}},
          {Step::trayAppears, {true, true, true, 0}},
          {Step::trayGoes, {false, false, true, 0}},
          {Step::close, {false, false, false, 1}}}},
        {"never a tray",
         false,
         {{Step::show, {false, false, true, 0}}, {Step::close, {false, false, false, 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness harness;
        ui::AppShell shell(harness.context());
        int quits = 0;
        // Counts the requests to quit instead of carrying them out, so the test process goes on.
        shell.setQuitAction([&quits] { ++quits; });
        auto owned = std::make_unique<ui::TrayAvailability>(c.trayAtStart);
        // The shell takes ownership, so this pointer is taken before the move and is good only as
        // long as the shell keeps the object.
        ui::TrayAvailability* tray = owned.get();
        shell.setTrayAvailability(std::move(owned));
        int n = 0;
        for (const auto& [step, expected] : c.steps) {
            switch (step) {
            // Every case begins with this step, because the state below is read through
            // shell.window().
            case Step::show:
                shell.showWindow();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.window()));
                break;
            case Step::close:
                shell.window()->close();
                break;
            case Step::trayAppears:
                tray->set(true);
                break;
            case Step::trayGoes:
                tray->set(false);
                break;
            }
            // Quick Actions exist only while there is a tray, so a non-null pointer stands for the
            // icon.
            const State now{shell.quickActions() != nullptr,
                            shell.window()->quickActionsAction()->isEnabled(),
                            shell.window()->isVisible(), quits};
            EXPECT_EQ(now, expected) << "after step " << n;
            if (shell.quickActions() != nullptr) {
                // An icon that was made must also be shown. Reading trayIcon() without a check
                // relies on a plain true meaning the XEmbed kind; the next test has it null for a
                // StatusNotifierItem tray.
                EXPECT_TRUE(shell.quickActions()->trayIcon()->isVisible());
            }
            ++n;
        }
    }
}

// A StatusNotifierItem panel that starts on a desktop with an XEmbed tray
// (or goes, leaving the XEmbed tray) takes the icon: one icon, of the kind
// of the tray there is, and the window stays as it was.
TEST(TrayFollowTest, TheIconMovesToATrayOfAnotherKind) {
    using ui::TrayKind;
    StoreHarness harness;
    ui::AppShell shell(harness.context());
    auto owned = std::make_unique<ui::TrayAvailability>(TrayKind::xembed);
    ui::TrayAvailability* tray = owned.get();
    shell.setTrayAvailability(std::move(owned));
    shell.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.window()));
    // Starting from XEmbed, every entry is a real change: to the other kind, back, over again, and
    // then to no tray at all. The window must stay visible throughout.
    for (const TrayKind kind :
         {TrayKind::statusNotifier, TrayKind::xembed, TrayKind::statusNotifier, TrayKind::none}) {
        SCOPED_TRACE(static_cast<int>(kind));
        tray->set(kind);
        EXPECT_TRUE(shell.window()->isVisible());
        if (kind == TrayKind::none) {
            EXPECT_EQ(shell.quickActions(), nullptr);
            EXPECT_FALSE(shell.window()->quickActionsAction()->isEnabled());
            // Without a tray there are no Quick Actions to look into, so the checks below would
            // dereference null.
            continue;
        }
        ASSERT_NE(shell.quickActions(), nullptr);
        EXPECT_EQ(shell.quickActions()->kind(), kind);
        // Exactly one of the two icon objects exists, the one that matches the kind. If the old
        // one were left behind, the user would see two icons.
        EXPECT_EQ(shell.quickActions()->trayIcon() != nullptr, kind == TrayKind::xembed);
        EXPECT_EQ(shell.quickActions()->statusNotifier() != nullptr,
                  kind == TrayKind::statusNotifier);
        EXPECT_TRUE(shell.window()->quickActionsAction()->isEnabled());
    }
}

TEST(TrayFollowTest, AFixedAnswerBeforeTheFirstShowingMakesNothingYet) {
    StoreHarness harness;
    ui::AppShell shell(harness.context());
    auto owned = std::make_unique<ui::TrayAvailability>(false);
    ui::TrayAvailability* tray = owned.get();
    shell.setTrayAvailability(std::move(owned));
    // The tray appears before any window has been shown. The shell must not make an icon yet, but
    // it has to remember the change: nothing sets the tray again, and the icon is still expected
    // after the first showing.
    tray->set(true);
    EXPECT_EQ(shell.quickActions(), nullptr) << "no window, no tray icon yet";
    shell.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.window()));
    EXPECT_NE(shell.quickActions(), nullptr);
}

} // namespace
} // namespace dornave::testing
