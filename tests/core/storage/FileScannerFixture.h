/*
 * Builds file trees of known size and age, runs the scanner on them and works out the same result
 * in a second, sequential way. A test makes a tree by hand or from a seed, describes the scan with
 * params(), and runs scanOf() or handedScanOf(). Reference walks the same tree from the same
 * parameters, and differences() compares the two, giving an empty string when they agree. All ages
 * count back from one fixed time, which the scan also receives as its present, so results do not
 * depend on the clock.
 */
#pragma once

// Trees for the walk's tests: files of a given size and age, the scan's
// totals and lists, and the walk as its definition reads to compare with.

#include "storage/FileScanner.h"

#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "base/Text.h"
#include "model/FileKind.h"
#include "platform/CloudFiles.h"
#include "safety/PathRules.h"
#include "support/CleanPaths.h"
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

namespace dornave::testing {

namespace fs = std::filesystem;

// Seconds in a day, as a double so that ages may be fractions of a day.
inline constexpr double kDay = 86400;
inline const Date kNow = Date::fromUnixSeconds(1'700'000'000);

// --- building trees ---------------------------------------------------------

// Files up to this size are written, so they take their size on disk.
inline constexpr std::int64_t kWrittenUpTo = 65'536;

// A file of `size` bytes, modified `ageDays` before kNow: written when
// `written` or up to kWrittenUpTo bytes, sparse beyond (it takes no disk
// space, so it counts nothing in a folder's total).
inline fs::path makeFile(const fs::path& path, std::int64_t size, double ageDays = 0,
                         bool written = false) {
    // Missing parents are made on the way, and O_TRUNC below replaces a file that already exists,
    // so the same path can be made twice.
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool made = fd >= 0;
    if (made && (written || size <= kWrittenUpTo)) {
        const std::string data(static_cast<std::size_t>(size), 'd');
        // A short write counts as a failure, since a file of the wrong size would make a test fail
        // far from the cause. Size 0 writes nothing and passes.
        made = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    } else if (made) {
        // Growing an empty file this way leaves a hole: 150,000,000 bytes are reported as its size
        // without the blocks being allocated.
        made = ::ftruncate(fd, size) == 0;
    }
    // Closed before the check below throws, so a failure does not leak the descriptor.
    if (fd >= 0) {
        ::close(fd);
    }
    if (!made) {
        throw std::runtime_error("cannot make " + path.string());
    }
    // Comes last because writing sets the modification time to the present. An age of 40 days puts
    // it 3,456,000 seconds before kNow.
    testing::setModified(path, kNow.unixSeconds() - ageDays * kDay);
    return path;
}

// What a file counts for in the totals, from its own lstat record.
inline std::int64_t countedOf(const struct stat& st) {
    // st_blocks is in units of 512 bytes, so the product is the space on disk. It is passed along
    // with the size because a sparse file has far less of it.
    return countedSize(st.st_size, static_cast<std::int64_t>(st.st_blocks) * 512);
}

inline FileScanner::ScanParameters params(const fs::path& root,
                                          std::int64_t minimumBytes = 100'000'000,
                                          ScanCoverage coverage = ScanCoverage::folder,
                                          unsigned threads = 4) {
    // The threads default to four, so a plain call already tests the parallel walk against the
    // sequential one.
    FileScanner::ScanParameters p;
    p.root = cleanPath(root);
    p.minimumBytes = minimumBytes;
    p.now = kNow;
    p.coverage = coverage;
    p.threads = threads;
    return p;
}

inline FileScan scanOf(const FileScanner::ScanParameters& p) {
    return FileScanner::scan(p, FileScanner::ProgressCallback{});
}

// The walk as a caller that keeps the records its batches hand on sees it:
// those records, put in the order the walk gives instead of a list of its
// own. A place named twice or out of range shows as a missing record.
inline FileScan handedScanOf(const FileScanner::ScanParameters& given) {
    std::vector<FileRecord> handed;
    FileScanner::HandedOrder order;
    // A copy, so the caller's parameters do not keep a pointer to the local `order` after this
    // function returns.
    FileScanner::ScanParameters p = given;
    p.handedOrder = &order;
    FileScan scan = FileScanner::scan(
        p,
        [&](const std::vector<FileRecord>& batch) {
            handed.insert(handed.end(), batch.begin(), batch.end());
        },
        FileScanner::ProgressCallback{});
    // Handing on the order and building a list are alternatives; a list here would mean the
    // records were collected twice.
    EXPECT_TRUE(scan.files.empty()) << "the walk made its own list as well";
    EXPECT_EQ(order.size(), handed.size());
    std::vector<FileRecord> files;
    // Marks the records already placed. For two records and the order 1, 0, 1 the last place is
    // passed over and the size check above fails; for 1, 1 the sizes agree but record 0 is missing
    // from the result.
    std::vector<bool> taken(handed.size());
    for (const std::uint32_t at : order) {
        if (at < handed.size() && !taken[at]) {
            taken[at] = true;
            files.push_back(handed[at]);
        }
    }
    scan.files = std::move(files);
    return scan;
}

// Keyed by path, so the order of the folders is lost on purpose: a mismatch here means wrong
// numbers and not a different sorting.
inline std::map<std::string, std::pair<std::int64_t, std::int64_t>> totals(const FileScan& scan) {
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& folder : scan.folders) {
        out[folder.url] = {folder.bytes, folder.fileCount};
    }
    return out;
}

// Keeps the order of the scan, unlike totals(), so a wrong sorting shows as a difference.
inline std::vector<std::string> listed(const FileScan& scan) {
    std::vector<std::string> out;
    for (const auto& file : scan.files) {
        out.emplace_back(file.url.native());
    }
    return out;
}

// --- the sequential reference -----------------------------------------------

// The walk as its definition reads: a pre-order walk in name order by full
// paths, one lstat per entry, totals from the whole subtree.
class Reference {
public:
    // Holds the parameters by reference, so they must outlive this object. Candidates and samples
    // add up in members, which makes each object good for one run().
    explicit Reference(const FileScanner::ScanParameters& p)
        : p_(p)
        , folderCoverage_(p.coverage == ScanCoverage::folder)
        , rootPath_(standardizedPath(p.root.native())) {
        struct stat st {};
        ::lstat(p.root.c_str(), &st);
        // The device of the root tells later which folders are mount points of another file
        // system.
        rootDevice_ = st.st_dev;
    }

    FileScan run() {
        FileScan out;
        // The coverage must be set, as it is read without a check; params() does so.
        out.coverage = *p_.coverage;
        const auto [bytes, count] = walk(rootPath_, out);
        // The root joins the list after its walk, when its totals are known, and under the path
        // the caller gave.
        out.folders.push_back(FolderUsage{std::string(p_.root.native()), bytes, count});
        // Largest first, with the path deciding between equal sizes. Without that second key the
        // order of equal folders would be left to the sort.
        std::sort(out.folders.edit().begin(), out.folders.edit().end(),
                  [](const FolderUsage& a, const FolderUsage& b) {
                      return a.bytes != b.bytes ? a.bytes > b.bytes : a.url < b.url;
                  });
        // Path order has to come before the search for hard links, because the first name met is
        // the one that is kept.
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
        // The stable sort leaves files that are equal in both sizes in the path order made above.
        std::stable_sort(out.files.edit().begin(), out.files.edit().end(),
                         [](const FileRecord& a, const FileRecord& b) {
                             if (a.countedBytes() != b.countedBytes()) {
                                 return a.countedBytes() > b.countedBytes();
                             }
                             return a.bytes > b.bytes;
                         });
        out.unreadablePaths = samples_;
        return out;
    }

private:
    // Returns the bytes and the number of files in the whole subtree and adds its folders to `out`
    // on the way. A folder that cannot be opened counts as empty.
    std::pair<std::int64_t, std::int64_t> walk(const std::string& folder, FileScan& out) {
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
        // readdir() gives no fixed order. Sorting decides which unreadable paths come first and so
        // become the samples.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            // Under folder coverage a hidden entry is passed over before it is counted, so it is
            // neither visited nor skipped.
            if (folderCoverage_ && name[0] == '.') {
                continue;
            }
            ++out.visited;
            // The root "/" already ends in a slash; adding another would give "//name", which no
            // exclusion rule would match.
            const std::string path = folder == "/" ? "/" + name : folder + "/" + name;
            // Checked before lstat, so an excluded entry that cannot be read counts as skipped and
            // not as unreadable.
            if (p_.rules.excludes(path)) {
                ++out.skipped;
                continue;
            }
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) {
                unreadable(path, out);
                continue;
            }
            // lstat describes the link itself. Links are never followed, which also keeps the
            // recursion from going round in circles.
            if (S_ISLNK(st.st_mode)) {
                ++out.skipped;
            } else if (S_ISDIR(st.st_mode)) {
                // These folders get no entry of their own, and nothing below them reaches any
                // total.
                if (st.st_dev != rootDevice_ ||
                    (folderCoverage_ &&
                     (name == "node_modules" || name == "vendor" || name == "Pods"))) {
                    ++out.skipped;
                    continue;
                }
                // An index is kept and not a reference, because the recursion appends to the same
                // list and may move it. The entry is made first so that a parent stands before its
                // children.
                const std::size_t at = out.folders.size();
                out.folders.push_back(FolderUsage{path, 0, 0});
                const auto [b, c] = walk(path, out);
                out.folders.edit()[at].bytes = b;
                out.folders.edit()[at].fileCount = c;
                bytes += b;
                count += c;
            } else if (S_ISREG(st.st_mode)) {
                // Every name of a hard-linked file counts in the folder totals; only the list of
                // files is reduced to one name per inode. Pipes and other special files reach no
                // branch and are merely visited.
                bytes += countedOf(st);
                ++count;
                const FileKind kind = FileKinds::classify(path);
                const bool downloads = [&] {
                    // The component must match exactly, and folders above the root count too,
                    // since the full path is split.
                    for (const auto& component : pathComponents(path)) {
                        if (component == "Downloads") {
                            return true;
                        }
                    }
                    return false;
                }();
                const Date modified = Date::fromTimespec(st.st_mtim);
                if (FileScanner::isCandidate(countedOf(st), modified, kind, downloads,
                                             p_.minimumBytes, p_.now)) {
                    candidates_.push_back(FileRecord{cleanPath(path), st.st_size,
                                                     st.st_blocks * 512, modified, kind,
                                                     FileIdentity::fromStat(st)});
                }
            }
        }
        return {bytes, count};
    }

    // An unreadable path counts in both numbers, but only the first five distinct ones are kept as
    // samples.
    void unreadable(const std::string& path, FileScan& out) {
        ++out.skipped;
        ++out.unreadable;
        if (samples_.size() < 5 &&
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
inline std::string differences(FileScan actual, FileScan expected) {
    actual.elapsed = expected.elapsed = 0;
    if (actual == expected) {
        return {};
    }
    std::string out;
    // Each line reads like "visited: 11 instead of 12", with the scanner's value first.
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
    // The scans are known to differ at this point, so an empty text would wrongly mean agreement.
    // What is left is a difference inside a record or in an order not checked above.
    return out.empty() ? "records differ in a field" : out;
}

// A random tree with everything the walk treats specially.
inline void generateTree(const fs::path& root, unsigned seed, int folders) {
    // The sequence of mt19937 is fixed by the standard. The plain remainder is used below because
    // the library's distributions may give other numbers on another platform.
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::vector<fs::path> made{root};
    // The number of entries in each list is repeated in the calls below: pick(8) for sizes,
    // pick(10) for names and pick(9) for folder names. A list that grows needs its call changed
    // too.
    const std::vector<std::int64_t> sizes{0,         1,           4096,      999'999,
                                          1'000'000, 150'000'000, 3'000'000, 100'000'000};
    const std::vector<std::string> names{"a.txt", "b.dmg", "c.pkg", "d.mov", "Downloads",
                                         "e",     "F.ISO", "g.zip", ".h",    "i i"};
    const std::vector<std::string> folderNames{
        "x", "y", "Downloads", "node_modules", "vendor", "Pods", ".hidden", "z z", "\xff\xfe"};
    for (int i = 0; i < folders; ++i) {
        // The root is in the list from the start, so there is a parent to choose even for the
        // first folder.
        const fs::path parent = made[static_cast<std::size_t>(pick(static_cast<int>(made.size())))];
        // The digit turns a special name into an ordinary one, such as "vendor1", which the walk
        // must enter. One time in four the name is used as it stands and the special rule applies.
        fs::path folder =
            parent / (folderNames[static_cast<std::size_t>(pick(9))] + std::to_string(pick(3)));
        if (pick(4) == 0) {
            folder = parent / folderNames[static_cast<std::size_t>(pick(9))];
        }
        fs::create_directories(folder);
        made.push_back(folder);
        const int files = pick(6);
        for (int f = 0; f < files; ++f) {
            // The number in front keeps the names in a folder apart and makes ".h" visible, as in
            // "3.h".
            const fs::path file =
                folder / (std::to_string(f) + names[static_cast<std::size_t>(pick(10))]);
            // Ages are 0, 40, 80 or 120 days.
            makeFile(file, sizes[static_cast<std::size_t>(pick(8))], pick(4) * 40.0);
        }
        switch (pick(8)) {
        case 0: {
            // The second name may land in any folder made so far, also one that the walk skips, so
            // the kept name can be either of the two. A link that cannot be made is dropped
            // through `ec`.
            const fs::path target = makeFile(folder / "linked.bin", 200'000'000);
            const fs::path other =
                made[static_cast<std::size_t>(pick(static_cast<int>(made.size())))];
            std::error_code ec;
            fs::create_hard_link(target, other / ("hard" + std::to_string(i)), ec);
            break;
        }
        case 1:
            // Points back up the tree, so a walk that followed links would not end; the other link
            // has no target at all.
            fs::create_symlink(parent, folder / "up");
            fs::create_symlink("/nonexistent", folder / "dangling.bin");
            break;
        case 2:
            ::mkfifo((folder / "pipe").c_str(), 0644);
            break;
        case 3:
            makeFile(folder / "\xfe big.bin", 300'000'000);
            break;
        // Four of the eight values add nothing, so about half of the folders stay ordinary.
        default:
            break;
        }
    }
}

} // namespace dornave::testing
