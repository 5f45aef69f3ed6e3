// What the home Trash holds: every item of its "files" folder, counted by
// the bytes it takes on disk, links not followed.

#include "platform/TrashSize.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// st_blocks counts units of 512 bytes whatever the file system's block size, so 24 blocks are
// 12,288 bytes. A path that can't be read gives -1, which no real size can equal.
std::int64_t onDisk(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_blocks) * 512 : -1;
}

TEST(TrashSize, ItemsAndTheBytesTheyTakeOnDisk) {
    TempHome t;
    const fs::path files = t.dataHome() / "Trash/files";
    EXPECT_EQ(platform::measureHomeTrash().items, 0) << "no Trash yet: empty";
    EXPECT_TRUE(platform::measureHomeTrash().complete);

    const fs::path real = TempHome::writeAt(files / "notes.txt", std::string(10'000, 'n'));
    const fs::path inner = TempHome::writeAt(files / "folder/inner.bin", std::string(5'000, 'i'));
    const fs::path sparse = files / "disk.img";
    {
        const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // Growing an empty file this way gives it a length of 2,000,000,000 bytes but writes no
        // data, so length and disk use lie far apart.
        ASSERT_EQ(::ftruncate(fd, 2'000'000'000), 0);
        ::close(fd);
    }
    const fs::path outside = TempHome::writeAt(t.path() / "outside.bin", std::string(50'000, 'o'));
    fs::create_symlink(outside, files / "link");
    TempHome::writeAt(t.dataHome() / "Trash/info/notes.txt.trashinfo", "[Trash Info]\n");

    const platform::TrashSize size = platform::measureHomeTrash();
    EXPECT_EQ(size.items, 4) << "notes.txt, folder, disk.img and the link";
    // An ordinary file counts by the smaller of its length and its blocks: 10,000 bytes held in
    // 12,288 on disk count as 10,000. The folder and the link raise the item count but add no
    // bytes here.
    EXPECT_EQ(size.bytes, std::min<std::int64_t>(10'000, onDisk(real)) +
                              std::min<std::int64_t>(5'000, onDisk(inner)) + onDisk(sparse))
        << "the sparse image by what it takes, the link's target not at all";
    EXPECT_LT(size.bytes, 1'000'000);
    EXPECT_TRUE(size.complete);

    // A limit of 2 is below the four items present, so the measure has to admit that it is
    // partial.
    const platform::TrashSize capped = platform::measureTrash(files, 2);
    EXPECT_FALSE(capped.complete);
}

} // namespace
} // namespace dornave
