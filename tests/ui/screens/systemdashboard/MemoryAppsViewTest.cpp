/*
 * Drives MemoryAppsView from two sides: with a ScriptedMonitor, whose readings and executor the
 * test steps by hand, and with a real SystemMonitor whose app list is one forked child. In the
 * scripted tests the list helper swaps the readings, asks for a refresh and drains the executor,
 * and the view's model is read right after. In the live tests waitFor waits for the monitor's
 * results, and Child tells through a pipe whether it was asked to end. The child is declared
 * before the monitor and the monitor before the view, so each outlives what refers to it.
 */
#include "screens/systemdashboard/MemoryAppsView.h"
#include "kit/Theme.h"
#include "monitor/RunningApps.h"
#include "ui/screens/systemdashboard/MonitorReadings.h"
#include "ui/support/ModelChecks.h"
#include "ui/support/Pixels.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dornave::ui {
namespace {

using testing::appItem;
using testing::kGiB;
using testing::ScriptedMonitor;
using testing::waitFor;

// Takes each item apart into the shape a reading has. The usage stays optional, so an app without
// a measurement reaches the monitor as one.
std::vector<MeasuredApplication> measured(const std::vector<AppMemoryItem>& items) {
    std::vector<MeasuredApplication> out;
    for (const auto& item : items) {
        out.push_back({item.application, item.usage});
    }
    return out;
}

// Holds no state: each test makes its own monitor and view, and shares only the helper.
class MemoryAppsTest : public ::testing::Test {
protected:
    // The order matters: the readings are swapped first, refreshApps only queues the measurement,
    // and drain then runs it. When this returns, the view can be checked without waiting.
    void list(ScriptedMonitor& scripted, const std::vector<AppMemoryItem>& items) {
        *scripted.apps = measured(items);
        scripted.monitor->refreshApps();
        scripted.executor->drain();
    }
};

TEST_F(MemoryAppsTest, RowsFollowTheMonitorsListFiveAtATime) {
    ScriptedMonitor scripted;
    MemoryAppsView view(*scripted.monitor, false);
    // The check decides which rows offer Quit. This one accepts only measured apps, and no real
    // process has to exist under the made-up pids.
    view.setQuitCheck([](const AppMemoryItem& item) { return item.usage.has_value(); });
    view.resize(700, 600);
    view.show();
    EXPECT_TRUE(view.emptyLabel()->isVisible());
    EXPECT_EQ(view.emptyLabel()->text().toStdString(), "No running apps to display.");
    EXPECT_FALSE(view.list()->isVisible());
    EXPECT_EQ(view.loginItemsButton()->text().toStdString(), "Manage autostart");

    std::vector<AppMemoryItem> items;
    for (int i = 0; i < 6; ++i) {
        // The items are handed in smallest first, from 1 GiB for App 0 to 6 GiB for App 5, so the
        // order in the view can only come from sorting.
        items.push_back(appItem(200 + i, "App " + std::to_string(i), (i + 1) * kGiB));
    }
    items.push_back(appItem(300, "Unmeasured", std::nullopt));
    list(scripted, items);
    // Of the seven apps five are shown until the list is expanded.
    ASSERT_EQ(view.model()->rowCount(), 5);
    EXPECT_EQ(view.model()->index(0).data().toString().toStdString(), "App 5")
        << "largest first, as the monitor sorts";
    EXPECT_FALSE(view.emptyLabel()->isVisible());
    EXPECT_TRUE(view.expandButton()->isVisible());
    EXPECT_EQ(view.expandButton()->text().toStdString(), "Show all 7 apps");
    // A divider separates a row from the next one, so the last visible row has none. While
    // collapsed that is row 4, and row 3 still has one.
    EXPECT_FALSE(view.model()->index(4).data(AppMemoryModel::dividerRole).toBool());
    EXPECT_TRUE(view.model()->index(3).data(AppMemoryModel::dividerRole).toBool());
    const int collapsed = view.list()->height();

    QTest::mouseClick(view.expandButton(), Qt::LeftButton);
    ASSERT_EQ(view.model()->rowCount(), 7);
    EXPECT_EQ(view.expandButton()->text().toStdString(), "Show fewer apps");
    EXPECT_GT(view.list()->height(), collapsed) << "the list grows instead of scrolling";
    // The app without a measurement sorts after all the measured ones, even the 1 GiB one.
    const QModelIndex last = view.model()->index(6);
    EXPECT_EQ(last.data(AppMemoryModel::detailRole).toString().toStdString(), "Memory unavailable");
    EXPECT_EQ(last.data(AppMemoryModel::amountRole).toString().toStdString(), "—");
    // The quit check above turns down an item without usage.
    EXPECT_FALSE(last.data(AppMemoryModel::quitEnabledRole).toBool());

    // The expanded state survives a refresh that shrinks the list.
    list(scripted, {items[0], items[1]});
    // Two apps fit without expanding, so the button hides, but the choice is kept for when the
    // list grows again.
    EXPECT_TRUE(view.showsAll());
    EXPECT_FALSE(view.expandButton()->isVisible());
    EXPECT_EQ(view.model()->rowCount(), 2);
}

TEST_F(MemoryAppsTest, RefreshFollowsTheMeasurement) {
    ScriptedMonitor scripted;
    MemoryAppsView view(*scripted.monitor, false);
    // The click only queues the measurement. Until drain runs it, the view stays in its loading
    // state and can be examined there.
    QTest::mouseClick(view.refreshButton(), Qt::LeftButton);
    EXPECT_TRUE(scripted.monitor->isLoadingApps());
    EXPECT_FALSE(view.refreshButton()->isEnabled());
    EXPECT_EQ(view.emptyLabel()->text().toStdString(), "Measuring running apps…");
    scripted.executor->drain();
    EXPECT_TRUE(view.refreshButton()->isEnabled());
    // One click makes one reading; building the view has not added another.
    EXPECT_EQ(*scripted.appReads, 1);
}

TEST_F(MemoryAppsTest, OddNamesAndMissingIconsArePaintedSafely) {
    ScriptedMonitor scripted;
    MemoryAppsView view(*scripted.monitor, false);
    view.setQuitCheck([](const AppMemoryItem&) { return true; });
    // An ampersand in a Qt button or label text can be taken for a shortcut mark, and a line break
    // would split the row. The first must survive and the second turn into a space.
    auto odd = appItem(400, "Salt & Pepper\nDesigner", 2 * kGiB);
    // One icon is a theme name that is not found and the other, below, a path that does not exist.
    // Both must end as a null icon.
    odd.application.icon = "no-such-icon-anywhere";
    // An app with an empty name is shown as "Application".
    auto file = appItem(401, "", kGiB);
    file.application.icon = "/nonexistent/picture.png";
    list(scripted, {odd, file});
    view.resize(500, 400);
    view.show();
    EXPECT_EQ(view.model()->index(0).data().toString().toStdString(), "Salt & Pepper Designer");
    EXPECT_TRUE(view.model()->index(0).data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_TRUE(view.model()->index(1).data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_EQ(view.model()->index(1).data().toString().toStdString(), "Application");
    EXPECT_EQ(
        view.model()->index(0).data(AppMemoryModel::quitAccessibleRole).toString().toStdString(),
        "Quit Salt & Pepper Designer");
    const QImage image = testing::grabbed(view); // paints every row
    EXPECT_FALSE(image.isNull());

    view.askToQuit(0);
    ASSERT_TRUE(view.confirmation());
    EXPECT_EQ(view.confirmation()->text().toStdString(), "Quit Salt & Pepper Designer?");
    // Plain text keeps Qt from guessing that a name with tags in it is rich text.
    EXPECT_EQ(view.confirmation()->textFormat(), Qt::PlainText);
    // Dismisses the question, so that it is not left open when the test ends.
    view.confirmation()->reject();
}

TEST_F(MemoryAppsTest, PreviewModeDisablesEveryQuit) {
    ScriptedMonitor scripted;
    MemoryAppsView view(*scripted.monitor, true);
    // The check would allow every app, so only the preview flag can be what disables the rows.
    view.setQuitCheck([](const AppMemoryItem&) { return true; });
    list(scripted, {appItem(1, "A", kGiB), appItem(2, "B", kGiB)});
    for (int row = 0; row < 2; ++row) {
        EXPECT_FALSE(view.model()->index(row).data(AppMemoryModel::quitEnabledRole).toBool());
    }
    // Asking directly must be refused as well, not just the click on a disabled button.
    view.askToQuit(0);
    EXPECT_FALSE(view.confirmation());
    EXPECT_TRUE(view.refreshButton()->isEnabled());
}

// A child that reports the signal it gets through a pipe, then exits.
class Child {
public:
    // Returns only once the child can take a SIGTERM. The ready pipe carries no data: the child
    // closes its end after installing the handler, and the parent waits for that. The report pipe
    // carries the one byte the handler writes. If a pipe can't be made, the pid stays -1, which
    // the tests check first.
    Child() {
        int ready[2];
        int report[2];
        // Close-on-exec keeps the pipe ends out of any program started later; one left open there
        // would hold back the end of file.
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Set before the handler is installed, because the handler can run from that moment
            // on.
            reportFd = report[1];
            struct sigaction action {};
            // A signal handler is a plain function pointer, so the lambda captures nothing. It
            // calls only write and _exit, both allowed in a signal handler; exit would run the
            // test program's own cleanup in the child.
            action.sa_handler = [](int) {
                const char t = 'T';
                [[maybe_unused]] const auto n = ::write(reportFd, &t, 1);
                ::_exit(0);
            };
            ::sigaction(SIGTERM, &action, nullptr);
            ::close(ready[1]);
            // pause returns after a handled signal, so it is repeated. Leaving the loop would let
            // the child run on into the test's code.
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        ::close(report[1]);
        char byte;
        // Blocks until the last write end is closed, then returns 0. The parent has closed its own
        // copy above, or this would never end. A read interrupted by a signal is tried again.
        while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
        // The read end is kept for gotTerm and made non-blocking, so that asking before the child
        // has written returns at once.
        report_ = report[0];
        ::fcntl(report_, F_SETFL, O_NONBLOCK);
    }
    ~Child() {
        // After reaping, the pid may belong to another process, so it must not be signalled any
        // more.
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL); // the test's own cleanup, never the list's
            ::waitpid(pid_, nullptr, 0);
        }
        if (report_ >= 0) {
            ::close(report_);
        }
    }
    pid_t pid() const { return pid_; }
    bool ended() const {
        // Called from the monitor's worker too; a reaped child is no child.
        siginfo_t info{};
        // WNOHANG returns at once, and WNOWAIT leaves the ended child in place so that reap can
        // still fetch its status.
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            // After reap there is no child left to wait for, and that counts as ended.
            return errno == ECHILD;
        }
        // While the child runs, waitid succeeds and leaves si_pid at 0, so the comparison is
        // false.
        return info.si_pid == pid_;
    }
    // Takes the byte out of the pipe, so it is true at most once for a child.
    bool gotTerm() const {
        char byte = 0;
        return ::read(report_, &byte, 1) == 1 && byte == 'T';
    }
    // Blocks until the child has ended and returns the raw wait status, to be read with WIFEXITED
    // and its kin. Marking it reaped keeps the destructor away from the pid.
    int reap() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return status;
    }
    // Reaping at once removes the process altogether; without it a zombie would keep the pid in
    // use.
    void endNow() {
        ::kill(pid_, SIGKILL);
        reap();
    }

    // Static, since the handler has no object to reach. Only the child sets it, after the fork, so
    // the parent's copy stays -1 and several children do not disturb each other.
    static inline int reportFd = -1;

private:
    pid_t pid_ = -1;
    int report_ = -1;
    bool reaped_ = false;
};

// The live system's services, with the one child as the whole app list.
std::unique_ptr<SystemMonitor> monitorOf(const Child& child, const std::string& name) {
    MonitorServices services = MonitorServices::system();
    const auto now = RunningApps::identify(child.pid(), AppEnvironment::current());
    // Without an identity there is nothing to list. The caller gets null and has to check it.
    if (!now) {
        return nullptr;
    }
    MeasuredApplication app;
    app.application = *now;
    app.application.name = name;
    app.application.unit.clear();
    // The pid goes together with the start time just identified, because a pid alone can pass to
    // another process later.
    app.usage = AppMemoryUsage{
        .pid = child.pid(), .startTime = now->startTime, .bytes = 4 * 1024 * 1024, .processes = 1};
    // The child is held by reference and must outlive the monitor; the app is copied. Once the
    // child has ended the reading is empty, which is how the app leaves the list.
    services.readApps = [&child, app] {
        return child.ended() ? std::vector<MeasuredApplication>{}
                             : std::vector<MeasuredApplication>{app};
    };
    return std::make_unique<SystemMonitor>(std::move(services));
}

// Finds a button by its object name, so a changed caption does not break the lookup. It is null
// when the box has no such button.
QPushButton* button(QMessageBox* box, const char* name) {
    return box->findChild<QPushButton*>(QLatin1String(name));
}

TEST_F(MemoryAppsTest, AConfirmedQuitSendsTermAndTheListRefreshes) {
    Child child;
    ASSERT_GT(child.pid(), 0);
    auto monitor = monitorOf(child, "Sleeper & Co");
    ASSERT_TRUE(monitor);
    monitor->refreshApps();
    ASSERT_TRUE(waitFor([&] { return monitor->apps().size() == 1; }));

    QWidget window;
    window.resize(700, 500);
    // The window owns the view and deletes it, and the window goes before the monitor.
    auto* view = new MemoryAppsView(*monitor, false, &window);
    view->resize(700, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(view->model()->index(0).data(AppMemoryModel::quitEnabledRole).toBool());

    // Cancel sends nothing.
    QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, view->quitRect(0).center());
    // The click went to the list's viewport at the middle of quitRect(0), as a user's click on the
    // row's Quit would.
    ASSERT_TRUE(view->confirmation());
    EXPECT_EQ(view->pendingQuit()->pid(), child.pid());
    EXPECT_EQ(view->confirmation()->text().toStdString(), "Quit Sleeper & Co?");
    EXPECT_EQ(view->confirmation()->informativeText().toStdString(),
              "Dornave asks it to quit, as closing it from System Monitor would. Unsaved "
              "changes may be lost.");
    // Cancel first, then "Quit app"; Cancel answers Return and Escape.
    ASSERT_TRUE(waitFor([&] { return button(view->confirmation(), "confirmQuit")->isVisible(); }));
    EXPECT_LT(button(view->confirmation(), "cancelQuit")->mapToGlobal(QPoint(0, 0)).x(),
              button(view->confirmation(), "confirmQuit")->mapToGlobal(QPoint(0, 0)).x());
    EXPECT_EQ(view->confirmation()->escapeButton(), button(view->confirmation(), "cancelQuit"));
    EXPECT_EQ(view->confirmation()->defaultButton(), button(view->confirmation(), "cancelQuit"));
    QTest::mouseClick(button(view->confirmation(), "cancelQuit"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !view->confirmation(); }));
    EXPECT_FALSE(view->pendingQuit());
    // Gives a signal sent by mistake time to arrive before the child is checked.
    QTest::qWait(100);
    EXPECT_FALSE(child.ended());
    EXPECT_TRUE(monitor->quitting().empty());

    // "Quit app" closes the alert; the row reads "Quitting…" until it is done.
    QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, view->quitRect(0).center());
    ASSERT_TRUE(view->confirmation());
    QTest::mouseClick(button(view->confirmation(), "confirmQuit"), Qt::LeftButton);
    // The pending app is cleared by the click itself, not when the quit is done.
    EXPECT_FALSE(view->pendingQuit());
    // Settled only after the list has been read again, which needs the loop.
    ASSERT_EQ(view->model()->rowCount(), 1);
    EXPECT_EQ(view->model()->index(0).data(AppMemoryModel::quitTitleRole).toString().toStdString(),
              "Quitting…");
    EXPECT_FALSE(view->model()->index(0).data(AppMemoryModel::quitEnabledRole).toBool());
    ASSERT_TRUE(waitFor([&] { return child.ended(); }));
    EXPECT_TRUE(child.gotTerm()) << "a normal quit request";
    const int status = child.reap();
    // The exit code 0 comes from the handler's _exit. A child ended by SIGKILL would not count as
    // exited, so this tells the two apart.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "never killed: " << status;
    // Both have to be empty: the app has left the list, and the quit is no longer under way.
    ASSERT_TRUE(waitFor([&] { return monitor->apps().empty() && monitor->quitting().empty(); }));
    EXPECT_EQ(view->noticeLabel()->text().toStdString(),
              "Sleeper & Co quit. Its memory is available for the system to reclaim.");
    EXPECT_TRUE(view->noticeLabel()->isVisible());
    EXPECT_EQ(view->model()->rowCount(), 0);
}

TEST_F(MemoryAppsTest, AnAppThatEndedBeforeTheQuitIsRefused) {
    Child child;
    ASSERT_GT(child.pid(), 0);
    auto monitor = monitorOf(child, "Gone");
    ASSERT_TRUE(monitor);
    monitor->refreshApps();
    ASSERT_TRUE(waitFor([&] { return monitor->apps().size() == 1; }));
    MemoryAppsView view(*monitor, false);
    view.show();
    view.askToQuit(0);
    ASSERT_TRUE(view.confirmation());
    // The app ends between the question and the answer. It is reaped too, so the pid in the open
    // alert names no process of this test any more.
    child.endNow();
    QTest::mouseClick(button(view.confirmation(), "confirmQuit"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return monitor->appNotice().has_value(); }));
    EXPECT_EQ(view.noticeLabel()->text().toStdString(),
              "This app changed or is protected. Refresh the list and try again.");
    // A refused quit must not leave the app marked as quitting.
    EXPECT_TRUE(monitor->quitting().empty());
}

TEST_F(MemoryAppsTest, TheRowsKeepQtsRulesThroughRefreshesAndExpanding) {
    ScriptedMonitor scripted;
    MemoryAppsView view(*scripted.monitor, false);
    view.resize(700, 600);
    view.show();
    testing::ModelCheckFailures failures;
    // In Warning mode the tester logs a broken model rule instead of aborting, so the test runs on
    // through the later changes.
    QAbstractItemModelTester checker(view.model(),
                                     QAbstractItemModelTester::FailureReportingMode::Warning);
    std::vector<AppMemoryItem> items;
    for (int i = 0; i < 7; ++i) {
        items.push_back(appItem(200 + i, "App " + std::to_string(i), (i + 1) * kGiB));
    }
    list(scripted, items);
    ASSERT_EQ(view.model()->rowCount(), 5);
    // The row count goes from 0 to 5, 7, 2 and back to 0, so rows are both added and removed while
    // the tester watches.
    QTest::mouseClick(view.expandButton(), Qt::LeftButton);
    EXPECT_EQ(view.model()->rowCount(), 7);
    list(scripted, {items[0], items[1]});
    EXPECT_EQ(view.model()->rowCount(), 2);
    list(scripted, {});
    EXPECT_EQ(view.model()->rowCount(), 0);
}

} // namespace
} // namespace dornave::ui

namespace dornave::ui {
namespace {

// A reader finds each app row, with its Quit button, shown and focusable
// only while the list is on screen: hidden (another screen open), every row
// reads as not shown and not focusable.
TEST_F(MemoryAppsTest, ARowIsReadAsShownOnlyWhileItsListIs) {
    ScriptedMonitor scripted;
    // The view sits in a page, so that it can be hidden later while the page stays shown.
    QWidget page;
    auto* view = new MemoryAppsView(*scripted.monitor, false, &page);
    view->setQuitCheck([](const AppMemoryItem&) { return true; });
    view->resize(700, 600);
    page.show();
    list(scripted, {appItem(200, "Editor", 2 * kGiB), appItem(201, "Browser", kGiB)});
    // Fetched once and used again after hiding, so its answers have to follow the list's present
    // state.
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(view->list());
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->childCount(), 2);
    for (int i = 0; i < 2; ++i) {
        QAccessibleInterface* row = rows->child(i);
        EXPECT_EQ(row->role(), QAccessible::ListItem);
        EXPECT_FALSE(row->state().invisible);
        EXPECT_TRUE(row->state().focusable);
        // The one child of a row is its Quit button, which needs a name of its own to be read out.
        ASSERT_EQ(row->childCount(), 1);
        EXPECT_EQ(row->child(0)->role(), QAccessible::Button);
        EXPECT_FALSE(row->child(0)->text(QAccessible::Name).isEmpty());
    }
    EXPECT_TRUE(rows->child(0)->text(QAccessible::Name).startsWith(QStringLiteral("Editor")));
    // Only the view is hidden; its rows stay in the model, so the states below can change only
    // with visibility.
    view->hide();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        QAccessibleInterface* row = rows->child(i);
        EXPECT_TRUE(row->state().invisible);
        EXPECT_FALSE(row->state().focusable);
        EXPECT_TRUE(row->child(0)->state().invisible);
        // An empty rectangle keeps a hidden row from being found at a place on the screen.
        EXPECT_TRUE(row->rect().isEmpty());
    }
}

} // namespace
} // namespace dornave::ui
