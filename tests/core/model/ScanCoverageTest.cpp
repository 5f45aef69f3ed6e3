/*
 * Checks how the root of a scan decides its coverage: a path that leads to the root of a mounted
 * file system is a full drive, while an ordinary folder, a file or a missing path is a folder. The
 * last test fixes the texts that stand for the two values.
 */
#include "model/FileScan.h"

#include "platform/Volumes.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace dornave {
namespace {

namespace fs = std::filesystem;

TEST(ScanCoverage, RootOfTheFileSystemInAnySpellingIsAFullDrive) {
    // The parent of "/" is "/" itself, so these match only once dots and repeated slashes are
    // resolved.
    for (const char* root : {"/", "/.", "//", "/tmp/..", "/../"}) {
        EXPECT_EQ(ScanCoverages::forRoot(root), ScanCoverage::fullDrive) << root;
    }
}

TEST(ScanCoverage, FoldersAndUnreadableRootsAreFolders) {
    testing::TempHome temp;
    EXPECT_EQ(ScanCoverages::forRoot(temp.path()), ScanCoverage::folder);
    EXPECT_EQ(ScanCoverages::forRoot(temp.mkdir("a/b")), ScanCoverage::folder);
    EXPECT_EQ(ScanCoverages::forRoot(temp.path() / "missing"), ScanCoverage::folder);
    EXPECT_EQ(ScanCoverages::forRoot(temp.write("file", "x")), ScanCoverage::folder);
}

TEST(ScanCoverage, TheRootOfAMountedFileSystemIsAFullDrive) {
    for (const auto& mount : platform::readMountTable()) {
        if (mount.mountPoint == "/proc") {
            EXPECT_EQ(ScanCoverages::forRoot("/proc"), ScanCoverage::fullDrive);
            return;
        }
    }
    // Whether /proc is mounted depends on the machine, so its absence skips the test.
    GTEST_SKIP() << "/proc is not a mount point here";
}

TEST(ScanCoverage, StoredAsTheCaseName) {
    EXPECT_EQ(enumText(ScanCoverage::folder), "folder");
    EXPECT_EQ(enumText(ScanCoverage::fullDrive), "fullDrive");
    // Matching is case-sensitive.
    EXPECT_EQ(enumFromText<ScanCoverage>("FullDrive"), std::nullopt);
}

} // namespace
} // namespace dornave
