#include "platform/VolumeCapacity.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

namespace dornave::platform {
namespace {

namespace fs = std::filesystem;

// One mountinfo line for `point` (escaped as the kernel writes it).
std::string mountLine(int id, const std::string& point, const std::string& source = "/dev/sda1") {
    return std::to_string(id) + " 1 8:1 / " + point + " rw,relatime shared:1 - ext4 " + source +
           " rw\n";
}

TEST(VolumeCapacity, TheHoldingMountIsTheLongestOneAboveThePath) {
    testing::TempHome home;
    const fs::path table =
        home.write("mountinfo", mountLine(1, "/") + mountLine(2, "/mnt/data") +
                                    mountLine(3, "/mnt/data2") + mountLine(4, "/media/al/USB\\040Key") +
                                    mountLine(5, "/mnt/data", "/dev/sdb1"));
    struct Case {
        std::string path;
        std::string mountPoint;
    } cases[] = {
        {"/home/al/Videos", "/"},
        {"/mnt/data", "/mnt/data"},
        {"/mnt/data/projects", "/mnt/data"},
        {"/mnt/data2/x", "/mnt/data2"},
        {"/mnt/data3", "/"},
        {"/media/al/USB Key/photos", "/media/al/USB Key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(mountPointHolding(c.path, table), c.mountPoint);
    }
    EXPECT_FALSE(mountPointHolding("/x", home.path() / "missing"));
}

TEST(VolumeCapacity, AFolderGetsItsFileSystemsSpaceAndTheMountsName) {
    testing::TempHome home;
    const fs::path folder = fs::canonical(home.mkdir("Backup Disk"));
    struct statvfs expected {};
    ASSERT_EQ(::statvfs(folder.c_str(), &expected), 0);

    std::string escaped;
    for (const char c : folder.native()) {
        escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
    }
    const fs::path mounted = home.write("mounted", mountLine(1, "/") + mountLine(2, escaped));
    const auto capacity = volumeCapacity(folder / ".", mounted);
    ASSERT_TRUE(capacity);
    EXPECT_EQ(capacity->total, static_cast<std::int64_t>(expected.f_blocks * expected.f_frsize));
    EXPECT_LE(capacity->available, capacity->total);
    EXPECT_EQ(capacity->name, "Backup Disk");

    const fs::path rootOnly = home.write("root-only", mountLine(1, "/"));
    ASSERT_TRUE(volumeCapacity(folder, rootOnly));
    EXPECT_FALSE(volumeCapacity(folder, rootOnly)->name) << "\"/\" has no name of its own";

    // A link to the folder is followed, as a volume query does.
    fs::create_directory_symlink(folder, home.path() / "link");
    EXPECT_EQ(volumeCapacity(home.path() / "link", mounted)->name, "Backup Disk");

    EXPECT_FALSE(volumeCapacity(home.path() / "missing", mounted));
    EXPECT_FALSE(volumeCapacity("", mounted));
}

} // namespace
} // namespace dornave::platform
