/*
 * Checks which mount holds a path and what space and name its volume reports, using mount tables
 * and label folders written by the tests instead of the system's own. mountLine builds the table
 * text; mountHolding is tested on it alone, then volumeCapacity on a table whose mount point is a
 * real folder, so that the sizes can be compared with statvfs. The name comes from the device's
 * label, else from the mount point, and a root file system without a label has none.
 */
#include "platform/VolumeCapacity.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

namespace dornave::platform {
namespace {

namespace fs = std::filesystem;

// One mountinfo line for `point` (escaped as the kernel writes it).
std::string mountLine(int id, const std::string& point, const std::string& source = "/dev/sda1") {
    // The mount point is the fifth field; the source follows the file system type after the lone
    // dash.
    return std::to_string(id) + " 1 8:1 / " + point + " rw,relatime shared:1 - ext4 " + source +
           " rw\n";
}

// Matching goes by whole path components: /mnt/data3 begins with the text /mnt/data but does not
// lie under it, so it falls to "/".
TEST(VolumeCapacity, TheHoldingMountIsTheLongestOneAboveThePath) {
    testing::TempHome home;
    const fs::path table = home.write("mountinfo", mountLine(1, "/") + mountLine(2, "/mnt/data") +
                                                       mountLine(3, "/mnt/data2") +
                                                       mountLine(4, "/media/al/USB\\040Key") +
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
        const auto mount = mountHolding(c.path, table);
        // Stops the test before an empty result is dereferenced on the next line.
        ASSERT_TRUE(mount);
        EXPECT_EQ(mount->mountPoint, c.mountPoint);
    }
    EXPECT_EQ(mountHolding("/mnt/data/x", table)->source, "/dev/sdb1") << "the later mount";
    EXPECT_FALSE(mountHolding("/x", home.path() / "missing"));
}

TEST(VolumeCapacity, AFolderGetsItsFileSystemsSpaceAndItsName) {
    testing::TempHome home;
    // Resolves links in the temporary folder's own path, so the mount line built from it matches
    // the real location.
    const fs::path folder = fs::canonical(home.mkdir("Backup Disk"));
    struct statvfs expected {};
    ASSERT_EQ(::statvfs(folder.c_str(), &expected), 0);

    std::string escaped;
    for (const char c : folder.native()) {
        escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
    }
    // A device with a label, listed as udev lists it.
    const fs::path device = home.write("dev/sdc1", "");
    const fs::path labels = home.mkdir("labels");
    // The target is relative to the labels folder and so leads to the device file above. \x20 is
    // how udev spells a space, which the expected name has decoded.
    fs::create_symlink("../dev/sdc1", labels / "Holiday\\x20Photos");
    // Its target is never created, so a dangling link lies among the labels during each lookup.
    fs::create_symlink("../dev/other", labels / "Other");
    // Each call overwrites the same mountinfo file, so tables made earlier see the newest lines
    // too.
    const auto tables = [&](const std::string& lines) {
        return VolumeTables{.mountinfo = home.write("mountinfo", lines), .labels = labels};
    };
    struct Case {
        const char* name;
        std::string table;
        std::optional<std::string> volumeName;
    } cases[] = {
        {"an unlabelled mount is named after its mount point",
         mountLine(1, "/") + mountLine(2, escaped, "overlay"), "Backup Disk"},
        {"a labelled device gives its label", mountLine(1, "/") + mountLine(2, escaped, device),
         "Holiday Photos"},
        {"a labelled root file system", mountLine(1, "/", device), "Holiday Photos"},
        {"an unlabelled root file system has no name", mountLine(1, "/", "/dev/sda1"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto capacity = volumeCapacity(folder / ".", tables(c.table));
        ASSERT_TRUE(capacity);
        // statvfs counts f_blocks in units of f_frsize, not f_bsize. Available space gets only an
        // upper bound, because other processes can change it between the two queries.
        EXPECT_EQ(capacity->total,
                  static_cast<std::int64_t>(expected.f_blocks * expected.f_frsize));
        EXPECT_LE(capacity->available, capacity->total);
        EXPECT_EQ(capacity->name, c.volumeName);
    }

    // A link to the folder is followed, as a volume query does.
    const VolumeTables mounted = tables(mountLine(1, "/") + mountLine(2, escaped, "overlay"));
    fs::create_directory_symlink(folder, home.path() / "link");
    // Left unresolved, the link's path would match only "/", whose source has no label, and no
    // name would come back.
    EXPECT_EQ(volumeCapacity(home.path() / "link", mounted)->name, "Backup Disk");

    EXPECT_FALSE(volumeCapacity(home.path() / "missing", mounted));
    EXPECT_FALSE(volumeCapacity("", mounted));
}

} // namespace
} // namespace dornave::platform
