// The Developer & AI screen with the real services in a temporary home: a
// project's dependencies and a Codex session are found by a real check,
// selected in the list and confirmed in the sheet. The dependencies go to
// the Trash; the session is removed by the tool itself (a stand-in on the
// tool's own path) only after a recovery copy of its history is in the
// Trash; the activity history holds a receipt of each.

#include "screens/developerai/CleanupCareView.h"

#include "app/support/QuietNotifications.h"
#include "kit/ActionButton.h"
#include "screens/developerai/CleanupConfirmationSheet.h"
#include "screens/developerai/CleanupGroupList.h"
#include "store/AppStore.h"
#include "support/FakeProgram.h"
#include "support/TempHome.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSession = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The same day as in the log's folders and file name, and far beyond the 30 days asked for below.
constexpr double kOld = 1'600'000'000; // 2020

// Returns false when the time is up. The check and the clean-up finish through the event loop, so
// events must be handled here for the condition ever to change. The limit is generous because real
// files are read and a real program is started.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 60'000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Counts the entries directly under files, so a whole folder moved to the Trash is one. If the
// Trash was never created, opening it sets the error and the result is 0 instead of an exception;
// a failure on the way ends the count.
std::size_t trashed(const fs::path& trash) {
    std::error_code error;
    std::size_t count = 0;
    for (auto it = fs::directory_iterator(trash / "files", error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

TEST(CleanupCareEndToEnd, CheckSelectAndConfirmMovesOrRemovesEachItemWithItsReceipt) {
    TempHome home;
    const fs::path project = home.mkdir("home/Projects/app");
    home.write("home/Projects/app/package.json", "{\"name\":\"app\"}\n");
    const fs::path modules = home.mkdir("home/Projects/app/node_modules");
    home.write("home/Projects/app/node_modules/left-pad/index.js", "module.exports = 1;\n");
    // Stamped after the last write, because adding an entry renews the time of the folder it goes
    // into. Contents and folder all get the old time, or the dependencies could pass for recently
    // used.
    for (const fs::path& path : {modules / "left-pad/index.js", modules / "left-pad", modules}) {
        setModified(path, kOld);
    }
    const fs::path log = home.home() / ".codex/sessions/2020/09/13" /
                         (std::string("rollout-2020-09-13T10-00-00-") + kSession + ".jsonl");
    TempHome::writeAt(log, std::string(R"({"type":"session_meta","payload":{"id":")") + kSession +
                               R"(","cwd":"/w"}})" + "\n" + R"({"type":"response_item"})" + "\n");
    setModified(log, kOld);
    TempHome::writeAt(home.home() / ".codex/session_index.jsonl", "{}\n");
    // The tool's stand-in: it answers its help and deletes the session's log.
    writeScript(
        home.home() / ".local/bin/codex",
        "case \"$*\" in\n"
        "  *--help*) printf 'Usage: codex delete [OPTIONS] <ID>\\n  --force  Do not ask\\n' ;;\n"
        "  *delete*) rm -f '" +
            log.native() +
            "'; echo deleted ;;\n"
            "esac\n");

    // The services are the real ones, so the check, the move and the tool's run are too. Only the
    // notifications and the file manager are replaced.
    StoreServices services = StoreServices::system();
    services.notifications = [] { return std::make_shared<QuietNotifications>(); };
    services.fileManager = nullptr;
    AppStore store(std::move(services),
                   {.storageDirectory = home.path() / "data", .demo = false, .loadScans = false});
    store.care().setProjectRoot(home.home() / "Projects");
    store.care().setOlderDays(30);

    ui::CleanupCareView view(ui::ScreenContext{store});
    view.resize(1100, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    QTest::mouseClick(view.checkButton(), Qt::LeftButton);
    // The check is marked as running within the click, so the wait below cannot pass before it has
    // begun.
    ASSERT_TRUE(store.care().isScanning());
    ASSERT_TRUE(waitFor([&] { return !store.care().isScanning(); }));
    ASSERT_TRUE(store.care().report());
    ASSERT_FALSE(store.care().error()) << store.care().error()->toStdString();

    std::set<std::string> wanted;
    for (const CleanupGroup& group : store.care().report()->groups) {
        // Picks the two items by path and ignores whatever else the check finds, so other groups
        // neither fail the test nor get cleaned up.
        if (group.url == modules || group.url == log) {
            wanted.insert(group.id());
            // The reason after it is only read when the expectation fails, which is when there is
            // one to dereference.
            EXPECT_FALSE(store.trashFlow().careBlockReason(group))
                << group.url << ": " << *store.trashFlow().careBlockReason(group);
        }
    }
    ASSERT_EQ(wanted.size(), 2u) << "both items found by the check";
    store.care().setSelection(wanted);
    // The selection was set in the store, not clicked, so this shows that the view follows it
    // before the clean-up starts.
    ASSERT_EQ(view.chosen().size(), 2u);

    QTest::mouseClick(view.cleanButton(), Qt::LeftButton);
    ui::CleanupConfirmationSheet* sheet = view.confirmation();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->explanationText().startsWith(QStringLiteral("Codex/OpenCode sessions")));
    sheet->toggle()->setChecked(true);
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    // A click that started nothing would end this wait at once; the checks on the disk below would
    // then fail.
    ASSERT_TRUE(waitFor([&] { return !store.trashFlow().isTrashing(); }));
    ASSERT_FALSE(store.messages().error()) << store.messages().error()->toStdString();

    EXPECT_FALSE(fs::exists(modules));
    // The project's own file beside the dependencies must stay, since only node_modules was
    // chosen.
    EXPECT_TRUE(fs::exists(project / "package.json"));
    EXPECT_FALSE(fs::exists(log));
    // The dependencies and the session's recovery copy.
    const fs::path trash = home.dataHome() / "Trash";
    // The node_modules folder counts as one entry whatever it holds. The log itself was deleted by
    // the tool, so the second entry can only be its copy.
    EXPECT_EQ(trashed(trash), 2u);
    ASSERT_EQ(store.trashFlow().history().size(), 2u);
    const bool modulesReceipt =
        std::any_of(store.trashFlow().history().begin(), store.trashFlow().history().end(),
                    [&](const TrashReceipt& r) { return r.originalPath == modules.native(); });
    EXPECT_TRUE(modulesReceipt);
    // The receipts are also written to the store's folder, not just kept in memory.
    EXPECT_TRUE(fs::exists(store.data().support() / "activity.json"));
}

// An item that changed after the check, or went away, is never moved; the
// store says which.
TEST(CleanupCareEndToEnd, AnItemChangedOrGoneSinceTheCheckIsNotMovedAndIsReported) {
    struct Case {
        const char* name;
        // Runs between opening the sheet and confirming it, and gets the folder that the check
        // found.
        std::function<void(const fs::path& modules)> change;
    };
    const std::vector<Case> cases = {
        {"a file added",
         [](const fs::path& modules) { TempHome::writeAt(modules / "new/index.js", "changed\n"); }},
        {"the folder gone", [](const fs::path& modules) { fs::remove_all(modules); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home and store for each case, so a folder removed or a receipt left by one cannot
        // affect the next.
        TempHome home;
        home.write("home/Projects/app/package.json", "{\"name\":\"app\"}\n");
        const fs::path modules = home.mkdir("home/Projects/app/node_modules");
        home.write("home/Projects/app/node_modules/index.js", "module.exports = 1;\n");
        setModified(modules / "index.js", kOld);
        setModified(modules, kOld);

        StoreServices services = StoreServices::system();
        services.notifications = [] { return std::make_shared<QuietNotifications>(); };
        services.fileManager = nullptr;
        AppStore store(
            std::move(services),
            {.storageDirectory = home.path() / "data", .demo = false, .loadScans = false});
        store.care().setProjectRoot(home.home() / "Projects");
        ui::CleanupCareView view(ui::ScreenContext{store});
        QTest::mouseClick(view.checkButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !store.care().isScanning(); }));
        ASSERT_TRUE(store.care().report());
        std::set<std::string> wanted;
        for (const CleanupGroup& group : store.care().report()->groups) {
            if (group.url == modules) {
                wanted.insert(group.id());
            }
        }
        // Without the item in the report, nothing would be selected and an empty history at the
        // end would prove nothing.
        ASSERT_EQ(wanted.size(), 1u);
        store.care().setSelection(wanted);

        QTest::mouseClick(view.cleanButton(), Qt::LeftButton);
        ASSERT_NE(view.confirmation(), nullptr);
        // The order is the point: the item has been checked, selected and shown in the sheet, and
        // changes only now. What was learned before is stale, so the move itself has to look
        // again.
        c.change(modules);
        view.confirmation()->toggle()->setChecked(true);
        QTest::mouseClick(view.confirmation()->confirmButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !store.trashFlow().isTrashing(); }));
        // Either kind of message will do, as long as the user is told something.
        EXPECT_TRUE(store.messages().error() || store.messages().notice());
        EXPECT_TRUE(store.trashFlow().history().empty());
        // Also 0 when the Trash folder does not exist, which is fine here: nothing was moved.
        EXPECT_EQ(trashed(home.dataHome() / "Trash"), 0u);
        // Only this case still has a folder to look at; in the other one the test removed it. Both
        // the old file and the added one must remain.
        if (std::string(c.name) == "a file added") {
            EXPECT_TRUE(fs::exists(modules / "new/index.js"));
            EXPECT_TRUE(fs::exists(modules / "index.js"));
        }
    }
}

// A damaged report file at launch: the store's banner says so and the screen
// shows no report at all, never a stale one.
TEST(CleanupCareEndToEnd, AnUnreadableReportAtLaunchShowsNoReport) {
    TempHome home;
    // Has to be there before the store is made, which reads it while being built: the error is
    // expected straight afterwards, with no events handled.
    home.write("data/cleanup.json", "{ not json");
    StoreServices services = StoreServices::system();
    services.notifications = [] { return std::make_shared<QuietNotifications>(); };
    services.fileManager = nullptr;
    AppStore store(std::move(services),
                   {.storageDirectory = home.path() / "data", .demo = false, .loadScans = false});
    ASSERT_TRUE(store.messages().error());
    EXPECT_FALSE(store.care().report());
    ui::CleanupCareView view(ui::ScreenContext{store});
    // The view is never shown, so isVisible would be false for every child. isHidden tells whether
    // the label itself was hidden.
    EXPECT_FALSE(view.emptyLabel()->isHidden());
    EXPECT_EQ(
        view.emptyLabel()->text(),
        QStringLiteral("Check storage to find project output, AI app data and temporary items."));
    EXPECT_TRUE(view.summaryLine()->isHidden());
}

} // namespace
} // namespace dornave::testing
