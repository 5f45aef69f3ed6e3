// A folder given with a trailing slash (as a shell completes its name) is
// scanned as the folder itself: the same root, rows and folder browser as
// the folder given plainly.
#include "app/store/StoreFakes.h"
#include "app/support/EventLoop.h"
#include "storage/FileScanner.h"
#include "store/AppStore.h"
#include "support/CleanPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;

// Scans one small tree twice through a real AppStore, once with the plain path and once with a
// trailing slash, and compares what each scan left behind. The helper runs a whole scan and
// returns its results by value, so they outlive the store that made them. The test then holds the
// slashed result against both the expected root and the plain result.
struct Scanned {
    fs::path sessionRoot;
    ScanSnapshot snapshot;
    FolderBrowsing::FolderIndex index;
};

Scanned scanned(TempHome& home, const fs::path& given, const std::string& data) {
    StoreServices services = realScanServices(home);
    AppStore store(
        services,
        StoreOptions{.storageDirectory = home.path() / data, .demo = false, .loadScans = false});
    // The tree's files hold one and two bytes, so a minimum size above zero could keep them out of
    // the results.
    store.settings().setMinimumMB(0);
    store.session().setRoot(cleanPath(given));
    store.scan();
    EXPECT_TRUE(waitFor(
        [&] { return store.session().scanTask() && store.session().scanTask()->isFinished(); }));
    EXPECT_TRUE(store.session().snapshot().has_value());
    return Scanned{store.session().root().path(), *store.session().snapshot(),
                   store.folders().folderIndex()};
}

TEST(ScanRootForm, AFolderGivenWithASlashIsScannedAsTheFolder) {
    TempHome home;
    const fs::path root = home.mkdir("home/tree");
    fs::create_directories(root / "sub");
    std::ofstream(root / "sub/a") << "a";
    std::ofstream(root / "b") << "bb";

    // Both scans share one home and tree but get separate data folders, so neither store finds
    // what the other saved.
    const Scanned plain = scanned(home, root, "plain");
    const Scanned slashed = scanned(home, root.native() + "/", "slashed");
    EXPECT_EQ(plain.sessionRoot, root);
    EXPECT_EQ(slashed.sessionRoot, root);
    EXPECT_EQ(slashed.snapshot.root, root);
    // The two folders are the root itself and sub; the last check below expects a single index
    // entry for the same tree.
    ASSERT_EQ(slashed.snapshot.native.folders.size(), 2u);
    EXPECT_EQ(slashed.snapshot.native.folders, plain.snapshot.native.folders);
    EXPECT_EQ(slashed.snapshot.native.files, plain.snapshot.native.files);
    EXPECT_EQ(slashed.snapshot.native.files.size(), 2u);
    EXPECT_EQ(slashed.index, plain.index) << "the browser groups one form of the root";
    EXPECT_EQ(slashed.index.size(), 1u) << "the root's entry is not a folder below it";
}

} // namespace
} // namespace dornave::testing
