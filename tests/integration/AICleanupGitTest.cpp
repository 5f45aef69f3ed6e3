// The AI cleanup run against the real Git: an agent's clean worktree is
// removed by `git worktree remove` only after its recovery copy lies in the
// Trash, and that copy brings its files back.
#include "ai/AICleanupService.h"
#include "cleanup/CleanupMeasurement.h"
#include "platform/Trash.h"
#include "support/CleanPaths.h"
#include "support/TempHome.h"
#include "support/TrashMoves.h"
#include "support/UserGit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;

// Every file below `root` by relative path, with its bytes (links by target).
std::map<std::string, std::string> contentsOf(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if (entry.is_symlink()) {
            out[relative] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            out[relative] = testing::readFile(entry.path());
        }
    }
    return out;
}

class AICleanupGit : public testing::GitRepositoryTest {
protected:
    void SetUp() override {
        testing::GitRepositoryTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        testing::TempHome::writeAt(repo_ / "src/b.txt", "beta\n");
        testing::TempHome::writeAt(repo_ / ".gitignore", "node_modules/\n");
        git(repo_, {"add", "-A"});
        git(repo_, {"commit", "-q", "-m", "first"});
        // The agent's branch starts at main, which therefore preserves it.
        worktree_ = home_ / ".codex/worktrees/ab12/repo";
        fs::create_directories(worktree_.parent_path());
        git(repo_, {"worktree", "add", "-q", "-b", "agent", worktree_.string(), "main"});
        testing::TempHome::writeAt(worktree_ / "node_modules/x/index.js", "module.exports=1\n");
    }

    CleanupGroup group() {
        std::string head = git(worktree_, {"rev-parse", "HEAD"});
        head.erase(head.find_last_not_of('\n') + 1);
        return CleanupGroup{cleanPath(worktree_), CleanupCategory::worktrees, "Codex",
                            CleanupDiscovery::measure(worktree_,
                                                      CleanupDiscovery::kRecheckEntryLimit,
                                                      CleanupDiscovery::recheckDeadline(), true),
                            AICleanupAction::worktree(head)};
    }

    AICleanupResult run(const CleanupGroup& item) {
        // The live runner and the system's Git; only the in-use snapshot is
        // a stand-in, as this machine's processes are none of the test's.
        return AICleanupService::remove(
            {item}, 0, {}, home_,
            [&](const TrashReceipt& receipt) {
                receipts_.push_back(receipt);
                worktreeAtBackup_ = fs::exists(worktree_);
                copyAtBackup_ = fs::exists(receipt.trashPath.text());
            },
            [](std::stop_token) { return CleanupActivity({}, ""); });
    }

    fs::path worktree_;
    std::vector<TrashReceipt> receipts_;
    bool worktreeAtBackup_ = false;
    bool copyAtBackup_ = false;
};

TEST_F(AICleanupGit, ACleanWorktreeIsRemovedByGitAfterItsCopyIsInTheTrashAndTheCopyRestoresIt) {
    const CleanupGroup item = group();
    const auto before = contentsOf(worktree_);
    const AICleanupResult result = run(item);

    EXPECT_EQ(result.failures, std::vector<std::string>{});
    EXPECT_EQ(result.removed, std::set<std::string>{item.id()});
    ASSERT_EQ(receipts_.size(), 1u);
    EXPECT_TRUE(worktreeAtBackup_);
    EXPECT_TRUE(copyAtBackup_);
    EXPECT_FALSE(fs::exists(worktree_));
    EXPECT_EQ(git(repo_, {"worktree", "list", "--porcelain"}).find(worktree_.string()),
              std::string::npos);
    // The repository itself is untouched.
    EXPECT_EQ(testing::readFile(repo_ / "a.txt"), "alpha\n");

    // Restore the recovery folder from the Trash, then its worktree to its
    // place: every file comes back as it was.
    const fs::path trashed = receipts_[0].trashPath.text();
    EXPECT_TRUE(platform::Trash::isTrashItem(trashed));
    const fs::path recovered = home_ / "Recovered";
    testing::restoreFromTrash(trashed, recovered);
    fs::rename(recovered / fs::relative(worktree_, home_), worktree_);
    EXPECT_EQ(contentsOf(worktree_), before);
}

TEST_F(AICleanupGit, AWorktreeWithAnUntrackedFileIsKeptAndGetsNoCopy) {
    const CleanupGroup scanned = group();
    testing::TempHome::writeAt(worktree_ / "notes.txt", "mine\n");
    // Scanned with the file already there, so only Git's check refuses it.
    const CleanupGroup item = group();
    ASSERT_NE(scanned.manifest, item.manifest);
    const AICleanupResult result = run(item);

    EXPECT_EQ(
        result.failures,
        std::vector<std::string>{"Git: Uncommitted, untracked or submodule changes \u2014 kept."});
    EXPECT_TRUE(result.removed.empty());
    EXPECT_TRUE(receipts_.empty());
    EXPECT_EQ(testing::readFile(worktree_ / "notes.txt"), "mine\n");
}

} // namespace
} // namespace dornave
