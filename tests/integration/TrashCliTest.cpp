// The desktop's own Trash tools must see what Dornave moves: they list it and
// put it back from the information file alone.
#include "platform/Trash.h"
#include "safety/TrashService.h"
#include "support/SafetyFixtures.h"
#include "support/TempHome.h"
#include "support/TrashMoves.h"

#include "support/ChildProcess.h"
#include "support/Commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace dornave {
namespace {

namespace fs = std::filesystem;

using testing::commandOutput;
using testing::onPath;

TEST(TrashCli, ListsAndRestoresWhatDornaveMoved) {
    // Both tools are needed: one must list the move, the other must undo it.
    if (!onPath("trash-list") || !onPath("trash-restore")) {
        GTEST_SKIP() << "trash-cli is not installed";
    }
    testing::TempHome t;
    const fs::path item = t.write("home/Documents/quarterly report.pdf", "pdf");
    const fs::path moved = testing::moveToTrash(item);
    ASSERT_TRUE(fs::exists(moved));

    // The file name has a space, so the match needs the tool to read the recorded path back
    // exactly.
    const std::string listing = commandOutput("trash-list 2>/dev/null");
    EXPECT_NE(listing.find(item.string()), std::string::npos) << listing;

    // trash-restore numbers its candidates and reads the choice from standard input; 0 picks the
    // first, here the one file this test moved. The single quotes keep each path one shell word.
    commandOutput("cd '" + item.parent_path().string() + "' && echo 0 | trash-restore '" +
                  item.parent_path().string() + "' 2>&1");
    // The tool's output is dropped, so the file's content and the emptied Trash place are the
    // proof.
    EXPECT_EQ(testing::readFile(item), "pdf");
    EXPECT_FALSE(fs::exists(moved));
}

TEST(TrashCli, SeesAReceiptMoveAndForgetsItAfterTheRestore) {
    if (!onPath("trash-list")) {
        GTEST_SKIP() << "trash-cli is not installed";
    }
    testing::TempHome t;
    const fs::path root = t.mkdir("home/Downloads");
    const fs::path item = t.write("home/Downloads/old setup.iso", "iso");
    const TrashReceipt receipt =
        TrashService::move(testing::recordFor(item), cleanPath(root), FileRules{}, std::nullopt);

    // Checked before the restore, or the absence check at the end would prove nothing.
    EXPECT_NE(commandOutput("trash-list 2>/dev/null").find(item.string()), std::string::npos);

    TrashService::restore(receipt);
    EXPECT_EQ(testing::readFile(item), "iso");
    // A leftover information file could still list the item here.
    EXPECT_EQ(commandOutput("trash-list 2>/dev/null").find(item.string()), std::string::npos);
}

} // namespace
} // namespace dornave
