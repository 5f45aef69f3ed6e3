// The Activity screen: the status and restore rules of a receipt, a restore
// with the real Trash in a temporary home (and one refused because the
// original place is taken again), the Trash button, and a long history that
// reads the disk only for the cards drawn.

#include "screens/activity/ActivityView.h"
#include "screens/activity/ActivityRules.h"
#include "support/CleanPaths.h"

#include "app/support/QuietNotifications.h"
#include "kit/ActionButton.h"
#include "kit/Surfaces.h"
#include "screens/shared/DateText.h"
#include "screens/shared/Disclosure.h"
#include "ui/support/ModelChecks.h"
#include "ui/support/StoreHarness.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;
namespace activity = ui::activity;

// Makes a receipt without touching the disk. The identity is present but default, so it stands for
// no real file: rules that only ask whether there is one are satisfied, while a test that compares
// it with a file must set its own. The fixed date keeps the date text the same on every run.
TrashReceipt receipt(std::string original, std::string trash) {
    TrashReceipt made =
        TrashReceipt::make(std::move(original), std::move(trash), 2'500'000, FileIdentity{});
    made.date = Date::fromUnixSeconds(1'766'000'000);
    return made;
}

// Handles events while it waits, because a restore reports its end through the event loop and a
// plain sleep would hold that up. The condition is asked before the deadline, so one that already
// holds succeeds even with a timeout of 0. False means the time ran out, and callers assert on it.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 30'000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

TEST(ActivityRules, StatusAndRestorePerReceipt) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    TrashReceipt plain = receipt("/home/me/Downloads/movie.mkv", "/trash/files/movie.mkv");
    // Each variant is a copy with one thing changed, so a different answer in the table comes from
    // that change alone.
    TrashReceipt legacy = plain;
    legacy.identity.reset();
    TrashReceipt restored = plain;
    restored.restoredAt = Date::fromUnixSeconds(1'767'000'000);
    TrashReceipt recovery = plain;
    // Only the operation differs from the plain receipt. That is enough to change the status and
    // the help, and to make the title the operation instead of the file name.
    recovery.operation = "Codex sessions recovery copy";
    TrashReceipt recoveryWithout = recovery;
    recoveryWithout.identity.reset();

    struct Case {
        const char* name;
        // A reference, so the receipts must outlive the table. They are locals declared above it.
        const TrashReceipt& receipt;
        bool exists;
        const char* status;
        const char* title;
        bool show;
        bool restore;
    };
    // Restoring asks for more than showing: with the item there, a receipt without identity can
    // still be shown in the Trash but not restored. A restored receipt allows neither, even though
    // its row says that something exists at the path.
    const Case cases[] = {
        {"in the Trash", plain, true, "In Trash", "movie.mkv", true, true},
        {"gone from the Trash", plain, false, "No longer at recorded Trash location", "movie.mkv",
         false, false},
        {"an older entry without identity", legacy, true, "In Trash", "movie.mkv", true, false},
        {"restored, even with something at its Trash path", restored, true, "Restored", "movie.mkv",
         false, false},
        {"a recovery copy", recovery, true, "Recovery copy \u00b7 manual recovery",
         "Codex sessions recovery copy", true, true},
        {"a recovery copy without identity", recoveryWithout, true,
         "Recovery copy \u00b7 manual recovery", "Codex sessions recovery copy", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(activity::statusText(c.receipt, c.exists), QString::fromUtf8(c.status));
        EXPECT_EQ(activity::title(c.receipt), QString::fromUtf8(c.title));
        EXPECT_EQ(activity::canShowInTrash(c.receipt, c.exists), c.show);
        // The empty last argument means no restore under way, no move and no preview mode, so the
        // answer rests on the receipt and on whether the item exists.
        EXPECT_EQ(activity::canRestore(c.receipt, c.exists, {}), c.restore);
    }
    EXPECT_EQ(activity::symbol(restored), QStringLiteral("arrow.uturn.backward"));
    EXPECT_EQ(activity::symbol(plain), QStringLiteral("trash"));
    EXPECT_TRUE(
        activity::restoreHelp(recovery).startsWith(QStringLiteral("Open the recovery copy")));
    EXPECT_EQ(activity::restoreHelp(plain),
              QStringLiteral("Restore this recorded move without overwriting an existing file."));

    // The date is the move's, not the restore's.
    EXPECT_EQ(activity::statusLine(restored, true, english),
              QStringLiteral("Restored \u00b7 ") + ui::abbreviatedDateTime(plain.date, english));
    // The move and the restore both fall in December, so this only pins the short English month.
    // The comparison above is the one that tells the two dates apart.
    EXPECT_TRUE(ui::abbreviatedDateTime(plain.date, english).startsWith(QStringLiteral("Dec ")));

    // One restore at a time, none during a move or in preview mode.
    const TrashReceipt other = receipt("/home/me/b", "/trash/files/b");
    EXPECT_EQ(activity::restoreTitle(plain, plain.id), QStringLiteral("Restoring\u2026"));
    EXPECT_EQ(activity::restoreTitle(other, plain.id), QStringLiteral("Restore"));
    // The running restore belongs to another receipt and still blocks this one. Each of the three
    // calls sets a single condition, so each must be enough by itself.
    EXPECT_FALSE(activity::canRestore(other, true, {.restoring = plain.id}));
    EXPECT_FALSE(
        activity::canRestore(other, true, {.restoring = std::nullopt, .isTrashing = true}));
    EXPECT_FALSE(activity::canRestore(
        other, true, {.restoring = std::nullopt, .isTrashing = false, .isDemo = true}));
}

TEST(ActivityRules, OnlyAnItemInsideATrashExists) {
    TempHome home;
    const fs::path inTrash = home.write("home/.local/share/Trash/files/kept.bin", "bytes");
    const fs::path outside = home.write("home/Documents/report.txt", "bytes");
    TrashReceipt kept = receipt("/x/kept.bin", inTrash.native());
    // The default identity from the helper would not be that of this file, so the real one is read
    // from it.
    kept.identity = FileIdentity::read(inTrash); // the item that lies there
    EXPECT_TRUE(activity::exists(kept));
    // An empty Trash path counts as absent; it must not be taken for the current folder or any
    // other place.
    EXPECT_FALSE(activity::exists(receipt("/x/kept.bin", "")));
    EXPECT_FALSE(activity::exists(receipt("/x/report.txt", outside.native())));
    // The Trash folder is there but holds nothing of that name, so a valid parent folder is not
    // enough.
    EXPECT_FALSE(
        activity::exists(receipt("/x/gone.bin", (inTrash.parent_path() / "gone.bin").native())));
    EXPECT_EQ(activity::statusText(receipt("/x/report.txt", outside.native()), false),
              QStringLiteral("No longer at recorded Trash location"));
}

// A card says what the item took on disk beside its size where that is
// less (D31), as the confirmation counted it; a receipt of an earlier build
// has only its size.
TEST(ActivityRules, TheSizeSaysWhatTheItemTookOnDisk) {
    struct Case {
        const char* what;
        std::int64_t bytes;
        std::optional<std::int64_t> allocated;
        const char* text;
    };
    // Sizes use decimal units: 2'148'794'368 bytes read 2.15 GB and 1'212'416 read 1.2 MB. The
    // part about the disk appears only where the allocated size is the smaller one, so 4096
    // against 14 and two equal sizes leave it out. Zero is a real answer and shows as 0 KB, while
    // no value at all means unknown and adds nothing.
    const Case cases[] = {
        {"a node_modules holding a 2 GiB sparse file", 2'148'794'368, 1'212'416,
         "2.15 GB \u00b7 1.2 MB on disk"},
        {"a file whose blocks are more than its length", 14, 4096, "14 bytes"},
        {"a file that fills its blocks", 2'500'000, 2'500'000, "2.5 MB"},
        {"a file with nothing on disk", 65'536, 0, "66 KB \u00b7 0 KB on disk"},
        {"a receipt of an earlier build", 2'147'483'648, std::nullopt, "2.15 GB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrashReceipt r = receipt("/home/me/app/node_modules", "/trash/files/node_modules");
        r.bytes = c.bytes;
        r.allocatedBytes = c.allocated;
        EXPECT_EQ(activity::sizeText(r), QString::fromUtf8(c.text));
    }
}

TEST(ActivityRules, AStoredPathIsShownAsItWasWritten) {
    // A relative path, one with two dots and one with a doubled slash and a single dot: tidying
    // any of them would change the text. The title needs only the last part, which is the same in
    // all three.
    for (const char* original : {"Downloads/movie.mkv", "/srv/me/Downloads/../movie.mkv",
                                 "/srv/me//Downloads/./movie.mkv"}) {
        SCOPED_TRACE(original);
        const TrashReceipt odd = receipt(original, "/trash/files/movie.mkv");
        EXPECT_EQ(activity::title(odd), QStringLiteral("movie.mkv"));
        // Outside the home folder, so shown in full, exactly as stored.
        EXPECT_EQ(activity::shownPath(odd), QString::fromUtf8(original));
    }
}

// The real Trash and restore of the platform inside a temporary home.
class ActivityRestoreTest : public ::testing::Test {
protected:
    // Keeps the platform's own services, so moves and restores really happen, and replaces only
    // the notifications and the file manager. The store's data lies under the temporary home, so
    // no history from elsewhere is loaded.
    ActivityRestoreTest() {
        StoreServices services = StoreServices::system();
        services.notifications = [] { return std::make_shared<QuietNotifications>(); };
        services.fileManager = nullptr;
        store_ = std::make_unique<AppStore>(std::move(services),
                                            StoreOptions{.storageDirectory = home_.path() / "data",
                                                         .demo = false,
                                                         .loadScans = false});
    }

    // Moves a file through the service directly, not through the store. The store therefore knows
    // nothing of the move until a test passes the receipt to setHistory. Size and identity are
    // read first, while the file is still at its old path; file_size throws if it is missing.
    TrashReceipt moveToTrash(const fs::path& file) {
        FileRecord record;
        record.url = cleanPath(file);
        record.bytes = static_cast<std::int64_t>(fs::file_size(file));
        record.identity = FileIdentity::read(file);
        return TrashService::move(record, cleanPath(file.parent_path()), FileRules{}, std::nullopt);
    }

    // Clicks the middle of the rectangle that partRect gives, sent to the list's viewport, so the
    // row must be laid out and the part must have an area. A failed assertion here leaves only
    // this helper, and the calling test runs on.
    void clickRestore(ui::ActivityView& view, int row) {
        const QRect button = view.partRect(row, ui::ActivityView::Part::restore);
        ASSERT_FALSE(button.isEmpty());
        QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {}, button.center());
    }

    // Declared first, so it is built before the store and destroyed after it; the store keeps its
    // data inside this home.
    TempHome home_;
    std::unique_ptr<AppStore> store_;
    std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
};

TEST_F(ActivityRestoreTest, RestoresAReceiptByteForByte) {
    std::string bytes(300'000, '\0');
    // The pattern repeats every 251 bytes, which does not divide a power of two, so swapped or
    // repeated blocks show up. Byte 0 is 0, for example, while byte 4096 is 80.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i % 251);
    }
    // The ampersand, the spaces and the line break must survive being recorded in the Trash and
    // read back, or the restore would miss the original name.
    const fs::path file = home_.write("home/Downloads/a & b\nc.bin", bytes);
    const TrashReceipt moved = moveToTrash(file);
    ASSERT_FALSE(fs::exists(file));
    store_->trashFlow().setHistory({moved});

    ui::ActivityView view(ui::ScreenContext{*store_, launcher_});
    view.resize(1000, 500);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_FALSE(view.emptyState()->isVisibleTo(&view));
    EXPECT_TRUE(view.exists(moved));
    clickRestore(view, 0);
    // The restore is marked as running within the click itself. Without this check, the wait below
    // could also pass because nothing had started.
    EXPECT_EQ(store_->trashFlow().restoring(), moved.id);
    ASSERT_TRUE(waitFor([&] { return !store_->trashFlow().restoring(); }));
    ASSERT_FALSE(store_->messages().error()) << store_->messages().error()->toStdString();
    EXPECT_EQ(readFile(file), bytes);
    // A restore stamps the receipt and keeps it in the history, so the count stays at one.
    ASSERT_EQ(store_->trashFlow().history().size(), 1U);
    EXPECT_TRUE(store_->trashFlow().history()[0].restoredAt);
    EXPECT_EQ(activity::statusText(store_->trashFlow().history()[0],
                                   view.exists(store_->trashFlow().history()[0])),
              QStringLiteral("Restored"));

    // Restored: a second click does nothing.
    clickRestore(view, 0);
    EXPECT_FALSE(store_->trashFlow().restoring());
}

// The status follows the item, not its name: a receipt whose Trash place now
// holds another item (the moved one put back by other means, another of that
// name moved there since) no longer reads "In Trash" nor offers a restore.
TEST_F(ActivityRestoreTest, TheStatusFollowsTheItemNotItsName) {
    const fs::path file = home_.write("home/Downloads/a.iso", "first");
    const TrashReceipt moved = moveToTrash(file);
    // Each arrangement is a function so that it runs only when its turn comes. The last one
    // changes the disk for good, so it must stay last: the rows before it need the first item
    // still in the Trash.
    struct Case {
        const char* name;
        std::function<TrashReceipt()> arrange;
        const char* status;
        bool restore;
    } cases[] = {
        {"as it was moved", [&] { return moved; }, "In Trash", true},
        {"a receipt without an identity: anything there",
         [&] {
             TrashReceipt folder = moved;
             folder.identity.reset();
             return folder;
         },
         "In Trash", false},
        {"put back, and another of its name moved there",
         [&] {
             const fs::path trashed(moved.trashPath.text());
             // Puts the first item back behind the store's back, which leaves its receipt saying
             // that it was moved and never restored.
             fs::rename(trashed, file);
             // A Trash entry has two halves, the item under files and its record under info. Both
             // must go before the name a.iso is free for the next move.
             fs::remove(trashed.parent_path().parent_path() / "info" / "a.iso.trashinfo");
             const TrashReceipt other =
                 moveToTrash(home_.write("home/Documents/a.iso", "second, longer"));
             // The case proves nothing unless the second item took the very same path, so that is
             // checked first.
             EXPECT_EQ(other.trashPath, moved.trashPath);
             return moved;
         },
         "No longer at recorded Trash location", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The arrangement has to run before the existence check, since it decides what lies on the
        // disk.
        const TrashReceipt receipt = c.arrange();
        const bool present = activity::exists(receipt);
        EXPECT_EQ(activity::statusText(receipt, present), QString::fromUtf8(c.status));
        EXPECT_EQ(activity::canRestore(receipt, present, {}), c.restore);
        // Showing the item is offered exactly when the status reads that it is in the Trash, so
        // the expected value is taken from the status text.
        EXPECT_EQ(activity::canShowInTrash(receipt, present), std::string(c.status) == "In Trash");
    }
    EXPECT_EQ(readFile(file), "first") << "the item put back is left alone";
}

TEST_F(ActivityRestoreTest, RefusesWhenTheOriginalPlaceIsTakenAndOverwritesNothing) {
    const fs::path file = home_.write("home/Documents/notes.txt", "the trashed notes");
    const TrashReceipt moved = moveToTrash(file);
    // Written only after the move, when the name is free again; this is the file that the restore
    // must not replace.
    home_.write("home/Documents/notes.txt", "a new file in its place");
    store_->trashFlow().setHistory({moved});

    ui::ActivityView view(ui::ScreenContext{*store_, launcher_});
    view.resize(1000, 500);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    clickRestore(view, 0);
    ASSERT_TRUE(waitFor([&] { return !store_->trashFlow().restoring(); }));
    ASSERT_TRUE(store_->messages().error());
    EXPECT_EQ(store_->messages().error()->toStdString(),
              "A file already occupies the original location. Nothing was overwritten; use your "
              "file manager to choose another location.");
    // A refusal leaves three things as they were: the new file, the trashed item, and the receipt,
    // which stays without a restore date.
    EXPECT_EQ(readFile(file), "a new file in its place");
    EXPECT_EQ(readFile(moved.trashPath.text()), "the trashed notes");
    EXPECT_FALSE(store_->trashFlow().history()[0].restoredAt);
}

TEST_F(ActivityRestoreTest, EmptyHistoryAndTheTrashButton) {
    ui::ActivityView view(ui::ScreenContext{*store_, launcher_});
    view.show();
    // Asked relative to the view, so the answer does not depend on the window having reached the
    // screen.
    EXPECT_TRUE(view.emptyState()->isVisibleTo(&view));
    EXPECT_FALSE(view.list()->isVisibleTo(&view));
    EXPECT_FALSE(view.about()->isExpanded());
    QTest::mouseClick(view.openTrashButton(), Qt::LeftButton);
    // The recording launcher notes the request instead of opening anything, and the whole list is
    // compared, so a second call would fail too.
    EXPECT_EQ(launcher_->calls, std::vector<std::string>{"trash"});

    // A card's path is copied whole, odd characters and all.
    store_->trashFlow().setHistory({receipt("/home/me/a & b\nc.txt", "")});
    // The view already existed when the history changed, so it has to follow the store by itself,
    // without events being handled in between.
    EXPECT_FALSE(view.emptyState()->isVisibleTo(&view));
    view.copyPath(0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("/home/me/a & b\nc.txt"));
}

TEST(ActivityScreen, ALongHistoryReadsTheDiskOnlyForDrawnCards) {
    StoreHarness harness;
    std::vector<TrashReceipt> history;
    for (int i = 0; i < 5000; ++i) {
        history.push_back(receipt("/home/me/file " + std::to_string(i),
                                  i % 2 == 0 ? "" : "/t/" + std::to_string(i)));
    }
    harness.store().trashFlow().setHistory(history);
    ui::ActivityView view(harness.context());
    // The test reports the application's states itself.
    QObject::disconnect(qApp, nullptr, &view, nullptr);
    int checks = 0;
    // Stands in for the look at the disk and counts how often a card asks. It says yes for every
    // receipt, so the made-up paths do not matter.
    view.setExistenceCheck([&](const TrashReceipt&) {
        ++checks;
        return true;
    });
    view.resize(1000, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // grab paints at once, so every card in sight has asked by the time it returns.
    view.grab();
    EXPECT_GT(checks, 0);
    // A bound, not an exact number, since card height depends on fonts and style. A window 700
    // pixels high shows far fewer than 30 of the 5000 cards.
    EXPECT_LT(checks, 30);
    // What one full painting costs. The totals below are multiples of it, which holds only while
    // the same cards stay in sight, so the view must not be scrolled or resized from here on.
    const int afterFirst = checks;
    view.grab();
    EXPECT_EQ(checks, afterFirst) << "answers hold until the status is read again";

    // "Refresh status" and a return to the front read them again; the
    // application's first reported state does not count.
    QTest::mouseClick(view.refreshButton(), Qt::LeftButton);
    view.grab();
    EXPECT_EQ(checks, 2 * afterFirst);
    // The first state reported is already active, with no earlier one to return from, so the total
    // stays at twice the first count.
    view.applicationStateChanged(Qt::ApplicationActive);
    view.grab();
    EXPECT_EQ(checks, 2 * afterFirst);
    // Leaving and coming back is one return, so the pair adds one round of checks, not two.
    view.applicationStateChanged(Qt::ApplicationInactive);
    view.applicationStateChanged(Qt::ApplicationActive);
    view.grab();
    EXPECT_EQ(checks, 3 * afterFirst);
}

TEST(ActivityScreen, TheHistoryListKeepsQtsRulesAsTheHistoryChanges) {
    StoreHarness harness;
    // Starts with two rows, so the checker is attached to a list with content and sees the first
    // change as a replacement.
    harness.store().trashFlow().setHistory(
        {receipt("/home/me/a.txt", ""), receipt("/home/me/b.txt", "/t/b.txt")});
    ui::ActivityView view(harness.context());
    view.resize(1000, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ModelCheckFailures failures;
    // In this mode the checker logs a broken rule instead of ending the program. The failures
    // object is made before it, and so also outlives it.
    QAbstractItemModelTester checker(view.list()->model(),
                                     QAbstractItemModelTester::FailureReportingMode::Warning);
    std::vector<TrashReceipt> history;
    for (int i = 0; i < 40; ++i) {
        history.push_back(receipt("/home/me/file " + std::to_string(i), ""));
    }
    harness.store().trashFlow().setHistory(history);
    // Read straight after the change with no events handled, so the model must be up to date when
    // setHistory returns.
    EXPECT_EQ(view.list()->model()->rowCount(), 40);
    QTest::mouseClick(view.refreshButton(), Qt::LeftButton);
    // The list grows from 2 to 40, then shrinks to 1 and to 0, so rows are both added and taken
    // away, down to an empty model.
    harness.store().trashFlow().setHistory({receipt("/home/me/c.txt", "")});
    EXPECT_EQ(view.list()->model()->rowCount(), 1);
    harness.store().trashFlow().setHistory({});
    EXPECT_EQ(view.list()->model()->rowCount(), 0);
}

} // namespace
} // namespace dornave::testing
