// Where the duplicate index looks and how it weighs what it finds: a file met
// through a second mount is one file, a repository's own data is never
// offered, and sparse copies weigh what moving them frees on disk.

#include "storage/DuplicateIndex.h"

#include "core/storage/DuplicateIndexFixture.h"
#include "support/MountNamespace.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::bigContent;
using testing::names;

using Groups = std::vector<std::vector<std::string>>;

// The paths of every group, relative to `root`.
Groups relativeGroups(const DuplicateIndex& index, const fs::path& root) {
    Groups out;
    for (const auto& group : index.page(0, 100)) {
        std::vector<std::string> paths;
        for (const auto& file : group.files) {
            paths.push_back(fs::path(file.url.native()).lexically_relative(root).string());
        }
        out.push_back(paths);
    }
    return out;
}

DuplicateIndex scanned(const fs::path& root) {
    return DuplicateIndex::scan(root, FileRules{}, [](const std::string&) {});
}

// A file of `size` bytes whose data is `written` bytes of `fill` at the start
// and a hole after them; with `dense`, the hole is written out as zeros.
void writeSparse(const fs::path& path, std::int64_t size, std::size_t written, char fill,
                 bool dense = false) {
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string data(written, fill);
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    if (dense) {
        const std::string zeros(1 << 20, '\0');
        for (std::int64_t at = static_cast<std::int64_t>(written); at < size;) {
            const auto chunk = static_cast<std::size_t>(
                std::min<std::int64_t>(size - at, static_cast<std::int64_t>(zeros.size())));
            ASSERT_EQ(::write(fd, zeros.data(), chunk), static_cast<ssize_t>(chunk));
            at += static_cast<std::int64_t>(chunk);
        }
    } else {
        ASSERT_EQ(::ftruncate(fd, size), 0);
    }
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
}

std::int64_t onDisk(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_blocks) * 512 : -1;
}

TEST(DuplicateIndexPlaces, AFolderMetTwiceThroughMountsIsIndexedOnce) {
    const auto bind = [](const fs::path& from, const fs::path& to) {
        fs::create_directories(to);
        return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
    };
    struct Case {
        const char* name;
        // Mounts folders below `tree` (inside the namespace).
        std::function<bool(const fs::path& tree, const fs::path& outside)> mount;
        std::int64_t files;
        std::int64_t skipped;
        std::size_t groups;
    };
    const std::vector<Case> cases = {
        // The tree mounted inside itself: the mount's copy of the tree is
        // never entered, so a/y.bin is not its own copy.
        {"the tree inside itself",
         [&](const fs::path& tree, const fs::path&) { return bind(tree, tree / "bindloop/inner"); },
         2, 1, 1},
        // One outside folder at two places: one of them is entered, the
        // other skipped whole.
        {"one folder at two places",
         [&](const fs::path& tree, const fs::path& outside) {
             return bind(outside, tree / "m1") && bind(outside, tree / "m2");
         },
         4, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempHome temp;
        const fs::path tree = temp.mkdir("tree");
        const fs::path outside = temp.mkdir("outside");
        temp.write(tree / "a/x.bin", bigContent('m'));
        temp.write(tree / "a/y.bin", bigContent('m'));
        temp.write(outside / "o1.bin", bigContent('o'));
        temp.write(outside / "o2.bin", bigContent('o'));
        const std::string result = testing::runInMountNamespace([&]() -> std::string {
            if (!c.mount(tree, outside)) {
                return "skip: cannot bind-mount a folder here";
            }
            const DuplicateIndex index = scanned(tree);
            // Groups that free as much come in the walk's order.
            Groups groups = relativeGroups(index, tree);
            std::sort(groups.begin(), groups.end());
            std::string out;
            if (groups.size() != c.groups ||
                groups.front() != std::vector<std::string>{"a/x.bin", "a/y.bin"}) {
                out += "groups differ; ";
            }
            if (groups.size() == 2 &&
                groups[1] != std::vector<std::string>{"m1/o1.bin", "m1/o2.bin"} &&
                groups[1] != std::vector<std::string>{"m2/o1.bin", "m2/o2.bin"}) {
                out += "the outside files were grouped from both places; ";
            }
            if (index.files() != c.files) {
                out += "indexed " + std::to_string(index.files()) + " files; ";
            }
            if (index.skipped() != c.skipped) {
                out += "skipped " + std::to_string(index.skipped()) + "; ";
            }
            for (const auto& group : index.page(0, 100)) {
                std::set<std::pair<std::uint64_t, std::uint64_t>> identities;
                for (const auto& file : group.files) {
                    identities.emplace(file.identity.device, file.identity.inode);
                }
                if (identities.size() != group.files.size()) {
                    out += "a group holds one file twice; ";
                }
            }
            return out;
        });
        if (result.starts_with("skip:")) {
            GTEST_SKIP() << result;
        }
        EXPECT_EQ(result, "");
    }
}

TEST(DuplicateIndexPlaces, ARepositorysOwnDataIsNeverOffered) {
    testing::TempHome temp;
    const fs::path tree = temp.mkdir("tree");
    const std::string ref = "3f2a9c0d1e4b5a6978c8d7e6f5a4b3c2d1e0f9a8\n";
    temp.write(tree / "repo/.git/refs/heads/master", ref);
    temp.write(tree / "repo/.git/logs/HEAD", ref);
    temp.write(tree / "repo/.git/objects/ab/cdef", bigContent('g'));
    temp.write(tree / "repo/.git/objects/cd/ef01", bigContent('g'));
    temp.write(tree / "hg/.hg/store/a", bigContent('h'));
    temp.write(tree / "hg/.hg/store/b", bigContent('h'));
    temp.write(tree / "svn/.svn/pristine/a", bigContent('s'));
    temp.write(tree / "svn/.svn/pristine/b", bigContent('s'));
    // The working files are the user's own, compared as any others.
    temp.write(tree / "repo/README", bigContent('w'));
    temp.write(tree / "repo/docs/README copy", bigContent('w'));

    const DuplicateIndex index = scanned(tree);
    EXPECT_EQ(relativeGroups(index, tree), (Groups{{"repo/README", "repo/docs/README copy"}}));
    EXPECT_EQ(index.files(), 2);
    // One for each repository folder, not one for each file in it.
    EXPECT_EQ(index.skipped(), 3);
}

TEST(DuplicateIndexPlaces, GroupsAreOrderedByWhatMovingTheirCopiesFreesOnDisk) {
    testing::TempHome temp;
    const fs::path tree = temp.mkdir("tree");
    constexpr std::int64_t kImage = 48LL << 20;
    constexpr std::size_t kWritten = 256 << 10;
    writeSparse(tree / "vm/disk.raw", kImage, kWritten, 'v');
    writeSparse(tree / "vm/disk copy.raw", kImage, kWritten, 'v');
    if (onDisk(tree / "vm/disk copy.raw") >= kImage / 2) {
        GTEST_SKIP() << "the temporary folder's file system keeps no holes";
    }
    // Smaller, but every byte of them on disk.
    temp.write(tree / "Photos/a.jpg", bigContent('p', 1'000'000));
    temp.write(tree / "Desktop/a.jpg", bigContent('p', 1'000'000));

    const DuplicateIndex index = scanned(tree);
    const auto page = index.page(0, 20);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(names(page[0]), (std::vector<std::string>{"a.jpg", "a.jpg"}));
    EXPECT_EQ(page[0].extraBytes(), 1'000'000);
    EXPECT_EQ(page[0].extraDiskBytes(), 1'000'000);
    EXPECT_EQ(names(page[1]), (std::vector<std::string>{"disk copy.raw", "disk.raw"}));
    EXPECT_EQ(page[1].extraBytes(), kImage);
    EXPECT_EQ(page[1].extraDiskBytes(), onDisk(tree / "vm/disk.raw"));
    EXPECT_LT(page[1].extraDiskBytes(), 1'000'000);
}

// What a group frees depends on which copy stays: the first by path, and the
// next one once that is gone.
TEST(DuplicateIndexPlaces, TheOnDiskFigureFollowsTheCopyThatStays) {
    testing::TempHome temp;
    const fs::path tree = temp.mkdir("tree");
    constexpr std::int64_t kSize = 8LL << 20;
    constexpr std::size_t kWritten = 64 << 10;
    writeSparse(tree / "a dense", kSize, kWritten, 'd', true);
    writeSparse(tree / "b sparse", kSize, kWritten, 'd');
    writeSparse(tree / "c sparse", kSize, kWritten, 'd');
    if (onDisk(tree / "b sparse") >= kSize / 2) {
        GTEST_SKIP() << "the temporary folder's file system keeps no holes";
    }
    const DuplicateIndex index = scanned(tree);
    ASSERT_EQ(index.groupCount(), 1);
    EXPECT_EQ(index.page(0, 1)[0].extraDiskBytes(),
              onDisk(tree / "b sparse") + onDisk(tree / "c sparse"));

    const DuplicateIndex withoutKeeper = index.removing({(tree / "a dense").string()});
    ASSERT_EQ(withoutKeeper.groupCount(), 1);
    const auto group = withoutKeeper.page(0, 1).at(0);
    EXPECT_EQ(names(group), (std::vector<std::string>{"b sparse", "c sparse"}));
    EXPECT_EQ(group.extraBytes(), kSize);
    EXPECT_EQ(group.extraDiskBytes(), onDisk(tree / "c sparse"));

    // A dense copy that would go frees all of its blocks.
    const fs::path other = temp.mkdir("other");
    writeSparse(other / "a sparse", kSize, kWritten, 'd');
    writeSparse(other / "b dense", kSize, kWritten, 'd', true);
    const DuplicateIndex denseCopy = scanned(other);
    ASSERT_EQ(denseCopy.groupCount(), 1);
    EXPECT_EQ(denseCopy.page(0, 1)[0].extraDiskBytes(), kSize);
}

TEST(DuplicateIndexPlaces, ProgressCountsAgreeWithTheirNumbers) {
    testing::TempHome temp;
    const fs::path tree = temp.mkdir("tree");
    temp.write(tree / "a", bigContent('c'));
    temp.write(tree / "b", bigContent('c'));
    std::vector<std::string> reports;
    const DuplicateIndex index = DuplicateIndex::scan(
        tree, FileRules{}, [&](const std::string& text) { reports.push_back(text); });
    ASSERT_EQ(index.groupCount(), 1);
    // The first report of a phase comes at once: one file hashed so far.
    EXPECT_NE(std::find(reports.begin(), reports.end(), "Hashing 1 same-size file\u2026"),
              reports.end());
    for (const auto& text : reports) {
        EXPECT_EQ(text.find(" 1 same-size files"), std::string::npos) << text;
        EXPECT_FALSE(text.starts_with("1 same-size files")) << text;
    }
    EXPECT_EQ(reports.back(), "2 files compared \u00b7 1 verified group");
}

} // namespace
} // namespace dornave
