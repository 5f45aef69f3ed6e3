// The copy kept of a damaged data file: once per distinct content, with its
// holes, and never when it would nearly fill the drive.
#include "data/PreservedCopy.h"

#include "platform/UniqueFd.h"
#include "support/MountNamespace.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using Kind = PreservedCopy::Outcome::Kind;
using platform::UniqueFd;

// Matches by name alone, so links and folders that carry the prefix are counted too, which the
// test with decoys relies on.
std::vector<fs::path> copiesOf(const fs::path& file) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().native().starts_with(file.filename().native() +
                                                         ".unreadable-")) {
            out.push_back(entry.path());
        }
    }
    return out;
}

// Creates the file if needed but never truncates it, so repeated calls add pieces to one file.
// Writing beyond the current end leaves a hole in between. A failed ASSERT here leaves only this
// helper; the calling test goes on.
void writeAt(const fs::path& file, off_t at, std::string_view bytes) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), at),
              static_cast<ssize_t>(bytes.size()));
}

// Passes both the path and a read-only descriptor of the same file; the descriptor closes when
// this returns.
PreservedCopy::Outcome keep(const fs::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd);
    return PreservedCopy::keep(file, fd.get());
}

TEST(PreservedCopy, ADamagedFileIsCopiedOncePerContent) {
    testing::TempHome home{testing::TempHome::Room{16e6}};
    if (!home.hasRoom()) {
        GTEST_SKIP() << "the temporary folder's drive is nearly full";
    }
    // Each case lists pieces of data with their offsets and the final size; a size of 0 means the
    // file is left as long as its data makes it. The gibibyte case puts "xyz" at 536,870,919, with
    // holes before and after it.
    const struct {
        const char* name;
        off_t size;
        std::vector<std::pair<off_t, std::string>> data;
    } cases[] = {
        {"dense", 0, {{0, "{\"not\": json"}}},
        {"empty", 0, {}},
        {"sparse, a gibibyte", 1LL << 30, {{0, "[{"}, {(1LL << 29) + 7, "xyz"}}},
        {"sparse, ending in data", (1LL << 29) + 3, {{(1LL << 29), "end"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = home.path() / c.name / "activity.json";
        fs::create_directories(file.parent_path());
        // Writing no bytes still creates the file, which the empty case needs because its data
        // list does not.
        writeAt(file, 0, "");
        for (const auto& [at, bytes] : c.data) {
            writeAt(file, at, bytes);
        }
        if (c.size > 0) {
            // Extends the gibibyte file past its last piece, so it ends in a hole. For the other
            // sparse case the size equals the end of "end", so nothing changes.
            ASSERT_EQ(::truncate(file.c_str(), c.size), 0);
        }

        const auto first = keep(file);
        ASSERT_EQ(first.kind, Kind::made);
        ASSERT_TRUE(first.copy);
        EXPECT_EQ(testing::permissions(*first.copy), 0600U);
        EXPECT_EQ(fs::file_size(*first.copy), fs::file_size(file));
        struct stat st {};
        ASSERT_EQ(::stat(first.copy->c_str(), &st), 0);
        // Blocks are counted in units of 512 bytes. A gibibyte written out in full would take
        // 2,097,152 of them, far above the 16 MiB allowed here.
        EXPECT_LT(st.st_blocks * 512, 16 << 20) << "the holes stay holes";
        for (const auto& [at, bytes] : c.data) {
            UniqueFd copy(::open(first.copy->c_str(), O_RDONLY | O_CLOEXEC));
            std::string read(bytes.size(), '\0');
            ASSERT_EQ(::pread(copy.get(), read.data(), read.size(), at),
                      static_cast<ssize_t>(read.size()));
            EXPECT_EQ(read, bytes);
        }

        // Keeping the unchanged file again has to find the first copy and name the same path.
        for (int launch = 0; launch < 2; ++launch) {
            const auto again = keep(file);
            EXPECT_EQ(again.kind, Kind::found);
            EXPECT_EQ(again.copy, first.copy);
        }
        EXPECT_EQ(copiesOf(file).size(), 1U);

        // Writing a byte into the empty file would change its size, so it cannot show the case of
        // equal size and different content.
        if (fs::file_size(file) == 0) {
            continue;
        }
        // The same size with other bytes is another content: a second copy.
        writeAt(file, 0, "?");
        const auto changed = keep(file);
        EXPECT_EQ(changed.kind, Kind::made);
        EXPECT_NE(changed.copy, first.copy);
        EXPECT_EQ(copiesOf(file).size(), 2U);
        // With two copies in the folder, the one that matches the current bytes is returned.
        EXPECT_EQ(keep(file).copy, changed.copy);
    }
}

TEST(PreservedCopy, AnEarlierCopyIsOnlyAFileOfTheSameBytes) {
    testing::TempHome home{testing::TempHome::Room{1e6}};
    if (!home.hasRoom()) {
        GTEST_SKIP() << "the temporary folder's drive is nearly full";
    }
    const fs::path file = home.write("data/review.json", "[{]");
    // A link, a folder and a copy that only shares the size are not copies.
    home.write("data/other.json", "[{]");
    // The relative link resolves inside the data folder to a file with exactly the damaged bytes,
    // so only its being a link rules it out.
    ASSERT_EQ(::symlink("other.json", (home.path() / "data/review.json.unreadable-A").c_str()), 0);
    home.mkdir("data/review.json.unreadable-B");
    // Both texts are three bytes long, so comparing sizes alone would mistake this for a copy.
    home.write("data/review.json.unreadable-C", "[}]");
    const auto kept = keep(file);
    EXPECT_EQ(kept.kind, Kind::made);
    EXPECT_EQ(testing::readFile(*kept.copy), "[{]");
    // The three decoys stay in place beside the one new copy.
    EXPECT_EQ(copiesOf(file).size(), 4U);
}

TEST(PreservedCopy, NothingIsCopiedOntoANearlyFullDrive) {
    testing::TempHome home;
    const fs::path folder = home.mkdir("data");
    // The callback reports through its text: empty for success, a "skip:" prefix when the mount is
    // not possible, and otherwise what went wrong. The checks after it turn that text into a test
    // result.
    const std::string result = testing::runInMountNamespace([&]() -> std::string {
        // Far less than the 1 GiB that must stay free.
        if (::mount("dornave-test", folder.c_str(), "tmpfs", 0, "size=64m,mode=0700") != 0) {
            return std::string("skip: cannot mount a tmpfs (") + std::strerror(errno) + ")";
        }
        // Written only after the mount, so that the file and any copy beside it lie on the small
        // tmpfs and not in the folder underneath.
        const fs::path file = testing::TempHome::writeAt(folder / "scans.json", "[{\"a\"");
        const auto kept = keep(file);
        if (kept.kind != Kind::noSpace || kept.copy) {
            return "not refused for its space";
        }
        if (!copiesOf(file).empty()) {
            return "a copy was left";
        }
        return {};
    });
    if (result.starts_with("skip:")) {
        GTEST_SKIP() << result;
    }
    EXPECT_EQ(result, "");
}

} // namespace
} // namespace dornave
