#include "safety/DuplicateFinder.h"
#include "support/CleanPaths.h"

#include "base/Saturating.h"
#include "platform/CloudFiles.h"
#include "platform/Sha256.h"
#include "support/SafetyFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using platform::CloudDownloadStatus;
using platform::CloudStatus;
using platform::ScopedCloudProbe;
using testing::kCancelled;
using testing::kChanged;
using testing::kOk;
using testing::kScanScopeSentence;
using testing::kSymlinkSentence;
using testing::outcomeOf;
using testing::platformOutcome;
using testing::recordFor;
using testing::TempHome;
using testing::unsafeOutcome;

const std::string kCloudSentence =
    "Download this cloud file in your file manager before comparing it.";
constexpr double kScanned = 1'700'000'000.5;

std::vector<std::string> paths(const DuplicateGroup& group) {
    std::vector<std::string> out;
    for (const auto& file : group.files) {
        out.push_back(file.url.filename().string());
    }
    return out;
}

class DuplicateFinderTest : public ::testing::Test {
protected:
    fs::path pathOf(const std::string& name) const { return temp.home() / "dups" / name; }

    FileRecord file(const std::string& name, std::string_view contents) {
        const fs::path path = temp.write(pathOf(name), contents);
        testing::setModified(path, kScanned);
        return recordFor(path);
    }

    void touch(const std::string& name) { testing::setModified(pathOf(name), kScanned + 60); }

    DuplicateReport find(const std::vector<FileRecord>& records, const FileRules& rules = {}) {
        progress.clear();
        return DuplicateFinder::find(records, rules, [this](std::int64_t done, std::int64_t of) {
            progress.emplace_back(done, of);
        });
    }

    TempHome temp;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
};

TEST_F(DuplicateFinderTest, IdenticalAnswersFalseWithoutOpening) {
    // Nothing exists at these paths: opening either would throw.
    auto record = [](const char* path, std::int64_t bytes, std::uint64_t inode) {
        FileRecord r;
        r.url = cleanPath(path);
        r.bytes = bytes;
        r.identity = FileIdentity{7, inode, bytes, Date{1}};
        return r;
    };
    struct Case {
        const char* what;
        FileRecord a;
        FileRecord b;
    };
    const std::vector<Case> cases = {
        {"same path", record("/missing/a", 5, 1), record("/missing/a", 5, 2)},
        {"different sizes", record("/missing/a", 5, 1), record("/missing/b", 6, 2)},
        {"hard links", record("/missing/a", 5, 1), record("/missing/b", 5, 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcomeOf([&] { EXPECT_FALSE(DuplicateFinder::identical(c.a, c.b)); }), kOk)
            << c.what;
    }
}

TEST_F(DuplicateFinderTest, IdenticalReadsToTheEnd) {
    const std::string big(2 * DuplicateFinder::kReadSize + 1, 'x');
    std::string lastDiffers = big;
    lastDiffers.back() = 'y';
    std::string firstDiffers = big;
    firstDiffers.front() = 'y';
    const std::string oneChunk(DuplicateFinder::kReadSize, 'z');
    struct Case {
        const char* what;
        std::string a;
        std::string b;
        bool identical;
    };
    const std::vector<Case> cases = {
        {"two empty files", "", "", true},
        {"small copies", "hello", "hello", true},
        {"copies of several chunks", big, big, true},
        {"copies of exactly one chunk", oneChunk, oneChunk, true},
        {"differ in the last byte", big, lastDiffers, false},
        {"differ in the first byte", big, firstDiffers, false},
    };
    for (const auto& c : cases) {
        const FileRecord a = file("a", c.a);
        const FileRecord b = file("b", c.b);
        EXPECT_EQ(DuplicateFinder::identical(a, b), c.identical) << c.what;
        EXPECT_EQ(DuplicateFinder::identical(b, a), c.identical) << c.what;
    }
}

TEST_F(DuplicateFinderTest, DigestIsTheSha256OfTheWholeFile) {
    EXPECT_EQ(DuplicateFinder::digest(file("abc", "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(DuplicateFinder::digest(file("empty", "")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string big(3 * DuplicateFinder::kReadSize + 17, 'q');
    EXPECT_EQ(DuplicateFinder::digest(file("big", big)), platform::Sha256::hexDigest(big));
}

TEST_F(DuplicateFinderTest, RefusesFilesThatAreNotTheRecordedOnes) {
    const FileRecord original = file("a", "data");
    const FileRecord copy = file("b", "data");
    FileRecord touched = file("touched", "data");
    touch("touched");
    FileRecord replaced = file("replaced", "data");
    const fs::path other = temp.write(pathOf("other"), "atad");
    testing::setModified(other, kScanned);
    fs::rename(other, pathOf("replaced"));
    FileRecord missing = original;
    missing.url = cleanPath(pathOf("missing"));
    FileRecord folder = original;
    folder.url = cleanPath(temp.mkdir(pathOf("folder")));
    FileRecord noFolder = original;
    noFolder.url = cleanPath(pathOf("gone/a"));
    temp.write(temp.home() / "real/a", "data");
    fs::create_directory_symlink(temp.home() / "real", temp.home() / "link");
    FileRecord throughLink = recordFor(temp.home() / "real/a");
    throughLink.url = cleanPath(temp.home() / "link/a");

    struct Case {
        const char* what;
        FileRecord file;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"unchanged", original, kOk},
        {"modified since the scan", touched, kChanged},
        {"replaced by another file", replaced, kChanged},
        {"no longer there", missing, platformOutcome(ENOENT)},
        {"not a regular file", folder, unsafeOutcome("Only regular files can be moved to Trash.")},
        {"its folder is gone", noFolder, unsafeOutcome(kScanScopeSentence)},
        {"inside a folder reached through a link", throughLink, unsafeOutcome(kSymlinkSentence)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcomeOf([&] { DuplicateFinder::digest(c.file); }), c.outcome) << c.what;
        EXPECT_EQ(outcomeOf([&] { DuplicateFinder::identical(c.file, copy); }), c.outcome)
            << c.what;
        EXPECT_EQ(outcomeOf([&] { DuplicateFinder::identical(copy, c.file); }), c.outcome)
            << c.what;
    }
}

TEST_F(DuplicateFinderTest, AFileChangedWhileComparedIsChangedEvenWhenItDiffered) {
    for (const char* contentsOfB : {"data", "diff"}) {
        const FileRecord a = file("a", "data");
        const FileRecord b = file("b", contentsOfB);
        // Opening b comes after a was opened and checked: a changes mid-way.
        ScopedCloudProbe probe([&](const fs::path& path) {
            if (path == b.url) {
                touch("a");
            }
            return CloudStatus{};
        });
        EXPECT_EQ(outcomeOf([&] { DuplicateFinder::identical(a, b); }), kChanged) << contentsOfB;
    }
}

TEST_F(DuplicateFinderTest, CloudFilesMustBeOnTheDisk) {
    const FileRecord a = file("a", "data");
    const FileRecord b = file("b", "data");
    struct Case {
        const char* what;
        CloudStatus status;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"not a cloud item", {false, std::nullopt}, kOk},
        {"current", {true, CloudDownloadStatus::current}, kOk},
        {"downloaded", {true, CloudDownloadStatus::downloaded}, kOk},
        {"not downloaded",
         {true, CloudDownloadStatus::notDownloaded},
         unsafeOutcome(kCloudSentence)},
        {"no status", {true, std::nullopt}, unsafeOutcome(kCloudSentence)},
    };
    for (const auto& c : cases) {
        ScopedCloudProbe probe([&](const fs::path&) { return c.status; });
        EXPECT_EQ(outcomeOf([&] { DuplicateFinder::digest(a); }), c.outcome) << c.what;
        EXPECT_EQ(outcomeOf([&] { DuplicateFinder::identical(a, b); }), c.outcome) << c.what;
    }
    ScopedCloudProbe failing([](const fs::path& path) -> CloudStatus {
        throw fs::filesystem_error("attributes", path, std::make_error_code(std::errc::io_error));
    });
    EXPECT_EQ(outcomeOf([&] { DuplicateFinder::digest(a); }), platformOutcome(EIO));
}

TEST_F(DuplicateFinderTest, CancellationEndsEveryOperation) {
    const FileRecord a = file("a", "data");
    const FileRecord b = file("b", "data");
    const FileRecord c = file("c", "data");
    std::stop_source source;
    source.request_stop();
    EXPECT_EQ(outcomeOf([&] { DuplicateFinder::digest(a, source.get_token()); }), kCancelled);
    EXPECT_EQ(outcomeOf([&] { DuplicateFinder::identical(a, b, source.get_token()); }), kCancelled);

    // Cancelled during the search: no partial report.
    std::stop_source later;
    EXPECT_EQ(outcomeOf([&] {
                  DuplicateFinder::find(
                      {a, b, c}, {},
                      [&](std::int64_t done, std::int64_t) {
                          if (done == 1) {
                              later.request_stop();
                          }
                      },
                      later.get_token());
              }),
              kCancelled);
}

TEST_F(DuplicateFinderTest, FindGroupsVerifiedCopiesWithTheSmallestPathFirst) {
    const FileRecord b = file("b", "same");
    const FileRecord a = file("a", "same");
    const FileRecord c = file("c", "same");
    const FileRecord lonely = file("lonely", "other size");
    const FileRecord d = file("d", "diff");

    const DuplicateReport report = find({b, a, c, lonely, d});

    ASSERT_EQ(report.groups.size(), 1u);
    const DuplicateGroup& group = report.groups[0];
    EXPECT_EQ(paths(group), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(group.id(), a.url.native());
    EXPECT_EQ(group.totalFiles, 3);
    EXPECT_EQ(group.extraBytes(), 8);
    EXPECT_EQ(group.indexKey, std::nullopt);
    EXPECT_EQ(group.copyOffset, 0);
    EXPECT_FALSE(group.hasMoreCopies);
    EXPECT_EQ(report.skipped, 0);
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {
        {0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}};
    EXPECT_EQ(progress, expected);
}

TEST_F(DuplicateFinderTest, FindSortsGroupsByWastedSpace) {
    const std::vector<FileRecord> records = {file("small1", "ab"), file("small2", "ab"),
                                             file("small3", "ab"), file("large1", "abcdefgh"),
                                             file("large2", "abcdefgh")};
    const DuplicateReport report = find(records);
    ASSERT_EQ(report.groups.size(), 2u);
    EXPECT_EQ(report.groups[0].extraBytes(), 8);
    EXPECT_EQ(report.groups[1].extraBytes(), 4);
}

TEST_F(DuplicateFinderTest, FindLeavesOutWhatMustNotTakePart) {
    const FileRecord empty1 = file("empty1", "");
    const FileRecord empty2 = file("empty2", "");
    const FileRecord hidden1 = file(".hidden/a", "hidden");
    const FileRecord hidden2 = file(".hidden/b", "hidden");
    const FileRecord kept1 = file("kept/a", "kept!");
    const FileRecord kept2 = file("kept/b", "kept!");
    const FileRecord excluded1 = file("excluded/a", "excl");
    const FileRecord excluded2 = file("excluded/b", "excl");
    FileRules rules;
    rules.kept = {pathOf("kept").native()};
    rules.excluded = {pathOf("excluded").native()};

    const DuplicateReport report =
        find({empty1, empty2, hidden1, hidden2, kept1, kept2, excluded1, excluded2}, rules);

    EXPECT_TRUE(report.groups.empty());
    EXPECT_EQ(report.skipped, 0);
    EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}}));
}

TEST_F(DuplicateFinderTest, FindHashesAHardLinkedFileOnceAndNeverGroupsIt) {
    const FileRecord a = file("a", "linked");
    fs::create_hard_link(a.url.path(), pathOf("b"));
    const FileRecord b = recordFor(pathOf("b"));
    std::map<fs::path, int> probed;
    ScopedCloudProbe probe([&](const fs::path& path) {
        probed[path] += 1;
        return CloudStatus{};
    });

    const DuplicateReport report = find({a, b});

    EXPECT_TRUE(report.groups.empty());
    EXPECT_EQ(report.skipped, 0);
    EXPECT_EQ(probed, (std::map<fs::path, int>{{a.url.path(), 1}}));
    EXPECT_EQ(progress.size(), 3u);
}

TEST_F(DuplicateFinderTest, FindSkipsFilesThatFail) {
    const FileRecord a = file("a", "same");
    const FileRecord b = file("b", "same");
    const FileRecord c = file("c", "same");
    const FileRecord cloud = file("cloud", "same");
    touch("c");
    ScopedCloudProbe probe([&](const fs::path& path) {
        return path == cloud.url ? CloudStatus{true, CloudDownloadStatus::notDownloaded}
                                 : CloudStatus{};
    });

    const DuplicateReport report = find({a, b, c, cloud});

    ASSERT_EQ(report.groups.size(), 1u);
    EXPECT_EQ(paths(report.groups[0]), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(report.skipped, 2);
}

// Which file fails while the copies are compared, and how: the reference (the
// smallest path) failing must not cost the others their group.
TEST_F(DuplicateFinderTest, FindDropsOnlyTheFileThatFailedDuringComparison) {
    struct Case {
        const char* what;
        const char* failing;
        bool unreadable; // else modified
        std::vector<std::string> group;
    };
    const std::vector<Case> cases = {
        {"reference modified", "a", false, {"b", "c"}},
        {"reference unreadable", "a", true, {"b", "c"}},
        {"other modified", "b", false, {"a", "c"}},
        {"other unreadable", "b", true, {"a", "c"}},
    };
    for (const auto& c : cases) {
        const std::vector<FileRecord> records = {file("a", "same"), file("b", "same"),
                                                 file("c", "same")};
        std::map<fs::path, int> probed;
        // The first probe of a file is for its digest, the second opens it for
        // the first comparison it takes part in.
        ScopedCloudProbe probe([&](const fs::path& path) {
            if (++probed[path] == 2 && path == pathOf(c.failing)) {
                if (c.unreadable) {
                    throw fs::filesystem_error("open", path,
                                               std::make_error_code(std::errc::permission_denied));
                }
                touch(c.failing);
            }
            return CloudStatus{};
        });

        const DuplicateReport report = find(records);

        ASSERT_EQ(report.groups.size(), 1u) << c.what;
        EXPECT_EQ(paths(report.groups[0]), c.group) << c.what;
        EXPECT_EQ(report.groups[0].totalFiles, 2) << c.what;
        EXPECT_EQ(report.skipped, 1) << c.what;
    }
}

TEST(DuplicateGroup, IdAndExtraBytes) {
    auto records = [](std::size_t count, std::int64_t bytes) {
        std::vector<FileRecord> out(count);
        for (std::size_t i = 0; i < count; ++i) {
            out[i].url = cleanPath("/f" + std::to_string(i));
            out[i].bytes = bytes;
        }
        return out;
    };
    struct Case {
        DuplicateGroup group;
        std::int64_t totalFiles;
        std::int64_t extraBytes;
    };
    const std::vector<Case> cases = {
        {DuplicateGroup(records(1, 10)), 1, 0},
        {DuplicateGroup(records(3, 10)), 3, 20},
        {DuplicateGroup(records(2, 10), 50, 9, 10, true), 50, 490}, // a page of a larger group
        {DuplicateGroup(records(2, kInt64Max / 2 + 1)), 2, kInt64Max / 2 + 1},
        {DuplicateGroup(records(3, kInt64Max / 2 + 1)), 3, kInt64Max},
        {DuplicateGroup(records(1, 10), kInt64Max), kInt64Max, kInt64Max},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.group.id(), "/f0");
        EXPECT_EQ(c.group.totalFiles, c.totalFiles);
        EXPECT_EQ(c.group.extraBytes(), c.extraBytes) << c.totalFiles;
    }
}

} // namespace
} // namespace dornave
