/*
 * Checks that the identity read from a path changes when another file, size or time is found
 * there, and that only regular files are given one. The tests make their files in a temporary
 * home, set modification times where they matter, and compare what is read with lstat or with an
 * earlier reading. A refused entry raises a DornaveError and a missing one a filesystem_error, so
 * a caller can tell the two apart.
 */
#include "model/FileIdentity.h"

#include "base/DornaveError.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

constexpr const char* kOnlyRegular = "Only regular files can be moved to Trash.";

TEST(FileIdentity, ReadsDeviceInodeSizeAndExactModificationTime) {
    TempHome temp;
    const fs::path file = temp.write("a.bin", "12345");
    // A quarter of a second has an exact binary form, so the times below can be compared for
    // equality without a tolerance.
    testing::setModified(file, 1'700'000'000.25);

    const FileIdentity identity = FileIdentity::read(file);

    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(identity.device, static_cast<std::uint64_t>(st.st_dev));
    EXPECT_EQ(identity.inode, static_cast<std::uint64_t>(st.st_ino));
    EXPECT_EQ(identity.size, 5);
    EXPECT_EQ(identity.modified, Date::fromUnixSeconds(1'700'000'000.25));
    EXPECT_EQ(FileIdentity::read(file), identity);
}

TEST(FileIdentity, NotRegularFilesAreRefusedWithTheSentence) {
    TempHome temp;
    const fs::path target = temp.write("target.txt", "x");
    // The link to a regular file is refused too: the entry itself is judged, not what it points
    // to. Opening the fifo to read it would wait for a writer, so the refusal has to come without
    // that.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } items[] = {
        {"link-to-file", [&](const fs::path& p) { fs::create_symlink(target, p); }},
        {"dangling-link", [&](const fs::path& p) { fs::create_symlink(temp.path() / "none", p); }},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const auto& item : items) {
        const fs::path path = temp.path() / item.name;
        item.make(path);
        try {
            FileIdentity::read(path);
            ADD_FAILURE() << item.name << " was read";
        } catch (const DornaveError& e) {
            EXPECT_EQ(e.kind(), DornaveError::Kind::unsafePath) << item.name;
            EXPECT_STREQ(e.what(), kOnlyRegular) << item.name;
        }
    }
}

TEST(FileIdentity, MissingFilePassesThePlatformErrorOn) {
    TempHome temp;
    try {
        FileIdentity::read(temp.path() / "missing");
        ADD_FAILURE() << "a missing file was read";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(e.path1(), temp.path() / "missing");
    }
}

TEST(FileIdentity, FractionOfASecondMakesADifferentIdentity) {
    TempHome temp;
    const fs::path file = temp.write("a.bin", "x");
    testing::setModified(file, 1'700'000'000.0);
    const FileIdentity before = FileIdentity::read(file);
    testing::setModified(file, 1'700'000'000.5);
    const FileIdentity after = FileIdentity::read(file);
    EXPECT_NE(before, after);
    EXPECT_EQ(after.modified.secondsSince(before.modified), 0.5);

    FileIdentity same = after;
    // One millisecond is enough to make two identities differ; no tolerance is allowed.
    same.modified = same.modified.addingSeconds(0.001);
    EXPECT_NE(same, after);
}

TEST(FileIdentity, ChangeOfSizeOrInodeIsSeen) {
    TempHome temp;
    const fs::path file = temp.write("a.bin", "x");
    testing::setModified(file, 1'700'000'000.0);
    const FileIdentity original = FileIdentity::read(file);

    temp.write("a.bin", "xy");
    // The old time is put back, so the change of size has to show without help from the date.
    testing::setModified(file, 1'700'000'000.0);
    EXPECT_NE(FileIdentity::read(file), original);

    // Same size and time, but another file put in its place.
    const fs::path other = temp.write("b.bin", "x");
    testing::setModified(other, 1'700'000'000.0);
    // Both files exist until this point, so their inodes differ. The rename puts the other inode
    // under the old path.
    fs::rename(other, file);
    const FileIdentity replaced = FileIdentity::read(file);
    EXPECT_EQ(replaced.size, original.size);
    EXPECT_EQ(replaced.modified, original.modified);
    EXPECT_NE(replaced, original);
}

} // namespace
} // namespace dornave
