/*
 * Checks how a moved item is put back: the store's trash flow starts a restore, a service does the
 * work in the background, and the outcome returns as a notice or an error and, on success, a
 * marked history entry. Most tests work on real files in a temporary home, trashed by moved() and
 * then handed to restore(), so the path and identity checks meet a real disk. Two tests use a
 * scripted service, where calls must be counted or held open. The last one leaves the store out
 * and calls restoreReceipt directly with a cleanup receipt.
 */
#include "store/AppStore.h"
#include "store/TrashFlowTexts.h"

#include "app/store/StoreFixture.h"
#include "app/store/TrashFakes.h"

#include "base/DornaveError.h"
#include "cleanup/CleanupService.h"
#include "core/cleanup/CleanupMoveSupport.h"
#include "support/SafetyFixtures.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace dornave {
namespace {

namespace fs = std::filesystem;

// A store whose restores go through the real Trash service inside a
// temporary home, or through a scripted one.
struct Fixture : testing::StoreFixture {
    testing::FakeRestore fake{activity};

    bool scripted;

    explicit Fixture(bool scripted = false, StoreOptions options = {})
        : scripted(scripted) {
        // Opening here and not in the base constructor lets the virtual useOwnServices resolve to
        // this class's override, with scripted and fake already built.
        open(std::move(options));
    }
    // The store belongs to the base and would outlive this class's members, yet its services can
    // refer to fake, so it has to go first.
    ~Fixture() override { store.reset(); }
    void useOwnServices(StoreServices& services) override {
        services.restoreFromTrash = scripted ? fake.service() : [](const TrashReceipt& receipt) {
            TrashService::restore(receipt);
        };
    }

    // A real file of the home folder moved to the real Trash, its receipt
    // at the top of the history.
    TrashReceipt moved(const std::string& relative, const std::string& contents = "contents") {
        const fs::path file = home.write(fs::path("home") / relative, contents);
        const TrashReceipt receipt = TrashService::move(
            testing::recordFor(file), cleanPath(home.home()), FileRules{}, std::nullopt);
        // The newest entry stands first, so the receipt is inserted at the front. This changes
        // memory only: the refusal test relies on no activity file existing afterwards.
        std::vector<TrashReceipt> history = store->trashFlow().history();
        history.insert(history.begin(), receipt);
        store->trashFlow().setHistory(history);
        return receipt;
    }
    // Expects restoring() right after the call even for a receipt that will be refused, since
    // those refusals come out of the running job. A failed ASSERT leaves only this helper; the
    // calling test goes on.
    void restore(const TrashReceipt& receipt) {
        store->trashFlow().restore(receipt);
        ASSERT_TRUE(store->trashFlow().restoring());
        ASSERT_TRUE(testing::waitFor([&] { return !store->trashFlow().restoring(); }));
    }
};

TEST(TrashFlowRestore, PutsTheItemBackAndRecordsIt) {
    Fixture f;
    const TrashReceipt receipt = f.moved("Downloads/a.dmg", "disk image");
    const fs::path original = receipt.originalPath.text();
    ASSERT_FALSE(fs::exists(original));
    f.restore(receipt);

    EXPECT_EQ(testing::readFile(original), "disk image");
    EXPECT_FALSE(fs::exists(receipt.trashPath.text()));
    EXPECT_EQ(f.store->messages().notice(),
              QStringLiteral("Restored a.dmg. Scan again to refresh results."));
    EXPECT_FALSE(f.store->messages().error());
    ASSERT_TRUE(f.store->trashFlow().history()[0].restoredAt);
    // The fixture's setHistory saves nothing, so this file can only have been written by the
    // restore.
    EXPECT_EQ(testing::activityFile(f.activity), f.store->trashFlow().history()) << "rewritten";

    // The entry as it now stands in the history is refused the second time.
    f.store->messages().setNotice(std::nullopt);
    const auto before = f.store->trashFlow().history();
    f.restore(before[0]);
    EXPECT_EQ(f.store->messages().error(),
              QString::fromUtf8(
                  "This entry can\u2019t be restored automatically. Locate it in the Trash."));
    EXPECT_FALSE(f.store->messages().notice());
    EXPECT_EQ(f.store->trashFlow().history(), before);
    EXPECT_EQ(testing::readFile(original), "disk image");
}

// Each case gets a fresh fixture, spoils one thing and expects the service's sentence as it
// stands, with the history and the earlier notice unchanged. Where two reasons apply at once, the
// expected sentence also fixes which one is judged first.
TEST(TrashFlowRestore, EveryRefusalReachesTheUserAsTheServicesSentence) {
    const std::string notRestorable =
        "This entry can\u2019t be restored automatically. Locate it in the Trash.";
    const std::string notTheMovedItem =
        "The item at this entry\u2019s Trash location isn\u2019t the one Dornave moved, so nothing "
        "was restored. Locate it in the Trash.";
    struct Case {
        const char* name;
        // Spoils the receipt or the disk; gives the receipt to restore.
        std::function<TrashReceipt(Fixture&, TrashReceipt)> spoil;
        // The sentence; none: the system's own description of a missing item.
        std::optional<std::string> sentence;
    } cases[] = {
        {"already restored",
         [](Fixture& f, TrashReceipt r) {
             // Any date serves, since a set restoredAt is what refuses the receipt. Only this copy
             // changes; the history entry stays unmarked.
             r.restoredAt = f.store->trashFlow().history()[0].date;
             return r;
         },
         notRestorable},
        {"no identity",
         [](Fixture&, TrashReceipt r) {
             r.identity.reset();
             return r;
         },
         notRestorable},
        {"not inside a Trash",
         [](Fixture& f, TrashReceipt r) {
             // The item is moved intact and the receipt follows it, so lying outside a Trash is
             // the only thing wrong.
             const fs::path elsewhere = f.home.home() / "elsewhere.bin";
             fs::rename(r.trashPath.text(), elsewhere);
             r.trashPath = elsewhere.native();
             return r;
         },
         notRestorable},
        {"emptied from the Trash",
         [](Fixture&, TrashReceipt r) {
             fs::remove(r.trashPath.text());
             return r;
         },
         std::nullopt},
        {"original folder gone",
         [](Fixture&, TrashReceipt r) {
             fs::remove_all(fs::path(r.originalPath.text()).parent_path());
             return r;
         },
         "The folder this file came from no longer exists. Create it again and restore, or move "
         "the file out of the Trash in your file manager."},
        {"changed in the Trash",
         [](Fixture&, TrashReceipt r) {
             // Grows the file from 8 bytes to 22, so the change shows in its size and does not
             // depend on the resolution of file times.
             testing::TempHome::writeAt(r.trashPath.text(), "other contents, longer");
             return r;
         },
         notTheMovedItem},
        {"put back by other means, and another of its name moved there since",
         [](Fixture& f, TrashReceipt r) {
             // As a file manager restores: the item back, its information gone.
             const fs::path trashed(r.trashPath.text());
             // Both halves of the Trash entry go, files/a.dmg and info/a.dmg.trashinfo; a leftover
             // information file would keep the name taken and the next move would get another one.
             fs::rename(trashed, r.originalPath.text());
             fs::remove(trashed.parent_path().parent_path() / "info" /
                        (trashed.filename().native() + ".trashinfo"));
             // The newcomer has the same name and contents, so neither can tell the two apart. The
             // original place is occupied here as well, and the expected sentence shows that the
             // item's identity is judged before the place.
             const TrashReceipt other = f.moved("Downloads/Other/a.dmg", "contents");
             EXPECT_EQ(other.trashPath, r.trashPath) << "the same name in the Trash";
             return r;
         },
         notTheMovedItem},
        {"original place occupied",
         [](Fixture&, TrashReceipt r) {
             testing::TempHome::writeAt(r.originalPath.text(), "newer file");
             return r;
         },
         "A file already occupies the original location. Nothing was overwritten; use your file "
         "manager to choose another location."},
        {"a dangling link at the original place",
         [](Fixture&, TrashReceipt r) {
             // fs::exists follows links and would call this place free, so the restore has to
             // notice the link itself.
             fs::create_symlink("/nonexistent", r.originalPath.text());
             return r;
         },
         "A file already occupies the original location. Nothing was overwritten; use your file "
         "manager to choose another location."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const TrashReceipt receipt = c.spoil(f, f.moved("Downloads/Disk/a.dmg"));
        f.store->messages().setNotice(QStringLiteral("earlier"));
        // Taken after spoil, because one case adds a second receipt to the history.
        const auto before = f.store->trashFlow().history();
        f.restore(receipt);
        ASSERT_TRUE(f.store->messages().error());
        if (c.sentence) {
            EXPECT_EQ(f.store->messages().error()->toStdString(), *c.sentence);
        } else {
            EXPECT_FALSE(f.store->messages().error()->isEmpty());
        }
        EXPECT_EQ(f.store->messages().notice(), QStringLiteral("earlier")) << "unchanged";
        EXPECT_EQ(f.store->trashFlow().history(), before) << "not marked as restored";
        EXPECT_FALSE(fs::exists(f.activity)) << "nothing saved";
    }
}

// The scripted service would record a call if one were made. The demo store never enters the
// restoring state, so there is nothing to wait for.
TEST(TrashFlowRestore, PreviewModeDoesNothing) {
    Fixture f(true, {.storageDirectory = std::nullopt, .demo = true});
    f.store->trashFlow().restore(TrashReceipt::make("/x/a.dmg", "/t/a.dmg", 1, std::nullopt));
    EXPECT_FALSE(f.store->trashFlow().restoring());
    EXPECT_TRUE(f.fake.calls().empty());
}

TEST(TrashFlowRestore, OneRestoreAtATimeAndNoneDuringAMove) {
    Fixture f(true);
    const auto first = TrashReceipt::make("/x/a.dmg", "/t/a.dmg", 1, std::nullopt);
    const auto second = TrashReceipt::make("/x/b.dmg", "/t/b.dmg", 1, std::nullopt);
    // first sits at index 1, so the later checks also show that the entry is found by its receipt
    // and not taken from the top.
    f.store->trashFlow().setHistory({second, first});
    const auto held = f.fake.hold(first.originalPath.text());
    f.store->trashFlow().restore(first);
    ASSERT_TRUE(testing::waitFor([&] { return held->calls() == 1; }));
    f.store->trashFlow().restore(second);
    EXPECT_EQ(f.store->trashFlow().restoring(), first.id) << "the second call is ignored";
    held->release(true);
    ASSERT_TRUE(testing::waitFor([&] { return !f.store->trashFlow().restoring(); }));
    EXPECT_EQ(f.fake.calls(), (std::vector<std::string>{first.originalPath.text()}));
    EXPECT_FALSE(f.store->trashFlow().history()[0].restoredAt);
    EXPECT_TRUE(f.store->trashFlow().history()[1].restoredAt);

    // The flag is set by hand in place of a running move; second is still unrestored, so only the
    // flag stands in its way.
    f.store->trashFlow().setIsTrashing(true);
    f.store->trashFlow().restore(second);
    EXPECT_FALSE(f.store->trashFlow().restoring());
}

TEST(TrashFlowRestore, AFailedHistorySaveKeepsTheItemRestored) {
    Fixture f;
    // The constructor has already opened a store, so the file is blocked first and open() then
    // makes one that meets the block at start. moved() comes last because its entry must go into
    // that new store.
    testing::blockActivityFile(f.activity);
    f.open();
    const TrashReceipt receipt = f.moved("Downloads/a.dmg", "disk image");
    f.store->messages().setNotice(QStringLiteral("earlier"));
    f.restore(receipt);

    EXPECT_EQ(testing::readFile(receipt.originalPath.text()), "disk image");
    EXPECT_EQ(f.store->messages().error(),
              QStringLiteral("Activity saving is blocked because the existing activity file could "
                             "not be read or backed up."))
        << "the sentence alone";
    EXPECT_EQ(f.store->messages().notice(), QStringLiteral("earlier"));
    EXPECT_TRUE(f.store->trashFlow().history()[0].restoredAt) << "recorded in memory";
    // The blocked activity path is a folder holding this file, which the failed save must leave as
    // it was.
    EXPECT_EQ(testing::readFile(f.activity / "kept"), "kept");
}

TEST(TrashFlowRestore, AReceiptNoLongerInTheHistoryIsStillRestored) {
    Fixture f;
    const TrashReceipt receipt = f.moved("Downloads/a.dmg");
    f.store->trashFlow().setHistory({});
    f.restore(receipt);
    EXPECT_TRUE(fs::exists(receipt.originalPath.text()));
    EXPECT_EQ(f.store->messages().notice(),
              QStringLiteral("Restored a.dmg. Scan again to refresh results."));
    EXPECT_TRUE(f.store->trashFlow().history().empty());
    // The history is still saved, as an empty list, although there was no entry to mark.
    EXPECT_TRUE(fs::exists(f.activity));
    EXPECT_TRUE(testing::activityFile(f.activity).empty());
}

// The application's restore hands a cleanup receipt to the cleanup restore:
// the receipt has no identity, and its tree's manifest proves the item.
TEST(TrashFlowRestore, HandsACleanupReceiptToTheCleanupRestore) {
    testing::TempHome t;
    const fs::path item = t.write("tmp/build-cache/data.bin", "cached bytes");
    testing::ageTree(item.parent_path(), testing::monthAgo());
    const CleanupGroup group =
        testing::groupAt(item.parent_path(), CleanupCategory::temporary, "Temporary files");
    testing::FakeActivity activity;
    const TrashReceipt receipt = CleanupService::move(group, 0, FileRules{}, t.home(),
                                                      {t.path() / "tmp"}, activity.source());
    ASSERT_TRUE(receipt.cleanup);
    EXPECT_FALSE(receipt.identity);

    // Only the cleanup restore can put it back: the receipt has no identity.
    TrashReceipt foreign = receipt;
    // Changing the action on a copy makes the receipt disagree with the item. This attempt has to
    // come before the good one, because it needs the item still in the Trash.
    foreign.cleanup->action = AICleanupAction::codexSession("s");
    EXPECT_EQ(testing::outcomeOf([&] { restoreReceipt(foreign); }), testing::kChanged);
    EXPECT_TRUE(fs::exists(receipt.trashPath.text()));

    EXPECT_EQ(testing::outcomeOf([&] { restoreReceipt(receipt); }), testing::kOk);
    EXPECT_EQ(testing::readFile(item), "cached bytes");
    EXPECT_FALSE(fs::exists(receipt.trashPath.text()));
}

} // namespace
} // namespace dornave
