#include "storage/FileScanner.h"

#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "base/Text.h"
#include "core/storage/FileScannerFixture.h"
#include "model/FileKind.h"
#include "platform/CloudFiles.h"
#include "safety/PathRules.h"
#include "support/ForkedChild.h"
#include "support/MountNamespace.h"
#include "support/SafetyFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::differences;
using testing::generateTree;
using testing::handedScanOf;
using testing::listed;
using testing::makeFile;
using testing::params;
using testing::Reference;
using testing::scanOf;
using testing::TempHome;
using testing::totals;

// Rules that name real places of a generated tree, spelled in the ways a
// rule may be written: exactly, with a trailing slash, with "." inside, and
// naming a file.
std::set<std::string> exclusionsIn(const fs::path& root) {
    std::vector<fs::path> folders;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_symlink()) {
            continue;
        }
        (entry.is_directory() ? folders : files).push_back(entry.path());
    }
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    std::set<std::string> out{"/nowhere/else"};
    if (folders.size() > 9) {
        out.insert(folders[3].native());
        out.insert(folders[7].native() + "/");
        out.insert((folders[9].parent_path() / "." / folders[9].filename()).native());
    }
    if (files.size() > 5) {
        out.insert(files[5].native());
    }
    return out;
}

// --- totals and candidates -----------------------------------------------------

struct KnownTree {
    const char* name;
    std::vector<std::pair<std::string, std::int64_t>> files;               // relative path, size
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> expected; // relative folder
};

TEST(FileScanner, FolderTotalsRollUpExactly) {
    const std::vector<KnownTree> cases{
        {"flat", {{"a", 10}, {"b", 20}}, {{"", {30, 2}}}},
        {"nested",
         {{"a", 1}, {"x/b", 2}, {"x/y/c", 4}, {"x/y/z/d", 8}, {"w/e", 16}},
         {{"", {31, 5}}, {"x", {14, 3}}, {"x/y", {12, 2}}, {"x/y/z", {8, 1}}, {"w", {16, 1}}}},
        {"empty files",
         {{"p/q/r/keep", 0}},
         {{"", {0, 1}}, {"p", {0, 1}}, {"p/q", {0, 1}}, {"p/q/r", {0, 1}}}},
        {"dependency and hidden folders count nothing",
         {{"a", 5},
          {"node_modules/m", 100},
          {"vendor/v", 100},
          {"Pods/p", 100},
          {".git/o", 100},
          {"src/.env", 100},
          {"src/main.c", 7}},
         {{"", {12, 2}}, {"src", {7, 1}}}},
        {"folders whose names are not UTF-8 are totalled like any other",
         {{"ok/a", 3}, {"ok/\xff/b", 4}, {"ok/\xff/sub/c", 8}, {"\xfe", 16}},
         {{"", {31, 4}}, {"ok", {15, 3}}, {"ok/\xff", {12, 2}}, {"ok/\xff/sub", {8, 1}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome t;
        const fs::path root = t.mkdir("root");
        for (const auto& [relative, size] : c.files) {
            makeFile(root / relative, size);
        }
        for (unsigned threads : {1u, 4u}) {
            const FileScan scan = scanOf(params(root, 100'000'000, ScanCoverage::folder, threads));
            std::map<std::string, std::pair<std::int64_t, std::int64_t>> expected;
            for (const auto& [relative, total] : c.expected) {
                expected[relative.empty() ? root.native() : (root / relative).native()] = total;
            }
            EXPECT_EQ(totals(scan), expected) << threads << " threads";
            EXPECT_FALSE(scan.truncated);
            EXPECT_FALSE(scan.cancelled);
        }
    }
}

TEST(FileScanner, MatchesTheSequentialDefinitionOnGeneratedTrees) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        TempHome t;
        const fs::path root = t.mkdir("root");
        generateTree(root, seed, 60);
        for (const ScanCoverage coverage : {ScanCoverage::folder, ScanCoverage::fullDrive}) {
            for (const std::int64_t minimum : {std::int64_t{100'000'000}, std::int64_t{0}}) {
                for (unsigned threads : {1u, 3u, 8u}) {
                    SCOPED_TRACE("seed " + std::to_string(seed) + ", " +
                                 std::string(enumText(coverage)) + ", minimum " +
                                 std::to_string(minimum) + ", threads " + std::to_string(threads));
                    auto p = params(root, minimum, coverage, threads);
                    if (seed % 2 == 0) {
                        p.rules.excluded = exclusionsIn(root);
                        p.rules.kept = {root.native()};
                    }
                    const FileScan expected = Reference(p).run();
                    EXPECT_EQ(differences(scanOf(p), expected), "");
                    // A caller that keeps the handed records makes the
                    // same list from them in the order the walk gives.
                    EXPECT_EQ(differences(handedScanOf(p), expected), "");
                }
            }
        }
    }
}

// Equal sizes are ordered by path byte for byte, however long the part the
// paths share and whatever bytes sort below "/".
TEST(FileScanner, EqualSizesAreOrderedByTheWholePath) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    const std::string shared(40, 'p');
    const std::vector<std::string> names{shared + "/b",
                                         shared + "-x/a",
                                         shared + "/a",
                                         shared + " /a",
                                         shared + "q/a",
                                         shared.substr(0, 15) + "/a",
                                         shared + "/" + shared + "/a",
                                         shared + "/" + shared + ".z",
                                         "a",
                                         "b/" + shared};
    for (const auto& name : names) {
        makeFile(root / name, 4096, 0, true);
    }
    makeFile(root / "larger", 8192, 0, true);
    for (unsigned threads : {1u, 4u}) {
        const FileScan scan = scanOf(params(root, 0, ScanCoverage::folder, threads));
        std::vector<std::string> listed;
        for (const auto& file : scan.files) {
            listed.emplace_back(file.url.native());
        }
        std::vector<std::string> expected;
        for (const auto& name : names) {
            expected.push_back((root / name).native());
        }
        std::sort(expected.begin(), expected.end());
        expected.insert(expected.begin(), (root / "larger").native());
        EXPECT_EQ(listed, expected) << threads << " threads";
    }
}

// A list this long is sorted in slices on several threads: the same order.
TEST(FileScanner, ALongListIsOrderedAsAShortOneIs) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    constexpr int kFolders = 330;
    constexpr int kFiles = 200; // 66,000 files, past the size sorted in slices
    for (int folder = 0; folder < kFolders; ++folder) {
        const fs::path dir = root / ("shared-prefix-of-some-length-" + std::to_string(folder % 7)) /
                             std::to_string(folder);
        fs::create_directories(dir);
        for (int file = 0; file < kFiles; ++file) {
            const int fd =
                ::open((dir / std::to_string(file)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, (file * 7919 + folder) % 5), 0);
            ::close(fd);
        }
    }
    // Files with a second name, listed once each under the smaller one.
    const fs::path first = root / "shared-prefix-of-some-length-0" / "0";
    for (int file = 0; file < 3; ++file) {
        ASSERT_EQ(::link((first / std::to_string(file)).c_str(),
                         (first / ("z" + std::to_string(file))).c_str()),
                  0);
    }
    // One walker's list merged with the hard links' alone, and many lists.
    for (unsigned threads : {1u, 4u}) {
        const FileScan scan = scanOf(params(root, 0, ScanCoverage::folder, threads));
        // Strictly ordered and all there: no record lost, none twice.
        ASSERT_EQ(scan.files.size(), std::size_t{kFolders} * kFiles) << threads << " threads";
        // The order given for the handed records, merged in slices as
        // well, is the list's own.
        EXPECT_TRUE(handedScanOf(params(root, 0, ScanCoverage::folder, threads)).files ==
                    scan.files.vector())
            << threads << " threads";
        for (std::size_t i = 1; i < scan.files.size(); ++i) {
            const auto& a = scan.files[i - 1];
            const auto& b = scan.files[i];
            const auto order = [](const FileRecord& file) {
                return std::make_tuple(-file.countedBytes(), -file.bytes, file.url.native());
            };
            ASSERT_LT(order(a), order(b)) << a.url.native() << " before " << b.url.native();
        }
        // The folders, listed while the files are merged, are there whole
        // too: the root first, then by size and path, every path its own.
        std::set<std::string> onDisk{root.native()};
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_directory()) {
                onDisk.insert(entry.path().native());
            }
        }
        std::set<std::string> listedFolders;
        for (const FolderUsage& folder : scan.folders.vector()) {
            listedFolders.insert(folder.url);
        }
        EXPECT_EQ(listedFolders, onDisk) << threads << " threads";
        ASSERT_EQ(scan.folders.size(), onDisk.size());
        EXPECT_EQ(scan.folders[0].url, root.native());
        for (std::size_t i = 1; i < scan.folders.size(); ++i) {
            const FolderUsage& a = scan.folders[i - 1];
            const FolderUsage& b = scan.folders[i];
            ASSERT_LT(std::make_tuple(-a.bytes, a.url), std::make_tuple(-b.bytes, b.url))
                << a.url << " before " << b.url;
        }
    }
}

// So many folders are put in order by keys and listed in slices on several
// threads: the same list, in the same order and with the same totals, as a
// plain walk gives. Most count the same, and their paths are alike far past
// the sixteen bytes a key holds.
TEST(FileScanner, ManyFoldersAreListedAsAFewAre) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    for (int group = 0; group < 9; ++group) {
        const fs::path parent =
            root / ("folders-whose-paths-are-alike-for-long-" + std::to_string(group % 3)) /
            std::to_string(group);
        for (int folder = 0; folder < 1000; ++folder) {
            const fs::path dir = parent / std::to_string(folder);
            fs::create_directories(dir);
            if (folder % 4 == 0) {
                makeFile(dir / "f", 4096, 0, true);
            }
        }
    }
    for (unsigned threads : {1u, 4u}) {
        const auto p = params(root, 1'000'000, ScanCoverage::folder, threads);
        EXPECT_EQ(differences(scanOf(p), Reference(p).run()), "") << threads << " threads";
    }
}

// Without batches there are no handed records to put in order: the walk
// lists its files itself and leaves the order it was given alone.
TEST(FileScanner, AnOrderIsGivenOnlyForHandedRecords) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    makeFile(root / "a", 4096, 0, true);
    makeFile(root / "b/c", 8192, 0, true);
    FileScanner::HandedOrder order{7};
    auto p = params(root, 0);
    p.handedOrder = &order;
    EXPECT_EQ(listed(scanOf(p)),
              (std::vector<std::string>{(root / "b/c").native(), (root / "a").native()}));
    EXPECT_EQ(order, FileScanner::HandedOrder{7});
}

// Every threshold compares the bytes a file counts for: a sparse file that
// takes no space is never large, whatever its logical size.
TEST(FileScanner, CandidatesBySizeAndAge) {
    struct Case {
        const char* file;
        std::int64_t size;
        double ageDays;
        bool listed;
        bool sparse = false;
    };
    const std::vector<Case> cases{
        {"a/Tool.dmg", 2'000'000, 31, true},
        {"b/Tool.dmg", 2'000'000, 29, false},
        {"c/Small.dmg", 999'999, 400, false},
        {"d/Setup.PKG", 1'000'000, 30, true},
        {"Downloads/x.bin", 1'000'000, 90, true},
        {"Downloads/deep/y.bin", 1'000'000, 89.9, false},
        {"downloads/z.bin", 1'000'000, 200, false},
        {"e/Downloads", 1'000'000, 95, true}, // the file's own name counts
        {"f/large.bin", 10'000'000, 0, true},
        {"f/almost.bin", 9'999'999, 0, false},
        {"g/future.dmg", 5'000'000, -100, false},
        {"h/sparse.bin", 1'790'000'000, 0, false, true},
        {"h/Old.dmg", 50'000'000, 400, false, true},
        {"Downloads/sparse.iso", 20'000'000, 200, false, true},
    };
    TempHome t;
    const fs::path root = t.mkdir("root");
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        makeFile(root / c.file, c.size, c.ageDays, !c.sparse);
        if (c.listed) {
            expected.push_back((root / c.file).native());
        }
    }
    const FileScan scan = scanOf(params(root, 10'000'000));
    std::vector<std::string> got = listed(scan);
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    // Largest first, equal sizes by logical size, then path; sizes and
    // identity from the file.
    for (std::size_t i = 1; i < scan.files.size(); ++i) {
        const auto& a = scan.files[i - 1];
        const auto& b = scan.files[i];
        EXPECT_TRUE(a.countedBytes() > b.countedBytes() ||
                    (a.countedBytes() == b.countedBytes() && a.bytes > b.bytes) ||
                    (a.countedBytes() == b.countedBytes() && a.bytes == b.bytes &&
                     a.url.native() < b.url.native()));
    }
    for (const auto& file : scan.files) {
        EXPECT_EQ(file.identity, FileIdentity::read(file.url.path()));
        EXPECT_EQ(file.bytes, file.identity.size);
        EXPECT_EQ(file.kind, FileKinds::classify(file.url.path()));
        struct stat st {};
        ASSERT_EQ(::lstat(file.url.c_str(), &st), 0);
        EXPECT_EQ(file.allocatedBytes, static_cast<std::int64_t>(st.st_blocks) * 512);
    }
}

TEST(FileScanner, AHardLinkedFileIsListedOnceAndCountsInEveryFolder) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    const fs::path first = makeFile(root / "b/big.mov", 2'000'000, 0, true);
    fs::create_directories(root / "a");
    fs::create_hard_link(first, root / "a/again.mov");
    fs::create_directories(root / "c");
    fs::create_hard_link(first, root / "c/third.mov");
    for (unsigned threads : {1u, 2u, 8u}) {
        const FileScan scan = scanOf(params(root, 1'000'000, ScanCoverage::folder, threads));
        EXPECT_EQ(listed(scan), std::vector<std::string>{(root / "a/again.mov").native()});
        // Each name counts the file's whole disk use: the blocks are the
        // file's, not one name's.
        const auto t = totals(scan);
        EXPECT_EQ(t.at((root / "a").native()),
                  std::make_pair(std::int64_t{2'000'000}, std::int64_t{1}));
        EXPECT_EQ(t.at((root / "b").native()),
                  std::make_pair(std::int64_t{2'000'000}, std::int64_t{1}));
        EXPECT_EQ(t.at(root.native()), std::make_pair(std::int64_t{6'000'000}, std::int64_t{3}));
    }
}

// A sparse image weighs what was written into it, a file shorter than its
// blocks its logical size; the walk lists a file by what it counts for.
TEST(FileScanner, FolderTotalsCountWhatFilesTakeOnDisk) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    const fs::path image = root / "vm/disk.img";
    fs::create_directories(image.parent_path());
    {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::string written(1'048'576, 'w');
        ASSERT_EQ(::pwrite(fd, written.data(), written.size(), 0),
                  static_cast<ssize_t>(written.size()));
        ASSERT_EQ(::ftruncate(fd, 12'000'000'000), 0);
        ::close(fd);
    }
    makeFile(root / "notes/short.txt", 10);
    struct stat imageStat {};
    struct stat shortStat {};
    ASSERT_EQ(::lstat(image.c_str(), &imageStat), 0);
    ASSERT_EQ(::lstat((root / "notes/short.txt").c_str(), &shortStat), 0);
    const std::int64_t imageOnDisk = static_cast<std::int64_t>(imageStat.st_blocks) * 512;
    if (imageOnDisk >= 12'000'000'000) {
        GTEST_SKIP() << "this file system keeps no sparse files";
    }
    ASSERT_GT(static_cast<std::int64_t>(shortStat.st_blocks) * 512, 10) << "a block holds it";

    // 12 GB logical but 1 MB on disk: no large file at 100 MB, one at 1 MB.
    EXPECT_TRUE(scanOf(params(root)).files.empty());
    const FileScan scan = scanOf(params(root, 1'000'000));
    ASSERT_EQ(listed(scan), std::vector<std::string>{image.native()});
    EXPECT_EQ(scan.files[0].bytes, 12'000'000'000);
    EXPECT_EQ(scan.files[0].allocatedBytes, imageOnDisk);
    EXPECT_EQ(scan.files[0].countedBytes(), imageOnDisk);
    const auto sums = totals(scan);
    EXPECT_EQ(sums.at((root / "vm").native()), std::make_pair(imageOnDisk, std::int64_t{1}));
    EXPECT_EQ(sums.at((root / "notes").native()),
              std::make_pair(std::int64_t{10}, std::int64_t{1}));
    EXPECT_EQ(sums.at(root.native()), std::make_pair(imageOnDisk + 10, std::int64_t{2}));
}

// The Trash holds what the user let go: a walk that reaches it leaves it
// out of every total, and a walk of a folder inside it is refused.
TEST(FileScanner, TheTrashIsNeverScannedOrCounted) {
    TempHome t;
    makeFile(t.home() / "Movies/trip.mov", 2'000'000, 0, true);
    makeFile(t.dataHome() / "Trash/files/old.mov", 3'000'000, 0, true);
    makeFile(t.dataHome() / "Trash/info/old.mov.trashinfo", 40);
    makeFile(t.dataHome() / "kept/settings.db", 50);
    const FileScan scan = scanOf(params(t.home(), 1'000'000, ScanCoverage::fullDrive));
    EXPECT_EQ(listed(scan), std::vector<std::string>{(t.home() / "Movies/trip.mov").native()});
    const auto sums = totals(scan);
    EXPECT_FALSE(sums.contains((t.dataHome() / "Trash").native()));
    EXPECT_EQ(sums.at(t.dataHome().native()), std::make_pair(std::int64_t{50}, std::int64_t{1}));
    EXPECT_EQ(sums.at(t.home().native()).first, 2'000'050);

    for (const fs::path& root : {t.dataHome() / "Trash", t.dataHome() / "Trash/files"}) {
        try {
            scanOf(params(root));
            ADD_FAILURE() << root << " was scanned";
        } catch (const DornaveError& error) {
            EXPECT_EQ(error.message(), PathRules::kTrashFolderSentence);
        }
    }
}

TEST(FileScanner, AFolderMountedAgainInsideTheTreeListsItsFilesOnce) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    makeFile(root / "a/big.mov", 2'000'000, 0, true);
    makeFile(root / "a/deeper/other.mov", 3'000'000, 0, true);
    const fs::path again = t.mkdir("root/b/again");
    const std::string result = testing::runInMountNamespace([&]() -> std::string {
        if (::mount((root / "a").c_str(), again.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return "skip: cannot bind-mount a folder here";
        }
        std::string out;
        for (unsigned threads : {1u, 2u, 8u}) {
            std::vector<std::string> handed;
            const FileScan scan = FileScanner::scan(
                params(root, 1'000'000, ScanCoverage::folder, threads),
                [&](const std::vector<FileRecord>& batch) {
                    for (const auto& record : batch) {
                        handed.emplace_back(record.url.native());
                    }
                },
                FileScanner::ProgressCallback{});
            std::set<std::string> names;
            for (const auto& path : listed(scan)) {
                names.insert(fs::path(path).filename().native());
            }
            if (scan.files.size() != 2 || names != std::set<std::string>{"big.mov", "other.mov"}) {
                out += std::to_string(threads) + " threads: listed " +
                       std::to_string(scan.files.size()) + " files; ";
            }
            if (handed.size() != scan.files.size()) {
                out += std::to_string(threads) + " threads: handed " +
                       std::to_string(handed.size()) + " files; ";
            }
            // The totals count every name, as they do for a hard link.
            const auto sums = totals(scan);
            if (sums.at((root / "a").native()) !=
                    std::pair<std::int64_t, std::int64_t>{5'000'000, 2} ||
                sums.at(again.native()) != std::pair<std::int64_t, std::int64_t>{5'000'000, 2} ||
                sums.at(root.native()) != std::pair<std::int64_t, std::int64_t>{10'000'000, 4}) {
                out += std::to_string(threads) + " threads: totals differ; ";
            }
        }
        return out;
    });
    if (result.starts_with("skip:")) {
        GTEST_SKIP() << result;
    }
    EXPECT_EQ(result, "");
}

// A chain of `depth` folders, each with a sibling folder holding one file,
// so that a walk has a folder waiting at every level.
void makeDeepTree(const fs::path& root, int depth) {
    fs::path at = root;
    for (int level = 0; level < depth; ++level) {
        makeFile(at / "s" / "f", 10);
        at /= "d";
    }
    makeFile(at / "bottom.mov", 2'000'000, 0, true);
}

TEST(FileScanner, ADeepTreeIsWalkedWholeOnALowDescriptorLimit) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    makeDeepTree(root, 400);
    const std::string result = testing::runInChild([&]() -> std::string {
        struct rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 64;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return "skip: cannot lower the limit of open files";
        }
        std::string out;
        for (unsigned threads : {1u, 4u}) {
            const auto p = params(root, 1'000'000, ScanCoverage::folder, threads);
            const std::string differ = differences(scanOf(p), Reference(p).run());
            if (!differ.empty()) {
                out += std::to_string(threads) + " threads: " + differ;
            }
        }
        return out;
    });
    if (result.starts_with("skip:")) {
        GTEST_SKIP() << result;
    }
    EXPECT_EQ(result, "");
}

TEST(FileScanner, LinksAreNeverFollowed) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    const fs::path outside = t.mkdir("outside");
    makeFile(outside / "huge.mov", 500'000'000);
    makeFile(outside / "inner/more.mov", 500'000'000);
    fs::create_symlink(outside / "huge.mov", root / "file-link.mov");
    fs::create_symlink(outside, root / "folder-link");
    fs::create_symlink(root, root / "loop");
    const FileScan scan = scanOf(params(root));
    EXPECT_TRUE(scan.files.empty());
    EXPECT_EQ(scan.visited, 3);
    EXPECT_EQ(scan.skipped, 3);
    EXPECT_EQ(totals(scan), (std::map<std::string, std::pair<std::int64_t, std::int64_t>>{
                                {root.native(), {0, 0}}}));
}

TEST(FileScanner, HiddenItemsAndDependencyFoldersInFolderCoverageOnly) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    makeFile(root / ".hidden.mov", 2'000'000, 0, true);
    makeFile(root / "node_modules/pkg/a.mov", 2'000'000, 0, true);
    makeFile(root / "vendor/b.mov", 2'000'000, 0, true);
    makeFile(root / "Pods/c.mov", 2'000'000, 0, true);
    makeFile(root / "Node_modules/d.mov", 2'000'000, 0, true); // the names are exact
    const FileScan folder = scanOf(params(root, 1'000'000));
    EXPECT_EQ(folder.visited, 5); // three skipped folders, Node_modules and its file
    EXPECT_EQ(folder.skipped, 3);
    EXPECT_EQ(listed(folder), std::vector<std::string>{(root / "Node_modules/d.mov").native()});
    EXPECT_EQ(folder.coverage, ScanCoverage::folder);

    const FileScan drive = scanOf(params(root, 1'000'000, ScanCoverage::fullDrive));
    EXPECT_EQ(drive.visited, 10);
    EXPECT_EQ(drive.skipped, 0);
    EXPECT_EQ(drive.files.size(), 5u);
    EXPECT_EQ(drive.coverage, ScanCoverage::fullDrive);
}

TEST(FileScanner, ExcludedPathsAreSkippedAndKeptPathsChangeNothing) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    makeFile(root / "Archive/2019/a.mov", 2'000'000, 0, true);
    makeFile(root / "Archive 2/b.mov", 2'000'000, 0, true);
    makeFile(root / "c.mov", 2'000'000, 0, true);
    auto p = params(root, 1'000'000);
    p.rules.excluded = {(root / "Archive").native(), (root / "c.mov").native()};
    p.rules.kept = {(root / "Archive 2").native()};
    const FileScan scan = scanOf(p);
    EXPECT_EQ(listed(scan), std::vector<std::string>{(root / "Archive 2/b.mov").native()});
    EXPECT_EQ(scan.visited, 4);
    EXPECT_EQ(scan.skipped, 2);
    EXPECT_FALSE(totals(scan).contains((root / "Archive").native()));
}

// A name is bytes: one that is not UTF-8 is listed by its exact bytes, and
// so can be reviewed and acted on like any other.
TEST(FileScanner, NamesThatAreNotUtf8AreListedByTheirBytes) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    makeFile(root / "bad-\xff\xfe big.bin", 3'000'000, 0, true);
    makeFile(root / "\xfe/inner.mov", 2'000'000, 0, true);
    makeFile(root / "\xfe/sub/deeper.mov", 2'000'000, 0, true);
    const FileScan scan = scanOf(params(root, 1'000'000));
    EXPECT_EQ(listed(scan), (std::vector<std::string>{(root / "bad-\xff\xfe big.bin").native(),
                                                      (root / "\xfe/inner.mov").native(),
                                                      (root / "\xfe/sub/deeper.mov").native()}));
    EXPECT_EQ(scan.skipped, 0);
    EXPECT_EQ(totals(scan), (std::map<std::string, std::pair<std::int64_t, std::int64_t>>{
                                {root.native(), {7'000'000, 3}},
                                {(root / "\xfe").native(), {4'000'000, 2}},
                                {(root / "\xfe/sub").native(), {2'000'000, 1}}}));
}

TEST(FileScanner, AnEmptyFolder) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    int calls = 0;
    const FileScan scan =
        FileScanner::scan(params(root), [&](std::int64_t, const fs::path&) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(scan.visited, 0);
    EXPECT_TRUE(scan.files.empty());
    ASSERT_EQ(scan.folders.size(), 1u);
    EXPECT_EQ(scan.folders[0], (FolderUsage{root.native(), 0, 0}));
}

// A root is the checked root however it was spelt: given with a trailing
// slash (as a shell completes a folder's name) or a ".", it lists the same
// root entry and the same rows as given plainly, and a caller that keeps the
// handed records gets the same list.
TEST(FileScanner, ARootGivenWithASlashListsTheSameRootAndRows) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    makeFile(root / "sub/a", 5);
    makeFile(root / "b", 7);
    const FileScan plain = scanOf(params(root, 1));
    ASSERT_EQ(plain.folders[0].url, root.native());
    ASSERT_EQ(listed(plain).size(), 2u);
    for (const std::string& given :
         {root.native() + "/", root.native() + "//", root.native() + "/."}) {
        SCOPED_TRACE(given);
        const FileScan spelt = scanOf(params(given, 1));
        EXPECT_EQ(spelt.folders, plain.folders) << "the same root entry and folder rows";
        EXPECT_EQ(spelt.files, plain.files) << "the same rows";
        EXPECT_EQ(handedScanOf(params(given, 1)).files, plain.files);
    }
}

} // namespace
} // namespace dornave
