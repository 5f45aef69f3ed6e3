// The worktree stage of the catalog: which folders are worktrees, the items
// made for them, and what happens to their coarse group, through enrich with
// a scripted Git.
#include "ai/WorktreeItems.h"
#include "ai/AIStorageCatalog.h"
#include "support/CleanPaths.h"

#include "base/Cancellation.h"
#include "base/DornaveError.h"
#include "cleanup/CleanupMeasurement.h"
#include "core/ai/ScriptedGit.h"
#include "core/cleanup/CleanupTestSupport.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::kHead;
using testing::TempHome;

// Measures with the last argument false, the way coarse groups are sized here. The expected
// manifest of an item passes true instead, so the two aren't interchangeable for a folder that has
// its own .git file.
CleanupManifest measured(const fs::path& path) {
    return CleanupDiscovery::measure(path, CleanupDiscovery::kRecheckEntryLimit,
                                     CleanupDiscovery::recheckDeadline(), false);
}

// Drops the order, because a folder listing comes in whatever order the file system gives.
std::set<fs::path> asSet(const std::vector<fs::path>& paths) {
    return {paths.begin(), paths.end()};
}

// Public, so that the table rows of a test can set it up.
class WorktreeStage : public ::testing::Test {
public:
    // Members are initialised in the order they are declared: home is read from t, then root and
    // common from home, so t has to stay first.
    TempHome t;
    fs::path home = t.home();
    fs::path root = home / ".codex/worktrees";
    fs::path common = home / "projects/repo/.git";
    testing::ScriptedGit git;
    // No program is needed at this path, since the scripted runner answers in its place. A test
    // swaps this member to act out a machine without Git.
    AIWorktrees::GitLocator locate = [](const fs::path&) {
        return std::optional<fs::path>("/opt/fake/git");
    };

    // One test also calls this by hand between its table rows, so it must work on a folder that
    // already exists and refill a script that was just emptied.
    void SetUp() override {
        fs::create_directories(common);
        git.output["rev-parse"] = common.string() + "\n";
        git.output["for-each-ref"] = "refs/heads/main\n";
    }

    // A linked worktree at `relative` below the candidate, with one file.
    fs::path worktree(const std::string& relative, std::string_view contents = "work\n") {
        const fs::path path = root / relative;
        // The .git entry is a file with a gitdir line, which marks a linked worktree; a main
        // repository has a folder there.
        TempHome::writeAt(path / ".git", "gitdir: " + common.string() + "/worktrees/x\n");
        TempHome::writeAt(path / "file.txt", contents);
        return path;
    }
    // Git lists these worktrees as registered and clean.
    void registered(const std::vector<fs::path>& linked) {
        // Replaces the earlier listing rather than adding to it, so a test that adds a worktree
        // names the old ones again.
        git.output["worktree"] = testing::worktreeListing(home / "projects/repo", linked);
    }

    // The manifest is taken from the disk at the moment of the call, so the files have to be laid
    // down first. What is added later is missing from the candidate's bytes.
    CleanupGroup coarse(const std::string& owner = "Codex") const {
        CleanupGroup g;
        g.url = cleanPath(root);
        g.category = CleanupCategory::worktrees;
        g.owner = owner;
        g.manifest = measured(root);
        return g;
    }

    // The runner holds a copy of the script as it is at this call, so output and failures must be
    // set before. The list of calls is shared, so a test can still read the runs afterwards
    // through git.calls.
    CleanupScan run(std::vector<CleanupGroup> groups, const FileRules& rules = {},
                    std::stop_token stop = {}) {
        CleanupScan scan;
        scan.date = Date{100};
        scan.projectRoot = home / "projects";
        scan.groups = std::move(groups);
        AIStorageCatalog::Options options;
        // Runs the real worktree stage and swaps just the lookup of Git. The lambda reads locate
        // through this when the stage runs, so a replaced locator takes effect.
        options.worktreeItems = [this](const CleanupGroup& candidate,
                                       const AIStorageCatalog::Context& context) {
            return AIStorageCatalog::worktreeItems(candidate, context, locate);
        };
        return AIStorageCatalog::enrich(scan, rules, home, git.runner(), std::move(stop), options);
    }

    // The address alone isn't enough: a remainder keeps the candidate's url and differs by its
    // owner, "Codex other data". The pointer leads into scan.groups and is valid as long as that
    // scan is.
    static const CleanupGroup* find(const CleanupScan& scan, const fs::path& url,
                                    const std::string& owner) {
        for (const CleanupGroup& g : scan.groups) {
            if (g.url == url && g.owner == owner) {
                return &g;
            }
        }
        return nullptr;
    }
};

TEST_F(WorktreeStage, WorktreesAreFoundDownToThreeLevelsAndNeverInsideOne) {
    const fs::path one = worktree("a");
    // Depth counts from the candidate: b is level one, b/c two and b/c/repo three, the deepest
    // that is still found.
    const fs::path three = worktree("b/c/repo");
    worktree("d/e/f/repo"); // four levels down
    worktree("a/inner");    // inside a worktree
    // A main repository is looked into like any folder.
    fs::create_directories(root / "main/.git");
    const fs::path inMain = worktree("main/wt");
    // Here .git is a folder, so dotgit-folder is no worktree and is absent from the expected set.
    fs::create_directories(root / "dotgit-folder/.git");
    // A link to a worktree is not followed, nor is one named ".git".
    fs::create_directory_symlink(one, root / "linked");
    fs::create_directories(root / "g/link");
    fs::create_symlink(one / ".git", root / "g/link/.git");

    EXPECT_EQ(asSet(AIStorageCatalog::worktrees(root)), (std::set<fs::path>{one, three, inMain}));

    // A candidate that is itself a worktree is its only one.
    TempHome::writeAt(root / ".git", "gitdir: x\n");
    EXPECT_EQ(AIStorageCatalog::worktrees(root), std::vector<fs::path>{root});
    // A missing folder gives an empty list and no exception.
    EXPECT_TRUE(AIStorageCatalog::worktrees(home / "missing").empty());

    std::stop_source stop;
    stop.request_stop();
    // Without this file the tree holds its three nested worktrees again, so an empty answer can
    // come from the stop alone.
    fs::remove(root / ".git");
    EXPECT_TRUE(AIStorageCatalog::worktrees(root, stop.get_token()).empty());
}

TEST_F(WorktreeStage, ACandidateIsReplacedByItsWorktreesAndARemainder) {
    const fs::path a = worktree("a/repo");
    const fs::path b = worktree("b/repo", "more work\n");
    const fs::path other = TempHome::writeAt(root / "cache/blob", "");
    // Growing the empty file leaves a hole: its size is 10,000,000 bytes while it takes next to no
    // blocks. That drives the remainder's size and its bytes on disk apart, and both are checked
    // below.
    fs::resize_file(other, 10'000'000);
    registered({a, b});
    const CleanupGroup candidate = coarse();
    const CleanupGroup unrelated = [&] {
        CleanupGroup g = candidate;
        g.url = cleanPath(home / "p/node_modules");
        g.category = CleanupCategory::builds;
        g.owner = "p";
        return g;
    }();

    const CleanupScan scan = run({candidate, unrelated});

    EXPECT_EQ(find(scan, root, "Codex"), nullptr) << "the candidate itself is gone";
    std::int64_t itemBytes = 0;
    for (const fs::path& path : {a, b}) {
        const CleanupGroup* item = find(scan, path, "Codex");
        ASSERT_NE(item, nullptr) << path;
        EXPECT_EQ(item->category, CleanupCategory::worktrees);
        // The item is measured on its own with the flag set to true; its numbers aren't taken from
        // the candidate's manifest.
        EXPECT_EQ(item->manifest, CleanupDiscovery::measure(
                                      path, 500'000, CleanupDiscovery::recheckDeadline(), true));
        EXPECT_FALSE(item->manifest.sensitive) << "the worktree's own .git file is no repository";
        ASSERT_TRUE(item->action.has_value());
        // The action carries the commit the listing gave for this worktree, which ties the cleanup
        // to the state that was checked.
        EXPECT_EQ(*item->action, AICleanupAction::worktree(kHead));
        EXPECT_EQ(item->blockedReason, std::nullopt);
        EXPECT_EQ(item->activityDate, std::nullopt);
        // The id holds the length of the path before the path itself: "/a/b" would give
        // "ai:4:/a/b#worktree-" followed by the hash. A worktree that moves to another commit
        // therefore gets another id.
        EXPECT_EQ(item->id(), "ai:" + std::to_string(path.string().size()) + ":" + path.string() +
                                  "#worktree-" + kHead);
        itemBytes += item->manifest.bytes;
    }
    const CleanupGroup* rest = find(scan, root, "Codex other data");
    ASSERT_NE(rest, nullptr);
    CleanupManifest restManifest = candidate.manifest;
    // The remainder is the candidate's manifest with the items' bytes subtracted; its other fields
    // stay equal to the candidate's.
    restManifest.bytes = candidate.manifest.bytes - itemBytes;
    EXPECT_EQ(rest->manifest, restManifest);
    EXPECT_GE(rest->manifest.bytes, 10'000'000);
    // On disk the remainder is what the files outside the worktrees count
    // for, each file by itself: the 10 MB hole counts nothing, and the
    // worktrees' small files take none of their whole blocks with them.
    EXPECT_EQ(rest->observedBytes(),
              CleanupDiscovery::measure(root / "cache", 500'000,
                                        CleanupDiscovery::recheckDeadline(), false)
                  .countedBytes());
    EXPECT_EQ(rest->blockedReason, AIStorageCatalog::kWorktreeRemainderReason);
    EXPECT_EQ(rest->action, std::nullopt);
    EXPECT_NE(find(scan, unrelated.url.path(), "p"), nullptr);
    // Two items, the remainder and the unrelated group, which passes through the stage.
    EXPECT_EQ(scan.groups.size(), 4U);
    EXPECT_EQ(scan.unavailable, 0);
    EXPECT_FALSE(scan.partial);
}

TEST_F(WorktreeStage, NoRemainderWhenTheItemsAccountForTheCandidatesBytes) {
    const fs::path a = worktree("a/repo");
    registered({a});
    CleanupGroup candidate = coarse("Claude Code");
    // The worktree's file.txt alone holds 5 bytes, so taking the item from 1 leaves nothing above
    // zero and no remainder is made.
    candidate.manifest.bytes = 1;

    const CleanupScan scan = run({candidate});

    ASSERT_EQ(scan.groups.size(), 1U);
    EXPECT_EQ(scan.groups[0].url, a);
    EXPECT_EQ(scan.groups[0].owner, "Claude Code");
}

TEST_F(WorktreeStage, ItemsAreBlockedByMeasurementOrByTheChecksSentence) {
    struct Case {
        const char* name;
        std::function<fs::path(WorktreeStage&)> setup;
        std::string reason;
        // Whether the runner was called at all. A worktree blocked by its measurement must be
        // refused before Git is started.
        bool gitRuns;
    };
    const std::vector<Case> cases = {
        {"credentials",
         [](WorktreeStage& s) {
             const fs::path w = s.worktree("a/repo");
             TempHome::writeAt(w / ".env", "TOKEN=x\n");
             return w;
         },
         AIStorageCatalog::kSensitiveWorktreeReason, false},
        {"nested repository",
         [](WorktreeStage& s) {
             const fs::path w = s.worktree("a/repo");
             fs::create_directories(w / "vendored/.git");
             return w;
         },
         AIStorageCatalog::kSensitiveWorktreeReason, false},
        {"a FIFO ends the measurement",
         [](WorktreeStage& s) {
             const fs::path w = s.worktree("a/repo");
             testing::makeFifo(w / "pipe");
             return w;
         },
         AIStorageCatalog::kPartialWorktreeReason, false},
        {"uncommitted changes",
         [](WorktreeStage& s) {
             // One record of a short status listing: a blank, M for a modified file, the path and
             // the closing NUL.
             s.git.output["status"] = std::string(" M file.txt") + '\0';
             return s.worktree("a/repo");
         },
         AIWorktrees::kChangesSentence, true},
        {"Git missing",
         [](WorktreeStage& s) {
             s.locate = [](const fs::path&) { return std::optional<fs::path>(); };
             return s.worktree("a/repo");
         },
         AIWorktrees::kRequiredSentence, false},
        {"Git failing",
         [](WorktreeStage& s) {
             // The runner records a call before it throws, so this row still counts as a Git run
             // although its first answer fails.
             s.git.failure["config"] = [] { throw DornaveError::process("fatal: bad config"); };
             return s.worktree("a/repo");
         },
         "Mole could not finish: fatal: bad config", true},
        {"the candidate's own folder",
         [](WorktreeStage& s) {
             // The gitdir line lies in the candidate's folder itself, so the search returns root
             // as its own worktree. The item is then blocked without a Git run, even though the
             // locator does find Git.
             TempHome::writeAt(s.root / ".git", "gitdir: x\n");
             return s.root;
         },
         AIWorktrees::kRequiredSentence, false},
    };
    for (const Case& c : cases) {
        // The order matters: setup lays down the files, registered lists them, and coarse measures
        // the finished tree.
        const fs::path w = c.setup(*this);
        registered({w});
        const CleanupGroup candidate = coarse();

        const CleanupScan scan = run({candidate});

        const CleanupGroup* item = find(scan, w, "Codex");
        ASSERT_NE(item, nullptr) << c.name;
        EXPECT_EQ(item->action, std::nullopt) << c.name;
        EXPECT_EQ(item->blockedReason, c.reason) << c.name;
        EXPECT_EQ(!git.calls->empty(), c.gitRuns) << c.name;
        // A blocked worktree is still a result, so it doesn't count as a place that couldn't be
        // looked into.
        EXPECT_EQ(scan.unavailable, 0) << c.name;

        // Next case from a clean slate.
        fs::remove_all(root);
        // A new script brings a new list of calls; with the old one, the check for Git runs would
        // see those of earlier rows.
        git = testing::ScriptedGit();
        SetUp();
        locate = [](const fs::path&) { return std::optional<fs::path>("/opt/fake/git"); };
    }
}

TEST_F(WorktreeStage, ExcludedWorktreesGiveNoItemAndTheirBytesStayInTheRemainder) {
    const fs::path a = worktree("a/repo");
    const fs::path b = worktree("b/repo");
    registered({a, b});
    FileRules rules;
    rules.excluded = {b.string()};
    const CleanupGroup candidate = coarse();

    const CleanupScan scan = run({candidate}, rules);

    EXPECT_NE(find(scan, a, "Codex"), nullptr);
    EXPECT_EQ(find(scan, b, "Codex"), nullptr);
    const CleanupGroup* rest = find(scan, root, "Codex other data");
    ASSERT_NE(rest, nullptr);
    // Just the item for a is subtracted, so the bytes of b stay visible in the remainder.
    EXPECT_EQ(rest->manifest.bytes,
              candidate.manifest.bytes - find(scan, a, "Codex")->manifest.bytes);

    // Every worktree excluded: the candidate stays as it was.
    rules.excluded = {a.string(), b.string()};
    // With no item made, the group must be equal to the original, owner included, and not turn
    // into an "other data" remainder.
    EXPECT_EQ(run({candidate}, rules).groups, std::vector<CleanupGroup>{candidate});
}

TEST_F(WorktreeStage, CandidatesThatYieldNothingOrCannotBeLookedIntoStayAsTheyWere) {
    // Nothing found below it.
    fs::create_directories(root / "empty/folder");
    const CleanupGroup nothing = coarse();
    CleanupScan scan = run({nothing});
    EXPECT_EQ(scan.groups, std::vector<CleanupGroup>{nothing});
    // The folder was read and held no worktree, which is a normal outcome and not a failure.
    EXPECT_EQ(scan.unavailable, 0);

    // Deleted since the discovery.
    fs::remove_all(root);
    // Reuses the group measured while the folder existed, as a scan does when its folder vanishes
    // before this stage.
    scan = run({nothing});
    EXPECT_EQ(scan.groups, std::vector<CleanupGroup>{nothing});
    EXPECT_EQ(scan.unavailable, 1);
    EXPECT_TRUE(git.calls->empty());

    // Reached through a link.
    fs::create_directories(home / "real");
    fs::create_directory_symlink(home / "real", root);
    // Writes through the link into home/real, so there is a worktree to find and the link is what
    // keeps the candidate coarse.
    worktree("a/repo");
    scan = run({nothing});
    EXPECT_EQ(scan.groups, std::vector<CleanupGroup>{nothing});
    EXPECT_EQ(scan.unavailable, 1);
}

TEST_F(WorktreeStage, AWorktreeThatCannotBeMeasuredKeepsTheWholeCandidateCoarse) {
    if (!testing::canChown()) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    // The first worktree found is itemised, the other is another user's;
    // whichever order the listing takes, the candidate stays coarse.
    const fs::path a = worktree("a/repo");
    const fs::path b = worktree("b/repo");
    registered({a, b});
    // Done after the files are written and before the candidate is measured, so the failure
    // belongs to b alone.
    testing::chownTree(b, testing::kOtherUser);
    const CleanupGroup candidate = coarse();

    const CleanupScan scan = run({candidate});

    EXPECT_EQ(scan.groups, std::vector<CleanupGroup>{candidate});
    // One folder that can't be measured adds one to unavailable, but it is no cancellation, so
    // partial stays false.
    EXPECT_EQ(scan.unavailable, 1);
    EXPECT_FALSE(scan.partial);
}

TEST_F(WorktreeStage, CancelledDuringTheChecks) {
    const fs::path a = worktree("a/repo");
    registered({a});
    const CleanupGroup candidate = coarse();
    std::stop_source stop;
    // Stops the scan in the middle of a check: the request is made first, then the command ends
    // with Cancelled. The lambda holds stop by reference, so in the second run it acts on the
    // source assigned later.
    git.failure["status"] = [&] {
        stop.request_stop();
        throw Cancelled();
    };

    // The candidate's last worktree: its blocked item is kept, and the
    // result says it is partial.
    CleanupScan scan = run({candidate}, {}, stop.get_token());
    const CleanupGroup* item = find(scan, a, "Codex");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->blockedReason, std::string(Cancelled().what()));
    EXPECT_TRUE(scan.partial);

    // With a worktree after it, the candidate is dropped back to coarse.
    const fs::path b = worktree("b/repo");
    registered({a, b});
    // A source can't be reset once stopped. Without a new one the second run would start out
    // cancelled and never reach the status check.
    stop = std::stop_source();
    // Measured again, since b was added after the first candidate was made. The item already made
    // for a is discarded, because replacing the candidate by half its worktrees would hide b.
    scan = run({coarse()}, {}, stop.get_token());
    ASSERT_EQ(scan.groups.size(), 1U);
    EXPECT_EQ(scan.groups[0].url, root);
    EXPECT_EQ(scan.groups[0].owner, "Codex");
    EXPECT_TRUE(scan.partial);
    EXPECT_EQ(scan.unavailable, 0);
}

} // namespace
} // namespace dornave
