// The walk's limits, cancellation and callbacks, the roots it refuses and
// the places it does not enter.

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
using testing::listed;
using testing::makeFile;
using testing::params;
using testing::Reference;
using testing::scanOf;
using testing::TempHome;
using testing::totals;

// --- limits, cancellation and callbacks -----------------------------------------

TEST(FileScanner, TheEntryLimitEndsTheWalkAtACheckpoint) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    // File i goes into folder d(i % 10), so ten folders hold 100 files each. Folders count as
    // entries and the root does not, which makes 1000 + 10 = 1010 entries for a whole walk.
    for (int i = 0; i < 1000; ++i) {
        makeFile(root / ("d" + std::to_string(i % 10)) / std::to_string(i), 1);
    }
    {
        auto p = params(root, 100'000'000, ScanCoverage::folder, 1);
        // A limit of zero is reached before the first entry. The progress callback is still called
        // once, with 0, and the scan comes back truncated instead of throwing.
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
        // One thread looks at the limit every 128 entries: 128 and 256 are below 300, so it stops
        // at 384. Each further thread may add up to one stretch of 128, so four threads may reach
        // 384 + 3 * 128 = 768.
        EXPECT_LE(scan.visited, 384 + (threads - 1) * 128);
        if (threads == 1) {
            EXPECT_EQ(scan.visited, 384);
        }
    }
    {
        auto p = params(root);
        // No time at all has the same result as no entries at all: truncated, with nothing
        // visited.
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
    // Every third file has exactly 70,000 bytes, the minimum passed to the scan below, and a file
    // at the minimum is listed. The others hold one byte and are visited without being listed.
    // With 40 folders the tree has 2000 + 40 = 2040 entries.
    for (int i = 0; i < 2000; ++i) {
        makeFile(root / ("d" + std::to_string(i % 40)) / std::to_string(i), i % 3 == 0 ? 70'000 : 1,
                 0, true);
    }
    for (unsigned threads : {1u, 4u}) {
        // A stop source cannot be reset once a stop was requested, so each thread count needs its
        // own.
        std::stop_source source;
        std::vector<std::string> handed;
        int checkpoints = 0;
        const FileScan scan = FileScanner::scan(
            params(root, 70'000, ScanCoverage::folder, threads),
            [&](const std::vector<FileRecord>& batch) {
                for (const auto& record : batch) {
                    handed.emplace_back(record.url.native());
                }
            },
            [&](std::int64_t visited, const fs::path&) {
                // The counter goes up only once 512 entries were visited, because the left side is
                // tested first. The stop is thus requested once, from inside the walk, late enough
                // for candidates to have been found and well before entry 2040.
                if (visited >= 512 && ++checkpoints == 1) {
                    source.request_stop();
                }
            },
            source.get_token());
        // Cancelled and truncated are separate outcomes: a stop requested by the caller sets only
        // the first, a limit only the second.
        EXPECT_TRUE(scan.cancelled);
        EXPECT_FALSE(scan.truncated);
        EXPECT_LT(scan.visited, 2040);
        EXPECT_FALSE(scan.files.empty());
        // Every listed file went to the batch callback exactly once.
        std::vector<std::string> files = listed(scan);
        // Batches arrive in the order the threads find files, while the scan lists them by size
        // and path. Both sides are sorted so that only the contents are compared; a file handed
        // twice would still show as an extra element.
        std::sort(files.begin(), files.end());
        std::sort(handed.begin(), handed.end());
        EXPECT_EQ(handed, files);
    }
}

TEST(FileScanner, CallbacksAreNeverConcurrentAndEveryCandidateIsHandedOnce) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    generateTree(root, 11, 200);
    // One counter serves both callbacks, so a batch overlapping a progress report is caught as
    // well as two calls of the same kind. It is atomic because it must stay correct in the very
    // case the test looks for; the plain variables beside it rely on the calls being serialized.
    std::atomic<int> inside{0};
    bool overlapped = false;
    // A multiset keeps duplicates, so a record handed twice makes the comparison with the listed
    // files fail, where a set would hide it.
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
                handed.emplace(record.url.native());
            }
            inside.fetch_sub(1);
        },
        [&](std::int64_t visited, const fs::path&) {
            enter();
            // Two reports may carry the same count; only a smaller one than the last is a failure.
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
    // Each of the 150 folders counts itself and four subfolders, and each subfolder counts itself
    // and its eight files: 150 * (1 + 4 * 9) = 5550.
    constexpr std::int64_t kEntries = 150 * (1 + 4 * 9);
    for (unsigned threads : {1u, 4u, 8u, 16u}) {
        std::int64_t largest = 0;
        const FileScan scan = FileScanner::scan(
            params(root, 0, ScanCoverage::folder, threads),
            [&](std::int64_t visited, const fs::path&) { largest = std::max(largest, visited); });
        EXPECT_EQ(scan.visited, kEntries) << threads << " threads";
        // Without this check a walk that never reported would pass the next one trivially, with
        // the largest count still 0.
        EXPECT_GT(largest, 0) << threads << " threads";
        EXPECT_LE(largest, scan.visited) << threads << " threads";
    }
}

TEST(FileScanner, AFailingCallbackEndsTheWalkWithItsError) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    generateTree(root, 5, 100);
    // The callback throws on its first call, during a walk on four threads. The exception has to
    // reach the caller of scan with its type kept, not end the process or be turned into a partial
    // result.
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
    // The link leads to a real folder, so the refusal below can only come from the root being a
    // link, and it has a sentence of its own.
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
    makeFile(root / "cloud/a.mov", 2'000'000, 0, true);
    makeFile(root / "local/b.mov", 2'000'000, 0, true);
    // The probe compares whole paths and reports just these two folders as cloud-only, so the root
    // and "local" are scanned as usual. "all-cloud" is created only further down, for the second
    // half of the test.
    const platform::ScopedCloudProbe probe([&](const fs::path& path) {
        const bool cloud = path == root / "cloud" || path == t.path() / "all-cloud";
        return platform::CloudStatus{cloud, platform::CloudDownloadStatus::notDownloaded};
    });
    const FileScan scan = scanOf(params(root, 1'000'000));
    EXPECT_EQ(listed(scan), std::vector<std::string>{(root / "local/b.mov").native()});
    // The one cloud folder counts as skipped and as unreadable, and its path is kept as a sample.
    // Its file a.mov is above the minimum, so its absence from the list shows the folder was not
    // entered.
    EXPECT_EQ(scan.skipped, 1);
    EXPECT_EQ(scan.unreadable, 1);
    EXPECT_EQ(scan.unreadablePaths, std::vector<std::string>{(root / "cloud").native()});

    t.mkdir("all-cloud");
    // Inside a tree a cloud-only folder is left out and the walk goes on; as the root it is
    // refused with an error.
    EXPECT_EQ(testing::outcomeOf([&] { scanOf(params(t.path() / "all-cloud")); }),
              testing::unsafeOutcome(
                  "Download this cloud folder in your file manager before scanning it."));
}

TEST(FileScanner, OtherDevicesAreNotEntered) {
    TempHome t;
    const fs::path root = t.mkdir("root");
    makeFile(root / "here.mov", 2'000'000, 0, true);
    const fs::path mountPoint = t.mkdir("root/drive");
    // The body answers in text: empty means passed, a text starting with "skip:" means the machine
    // does not allow the setup, and anything else is the failure to show.
    const std::string result = testing::runInMountNamespace([&]() -> std::string {
        if (auto failed = testing::mountTmpfs(mountPoint.string()); !failed.empty()) {
            return failed;
        }
        // This file is above the minimum of 1,000,000 bytes, so only the change of device can keep
        // it off the list.
        makeFile(mountPoint / "there.mov", 2'000'000, 0, true);
        const FileScan scan = scanOf(params(root, 1'000'000));
        if (listed(scan) != std::vector<std::string>{(root / "here.mov").native()}) {
            return "listed a file of the other drive";
        }
        // The two visited entries are here.mov and the mount point, and the mount point is the one
        // skipped. Entering the drive would raise the count to 3.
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
    // Privileges given up this way cannot be taken back, so it happens in a child and the test
    // process keeps its own.
    return testing::runInChild([&]() -> std::string {
        // The groups go first and the user last: once setuid has succeeded, the process may no
        // longer change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            return "skip: cannot drop privileges";
        }
        return body();
    });
}

TEST(FileScanner, UnreadableFoldersAreCountedWithFiveSamples) {
    // The home is opened to 0755 next because the child may scan as another user, who needs search
    // permission on each folder above the tree.
    TempHome t;
    ::chmod(t.path().c_str(), 0755);
    const fs::path root = t.mkdir("root");
    // Seven folders that cannot be listed, one that can be listed but not
    // searched (its two entries cannot be examined), met in this order.
    std::vector<std::string> sealed;
    for (const char* name : {"a", "b", "c/inner", "d", "e", "f", "g"}) {
        makeFile(root / name / "x.mov", 2'000'000, 0, true);
        sealed.push_back((root / name).native());
    }
    makeFile(root / "h/one", 1);
    makeFile(root / "h/two", 1);
    makeFile(root / "ok.mov", 2'000'000, 0, true);
    // Mode 0311 leaves other users only search permission: the folder can be passed through but
    // its names cannot be read. Mode 0644 on "h" is the reverse: names can be read, but the
    // entries behind them cannot be examined.
    for (const auto& folder : sealed) {
        ::chmod(folder.c_str(), 0311);
    }
    ::chmod((root / "h").c_str(), 0644);
    const std::string result = asUnprivileged([&]() -> std::string {
        // Findings are gathered as text because a failed expectation inside a forked child would
        // not be recorded in the parent.
        std::string out;
        for (unsigned threads : {1u, 8u}) {
            const auto p = params(root, 1'000'000, ScanCoverage::folder, threads);
            const FileScan scan = scanOf(p);
            if (listed(scan) != std::vector<std::string>{(root / "ok.mov").native()}) {
                out += "listed files differ; ";
            }
            // Seven sealed folders count once each, and "h" counts through its two entries: 7 + 2
            // = 9.
            if (scan.unreadable != 9) {
                out += "unreadable " + std::to_string(scan.unreadable) + "; ";
            }
            // Only the first five are kept, and they must be the same five in the same order with
            // eight threads as with one.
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
    // Permissions are put back before the skip below can leave the test, so that the tree can be
    // listed and removed again.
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
    // An unreadable folder inside the tree is only counted, but an unreadable root leaves nothing
    // to scan and is an error. Its outcome is returned as text so that it can cross from the
    // child.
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
    // With the coverage cleared, the scan has to choose one from the root itself; an ordinary
    // folder gives folder coverage, and the result reports the choice.
    p.coverage.reset();
    EXPECT_EQ(scanOf(p).coverage, ScanCoverage::folder);
}

} // namespace
} // namespace dornave
