// The window's menus and the shell around it against a real store: titles,
// mnemonics and shortcuts, the nine Navigate items and Developer & AI, F10,
// Help only with a help page, "Scan
// Again" following the store, the low-storage click kept until the window's
// first showing, and the first analyzer setup attempt.

#include "shell/AppShell.h"
#include "shell/ContentView.h"
#include "shell/MainWindow.h"

#include "app/support/InertServices.h"
#include "ui/support/StoreHarness.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

namespace dornave::testing {
namespace {

using ui::AppShell;
using D = Destination;

// Drives the application shell with key events, menu triggers and store signals, then reads the
// outcome from the store, the recording launcher and the widgets. The MenuTest fixture owns one
// harness and one shell built on its context. open() builds and shows the shell and has to come
// before window(), which dereferences the shell's window; the notification test builds the shell
// itself because it needs the time before the first showing. Derived fixtures change only the
// harness options. The window size test stands apart and builds main windows directly on its own
// harnesses.
QStringList titles(const QList<QAction*>& actions) {
    QStringList shown;
    for (QAction* action : actions) {
        // Separators are dropped, so positions in the result don't match positions in the action
        // list once a menu has one.
        if (!action->isSeparator()) {
            shown << ui::shownMenuText(action->text());
        }
    }
    return shown;
}

// Gives null both when the window has no such menu and when no entry's shown text matches, so
// callers check the result or rely on an entry that another test has already proved to exist.
QAction* item(ui::MainWindow& window, const QString& menu, const QString& text) {
    QMenu* found = window.menu(menu);
    if (found == nullptr) {
        return nullptr;
    }
    for (QAction* action : found->actions()) {
        if (ui::shownMenuText(action->text()) == text) {
            return action;
        }
    }
    return nullptr;
}

class MenuTest : public ::testing::Test {
protected:
    // TEST_F default-constructs the fixture, so a test that needs other options needs a derived
    // fixture whose constructor passes them up here.
    explicit MenuTest(HarnessOptions options = {})
        : harness_(options) {}

    // Returns void because ASSERT_TRUE leaves the enclosing function with a plain return.
    void open(ui::ShellOptions options = {}) {
        shell_ = std::make_unique<AppShell>(harness_.context(), std::move(options));
        shell_->showWindow();
        // Waits for activation and not just exposure: window shortcuts match only in the active
        // window, so a key sent earlier could reach no action.
        ASSERT_TRUE(QTest::qWaitForWindowActive(shell_->window()));
    }
    ui::MainWindow& window() { return *shell_->window(); }
    AppStore& store() { return harness_.store(); }

    // Declared before shell_ and therefore destroyed after it: the shell works on this harness's
    // context until its own destructor has finished.
    StoreHarness harness_;
    std::unique_ptr<AppShell> shell_;
};

TEST_F(MenuTest, MenusTheirItemsAndShortcuts) {
    open();
    EXPECT_EQ(titles(window().menuBar()->actions()),
              (QStringList{"Dornave", "File", "Navigate", "System"}));
    struct Case {
        const char* menu;
        const char* text;
        const char* shortcut;
    };
    // Shortcuts are written in Qt's portable form, so the comparison doesn't change with the
    // platform's or the language's way of showing keys.
    const Case cases[] = {
        {"Dornave", "Settings\u2026", "Ctrl+,"},   {"Dornave", "Quit", "Ctrl+Q"},
        {"File", "Choose Folder\u2026", "Ctrl+O"}, {"File", "Scan Again", "Ctrl+R"},
        {"File", "Quick Actions", "Ctrl+Shift+K"}, {"System", "System dashboard", "Ctrl+Shift+M"},
        {"System", "Open System Monitor", ""},     {"Navigate", "Developer & AI", "Ctrl+Shift+D"},
    };
    for (const Case& c : cases) {
        QAction* action = item(window(), c.menu, QString::fromUtf8(c.text));
        // Fatal, because the next line dereferences the action.
        ASSERT_NE(action, nullptr) << c.menu << " › " << c.text;
        EXPECT_EQ(action->shortcut().toString(QKeySequence::PortableText), c.shortcut) << c.text;
    }
    EXPECT_EQ(titles(window().menu("Dornave")->actions()), (QStringList{"Settings\u2026", "Quit"}));
    EXPECT_EQ(titles(window().menu("File")->actions()),
              (QStringList{"Choose Folder\u2026", "Scan Again", "Quick Actions"}));

    // Taken as the raw action list and not through titles(), because the separator's position is
    // checked too. The size check guards the indexes used below: 0 to 8 for the numbered screens,
    // 9 for the separator, 10 for the last item.
    const QList<QAction*> navigate = window().menu("Navigate")->actions();
    // The nine numbered screens, a separator and Developer & AI.
    ASSERT_EQ(navigate.size(), 11);
    EXPECT_TRUE(navigate[9]->isSeparator());
    const QStringList expected{"Overview",        "Large files", "Consider removing",
                               "Storage browser", "Duplicates",  "What grew",
                               "Saved files",     "Activity",    "Settings"};
    // The shortcut digit is the position plus one: n = 0 is Overview with Ctrl+1, n = 8 is
    // Settings with Ctrl+9. The raw text is compared here, so these entries must carry no mnemonic
    // mark.
    for (int n = 0; n < 9; ++n) {
        EXPECT_EQ(navigate[n]->text(), expected[n]);
        EXPECT_EQ(navigate[n]->shortcut().toString(QKeySequence::PortableText),
                  QStringLiteral("Ctrl+%1").arg(n + 1));
    }
}

// Each menu opens from the keyboard: Alt and the letter its title marks,
// or F10 for the first.
TEST_F(MenuTest, MenusOpenFromTheKeyboard) {
    open();
    const QList<QAction*> menus = window().menuBar()->actions();
    QStringList marked;
    for (QAction* menu : menus) {
        const QString text = menu->text();
        // The letter after the first ampersand is the mnemonic: a title "S&ystem" would give at =
        // 1 and the letter y. It is lowered because Alt with a letter doesn't tell cases apart.
        const qsizetype at = text.indexOf(QLatin1Char('&'));
        ASSERT_GE(at, 0) << text.toStdString() << " has no mnemonic";
        marked << text.mid(at + 1, 1).toLower();
    }
    // A set drops repeats, so four menus with two equal letters would compare 4 with 3 and fail.
    EXPECT_EQ(marked.size(), QSet<QString>(marked.begin(), marked.end()).size())
        << "two menus share a mnemonic: " << marked.join(',').toStdString();

    QTest::keyClick(&window(), Qt::Key_F, Qt::AltModifier);
    // Polls for the popup instead of reading it once, so the test doesn't depend on the menu
    // opening before keyClick returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() != nullptr; }));
    EXPECT_EQ(QApplication::activePopupWidget(), window().menu("File"));
    window().menu("File")->close();
    // The File menu has to be gone before F10 is pressed, or the next wait would be satisfied by
    // the popup that is still open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == nullptr; }));

    QTest::keyClick(&window(), Qt::Key_F10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() != nullptr; }));
    EXPECT_EQ(QApplication::activePopupWidget(), window().menu("Dornave"));
    window().menu("Dornave")->close();

    QTest::keyClick(&window(), Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(store().navigation().destination(), D::developerAI);
}

TEST_F(MenuTest, ShortcutsNavigateTheWindow) {
    open();
    // Each shortcut is checked by the destination it leaves in the store, so the whole way from
    // key through action to navigation has to work.
    QTest::keyClick(&window(), Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(store().navigation().destination(), D::largeFiles);
    QTest::keyClick(&window(), Qt::Key_9, Qt::ControlModifier);
    EXPECT_EQ(store().navigation().destination(), D::settings);
    // Also leaves Settings, so that Ctrl+, below has to bring it back by itself; after Ctrl+9
    // alone the check would pass with a dead shortcut.
    QTest::keyClick(&window(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(store().navigation().destination(), D::systemDashboard);
    QTest::keyClick(&window(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(store().navigation().destination(), D::settings);
    QTest::keyClick(&window(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(store().navigation().destination(), D::overview)
        << "Choose Folder\u2026 shows the Overview";
    // Moves away from the Overview, where Ctrl+O has just led, so that the next check can only
    // pass through Ctrl+R.
    store().navigation().navigate(D::activity);
    QTest::keyClick(&window(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(store().navigation().destination(), D::overview) << "Scan Again shows the Overview";

    // The system monitor opens through the launcher, never directly.
    item(window(), "System", "Open System Monitor")->trigger();
    // The whole list is compared, so a second launch, or one made by an earlier shortcut in this
    // test, would fail as well.
    EXPECT_EQ(harness_.launcher()->calls, (std::vector<std::string>{"system monitor"}));
}

TEST_F(MenuTest, ScanAgainFollowsTheStore) {
    open();
    // The same action is held through all the changes below: its enabled state has to follow the
    // store by itself, without the menu being opened.
    QAction* scanAgain = window().scanAgainAction();
    EXPECT_TRUE(scanAgain->isEnabled());
    store().session().setIsScanning(true);
    EXPECT_FALSE(scanAgain->isEnabled());
    // Trashing begins before scanning ends, so the two reasons overlap. With the scan over,
    // trashing alone must keep the action disabled, and only the end of both enables it.
    store().trashFlow().setIsTrashing(true);
    store().session().setIsScanning(false);
    EXPECT_FALSE(scanAgain->isEnabled());
    store().trashFlow().setIsTrashing(false);
    EXPECT_TRUE(scanAgain->isEnabled());
    // A Developer & AI check leaves it enabled (the store refuses the scan).
    store().care().scan(store().review().rules());
    // Proves that the check is really running; otherwise an enabled action would say nothing about
    // it.
    ASSERT_TRUE(store().care().isScanning());
    EXPECT_TRUE(scanAgain->isEnabled());
    // Ends the check so that it isn't left running while the fixture is torn down.
    store().care().cancel();
}

TEST_F(MenuTest, HelpOnlyWithAHelpPage) {
    const auto page = harness_.home().write("share/Help.html", "<html></html>");
    // The Help menu depends on this option alone: the same shell opened without it has four menus,
    // as the first test shows.
    open({.helpPage = page});
    EXPECT_EQ(titles(window().menuBar()->actions()),
              (QStringList{"Dornave", "File", "Navigate", "System", "Help"}));
    QMenu* help = window().menu("Help");
    ASSERT_NE(help, nullptr);
    ASSERT_EQ(titles(help->actions()), QStringList{"Dornave Help"});
    help->actions().front()->trigger();
    // The launcher must get the page's full native path, and a successful opening leaves no notice
    // behind.
    EXPECT_EQ(harness_.launcher()->calls, (std::vector<std::string>{"help " + page.native()}));
    EXPECT_FALSE(store().messages().notice());

    // Nothing opens HTML pages: the notice says so and where the page is.
    harness_.launcher()->opensHelp = false;
    // The same action is triggered again; only the launcher's answer differs, so the notice must
    // come from the failed opening.
    help->actions().front()->trigger();
    EXPECT_EQ(store().messages().notice(),
              QStringLiteral("No program on this computer opens HTML pages, so Dornave Help "
                             "didn\u2019t open. Open it from your file manager: ") +
                  QString::fromStdString(page.native()));
}

// Follows the click through its two ways. Before the first showing it is kept as pending, and
// showWindow() navigates and clears it; once the window exists it acts at once and leaves nothing
// pending. The shell is built by hand because open() would already show the window.
TEST_F(MenuTest, NotificationClickBeforeTheWindowIsKeptAndReplayedOnce) {
    shell_ = std::make_unique<AppShell>(harness_.context());
    emit store().storageAlerts().notificationClicked();
    EXPECT_TRUE(shell_->pendingStorageAlert());
    EXPECT_EQ(store().navigation().destination(), D::overview) << "no window, no navigation yet";
    EXPECT_FALSE(shell_->hasShowMain());

    shell_->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell_->window()));
    EXPECT_FALSE(shell_->pendingStorageAlert());
    EXPECT_EQ(store().navigation().destination(), D::storageBrowser);

    // A later showing does not navigate again.
    store().navigation().navigate(D::overview);
    // The store was just moved to the Overview, so a click replayed a second time would show up as
    // the Storage browser.
    shell_->window()->hide();
    shell_->showWindow();
    EXPECT_EQ(store().navigation().destination(), D::overview);

    // A click while the window is closed reopens it on the Storage browser.
    shell_->window()->close();
    // Makes sure that the close took effect; with the window still visible, the check that the
    // click reopens it would pass for nothing.
    ASSERT_FALSE(shell_->window()->isVisible());
    emit store().storageAlerts().notificationClicked();
    EXPECT_TRUE(shell_->window()->isVisible());
    EXPECT_EQ(store().navigation().destination(), D::storageBrowser);
    EXPECT_FALSE(shell_->pendingStorageAlert());
}

// With an installable engine the first showing starts an installation, whereas the plain fixture's
// attempt ends without one.
class InstallableMenuTest : public MenuTest {
protected:
    InstallableMenuTest()
        : MenuTest(HarnessOptions{.installable = true}) {}
};

TEST_F(InstallableMenuTest, FirstShowingMakesTheAnalyzerSetupAttemptOnce) {
    // The harness alone makes no attempt, so the one found after open() comes from showing the
    // window.
    EXPECT_FALSE(store().moleSetup().attempted());
    open();
    EXPECT_TRUE(store().moleSetup().attempted());
    EXPECT_TRUE(store().moleSetup().isInstalling());
    EXPECT_TRUE(store().moleSetup().showSetup());
    ASSERT_NE(window().content()->moleSetupSheet(), nullptr);
    // The installation waits in the test's executor: nothing is downloaded.
    EXPECT_EQ(harness_.installs(), 0);
    EXPECT_EQ(harness_.executor().pending(), 1u);

    // Ends the running installation first. If every showing made an attempt, hiding and showing
    // the window would set isInstalling() again.
    store().moleSetup().continueWithoutMole();
    window().hide();
    shell_->showWindow();
    EXPECT_FALSE(store().moleSetup().isInstalling()) << "attempted once per run";
}

TEST_F(MenuTest, WithoutAPinnedEngineTheAttemptIsSilent) {
    open();
    // The attempt counts as made although no installation starts, and it leaves neither a sheet
    // nor an error.
    EXPECT_TRUE(store().moleSetup().attempted());
    EXPECT_FALSE(store().moleSetup().showSetup());
    EXPECT_EQ(window().content()->moleSetupSheet(), nullptr);
    EXPECT_FALSE(store().moleSetup().error().has_value())
        << "nothing failed: Settings says the build downloads no engine";
}

class DemoMenuTest : public MenuTest {
protected:
    DemoMenuTest()
        : MenuTest(HarnessOptions{.demo = true}) {}
};

TEST_F(DemoMenuTest, ArrivingAtTheFilesPutsTheKeysOnTheList) {
    open();
    // A click on the Overview, then the files by their shortcut.
    QTest::mouseClick(window().content()->currentScreen(), Qt::LeftButton, {}, QPoint(40, 200));
    QTest::keyClick(&window(), Qt::Key_2, Qt::ControlModifier);
    ASSERT_EQ(store().navigation().destination(), D::largeFiles);
    // Found by object name, so renaming the list widget breaks this lookup; the null check keeps
    // the comparisons below from passing on two null pointers.
    QWidget* rows = window().content()->currentScreen()->findChild<QWidget*>("fileRows");
    ASSERT_NE(rows, nullptr);
    // On failure the message names the class and object name of whatever holds the focus, with a
    // fallback for when nothing does.
    EXPECT_EQ(QApplication::focusWidget(), rows)
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                        : "none")
        << " "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : "");
    auto* search = window().content()->currentScreen()->findChild<QLineEdit*>("search");
    // The key goes to the focused widget, as a user's would. Both the field and the store's query
    // are checked, since a space typed into the search would change them.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(search->text(), QString());
    EXPECT_EQ(store().navigation().filters().query, "");

    // Escape in the search hands the keys back to the list, the query kept.
    const std::size_t all = store().lists().visibleFiles().size();
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("  "));
    EXPECT_EQ(store().lists().visibleFiles().size(), all) << "blanks alone are no search";
    QTest::keyClick(search, Qt::Key_Escape);
    // The focus returns to the very same list widget, and the two blanks stay in the field because
    // Escape doesn't clear it.
    EXPECT_EQ(QApplication::focusWidget(), rows);
    EXPECT_EQ(search->text(), QStringLiteral("  "));
}

TEST_F(DemoMenuTest, PreviewModeMakesNoSetupAttemptAndKeepsScanAgain) {
    open();
    EXPECT_FALSE(store().moleSetup().attempted());
    EXPECT_FALSE(store().moleSetup().isInstalling());
    // The installable fixture leaves one job here after opening; none means that no installation
    // was even queued.
    EXPECT_EQ(harness_.executor().pending(), 0u);
    EXPECT_TRUE(window().scanAgainAction()->isEnabled());
    // The demo data is shown.
    EXPECT_TRUE(store().session().snapshot().has_value());
}

TEST_F(MenuTest, WindowOpensAtItsDefaultContentSize) {
    open();
    // As large as the default, where the screen has room for it.
    const QSize room =
        window().screen()->availableGeometry().size() - QSize(0, window().menuBar()->height());
    // boundedTo takes the smaller of each side and expandedTo the larger. The minimum is applied
    // last, so it wins on a screen too small for it. The menu bar's height is taken off the room
    // because the central widget lies below it.
    EXPECT_EQ(window().centralWidget()->size(),
              ui::MainWindow::kDefaultContentSize.boundedTo(room).expandedTo(
                  ui::MainWindow::kMinimumContentSize));
    EXPECT_EQ(window().minimumSize(), ui::MainWindow::kMinimumContentSize);
    EXPECT_EQ(window().windowTitle(), "Dornave");
    // No control shows a keyboard focus ring before the keyboard is used.
    EXPECT_EQ(QApplication::focusWidget(), window().content());
    EXPECT_EQ(window().objectName(), "main");
}

TEST(WindowSizeTest, TheNextWindowOpensAtTheSizeTheUserGaveWithinTheScreen) {
    // Opens the preferences file by its path, apart from the harness's store, so that the checks
    // see what was written there.
    const auto settingsFile = [](StoreHarness& harness) {
        return platform::Preferences::atFile(harness.home().path() / "settings" / "prefs.json");
    };
    // Resizes and closes one window, then builds a second on the same store. The inner scope
    // destroys the first before the second exists, and the second is never shown, so its size is
    // the one its constructor chose.
    const auto reopened = [](StoreHarness& harness, QSize given) {
        {
            ui::MainWindow first(harness.context(), {});
            first.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&first));
            first.resize(given);
            first.close();
        }
        ui::MainWindow next(harness.context(), {});
        return std::pair(next.size(), next.screen()->availableGeometry().size());
    };

    StoreHarness kept({.persistsPreferences = true});
    const QSize given(1100, 740);
    const auto [size, room] = reopened(kept, given);
    // The screen bounds the window but not the stored value: with a room of 1024 by 768 the window
    // would be 1024 by 740, while the stored width stays 1100.
    EXPECT_EQ(size, given.boundedTo(room));
    EXPECT_EQ(settingsFile(kept).integer(Navigation::kWindowWidthKey), given.width());
    // A new store reads it back from the same preferences.
    {
        StoreServices services = inertStoreServices(kept.home());
        services.settings = settingsFile(kept);
        AppStore again(std::move(services), StoreOptions{.demo = false, .loadScans = false});
        // The size comes back whole, unbounded by the screen, because the store knows only the
        // preferences.
        EXPECT_EQ(again.navigation().windowSize(), given);
    }
    // Never below the minimum, never past the screen's room.
    kept.store().navigation().setWindowSize(QSize(300, 200));
    ui::MainWindow small(kept.context(), {});
    // The size is set in the store directly, past any window, so the limits are shown to be
    // applied when a size is read and not only when it is saved.
    EXPECT_EQ(small.size(), ui::MainWindow::kMinimumContentSize);
    kept.store().navigation().setWindowSize(QSize(20000, 20000));
    ui::MainWindow large(kept.context(), {});
    EXPECT_EQ(large.size(), large.screen()->availableGeometry().size());

    // Preview mode and a given data folder write nothing.
    for (const HarnessOptions& options :
         {HarnessOptions{.demo = true, .persistsPreferences = true}, HarnessOptions{}}) {
        StoreHarness other(options);
        // Called only for its effect of resizing and closing a window; the returned sizes don't
        // matter here.
        reopened(other, given);
        // Both places are checked: the size must be missing from the store's memory as well as
        // from the file.
        EXPECT_FALSE(other.store().navigation().windowSize().has_value());
        EXPECT_FALSE(settingsFile(other).integer(Navigation::kWindowWidthKey).has_value());
    }
}

} // namespace
} // namespace dornave::testing
