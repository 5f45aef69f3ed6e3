#include "storage/FileScanner.h"
#include "support/CleanPaths.h"

#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "base/Text.h"
#include "model/FileKind.h"
#include "platform/CloudFiles.h"
#include "safety/PathRules.h"
#include "support/ForkedChild.h"
#include "support/MountNamespace.h"
#include "support/SafetyFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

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
using testing::TempHome;

constexpr double kDay = 86400;
const Date kNow = Date::fromUnixSeconds(1'700'000'000);

// --- building trees ---------------------------------------------------------

// Files up to this size are written, so they take their size on disk.
constexpr std::int64_t kWrittenUpTo = 65'536;

// A file of `size` bytes, modified `ageDays` before kNow: written when
// `written` or up to kWrittenUpTo bytes, sparse beyond (it takes no disk
// space, so it counts nothing in a folder's total).
fs::path makeFile(const fs::path& path, std::int64_t size, double ageDays = 0,
                  bool written = false) {
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool made = fd >= 0;
    if (made && (written || size <= kWrittenUpTo)) {
        const std::string data(static_cast<std::size_t>(size), 'd');
        made = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    } else if (made) {
        made = ::ftruncate(fd, size) == 0;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    if (!made) {
        throw std::runtime_error("cannot make " + path.string());
    }
    testing::setModified(path, kNow.unixSeconds() - ageDays * kDay);
    return path;
}

// What a file counts for in the totals, from its own lstat record.
std::int64_t countedOf(const struct stat& st) {
    return countedSize(st.st_size, static_cast<std::int64_t>(st.st_blocks) * 512);
}

FileScanner::ScanParameters params(const fs::path& root, std::int64_t minimumBytes = 100'000'000,
                                   ScanCoverage coverage = ScanCoverage::folder,
                                   unsigned threads = 4) {
    FileScanner::ScanParameters p;
    p.root = root;
    p.minimumBytes = minimumBytes;
    p.now = kNow;
    p.coverage = coverage;
    p.threads = threads;
    return p;
}

FileScan scanOf(const FileScanner::ScanParameters& p) {
    return FileScanner::scan(p, FileScanner::ProgressCallback{});
}

std::map<std::string, std::pair<std::int64_t, std::int64_t>> totals(const FileScan& scan) {
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& folder : scan.folders) {
        out[folder.url] = {folder.bytes, folder.fileCount};
    }
    return out;
}

std::vector<std::string> listed(const FileScan& scan) {
    std::vector<std::string> out;
    for (const auto& file : scan.files) {
        out.push_back(file.url.native());
    }
    return out;
}

// --- the sequential reference -----------------------------------------------

// The walk as its definition reads: a pre-order walk in name order by full
// paths, one lstat per entry, totals from the whole subtree.
class Reference {
public:
    explicit Reference(const FileScanner::ScanParameters& p)
        : p_(p)
        , folderCoverage_(p.coverage == ScanCoverage::folder)
        , rootPath_(standardizedPath(p.root.native())) {
        struct stat st {};
        ::lstat(p.root.c_str(), &st);
        rootDevice_ = st.st_dev;
    }

    FileScan run() {
        FileScan out;
        out.coverage = *p_.coverage;
        const auto [bytes, count] = walk(rootPath_, true, out);
        out.folders.push_back(FolderUsage{p_.root.native(), bytes, count});
        std::sort(out.folders.edit().begin(), out.folders.edit().end(),
                  [](const FolderUsage& a, const FolderUsage& b) {
                      return a.bytes != b.bytes ? a.bytes > b.bytes : a.url < b.url;
                  });
        std::sort(candidates_.begin(), candidates_.end(),
                  [](const FileRecord& a, const FileRecord& b) {
                      return a.url.native() < b.url.native();
                  });
        std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
        for (const auto& record : candidates_) {
            if (seen.emplace(record.identity.device, record.identity.inode).second) {
                out.files.push_back(record);
            }
        }
        std::stable_sort(out.files.edit().begin(), out.files.edit().end(),
                         [](const FileRecord& a, const FileRecord& b) {
                             return a.countedBytes() > b.countedBytes();
                         });
        out.unreadablePaths = samples_;
        return out;
    }

private:
    std::pair<std::int64_t, std::int64_t> walk(const std::string& folder, bool pathIsUtf8,
                                               FileScan& out) {
        std::int64_t bytes = 0;
        std::int64_t count = 0;
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            unreadable(folder, out);
            return {0, 0};
        }
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            if (folderCoverage_ && name[0] == '.') {
                continue;
            }
            ++out.visited;
            const std::string path = folder == "/" ? "/" + name : folder + "/" + name;
            if (p_.rules.excludes(path)) {
                ++out.skipped;
                continue;
            }
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) {
                unreadable(path, out);
                continue;
            }
            const bool nameIsUtf8 = text::isValidUtf8(name);
            if (S_ISLNK(st.st_mode)) {
                ++out.skipped;
            } else if (S_ISDIR(st.st_mode)) {
                if (st.st_dev != rootDevice_ ||
                    (folderCoverage_ &&
                     (name == "node_modules" || name == "vendor" || name == "Pods"))) {
                    ++out.skipped;
                    continue;
                }
                if (!nameIsUtf8) {
                    ++out.skipped;
                }
                const bool childUtf8 = pathIsUtf8 && nameIsUtf8;
                const std::size_t at = out.folders.size();
                if (childUtf8) {
                    out.folders.push_back(FolderUsage{path, 0, 0});
                }
                const auto [b, c] = walk(path, childUtf8, out);
                if (childUtf8) {
                    out.folders.edit()[at].bytes = b;
                    out.folders.edit()[at].fileCount = c;
                }
                bytes += b;
                count += c;
            } else if (S_ISREG(st.st_mode)) {
                bytes += countedOf(st);
                ++count;
                if (!nameIsUtf8) {
                    ++out.skipped;
                    continue;
                }
                const FileKind kind = FileKinds::classify(path);
                const bool downloads = [&] {
                    for (const auto& component : pathComponents(path)) {
                        if (component == "Downloads") {
                            return true;
                        }
                    }
                    return false;
                }();
                const Date modified = Date::fromTimespec(st.st_mtim);
                if (pathIsUtf8 && FileScanner::isCandidate(st.st_size, modified, kind, downloads,
                                                           p_.minimumBytes, p_.now)) {
                    candidates_.push_back(FileRecord{cleanPath(path), st.st_size,
                                                     st.st_blocks * 512, modified, kind,
                                                     FileIdentity::fromStat(st)});
                }
            }
        }
        return {bytes, count};
    }

    void unreadable(const std::string& path, FileScan& out) {
        ++out.skipped;
        ++out.unreadable;
        if (samples_.size() < 5 && text::isValidUtf8(path) &&
            std::find(samples_.begin(), samples_.end(), path) == samples_.end()) {
            samples_.push_back(path);
        }
    }

    const FileScanner::ScanParameters& p_;
    const bool folderCoverage_;
    const std::string rootPath_;
    dev_t rootDevice_ = 0;
    std::vector<FileRecord> candidates_;
    std::vector<std::string> samples_;
};

// Everything a complete walk must agree on: all but the elapsed time.
std::string differences(FileScan actual, FileScan expected) {
    actual.elapsed = expected.elapsed = 0;
    if (actual == expected) {
        return {};
    }
    std::string out;
    const auto field = [&](const char* name, auto a, auto e) {
        if (a != e) {
            out += std::string(name) + ": " + std::to_string(a) + " instead of " +
                   std::to_string(e) + "\n";
        }
    };
    field("visited", actual.visited, expected.visited);
    field("skipped", actual.skipped, expected.skipped);
    field("unreadable", actual.unreadable, expected.unreadable);
    field("truncated", actual.truncated, expected.truncated);
    field("cancelled", actual.cancelled, expected.cancelled);
    field("folders", actual.folders.size(), expected.folders.size());
    field("files", actual.files.size(), expected.files.size());
    if (totals(actual) != totals(expected)) {
        out += "folder totals differ\n";
    }
    if (listed(actual) != listed(expected)) {
        out += "listed files differ\n";
    }
    if (actual.unreadablePaths != expected.unreadablePaths) {
        out += "sample paths differ\n";
    }
    return out.empty() ? "records differ in a field" : out;
}

// A random tree with everything the walk treats specially.
void generateTree(const fs::path& root, unsigned seed, int folders) {
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::vector<fs::path> made{root};
    const std::vector<std::int64_t> sizes{0,         1,           4096,      999'999,
                                          1'000'000, 150'000'000, 3'000'000, 100'000'000};
    const std::vector<std::string> names{"a.txt", "b.dmg", "c.pkg", "d.mov", "Downloads",
                                         "e",     "F.ISO", "g.zip", ".h",    "i i"};
    const std::vector<std::string> folderNames{
        "x", "y", "Downloads", "node_modules", "vendor", "Pods", ".hidden", "z z", "\xff\xfe"};
    for (int i = 0; i < folders; ++i) {
        const fs::path parent = made[static_cast<std::size_t>(pick(static_cast<int>(made.size())))];
        fs::path folder =
            parent / (folderNames[static_cast<std::size_t>(pick(9))] + std::to_string(pick(3)));
        if (pick(4) == 0) {
            folder = parent / folderNames[static_cast<std::size_t>(pick(9))];
        }
        fs::create_directories(folder);
        made.push_back(folder);
        const int files = pick(6);
        for (int f = 0; f < files; ++f) {
            const fs::path file =
                folder / (std::to_string(f) + names[static_cast<std::size_t>(pick(10))]);
            makeFile(file, sizes[static_cast<std::size_t>(pick(8))], pick(4) * 40.0);
        }
        switch (pick(8)) {
        case 0: {
            const fs::path target = makeFile(folder / "linked.bin", 200'000'000);
            const fs::path other =
                made[static_cast<std::size_t>(pick(static_cast<int>(made.size())))];
            std::error_code ec;
            fs::create_hard_link(target, other / ("hard" + std::to_string(i)), ec);
            break;
        }
        case 1:
            fs::create_symlink(parent, folder / "up");
            fs::create_symlink("/nonexistent", folder / "dangling.bin");
            break;
        case 2:
            ::mkfifo((folder / "pipe").c_str(), 0644);
            break;
        case 3:
            makeFile(folder / "\xfe big.bin", 300'000'000);
            break;
        default:
            break;
        }
    }
}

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
        {"names that are not UTF-8 count in the folder above",
         {{"ok/a", 3}, {"ok/\xff/b", 4}, {"ok/\xff/sub/c", 8}, {"\xfe", 16}},
         {{"", {31, 4}}, {"ok", {15, 3}}}},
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
                }
            }
        }
    }
}

TEST(FileScanner, CandidatesBySizeAndAge) {
    struct Case {
        const char* file;
        std::int64_t size;
        double ageDays;
        bool listed;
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
        {"f/large.bin", 100'000'000, 0, true},
        {"f/almost.bin", 99'999'999, 0, false},
        {"g/future.dmg", 5'000'000, -100, false},
    };
    TempHome t;
    const fs::path root = t.mkdir("root");
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        makeFile(root / c.file, c.size, c.ageDays);
        if (c.listed) {
            expected.push_back((root / c.file).native());
        }
    }
    const FileScan scan = scanOf(params(root));
    std::vector<std::string> got = listed(scan);
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    // Largest first, equal sizes by path; sizes and identity from the file.
    for (std::size_t i = 1; i < scan.files.size(); ++i) {
        const auto& a = scan.files[i - 1];
        const auto& b = scan.files[i];
        EXPECT_TRUE(a.countedBytes() > b.countedBytes() ||
                    (a.countedBytes() == b.countedBytes() && a.url.native() < b.url.native()));
    }
    for (const auto& file : scan.files) {
        EXPECT_EQ(file.identity, FileIdentity::read(file.url));
        EXPECT_EQ(file.bytes, file.identity.size);
        EXPECT_EQ(file.kind, FileKinds::classify(file.url));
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
// blocks its logical size; the walk still lists a file by its logical size.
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

    const FileScan scan = scanOf(params(root));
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
                        handed.push_back(record.url.native());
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
    makeFile(at / "bottom.mov", 200'000'000);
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
            const auto p = params(root, 100'000'000, ScanCoverage::folder, threads);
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
    makeFile(root / ".hidden.mov", 500'000'000);
    makeFile(root / "node_modules/pkg/a.mov", 500'000'000);
    makeFile(root / "vendor/b.mov", 500'000'000);
    makeFile(root / "Pods/c.mov", 500'000'000);
    makeFile(root / "Node_modules/d.mov", 500'000'000); // the names are exact
    const FileScan folder = scanOf(params(root));
    EXPECT_EQ(folder.visited, 5); // three skipped folders, Node_modules and its file
    EXPECT_EQ(folder.skipped, 3);
    EXPECT_EQ(listed(folder), std::vector<std::string>{(root / "Node_modules/d.mov").native()});
    EXPECT_EQ(folder.coverage, ScanCoverage::folder);

    const FileScan drive = scanOf(params(root, 100'000'000, ScanCoverage::fullDrive));
    EXPECT_EQ(drive.visited, 10);
    EXPECT_EQ(drive.skipped, 0);
    EXPECT_EQ(drive.files.size(), 5u);
    EXPECT_EQ(drive.coverage, ScanCoverage::fullDrive);
}

TEST(FileScanner, ExcludedPathsAreSkippedAndKeptPathsChangeNothing) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    makeFile(root / "Archive/2019/a.mov", 500'000'000);
    makeFile(root / "Archive 2/b.mov", 500'000'000);
    makeFile(root / "c.mov", 500'000'000);
    auto p = params(root);
    p.rules.excluded = {(root / "Archive").native(), (root / "c.mov").native()};
    p.rules.kept = {(root / "Archive 2").native()};
    const FileScan scan = scanOf(p);
    EXPECT_EQ(listed(scan), std::vector<std::string>{(root / "Archive 2/b.mov").native()});
    EXPECT_EQ(scan.visited, 4);
    EXPECT_EQ(scan.skipped, 2);
    EXPECT_FALSE(totals(scan).contains((root / "Archive").native()));
}

TEST(FileScanner, NamesThatAreNotUtf8AreNeverListed) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    makeFile(root / "\xff.mov", 2'000'000, 0, true);
    makeFile(root / "\xfe/inner.mov", 2'000'000, 0, true);
    makeFile(root / "\xfe/sub/deeper.mov", 2'000'000, 0, true);
    const FileScan scan = scanOf(params(root, 1'000'000));
    EXPECT_TRUE(scan.files.empty());
    EXPECT_EQ(scan.skipped, 2); // the file and the folder, once each
    EXPECT_EQ(totals(scan), (std::map<std::string, std::pair<std::int64_t, std::int64_t>>{
                                {root.native(), {6'000'000, 3}}}));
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

TEST(FileScanner, TheRootEntryKeepsTheRootAsGiven) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    makeFile(root / "sub/a", 5);
    const FileScan scan = scanOf(params(root.native() + "/"));
    EXPECT_EQ(totals(scan), (std::map<std::string, std::pair<std::int64_t, std::int64_t>>{
                                {root.native() + "/", {5, 1}}, {(root / "sub").native(), {5, 1}}}));
}

// --- limits, cancellation and callbacks -----------------------------------------

TEST(FileScanner, TheEntryLimitEndsTheWalkAtACheckpoint) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    for (int i = 0; i < 1000; ++i) {
        makeFile(root / ("d" + std::to_string(i % 10)) / std::to_string(i), 1);
    }
    {
        auto p = params(root, 100'000'000, ScanCoverage::folder, 1);
        p.maxFiles = 0;
        std::vector<std::int64_t> calls;
        const FileScan scan =
            FileScanner::scan(p, [&](std::int64_t n, const fs::path&) { calls.push_back(n); });
        EXPECT_EQ(calls, std::vector<std::int64_t>{0});
        EXPECT_EQ(scan.visited, 0);
        EXPECT_TRUE(scan.truncated);
        EXPECT_FALSE(scan.cancelled);
    }
    for (unsigned threads : {1u, 4u}) {
        auto p = params(root, 100'000'000, ScanCoverage::folder, threads);
        p.maxFiles = 300;
        const FileScan scan = scanOf(p);
        EXPECT_TRUE(scan.truncated);
        // The limit counts entries visited, not entries a thread was allowed
        // to visit: the walk ends once 300 were, each thread at its next
        // checkpoint.
        EXPECT_GE(scan.visited, 300);
        EXPECT_LE(scan.visited, 384 + (threads - 1) * 128);
        if (threads == 1) {
            EXPECT_EQ(scan.visited, 384);
        }
    }
    {
        auto p = params(root);
        p.timeLimit = 0;
        const FileScan scan = scanOf(p);
        EXPECT_TRUE(scan.truncated);
        EXPECT_EQ(scan.visited, 0);
    }
    {
        auto p = params(root);
        const FileScan scan = scanOf(p); // 1010 entries: under the folder default
        EXPECT_FALSE(scan.truncated);
        EXPECT_EQ(scan.visited, 1010);
    }
}

TEST(FileScanner, CancellationReturnsWhatWasFoundSoFar) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    for (int i = 0; i < 2000; ++i) {
        makeFile(root / ("d" + std::to_string(i % 40)) / std::to_string(i),
                 i % 3 == 0 ? 200'000'000 : 1);
    }
    for (unsigned threads : {1u, 4u}) {
        std::stop_source source;
        std::vector<std::string> handed;
        int checkpoints = 0;
        const FileScan scan = FileScanner::scan(
            params(root, 100'000'000, ScanCoverage::folder, threads),
            [&](const std::vector<FileRecord>& batch) {
                for (const auto& record : batch) {
                    handed.push_back(record.url.native());
                }
            },
            [&](std::int64_t visited, const fs::path&) {
                if (visited >= 512 && ++checkpoints == 1) {
                    source.request_stop();
                }
            },
            source.get_token());
        EXPECT_TRUE(scan.cancelled);
        EXPECT_FALSE(scan.truncated);
        EXPECT_LT(scan.visited, 2040);
        EXPECT_FALSE(scan.files.empty());
        // Every listed file went to the batch callback exactly once.
        std::vector<std::string> files = listed(scan);
        std::sort(files.begin(), files.end());
        std::sort(handed.begin(), handed.end());
        EXPECT_EQ(handed, files);
    }
}

TEST(FileScanner, CallbacksAreNeverConcurrentAndEveryCandidateIsHandedOnce) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    generateTree(root, 11, 200);
    std::atomic<int> inside{0};
    bool overlapped = false;
    std::multiset<std::string> handed;
    std::int64_t lastVisited = 0;
    bool decreased = false;
    const auto enter = [&] {
        if (inside.fetch_add(1) != 0) {
            overlapped = true;
        }
    };
    const FileScan scan = FileScanner::scan(
        params(root, 0, ScanCoverage::fullDrive, 8),
        [&](const std::vector<FileRecord>& batch) {
            enter();
            for (const auto& record : batch) {
                handed.insert(record.url.native());
            }
            inside.fetch_sub(1);
        },
        [&](std::int64_t visited, const fs::path&) {
            enter();
            decreased = decreased || visited < lastVisited;
            lastVisited = visited;
            inside.fetch_sub(1);
        });
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(decreased);
    const std::vector<std::string> files = listed(scan);
    EXPECT_EQ(handed, std::multiset<std::string>(files.begin(), files.end()));
}

TEST(FileScanner, TheLiveCountNeverPassesTheEntriesVisited) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    // Many folders of a few subfolders each: every thread enters folders
    // and reports to the end of the walk, when the others still hold
    // entries they were allowed but have not visited.
    for (int i = 0; i < 150; ++i) {
        const fs::path folder = root / ("f" + std::to_string(i));
        for (int j = 0; j < 4; ++j) {
            for (int k = 0; k < 8; ++k) {
                makeFile(folder / ("s" + std::to_string(j)) / std::to_string(k), 1);
            }
        }
    }
    constexpr std::int64_t kEntries = 150 * (1 + 4 * 9);
    for (unsigned threads : {1u, 4u, 8u, 16u}) {
        std::int64_t largest = 0;
        const FileScan scan = FileScanner::scan(
            params(root, 0, ScanCoverage::folder, threads),
            [&](std::int64_t visited, const fs::path&) { largest = std::max(largest, visited); });
        EXPECT_EQ(scan.visited, kEntries) << threads << " threads";
        EXPECT_GT(largest, 0) << threads << " threads";
        EXPECT_LE(largest, scan.visited) << threads << " threads";
    }
}

TEST(FileScanner, AFailingCallbackEndsTheWalkWithItsError) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    generateTree(root, 5, 100);
    EXPECT_THROW(FileScanner::scan(params(root, 0, ScanCoverage::folder, 4),
                                   [](std::int64_t, const fs::path&) {
                                       throw std::runtime_error("consumer gone");
                                   }),
                 std::runtime_error);
}

// --- the root and the places the walk does not enter -------------------------------

TEST(FileScanner, RefusesARootThatIsNoFolder) {
    TempHome t;
    const fs::path file = makeFile(t.path() / "file", 1);
    fs::create_symlink(t.mkdir("real"), t.path() / "link");
    EXPECT_EQ(testing::outcomeOf([&] { scanOf(params(file)); }),
              testing::unsafeOutcome(testing::kScanScopeSentence));
    EXPECT_EQ(testing::outcomeOf([&] { scanOf(params(t.path() / "missing")); }),
              testing::unsafeOutcome(testing::kScanScopeSentence));
    EXPECT_EQ(testing::outcomeOf([&] { scanOf(params(t.path() / "link")); }),
              testing::unsafeOutcome(testing::kSymlinkSentence));
}

TEST(FileScanner, CloudOnlyFolders) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    makeFile(root / "cloud/a.mov", 500'000'000);
    makeFile(root / "local/b.mov", 500'000'000);
    const platform::ScopedCloudProbe probe([&](const fs::path& path) {
        const bool cloud = path == root / "cloud" || path == t.path() / "all-cloud";
        return platform::CloudStatus{cloud, platform::CloudDownloadStatus::notDownloaded};
    });
    const FileScan scan = scanOf(params(root));
    EXPECT_EQ(listed(scan), std::vector<std::string>{(root / "local/b.mov").native()});
    EXPECT_EQ(scan.skipped, 1);
    EXPECT_EQ(scan.unreadable, 1);
    EXPECT_EQ(scan.unreadablePaths, std::vector<std::string>{(root / "cloud").native()});

    t.mkdir("all-cloud");
    EXPECT_EQ(testing::outcomeOf([&] { scanOf(params(t.path() / "all-cloud")); }),
              testing::unsafeOutcome(
                  "Download this cloud folder in your file manager before scanning it."));
}

TEST(FileScanner, OtherDevicesAreNotEntered) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    makeFile(root / "here.mov", 500'000'000);
    const fs::path mountPoint = t.mkdir("root/drive");
    const std::string result = testing::runInMountNamespace([&]() -> std::string {
        if (auto failed = testing::mountTmpfs(mountPoint.string()); !failed.empty()) {
            return failed;
        }
        makeFile(mountPoint / "there.mov", 500'000'000);
        const FileScan scan = scanOf(params(root));
        if (listed(scan) != std::vector<std::string>{(root / "here.mov").native()}) {
            return "listed a file of the other drive";
        }
        if (scan.visited != 2 || scan.skipped != 1) {
            return "visited " + std::to_string(scan.visited) + ", skipped " +
                   std::to_string(scan.skipped);
        }
        return {};
    });
    if (result.starts_with("skip:")) {
        GTEST_SKIP() << result;
    }
    EXPECT_EQ(result, "");
}

// Runs `body` in a forked child without root's powers, so that folder
// permissions refuse what they would refuse a user. The tree must be
// reachable for "nobody".
std::string asUnprivileged(const std::function<std::string()>& body) {
    if (::geteuid() != 0) {
        return body();
    }
    return testing::runInChild([&]() -> std::string {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            return "skip: cannot drop privileges";
        }
        return body();
    });
}

TEST(FileScanner, UnreadableFoldersAreCountedWithFiveSamples) {
    TempHome t;
    ::chmod(t.path().c_str(), 0755);
    const fs::path root = t.mkdir("root");
    // Seven folders that cannot be listed, one that can be listed but not
    // searched (its two entries cannot be examined), met in this order.
    std::vector<std::string> sealed;
    for (const char* name : {"a", "b", "c/inner", "d", "e", "f", "g"}) {
        makeFile(root / name / "x.mov", 500'000'000);
        sealed.push_back((root / name).native());
    }
    makeFile(root / "h/one", 1);
    makeFile(root / "h/two", 1);
    makeFile(root / "ok.mov", 500'000'000);
    for (const auto& folder : sealed) {
        ::chmod(folder.c_str(), 0311);
    }
    ::chmod((root / "h").c_str(), 0644);
    const std::string result = asUnprivileged([&]() -> std::string {
        std::string out;
        for (unsigned threads : {1u, 8u}) {
            const auto p = params(root, 100'000'000, ScanCoverage::folder, threads);
            const FileScan scan = scanOf(p);
            if (listed(scan) != std::vector<std::string>{(root / "ok.mov").native()}) {
                out += "listed files differ; ";
            }
            if (scan.unreadable != 9) {
                out += "unreadable " + std::to_string(scan.unreadable) + "; ";
            }
            const std::vector<std::string> samples{sealed[0], sealed[1], sealed[2], sealed[3],
                                                   sealed[4]};
            if (scan.unreadablePaths != samples) {
                out += "samples differ; ";
            }
            if (!totals(scan).contains(sealed[0])) {
                out += "a sealed folder has no total; ";
            }
            out += differences(scan, Reference(p).run());
        }
        return out;
    });
    for (const auto& folder : sealed) {
        ::chmod(folder.c_str(), 0755);
    }
    ::chmod((root / "h").c_str(), 0755);
    if (result.starts_with("skip:")) {
        GTEST_SKIP() << result;
    }
    EXPECT_EQ(result, "");
}

TEST(FileScanner, AnUnreadableRootIsRefused) {
    TempHome t;
    ::chmod(t.path().c_str(), 0755);
    const fs::path root = t.mkdir("root");
    ::chmod(root.c_str(), 0311);
    const std::string result =
        asUnprivileged([&] { return testing::outcomeOf([&] { scanOf(params(root)); }); });
    ::chmod(root.c_str(), 0755);
    if (result.starts_with("skip:")) {
        GTEST_SKIP() << result;
    }
    EXPECT_EQ(result, testing::unsafeOutcome("This folder couldn\u2019t be read. Check its "
                                             "permissions in your file manager."));
}

TEST(FileScanner, CoverageDefaultsFromTheRoot) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    auto p = params(root);
    p.coverage.reset();
    EXPECT_EQ(scanOf(p).coverage, ScanCoverage::folder);
}

} // namespace
} // namespace dornave
