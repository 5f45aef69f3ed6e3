// Every file a scan lists can be acted on: one whose path is longer than the
// system takes in one call, and one whose name is not UTF-8.

#include "safety/TrashService.h"
#include "support/CleanPaths.h"

#include "data/StoredForm.h"
#include "model/FileRules.h"
#include "model/PendingMove.h"
#include "safety/DuplicateFinder.h"
#include "support/DeepTree.h"
#include "support/SafetyFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::DeepTree;
using testing::kChanged;
using testing::kOk;
using testing::outcomeOf;
using testing::readFile;
using testing::TempHome;
using testing::unsafeOutcome;

// A file at the end of a 4,500-byte path, the identity read on its held parent.
struct Deep {
    TempHome t;
    fs::path root = t.mkdir("home/Deep");
    DeepTree tree{root, 4500};
    fs::path file = tree.write("report.iso", "deep bytes");
    FileRecord record = testing::recordFor(file);
    fs::path trashFiles = t.dataHome() / "Trash/files";
    fs::path trashInfo = t.dataHome() / "Trash/info";

    TrashReceipt move() {
        return TrashService::move(record, cleanPath(root), FileRules{}, std::nullopt);
    }
};

TEST(ReachablePaths, AFileBelowTheLongestPathIsMovedAndRestored) {
    struct Case {
        const char* name;
        // Runs between the move and the restore (or instead of the move).
        std::function<void(Deep&)> between;
        std::string restored;
        bool inPlace; // where the file is at the end
    };
    const Case cases[] = {
        {"moved and put back", [](Deep&) {}, kOk, true},
        {"its place taken meanwhile", [](Deep& d) { d.tree.write("report.iso", "someone else"); },
         unsafeOutcome(TrashService::kOccupiedSentence), true},
        {"its folder removed meanwhile", [](Deep& d) { d.tree.removeDeepest(); },
         unsafeOutcome(TrashService::kOriginalFolderGoneSentence), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Deep d;
        ASSERT_GT(d.file.native().size(), static_cast<std::size_t>(PATH_MAX));
        const TrashReceipt receipt = d.move();
        EXPECT_FALSE(d.tree.has("report.iso"));
        EXPECT_EQ(receipt.originalPath, d.file.native());
        ASSERT_TRUE(receipt.originalPath.checked());
        EXPECT_EQ(readFile(d.trashFiles / "report.iso"), "deep bytes");
        // The information file names the whole path.
        const std::string info = readFile(d.trashInfo / "report.iso.trashinfo");
        EXPECT_NE(info.find("/report.iso\n"), std::string::npos) << info;
        EXPECT_GT(info.size(), 4500u);

        c.between(d);
        EXPECT_EQ(outcomeOf([&] { TrashService::restore(receipt); }), c.restored);
        if (c.restored == kOk) {
            EXPECT_EQ(d.tree.read("report.iso"), "deep bytes");
            EXPECT_FALSE(fs::exists(d.trashInfo / "report.iso.trashinfo"));
        } else {
            EXPECT_EQ(readFile(d.trashFiles / "report.iso"), "deep bytes"); // still in the Trash
        }
        EXPECT_EQ(d.tree.has("report.iso"), c.inPlace);
    }
}

TEST(ReachablePaths, AFileBelowTheLongestPathIsCheckedAndComparedLikeAnyOther) {
    Deep d;
    const fs::path copy = d.tree.write("copy.iso", "deep bytes");
    const FileRecord copyRecord = testing::recordFor(copy);
    EXPECT_EQ(FileIdentity::read(d.file), d.record.identity);
    EXPECT_TRUE(DuplicateFinder::identical(d.record, copyRecord));
    // The copy that stays is verified byte for byte through its held folder too.
    EXPECT_EQ(outcomeOf([&] {
                  (void)TrashService::move(copyRecord, cleanPath(d.root), FileRules{}, d.record);
              }),
              kOk);
    EXPECT_FALSE(d.tree.has("copy.iso"));

    // A file changed since it was scanned is refused, and stays.
    d.tree.replace("report.iso", "other bytes");
    EXPECT_EQ(outcomeOf([&] { (void)d.move(); }), kChanged);
    EXPECT_TRUE(d.tree.has("report.iso"));
}

// A name that is not UTF-8 is a file like any other: it goes to the Trash by
// its exact bytes, its receipt is stored as a file URL and read back, and the
// receipt read back puts it back where it was.
TEST(ReachablePaths, ANameThatIsNotUtf8GoesToTheTrashAndComesBackWithItsReceipt) {
    const std::string name = "bad-\xff\xfe big.bin";
    struct Case {
        const char* name;
        fs::path relative; // below the home folder
        std::string urlEnd;
        std::string infoPathEnd;
    };
    const Case cases[] = {
        {"its own name", fs::path("Downloads") / name, "/Downloads/bad-%FF%FE%20big.bin",
         "/Downloads/bad-%FF%FE%20big.bin"},
        {"a folder above it", fs::path("caf\xe9") / "plain.bin", "/caf%E9/plain.bin",
         "/caf%E9/plain.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome t;
        const fs::path file = t.write(t.home() / c.relative, "foreign bytes");
        const FileRecord record = testing::recordFor(file);
        const TrashReceipt receipt =
            TrashService::move(record, cleanPath(t.home()), FileRules{}, std::nullopt);
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        EXPECT_EQ(receipt.originalPath, file.native()); // the exact bytes
        const fs::path trashed = receipt.trashPath.text();
        EXPECT_EQ(trashed.filename(), file.filename());
        EXPECT_EQ(readFile(trashed), "foreign bytes");
        // The desktop's Trash lists it: its Path is percent-encoded bytes.
        const std::string info =
            readFile(t.dataHome() / "Trash/info" / (file.filename().native() + ".trashinfo"));
        EXPECT_NE(info.find(c.infoPathEnd + "\n"), std::string::npos) << info;

        // Stored as its file URL; read back, it is the same receipt.
        const std::string stored = stored::encode(receipt);
        EXPECT_NE(stored.find("\"originalPath\":\"file:\\/\\/"), std::string::npos) << stored;
        EXPECT_NE(stored.find(stored::escapeSlashes(c.urlEnd) + "\""), std::string::npos) << stored;
        const TrashReceipt read = stored::decode<TrashReceipt>(stored);
        EXPECT_EQ(read, receipt);
        ASSERT_TRUE(read.originalPath.checked());

        EXPECT_EQ(outcomeOf([&] { TrashService::restore(read); }), kOk);
        EXPECT_EQ(readFile(file), "foreign bytes");
        EXPECT_FALSE(fs::exists(fs::symlink_status(trashed)));
    }
}

// Paths kept as text stay byte for byte when they are UTF-8, and become
// file URLs only when they are not.
TEST(ReachablePaths, PathsKeptAsTextAreStoredAsTextOrAsTheirFileUrl) {
    struct Case {
        std::string path;
        std::string stored;
    };
    const Case cases[] = {
        {"/home/me/caf\xc3\xa9.bin", "\"/home/me/caf\xc3\xa9.bin\""},
        {"/home/me/bad-\xff\xfe big.bin", "\"file:///home/me/bad-%FF%FE%20big.bin\""},
        {"/home/me/100% real", "\"/home/me/100% real\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        FileRules rules;
        rules.kept = {c.path};
        rules.excluded = {c.path + "/inner"};
        const std::string encoded = stored::encode(rules);
        EXPECT_NE(encoded.find(stored::escapeSlashes(c.stored)), std::string::npos) << encoded;
        const FileRules read = stored::decode<FileRules>(encoded);
        EXPECT_EQ(read.kept, rules.kept);
        EXPECT_EQ(read.excluded, rules.excluded);
        EXPECT_TRUE(read.keeps(cleanPath(c.path + "/x")));

        // The record of a move under way keeps the item's places the same way.
        PendingMove pending;
        pending.originalPath = c.path;
        pending.trashPath = c.path + ".trashed";
        pending.infoPath = c.path + ".trashinfo";
        const std::string record = stored::encode(pending);
        EXPECT_NE(record.find(stored::escapeSlashes(c.stored)), std::string::npos) << record;
        EXPECT_EQ(stored::decode<PendingMove>(record), pending);
    }
}

} // namespace
} // namespace dornave
