/*
 * Runs the store with the real scanner and the real Trash on files whose names are not UTF-8 or
 * whose paths exceed the system limit. The main path is scan, list, move to the Trash, restore,
 * with the stored JSON read in between and the store rebuilt to show that the exact bytes survive
 * a restart. The helpers wait for each background step to end before a test looks at the result.
 * The last test needs no store and checks how a failure message shortens such a path.
 */
#include "app/store/ScanFixture.h"
#include "app/store/TrashFakes.h"

#include "base/DornaveError.h"
#include "safety/TrashService.h"
#include "storage/FileScanner.h"
#include "store/FailureText.h"
#include "support/CleanPaths.h"
#include "support/DeepTree.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::ScanFixture;

// The real scanner and the real Trash inside the temporary home.
void useTheRealDisk(ScanFixture& f) {
    // Called before make() in each test that uses it, so the store is built with these services.
    // The stop token is passed on, so a cancelled run reaches the real scanner.
    f.services.scanFiles = [](const FileScanner::ScanParameters& parameters,
                              const FileScanner::BatchCallback& batch,
                              const FileScanner::ProgressCallback& progress, std::stop_token stop) {
        return FileScanner::scan(parameters, batch, progress, std::move(stop));
    };
    f.services.moveToTrash = [](const FileRecord& file, const CleanPath& root,
                                const FileRules& rules, const std::optional<FileRecord>& retained,
                                std::stop_token stop, const platform::Trash::RecordMove& record) {
        return TrashService::move(file, root, rules, retained, std::move(stop), record);
    };
    f.services.restoreFromTrash = [](const TrashReceipt& receipt) {
        TrashService::restore(receipt);
    };
    f.services.now = [] { return Date::now(); };
    // The analyzer is set to fail here, and scan() still expects the run to end without an error
    // message.
    f.analyzer.fail(std::make_exception_ptr(DornaveError::moleMissing()));
}

// Gives full paths byte for byte, not the displayed names, so a replaced byte would make the
// comparison fail.
std::vector<std::string> visiblePaths(const AppStore& store) {
    std::vector<std::string> paths;
    for (const FileRecord& file : store.lists().visibleFiles()) {
        paths.push_back(file.id());
    }
    return paths;
}

// A minimum of 1 MB lets the files of 2,000,000 bytes through. A failed ASSERT leaves just this
// helper, and the calling test runs on.
void scan(ScanFixture& f, AppStore& store) {
    store.settings().setMinimumMB(1);
    store.session().setRoot(cleanPath(f.home.home()));
    store.scan();
    ASSERT_TRUE(f.runEnded());
    ASSERT_FALSE(store.messages().error()) << store.messages().error()->toStdString();
}

// Follows the order a user would: request, confirmation shown, confirm. The move goes on after
// confirmTrash returns, so the helper waits for it; the caller checks the error.
void moveToTrash(AppStore& store, const FileRecord& file) {
    store.trashFlow().requestTrash({file});
    ASSERT_TRUE(store.trashFlow().showConfirmation());
    store.trashFlow().confirmTrash();
    ASSERT_TRUE(testing::waitFor([&] { return !store.trashFlow().isTrashing(); }));
}

void restore(AppStore& store, const TrashReceipt& receipt) {
    store.trashFlow().restore(receipt);
    ASSERT_TRUE(testing::waitFor([&] { return !store.trashFlow().restoring(); }));
}

TEST(ForeignNamesEndToEnd, ANameThatIsNotUtf8IsListedSearchedMovedStoredAndRestored) {
    ScanFixture f;
    useTheRealDisk(f);
    // The space after \xfe also ends the escape, which would otherwise swallow any hex digit that
    // followed.
    const std::string name = "bad-\xff\xfe big.bin";
    const std::string contents(2'000'000, 'b');
    const fs::path file = f.home.write(fs::path("home/Videos") / name, contents);
    // One byte more than the other file, 2,000,001 against 2,000,000, which puts it first in the
    // list.
    const fs::path other = f.home.write("home/Videos/holiday.bin", contents + "x");

    AppStore& store = f.make();
    scan(f, store);
    store.navigation().setDestination(Destination::largeFiles);
    EXPECT_EQ(visiblePaths(store), (std::vector<std::string>{other.native(), file.native()}));
    // Searched by what it shows, its valid part or its replacement characters.
    for (const char* query : {"BAD-", "\xef\xbf\xbd\xef\xbf\xbd big", "big.bin"}) {
        SCOPED_TRACE(query);
        FileFilters filters;
        // BAD- finds bad-, so case is ignored. The second query holds two replacement characters,
        // one for each invalid byte, and none of the three matches holiday.bin.
        filters.query = query;
        store.navigation().setFilters(filters);
        EXPECT_EQ(visiblePaths(store), std::vector<std::string>{file.native()});
    }
    // The saved scan holds it as its file URL and reads back its bytes.
    EXPECT_NE(testing::readFile(f.scansFile()).find("bad-%FF%FE%20big.bin"), std::string::npos);

    // The last query, big.bin, is still set, and without it the first entry would be holiday.bin.
    // The record is copied because the move takes the file off the list.
    const FileRecord record = store.lists().visibleFiles()[0];
    moveToTrash(store, record);
    EXPECT_FALSE(store.messages().error()) << store.messages().error()->toStdString();
    // symlink_status does not follow links, so this also rules out a link left at the old path.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    ASSERT_FALSE(store.trashFlow().history().empty());
    EXPECT_EQ(store.trashFlow().history()[0].originalPath, file.native());
    const fs::path activity = store.data().support() / "activity.json";
    EXPECT_NE(testing::readFile(activity).find("bad-%FF%FE%20big.bin"), std::string::npos);

    // A new start reads the receipt back with the exact bytes and restores it.
    f.store.reset();
    // The reference from the first make() is dead once the store is reset, so everything from here
    // on goes through the new one.
    AppStore& again = f.make();
    ASSERT_FALSE(again.trashFlow().history().empty());
    const TrashReceipt receipt = again.trashFlow().history()[0];
    EXPECT_EQ(receipt.originalPath, file.native());
    restore(again, receipt);
    EXPECT_FALSE(again.messages().error()) << again.messages().error()->toStdString();
    EXPECT_EQ(testing::readFile(file), contents);
    // Restoring keeps the receipt in the history and marks it with a time.
    EXPECT_TRUE(again.trashFlow().history()[0].restoredAt);
}

TEST(ForeignNamesEndToEnd, AKeepRuleAndAHiddenNameThatAreNotUtf8AreStoredAndReadBack) {
    ScanFixture f;
    useTheRealDisk(f);
    const fs::path file = f.home.write("home/Videos/bad-\xff\xfe big.bin", "bytes");
    // This file is never created, since hiding stores a path and needs nothing on the disk.
    const std::string hidden = (f.home.home() / "Videos/hidden \xfe.bin").native();
    AppStore& store = f.make();
    store.review().keep(file);
    store.review().setIgnored({hidden, "/home/me/plain.bin"});
    // The ignored set is saved by its own call, while the keep rule is expected after the restart
    // with no further step.
    store.review().saveIgnored();
    f.store.reset();
    AppStore& again = f.make();
    EXPECT_TRUE(again.review().rules().keeps(cleanPath(file)));
    EXPECT_EQ(again.review().ignored(), (std::set<std::string>{hidden, "/home/me/plain.bin"}));
}

TEST(ForeignNamesEndToEnd, AFileBelowTheLongestPathIsListedMovedAndRestored) {
    ScanFixture f;
    useTheRealDisk(f);
    const testing::DeepTree tree(f.home.mkdir("home/Deep"), 4500);
    const fs::path file = tree.write("deep.iso", std::string(2'000'000, 'd'));
    // Guards the test itself: with a shorter path it would pass without testing anything. System
    // calls refuse a path this long when given whole, so the file is written and looked up through
    // the tree.
    ASSERT_GT(file.native().size(), static_cast<std::size_t>(PATH_MAX));

    AppStore& store = f.make();
    scan(f, store);
    store.navigation().setDestination(Destination::largeFiles);
    ASSERT_EQ(visiblePaths(store), std::vector<std::string>{file.native()});
    moveToTrash(store, store.lists().visibleFiles()[0]);
    EXPECT_FALSE(store.messages().error()) << store.messages().error()->toStdString();
    EXPECT_FALSE(tree.has("deep.iso"));
    restore(store, store.trashFlow().history()[0]);
    EXPECT_FALSE(store.messages().error()) << store.messages().error()->toStdString();
    EXPECT_TRUE(tree.has("deep.iso"));
}

// A failure names its path as every sentence does: shortened in its middle.
TEST(ForeignNamesEndToEnd, AFailureNamesALongPathShortenedInItsMiddle) {
    // The path has 4,422 bytes, and its one invalid byte sits in the last component, which the
    // shortened text must still show.
    const std::string deep = "/home/me/" + std::string(4400, 'n') + "/report \xff.iso";
    const fs::filesystem_error failure("Couldn\u2019t move the item", fs::path(deep),
                                       std::make_error_code(std::errc::permission_denied));
    const QString text = failureText(failure);
    EXPECT_LT(text.size(), 200);
    // The three checks cover the start, the cut and the end: the first folders, an ellipsis
    // between runs of n, and the file name with its bad byte replaced.
    EXPECT_TRUE(text.contains(QStringLiteral("(/home/me/nnn")));
    EXPECT_TRUE(text.contains(QStringLiteral("nnn\u2026nnn")));
    EXPECT_TRUE(text.contains(QStringLiteral("/report \uFFFD.iso)."))) << text.toStdString();
}

} // namespace
} // namespace dornave
