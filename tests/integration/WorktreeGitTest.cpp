// The worktree checks against the real Git, on repositories and linked
// worktrees made with `git worktree add` inside a fake home folder.
#include "ai/AICommands.h"
#include "ai/AIWorktrees.h"
#include "ai/WorktreeItems.h"
#include "base/DornaveError.h"
#include "cleanup/CleanupMeasurement.h"
#include "support/CleanPaths.h"
#include "support/FakeProgram.h"
#include "support/TempHome.h"
#include "support/UserGit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;

// A repository at <home>/projects/repo with one commit tagged v1, and Git run
// the way a user would, for building the fixtures only.
class WorktreeGit : public testing::GitRepositoryTest {
protected:
    void SetUp() override {
        testing::GitRepositoryTest::SetUp();
        // A skip raised in the base SetUp returns only from that function, so without this check
        // the Git calls below would still run.
        if (IsSkipped()) {
            return;
        }
        // Both patterns matter later: they make node_modules and *.log files ignored rather than
        // untracked, which separates the ignored-data refusal from the untracked one.
        testing::TempHome::writeAt(repo_ / ".gitignore", "*.log\nnode_modules/\n");
        commit(repo_, "first");
        git(repo_, {"tag", "v1"});
    }

    // Stages everything first, so new files go into the commit too, while files matched by
    // .gitignore stay out of it.
    void commit(const fs::path& folder, const std::string& message) {
        git(folder, {"add", "-A"});
        git(folder, {"commit", "-q", "-m", message});
    }

    // Git ends its output with a newline, which is stripped here so that the text equals the bare
    // commit id in Verified::head and in the catalog's action.
    std::string head(const fs::path& folder) {
        std::string text = git(folder, {"rev-parse", "HEAD"});
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    }

    // `git worktree add` at <home>/.codex/worktrees/<id>/repo: detached at
    // `commit`, or with `branch` a new branch starting at main.
    fs::path addWorktree(const std::string& id, const std::string& commit,
                         const std::string& branch = {}) {
        // Git names a linked worktree's administrative folder after the last path component. That
        // is "repo" for each id, so the first worktree added is registered as .git/worktrees/repo.
        const fs::path path = home_ / ".codex/worktrees" / id / "repo";
        fs::create_directories(path.parent_path());
        // An empty `branch` selects the detached form. Inside this method `commit` is the
        // parameter and hides the method of the same name.
        if (branch.empty()) {
            git(repo_, {"worktree", "add", "-q", "--detach", path.string(), commit});
        } else {
            git(repo_, {"worktree", "add", "-q", "-b", branch, path.string(), commit});
        }
        return path;
    }

    AIWorktrees::Verified validate(const fs::path& worktree,
                                   const std::optional<std::string>& expected = std::nullopt) {
        // A refusal leaves here as an exception. Tests that inspect the Verified result call this
        // directly, and those that compare the sentence go through outcome().
        return AIWorktrees::validate(worktree, expected, home_, AICommands::live());
    }

    // The refusal's sentence, or "passed".
    std::string outcome(const fs::path& worktree) {
        try {
            validate(worktree);
        } catch (const DornaveError& e) {
            // The message is copied into the returned string before the exception is destroyed.
            // Other exception types are not caught, so they fail the test instead of being taken
            // for a refusal.
            return e.what();
        }
        return "passed";
    }
};

TEST_F(WorktreeGit, ADetachedWorktreeOnATagPassesWithoutTheCallersGitVariablesAndWritesNothing) {
    const fs::path worktree = addWorktree("t1", "v1");
    testing::TempHome::writeAt(worktree / "node_modules/pkg/index.js", "ignored build output\n");
    // A new modification time makes Git look at the file's contents again,
    // which it would record in the index if it were allowed to write.
    testing::setModified(worktree / "a.txt", 1'000'000'000);
    const fs::path index = repo_ / ".git/worktrees/repo/index";
    // Read after the modification time is changed and before the checks run, so a difference found
    // later can only come from what runs in between.
    const std::string before = testing::readFile(index);
    // What the user's shell may hold never reaches the checks' Git.
    t_.setEnv("GIT_DIR", (home_ / "elsewhere").string());
    t_.setEnv("GIT_INDEX_FILE", (home_ / "elsewhere/index").string());

    const AIWorktrees::Verified verified = validate(worktree, head(worktree));

    EXPECT_EQ(verified.executable, git_->executable());
    EXPECT_EQ(verified.head, head(worktree));
    EXPECT_EQ(verified.commonDirectory, repo_ / ".git");
    // This repository configures no filter, so the plain prefix is expected. The filter tests
    // below expect extra pairs after it.
    EXPECT_EQ(verified.prefix, AIWorktrees::safetyPrefix(worktree));
    EXPECT_EQ(testing::readFile(index), before);
    // Git writes a new index through index.lock and then renames it, so a leftover lock would also
    // show an attempted write.
    EXPECT_FALSE(fs::exists(repo_ / ".git/worktrees/repo/index.lock"));
}

TEST_F(WorktreeGit, ACommitOnlyItsOwnBranchHoldsIsKeptUntilARemoteBranchHoldsIt) {
    const fs::path worktree = addWorktree("t2", "main", "agent");
    testing::TempHome::writeAt(worktree / "b.txt", "agent's work\n");
    // The commit moves only the branch agent forward. main and v1 stay one commit behind, so no
    // other ref reaches the new commit.
    commit(worktree, "agent");
    EXPECT_EQ(
        outcome(worktree),
        "This worktree has commits not preserved by another branch, tag or remote \u2014 kept.");

    // Writes the remote-tracking ref directly, so no remote or fetch is needed. It names the same
    // commit that was refused above, and the ref is the only thing that changes between the two
    // outcomes.
    git(repo_, {"update-ref", "refs/remotes/origin/agent", head(worktree)});
    EXPECT_EQ(outcome(worktree), "passed");
}

TEST_F(WorktreeGit, AWorktreeOnABranchWhoseCommitMainAlsoHoldsPasses) {
    // The branch gets no commit of its own here, so its tip is still main's commit.
    const fs::path worktree = addWorktree("t3", "main", "agent");
    EXPECT_EQ(outcome(worktree), "passed");
}

TEST_F(WorktreeGit, AnUntrackedFileIsKept) {
    const fs::path worktree = addWorktree("t4", "v1");
    // An empty file is enough, and its name matches neither ignore pattern, so Git reports it as
    // untracked.
    testing::TempHome::writeAt(worktree / "new.txt", "");
    EXPECT_EQ(outcome(worktree), "Uncommitted, untracked or submodule changes \u2014 kept.");
}

TEST_F(WorktreeGit, ALockedWorktreeIsKept) {
    const fs::path worktree = addWorktree("t5", "v1");
    // The expected sentence also covers a changed registration or commit. The lock is the only
    // thing this test alters, so it accounts for the refusal.
    git(repo_, {"worktree", "lock", "--reason", "agent at work", worktree.string()});
    EXPECT_EQ(outcome(worktree),
              "Worktree registration or commit changed, or this worktree is locked.");
}

TEST_F(WorktreeGit, IgnoredDataOtherThanBuildOutputIsKept) {
    const fs::path worktree = addWorktree("t6", "v1");
    testing::TempHome::writeAt(worktree / "node_modules/x.js", "");
    EXPECT_EQ(outcome(worktree), "passed");
    // Both files are ignored by Git, so the worktree has no untracked files in either step. The
    // outcome changes only because a .log file is not recognized build output, while node_modules
    // is.
    testing::TempHome::writeAt(worktree / "notes.log", "my notes\n");
    EXPECT_EQ(outcome(worktree),
              "Contains ignored data that is not recognized build output \u2014 kept.");
}

TEST_F(WorktreeGit, AWorktreeWithASubmoduleIsKept) {
    const fs::path sub = home_ / "projects/sub";
    fs::create_directories(sub);
    git(sub, {"init", "-q", "-b", "main"});
    testing::TempHome::writeAt(sub / "s.txt", "sub\n");
    // The submodule needs a commit of its own before it can be added, since the parent repository
    // records a commit id for it.
    commit(sub, "sub");
    git(repo_, {"submodule", "add", "-q", sub.string(), "sub"});
    commit(repo_, "with a submodule");
    // v1 predates the submodule, so the worktree has to start at a new tag. `git worktree add`
    // does not fill in submodules, so the refusal needs only the entry in the commit.
    git(repo_, {"tag", "v2"});
    const fs::path worktree = addWorktree("t7", "v2");
    EXPECT_EQ(outcome(worktree), "Worktrees containing submodules are kept.");
}

TEST_F(WorktreeGit, AMainRepositoryIsKept) {
    fs::create_directories(home_ / ".claude/worktrees/main");
    // The moved folder keeps its .git directory, where a linked worktree has a .git file. Lying
    // under a worktrees folder does not make it pass. After this line repo_ no longer exists.
    fs::rename(repo_, home_ / ".claude/worktrees/main/repo");
    EXPECT_EQ(outcome(home_ / ".claude/worktrees/main/repo"),
              "Main repositories and nested repositories are kept.");
}

TEST_F(WorktreeGit, TheCatalogItemisesRealWorktrees) {
    const fs::path clean = addWorktree("c1", "v1");
    const fs::path changed = addWorktree("c2", "v1");
    testing::TempHome::writeAt(changed / "scratch.txt", "draft\n");
    // The scan starts with one coarse group for the whole worktrees folder. enrich() has to
    // replace it with one item for each worktree, hence two groups in the result.
    CleanupScan scan;
    CleanupGroup coarse;
    coarse.url = cleanPath(home_ / ".codex/worktrees");
    coarse.category = CleanupCategory::worktrees;
    coarse.owner = "Codex";
    coarse.manifest =
        CleanupDiscovery::measure(coarse.url.path(), CleanupDiscovery::kRecheckEntryLimit,
                                  CleanupDiscovery::recheckDeadline(), false);
    scan.groups = {coarse};
    AIStorageCatalog::Options options;
    options.worktreeItems = [](const CleanupGroup& candidate,
                               const AIStorageCatalog::Context& context) {
        return AIStorageCatalog::worktreeItems(candidate, context);
    };

    const CleanupScan result = AIStorageCatalog::enrich(scan, {}, home_, {}, {}, options);

    ASSERT_EQ(result.groups.size(), 2U);
    // The loop accepts the items in either order and tells them apart by path. A removable item
    // carries an action holding its head commit and no blocked reason, and a kept one the reverse.
    for (const CleanupGroup& item : result.groups) {
        if (item.url == clean) {
            EXPECT_EQ(item.action, AICleanupAction::worktree(head(clean)));
            EXPECT_EQ(item.blockedReason, std::nullopt);
        } else {
            EXPECT_EQ(item.url, changed);
            EXPECT_EQ(item.action, std::nullopt);
            EXPECT_EQ(item.blockedReason,
                      "Uncommitted, untracked or submodule changes \u2014 kept.");
        }
    }
    EXPECT_EQ(result.unavailable, 0);
}

// The repository's configuration names a clean filter that would leave a
// marker. The worktree is made before the filter exists (checking out would
// run it), and a changed modification time makes any status run read a.txt
// through its filter. A plain `git status` afterwards proves that it would.
class WorktreeGitFilter : public WorktreeGit {
protected:
    fs::path prepare(const std::string& driver) {
        testing::TempHome::writeAt(repo_ / ".gitattributes", "*.txt filter=" + driver + "\n");
        // The attribute is committed while no driver of that name is configured, and Git then
        // passes contents through unchanged, so neither this commit nor the checkout below leaves
        // the marker.
        commit(repo_, "attributes");
        git(repo_, {"tag", "v2"});
        const fs::path worktree = addWorktree("f1", "v2");
        // The script adds a line to the marker and then hands its input on unchanged through cat,
        // so a.txt still matches its committed contents when the filter runs.
        const fs::path filter = testing::writeScript(
            t_.path() / "filter.sh", "echo ran >> '" + marker().string() + "'\nexec cat\n");
        for (const char* command : {"clean", "smudge"}) {
            git(repo_, {"config", "filter." + driver + "." + command, filter.string()});
        }
        // With a required filter Git treats a missing or failing command as an error, so emptying
        // the commands alone would not do. That is why the expected overrides also set required to
        // false.
        git(repo_, {"config", "filter." + driver + ".required", "true"});
        testing::setModified(worktree / "a.txt", 1'000'000'000);
        return worktree;
    }

    fs::path marker() const { return t_.path() / "filter-ran"; }
};

TEST_F(WorktreeGitFilter, AFilterThatCanBeEmptiedNeverRuns) {
    const fs::path worktree = prepare("tool");

    const AIWorktrees::Verified verified = validate(worktree);

    std::vector<std::string> prefix = AIWorktrees::safetyPrefix(worktree);
    for (const char* pair :
         {"filter.tool.clean=", "filter.tool.smudge=", "filter.tool.required=false"}) {
        // Each override adds two arguments, so six follow the base prefix. Vectors compare in
        // order, so clean, smudge, required is part of the expectation.
        prefix.insert(prefix.end(), {"-c", pair});
    }
    EXPECT_EQ(verified.prefix, prefix);
    // Must come before the plain status below, which creates the marker itself.
    EXPECT_FALSE(fs::exists(marker()));
    git(worktree, {"status", "--porcelain"});
    EXPECT_TRUE(fs::exists(marker())) << "the fixture's filter never runs, so proves nothing";
}

TEST_F(WorktreeGitFilter, AFilterWhoseNameHoldsAnEqualsSignIsRefusedAndNeverRuns) {
    // `git -c` splits its argument at the first equals sign, so "filter.a=b.clean=" would set the
    // key "filter.a" to "b.clean=" and leave the real filter in force. Such a name cannot be
    // emptied this way, so a refusal is expected.
    const fs::path worktree = prepare("a=b");

    EXPECT_EQ(outcome(worktree), "Unsupported Git filter configuration \u2014 keep this worktree.");

    EXPECT_FALSE(fs::exists(marker()));
    git(worktree, {"status", "--porcelain"});
    EXPECT_TRUE(fs::exists(marker())) << "the fixture's filter never runs, so proves nothing";
}

} // namespace
} // namespace dornave
