/*
 * Checks which device numbers a scan may enter. The startup disk's data devices join the scanned
 * folder's own device when that folder is the root, and those data devices come from a mount
 * table, by picking the entries that match the root's.
 */
#include "storage/ScanDevices.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace dornave {
namespace {

TEST(ScanDevices, StartupDevicesCountOnlyForTheRootFolder) {
    const std::set<std::uint64_t> data{7, 9};
    EXPECT_EQ(FileScanner::allowedDeviceIDs("/", 3, data), (std::set<std::uint64_t>{3, 7, 9}));
    // The path leads back to the root, so it gets the data devices too; a comparison of the raw
    // text with "/" would miss it.
    EXPECT_EQ(FileScanner::allowedDeviceIDs("/home/..", 3, data),
              (std::set<std::uint64_t>{3, 7, 9}));
    EXPECT_EQ(FileScanner::allowedDeviceIDs("/home", 3, data), (std::set<std::uint64_t>{3}));
    // With no device known for the folder, the data devices do not stand in for it.
    EXPECT_EQ(FileScanner::allowedDeviceIDs("/home", std::nullopt, data),
              (std::set<std::uint64_t>{}));
    EXPECT_EQ(FileScanner::allowedDeviceIDs("/", std::nullopt, {}), (std::set<std::uint64_t>{}));
}

TEST(ScanDevices, MountsOfTheRootSourceAreTheStartupDisk) {
    struct stat root {
    }, proc{};
    ASSERT_EQ(::stat("/", &root), 0);
    ASSERT_EQ(::stat("/proc", &proc), 0);
    const std::vector<platform::MountEntry> mounts{
        {"/", "/dev/sda2", "btrfs"},
        {"/proc", "proc", "proc"},
        {"/proc", "/dev/sda2", "ext4"}, // same source name, other file system: not the disk
        {"/", "/dev/sda2", "btrfs"},
    };
    // The root is listed twice, yet a set keeps its device once.
    EXPECT_EQ(FileScanner::startupDataDevices(mounts),
              (std::set<std::uint64_t>{static_cast<std::uint64_t>(root.st_dev)}));
    EXPECT_TRUE(FileScanner::startupDataDevices({}).empty());
    // A mount point that cannot be examined is left out.
    EXPECT_EQ(
        FileScanner::startupDataDevices({{"/nowhere/at/all", "x", "btrfs"}, {"/", "x", "btrfs"}}),
        (std::set<std::uint64_t>{static_cast<std::uint64_t>(root.st_dev)}));
}

} // namespace
} // namespace dornave
