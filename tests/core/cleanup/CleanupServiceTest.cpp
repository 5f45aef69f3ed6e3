/*
 * Moves real files from a throwaway home folder to its Trash and back, and checks that a refused
 * step leaves the files as they were. A move asks for two activity snapshots: one early, and a
 * second after the item has been measured again and before the last checks. The fake source counts
 * these requests and can change the disk or the answer at a chosen one, which is how the tests
 * reach the moments inside a move. A successful move returns a receipt, and restore works from
 * that receipt, checking it against the disk before anything goes back.
 */
#include "cleanup/CleanupService.h"
#include "support/CleanPaths.h"

#include "cleanup/CleanupPolicy.h"
#include "core/cleanup/CleanupMoveSupport.h"
#include "core/cleanup/CleanupTestSupport.h"
#include "platform/Trash.h"
#include "support/SafetyFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::FakeActivity;
using testing::kChanged;
using testing::kOk;
using testing::listTree;
using testing::outcomeOf;
using testing::platformOutcome;
using testing::TempHome;
using testing::unsafeOutcome;
using A = AICleanupAction;
using C = CleanupCategory;

// Serves both as the transcript's file name and as the identity in the Codex actions.
constexpr const char* kTranscriptId = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// Public: the case tables reach the fixture through a reference.
class Service : public ::testing::Test {
public:
    fs::path home() const { return t.home(); }
    fs::path temp() const { return t.path() / "tmp"; }
    // The Trash keeps the items in files and a record for each in info, so a complete undo has to
    // clear both.
    fs::path trashFiles() const { return t.dataHome() / "Trash/files"; }
    fs::path trashInfo() const { return t.dataHome() / "Trash/info"; }

    // Build output of a project below the home folder, with no Git folder on
    // the way up to it (so no Git program runs).
    CleanupGroup buildOutput() {
        // The marker makes projects/app a project; without it the policy would treat node_modules
        // as a place for inspection only.
        t.write("home/projects/app/package.json", "{}");
        testing::generateTree(home() / "projects/app/node_modules");
        return testing::groupAt(home() / "projects/app/node_modules", C::builds, "app");
    }
    // May be called again once the earlier tree is gone, as the loop over changed items does.
    CleanupGroup temporaryItem() {
        testing::generateTree(temp() / "build-cache");
        return testing::groupAt(temp() / "build-cache", C::temporary, "Temporary files");
    }
    CleanupGroup claudeTranscript() {
        const fs::path file = t.write(
            home() / ".claude/projects/-w-app" / (std::string(kTranscriptId) + ".jsonl"), "{}\n");
        // The date is set back before the group is made, so that the group describes the file as
        // it will be found by the move.
        testing::ageTree(file, testing::monthAgo());
        return testing::groupAt(file, C::chats, "Claude Code", A::claudeTranscript());
    }
    // Needs no project marker, since .codex/log is allowed for its own path.
    CleanupGroup cache() {
        testing::generateTree(home() / ".codex/log");
        return testing::groupAt(home() / ".codex/log", C::caches, "Codex");
    }

    // Passes the least restrictive settings: no extra days, no rules, one temporary root. A
    // refusal then comes from the item, the disk, the snapshots or the stop token. Tests that need
    // rules call CleanupService::move themselves.
    TrashReceipt move(const CleanupGroup& g, std::stop_token stop = {}) {
        return CleanupService::move(g, 0, FileRules{}, home(), {temp()}, activity.source(),
                                    std::move(stop));
    }
    // Turns the result or the exception into text that can be compared, such as kOk or kChanged.
    // The receipt is dropped, so a test that wants to restore has to call move() instead.
    std::string moveOutcome(const CleanupGroup& g, std::stop_token stop = {}) {
        return outcomeOf([&] { (void)move(g, std::move(stop)); });
    }
    // Goes through CleanupService::restore, which checks the cleanup record, and not through
    // TrashService::restore.
    std::string restoreOutcome(const TrashReceipt& r) {
        return outcomeOf([&] { CleanupService::restore(r, home()); });
    }
    // The Trash folder may not exist before a first move, and fs::is_empty throws on a missing
    // path, so existence is asked first.
    bool trashEmpty() const { return !fs::exists(trashFiles()) || fs::is_empty(trashFiles()); }

    TempHome t;
    // Its call numbers start at 1 and run on until a test sets calls back to 0. The before hook
    // runs ahead of a numbered snapshot, and make supplies what that snapshot reports.
    FakeActivity activity;
};

TEST_F(Service, MoveThenRestoreRoundTripsEachKindOfItemExactly) {
    struct Case {
        const char* name;
        std::function<CleanupGroup(Service&)> make;
    };
    const Case cases[] = {
        {"build output", [](Service& s) { return s.buildOutput(); }},
        {"a temporary item", [](Service& s) { return s.temporaryItem(); }},
        {"a cache", [](Service& s) { return s.cache(); }},
        {"a Claude transcript", [](Service& s) { return s.claudeTranscript(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CleanupGroup g = c.make(*this);
        // Listed before the move, so the same listing can be held against the tree in the Trash
        // and against the restored one.
        const auto before = listTree(g.url.path());

        const Date start = Date::now();
        const TrashReceipt receipt = move(g);
        // Two snapshots for each successful move; the counter is then cleared for the next kind of
        // item.
        EXPECT_EQ(activity.calls, 2);
        activity.calls = 0;
        // symlink_status looks at the entry itself, so even a dangling link left at the old place
        // would fail the check.
        EXPECT_FALSE(fs::exists(fs::symlink_status(g.url.path())));
        EXPECT_EQ(receipt.originalPath, g.url.native());
        EXPECT_EQ(fs::path(receipt.trashPath.text()).parent_path(), trashFiles());
        EXPECT_EQ(receipt.bytes, g.manifest.bytes);
        EXPECT_EQ(receipt.allocatedBytes, g.manifest.allocatedBytes) << "as the sheet counted it";
        EXPECT_GE(receipt.date, start);
        // A cleanup receipt is recognised by its cleanup record; the fields for identity, restore
        // date and operation stay empty after a move.
        EXPECT_FALSE(receipt.identity || receipt.restoredAt || receipt.operation);
        ASSERT_TRUE(receipt.cleanup);
        EXPECT_EQ(receipt.cleanup->category, g.category);
        EXPECT_EQ(receipt.cleanup->action, g.action);
        // The record describes the tree as measured at its place in the Trash, which is what
        // restore has to find there later.
        EXPECT_EQ(receipt.cleanup->manifest, testing::measureNow(receipt.trashPath.text()));
        EXPECT_EQ(listTree(receipt.trashPath.text()), before);

        // Restored as the activity history keeps it: the manifest reads back exactly.
        TrashReceipt stored;
        // Restoring from the parsed text, not from the receipt in memory, proves that nothing
        // restore needs is lost in storage. A date or size rounded on the way would already fail
        // the comparison that follows.
        fromJson(Json::parse(toJson(receipt).dump()), stored);
        ASSERT_EQ(stored, receipt);
        ASSERT_EQ(restoreOutcome(stored), kOk);
        EXPECT_EQ(listTree(g.url.path()), before);
        EXPECT_FALSE(fs::exists(fs::symlink_status(receipt.trashPath.text())));
        // The Trash's record has to go along with the item, or the Trash would list something it
        // no longer holds.
        EXPECT_TRUE(fs::is_empty(trashInfo()));
    }
}

TEST_F(Service, ItemsOfTheirOwningToolAreRefusedBeforeAnySnapshot) {
    // Nothing is created here and the manifests are empty, so the refusal can rest on the action
    // alone.
    const fs::path somewhere = home() / "item";
    const AICleanupAction owned[] = {A::codexSession(kTranscriptId), A::openCodeSession("ses_1"),
                                     A::worktree(std::string(40, 'a')),
                                     A::ollamaModel("llama", std::string(64, 'b'))};
    for (const auto& action : owned) {
        const CleanupGroup g{cleanPath(somewhere), C::chats, "Tool", CleanupManifest{}, action};
        EXPECT_EQ(moveOutcome(g), unsafeOutcome(CleanupService::kOwnerToolSentence));
    }
    // The count stays at zero over all four actions: they are turned away before the first
    // snapshot is asked for.
    EXPECT_EQ(activity.calls, 0);
}

TEST_F(Service, AnItemChangedSinceItWasFoundStaysInPlace) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
    };
    // In every row the group is built first and the disk changed afterwards, so the manifest in
    // hand describes a tree that is no longer there.
    const Case cases[] = {
        {"a file added", [](const fs::path& p) { TempHome::writeAt(p / "a/new.js", "x"); }},
        {"a file edited",
         [](const fs::path& p) {
             TempHome::writeAt(p / "index.js", "module.exports = 2;\n");
             // The edited file gets an old date again, so the change has to be noticed even though
             // the file does not look recent.
             testing::setModified(p / "index.js", testing::monthAgo());
         }},
        {"a file removed", [](const fs::path& p) { fs::remove(p / "many/f3"); }},
        {"the folder replaced by a copy",
         [](const fs::path& p) {
             // The copy has the same names and contents, with links copied as links and the dates
             // set back. It is still refused: looking the same is not enough, it has to be the
             // folder that was measured.
             fs::rename(p, p.string() + ".old");
             fs::copy(p.string() + ".old", p,
                      fs::copy_options::recursive | fs::copy_options::copy_symlinks);
             fs::remove_all(p.string() + ".old");
             testing::ageTree(p, testing::monthAgo());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CleanupGroup g = temporaryItem();
        c.change(g.url.path());
        // Listed after the change, because the promise is that the move leaves alone what it
        // found, not what the group described.
        const auto changed = listTree(g.url.path());
        EXPECT_EQ(moveOutcome(g), kChanged);
        EXPECT_EQ(listTree(g.url.path()), changed);
        EXPECT_TRUE(trashEmpty());
        // Clears the place so that the next row can generate its tree at the same path.
        fs::remove_all(g.url.path());
    }
}

TEST_F(Service, AProjectFolderRenamedAwayWithANewOneInItsPlaceMovesNothing) {
    struct Case {
        const char* name;
        int beforeCall; // the snapshot before which the folders are swapped; 0: before the move
    };
    const Case cases[] = {{"renamed between measurement and move", 0},
                          {"renamed between the fresh measurement and the last checks", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CleanupGroup g = buildOutput();
        const fs::path project = home() / "projects/app";
        const fs::path renamed = home() / "projects/app-renamed";
        const auto before = listTree(g.url.path());
        std::map<std::string, std::string> replacement;
        // Renames the parent project, so the measured node_modules lives on under another path
        // while a freshly generated tree takes over the old one. Moving by path alone would send
        // the wrong folder to the Trash.
        const auto swap = [&] {
            fs::rename(project, renamed);
            t.write("home/projects/app/package.json", "{}");
            testing::generateTree(g.url.path());
            replacement = listTree(g.url.path());
        };
        // Call numbers must start again for each row, or beforeCall 2 would not match the second
        // snapshot of the second move.
        activity.calls = 0;
        activity.before = [&](int call) {
            if (call == c.beforeCall) {
                swap();
            }
        };
        // No snapshot has the number 0, so the hook never fires for this row and the swap is done
        // by hand before the move.
        if (c.beforeCall == 0) {
            swap();
        }
        EXPECT_EQ(moveOutcome(g), kChanged);
        // The hook refers to variables of this round, so it is dropped before they go out of
        // scope.
        activity.before = {};
        // Both trees must be untouched, the renamed original as well as its replacement, and no
        // record may remain in the Trash's info folder.
        EXPECT_EQ(listTree(renamed / "node_modules"), before);
        EXPECT_EQ(listTree(g.url.path()), replacement);
        EXPECT_TRUE(trashEmpty());
        EXPECT_TRUE(!fs::exists(trashInfo()) || fs::is_empty(trashInfo()));
        fs::remove_all(project);
        fs::remove_all(renamed);
    }
}

TEST_F(Service, EachCheckRefusesAndMovesNothing) {
    // One item serves all the checks below: each refusal leaves it in place, and the listing at
    // the end covers them together.
    const CleanupGroup g = buildOutput();
    const auto before = listTree(g.url.path());
    const std::string inUse = unsafeOutcome(CleanupPolicy::kInUseSentence);
    const CleanupActivity busy({(g.url.path() / "index.js").string()}, "");

    // A program opens a file inside between the two snapshots.
    activity.make = [&](int call) { return call == 2 ? busy : CleanupActivity({}, ""); };
    EXPECT_EQ(moveOutcome(g), inUse);
    EXPECT_EQ(activity.calls, 2);

    // When the first snapshot already shows the item in use, the move stops there and the count
    // stays at 1.
    activity.make = [&](int) { return busy; };
    activity.calls = 0;
    EXPECT_EQ(moveOutcome(g), inUse);
    EXPECT_EQ(activity.calls, 1);

    // A snapshot that cannot be taken ends the move with the system error; it is not taken to mean
    // that nothing is open.
    activity.make = [](int) -> CleanupActivity {
        throw std::system_error(EIO, std::generic_category());
    };
    EXPECT_EQ(moveOutcome(g), platformOutcome(EIO));

    // Back to the default snapshots, so that the exclusion rule on the item itself is what refuses
    // the move.
    activity.make = {};
    EXPECT_EQ(outcomeOf([&] {
                  (void)CleanupService::move(g, 0, FileRules{{}, {std::string(g.url.string())}},
                                             home(), {temp()}, activity.source());
              }),
              unsafeOutcome(CleanupPolicy::kRuleSentence));

    std::stop_source stop;
    // Stop is requested before the move begins, which makes the cancelled outcome certain and not
    // a matter of timing.
    stop.request_stop();
    EXPECT_EQ(moveOutcome(g, stop.get_token()), testing::kCancelled);

    EXPECT_EQ(listTree(g.url.path()), before);
    EXPECT_TRUE(trashEmpty());
}

TEST_F(Service, RefusesALinkOnThePathButMovesAPathThatIsNotUtf8) {
    const CleanupGroup real = buildOutput();
    fs::create_directory_symlink(home() / "projects/app", home() / "projects/linked");
    // Keeps the manifest of the real folder and changes just the path, so the link on the way is
    // the one difference.
    CleanupGroup linked = real;
    linked.url = cleanPath(home() / "projects/linked/node_modules");
    EXPECT_EQ(moveOutcome(linked), unsafeOutcome(testing::kSymlinkSentence));
    EXPECT_TRUE(fs::exists(real.url.path()));
    EXPECT_TRUE(trashEmpty());

    // The same tree in a project whose name is not UTF-8 moves by its bytes.
    CleanupGroup binary = real;
    // The byte 0xff occurs in no valid UTF-8 text, so the path survives only if its bytes are
    // carried through unchanged.
    binary.url = cleanPath(home() / "projects/app\xff/node_modules");
    // Renaming the project leaves node_modules itself as it was, so the manifest taken under the
    // old name still fits.
    fs::rename(home() / "projects/app", home() / "projects/app\xff");
    EXPECT_EQ(moveOutcome(binary), kOk);
    EXPECT_FALSE(fs::exists(binary.url.path()));
    EXPECT_FALSE(trashEmpty());
}

TEST_F(Service, AnIncompleteTrashMeasurementLeavesNoCleanupRecord) {
    const CleanupGroup g = temporaryItem();
    // Changed after the re-measurement: a part of the tree the walk in the
    // Trash may not read.
    activity.before = [&](int call) {
        // The second snapshot comes after the fresh measurement, so the move itself still goes
        // ahead; the trouble shows when the tree is measured again in the Trash.
        if (call != 2) {
            return;
        }
        // Permission bits do not hold back a privileged process, so in that case the subtree is
        // given to another user instead.
        if (testing::canChown()) {
            testing::chownTree(g.url.path() / "a/b", testing::kOtherUser);
        } else {
            fs::permissions(g.url.path() / "a/b", fs::perms::none);
        }
    };
    const TrashReceipt receipt = move(g);
    // The move has happened and the receipt says where the item went, but without a complete
    // measurement there is nothing to compare a later restore with, so the record is left out.
    EXPECT_FALSE(receipt.cleanup || receipt.identity);
    EXPECT_FALSE(receipt.trashPath.empty());
    EXPECT_TRUE(fs::exists(receipt.trashPath.text()));
    // The item stays in the Trash, and the receipt is refused with a sentence instead of being
    // restored unchecked.
    EXPECT_EQ(outcomeOf([&] { TrashService::restore(receipt); }),
              unsafeOutcome(TrashService::kNotRestorableSentence));
}

// The listing of whatever is at the path now (a link's own record), or none.
std::map<std::string, std::string> listIfThere(const fs::path& path) {
    // Asking about the entry itself lets a dangling link count as present; fs::exists(path) would
    // follow the link and report nothing there.
    return fs::exists(fs::symlink_status(path)) ? listTree(path)
                                                : std::map<std::string, std::string>{};
}

TEST_F(Service, RestoreRefusalsLeaveBothItemsWhereTheyAre) {
    const std::string occupied = unsafeOutcome(CleanupService::kOccupiedSentence);
    struct Case {
        const char* name;
        std::function<CleanupGroup(Service&)> make;
        // May alter the disk, the receipt or both, always after a successful move.
        std::function<void(Service&, TrashReceipt&)> change;
        std::string expected;
    };
    // Three kinds of row: something stands at the original place, the place or the way to it no
    // longer qualifies, or the receipt and the tree in the Trash no longer agree.
    const Case cases[] = {
        {"the tree changed in the Trash", [](Service& s) { return s.buildOutput(); },
         [](Service&, TrashReceipt& r) {
             TempHome::writeAt(fs::path(r.trashPath.text()) / "x", "x");
         },
         kChanged},
        {"a new folder at the original place", [](Service& s) { return s.buildOutput(); },
         [](Service&, TrashReceipt& r) { fs::create_directory(r.originalPath.text()); }, occupied},
        {"a dangling link at the original place", [](Service& s) { return s.temporaryItem(); },
         [](Service&, TrashReceipt& r) { fs::create_symlink("/nowhere", r.originalPath.text()); },
         occupied},
        {"already restored", [](Service& s) { return s.buildOutput(); },
         [](Service&, TrashReceipt& r) { r.restoredAt = Date::now(); }, kChanged},
        {"the project lost its marker", [](Service& s) { return s.buildOutput(); },
         [](Service& s, TrashReceipt&) { fs::remove(s.home() / "projects/app/package.json"); },
         kChanged},
        {"the original folder is gone", [](Service& s) { return s.cache(); },
         [](Service& s, TrashReceipt&) { fs::remove_all(s.home() / ".codex"); },
         platformOutcome(ENOENT)},
        {"a link on the way to the original place", [](Service& s) { return s.cache(); },
         [](Service& s, TrashReceipt&) {
             // The path still leads to the same folder, but now through a link, and that alone is
             // enough to refuse.
             fs::rename(s.home() / ".codex", s.home() / "codex-real");
             fs::create_directory_symlink(s.home() / "codex-real", s.home() / ".codex");
         },
         unsafeOutcome(testing::kSymlinkSentence)},
        {"a place that is no longer a cache", [](Service& s) { return s.cache(); },
         [](Service& s, TrashReceipt& r) { r.originalPath = (s.home() / ".codex/log2").string(); },
         kChanged},
        {"a Trash path that is not in a Trash", [](Service& s) { return s.buildOutput(); },
         [](Service& s, TrashReceipt& r) {
             r.trashPath = (s.home() / "projects/copy").string();
             // Relies on the item having kept its own name in the Trash, which holds because the
             // Trash is emptied after each row. The copy has the same contents, so its place is
             // what gives it away.
             fs::copy(s.trashFiles() / "node_modules", r.trashPath.text(),
                      fs::copy_options::recursive | fs::copy_options::copy_symlinks);
         },
         kChanged},
        {"an unclean Trash path", [](Service& s) { return s.buildOutput(); },
         [](Service&, TrashReceipt& r) { r.trashPath = r.trashPath.text() + "/../node_modules"; },
         kChanged},
        {"an item of an owning tool", [](Service& s) { return s.buildOutput(); },
         [](Service&, TrashReceipt& r) { r.cleanup->action = A::codexSession(kTranscriptId); },
         kChanged},
        {"no cleanup record", [](Service& s) { return s.buildOutput(); },
         [](Service&, TrashReceipt& r) { r.cleanup.reset(); }, kChanged},
        {"emptied from the Trash", [](Service& s) { return s.buildOutput(); },
         [](Service&, TrashReceipt& r) { fs::remove_all(r.trashPath.text()); },
         platformOutcome(ENOENT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CleanupGroup g = c.make(*this);
        TrashReceipt receipt = move(g);
        // Remembered before the change, since some rows rewrite the receipt's Trash path.
        const fs::path movedTo = receipt.trashPath.text();
        c.change(*this, receipt);
        // Both listings are taken after the change, so any difference afterwards was made by the
        // refused restore.
        const auto trashBefore = listIfThere(movedTo);
        const auto originalBefore = listIfThere(g.url.path());

        EXPECT_EQ(restoreOutcome(receipt), c.expected);
        EXPECT_EQ(listIfThere(movedTo), trashBefore);
        EXPECT_EQ(listIfThere(g.url.path()), originalBefore);
        // The next case starts from an empty home folder and Trash.
        fs::remove_all(home());
        // The temporary folder lies beside the home folder, so it has to be emptied separately.
        fs::remove_all(temp());
        fs::create_directories(home());
        fs::create_directories(temp());
    }
}

} // namespace
} // namespace dornave
