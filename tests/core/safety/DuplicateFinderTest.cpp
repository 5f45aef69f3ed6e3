/*
 * Checks the duplicate finder's byte comparison, digest and group arithmetic, mostly on real files
 * in a temporary home. The fixture writes a file, gives it a fixed modification time and records
 * it; tests then make the disk and the record disagree and check what comes back. outcomeOf turns
 * the way a call ends into a comparable value, so success, refusal, cancellation and system errors
 * can share one table. ScopedCloudProbe supplies the cloud state and also serves as a hook for
 * changing a file in the middle of a comparison.
 */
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
#include <fstream>
#include <functional>
#include <stop_token>
#include <string>
#include <system_error>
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
// The half second is exact in a double, so the constant brings no rounding of its own into time
// comparisons.
constexpr double kScanned = 1'700'000'000.5;

// Table rows reuse names such as "a" and "b" within one temporary home. Writing a name again
// replaces the file, so a record taken before that no longer describes what is on the disk.
class DuplicateFinderTest : public ::testing::Test {
protected:
    fs::path pathOf(const std::string& name) const { return temp.home() / "dups" / name; }

    // The order matters: the time is set before the record is taken. Recorded first, the file
    // would carry the time of writing and later look changed since the scan.
    FileRecord file(const std::string& name, std::string_view contents) {
        const fs::path path = temp.write(pathOf(name), contents);
        testing::setModified(path, kScanned);
        return recordFor(path);
    }

    // Moves only the time, by a minute; contents and size stay, so nothing but the time can reveal
    // the change.
    void touch(const std::string& name) { testing::setModified(pathOf(name), kScanned + 60); }

    TempHome temp;
};

// Covers the answers that the records alone can settle. Each row leaves one reason for false: the
// same path although the inodes differ, sizes 5 and 6, or one shared identity under two paths.
TEST_F(DuplicateFinderTest, IdenticalAnswersFalseWithoutOpening) {
    // Nothing exists at these paths: opening either would throw.
    auto record = [](const char* path, std::int64_t bytes, std::uint64_t inode) {
        FileRecord r;
        r.url = cleanPath(path);
        r.bytes = bytes;
        // The 7 and the date are the same in all records, so between records of equal size only
        // the inode sets the identities apart.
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
        // Two checks in one: the inner one wants false, and kOk shows that no exception came from
        // trying to open a missing file.
        EXPECT_EQ(outcomeOf([&] { EXPECT_FALSE(DuplicateFinder::identical(c.a, c.b)); }), kOk)
            << c.what;
    }
}

TEST_F(DuplicateFinderTest, IdenticalReadsToTheEnd) {
    // Two full chunks and one byte more, so the byte changed in lastDiffers sits alone in a third
    // chunk. A loop that stopped early would call the files identical.
    const std::string big(2 * DuplicateFinder::kReadSize + 1, 'x');
    std::string lastDiffers = big;
    lastDiffers.back() = 'y';
    std::string firstDiffers = big;
    firstDiffers.front() = 'y';
    // The file ends exactly on a chunk boundary, so the end has to be recognised without a short
    // chunk to announce it.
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
        // Swapping the arguments must not change the answer.
        EXPECT_EQ(DuplicateFinder::identical(b, a), c.identical) << c.what;
    }
}

// The bytes this process has had back from read calls so far, page cache or disk.
std::int64_t bytesReadSoFar() {
    // Reading this file is itself counted, so the difference between two calls is slightly more
    // than the reads made between them.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::int64_t value = 0;
    // The file consists of "key: value" pairs. If it cannot be opened or has no such key, the loop
    // runs out and the function returns -1.
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return -1;
}

std::string withByteChanged(std::string contents, std::size_t at) {
    // Flipping the lowest bit always gives a different byte, for example 'a' (97) becomes 96, and
    // keeps the size, so the quick answer for different sizes cannot apply. The index must lie
    // inside the string.
    contents[at] = static_cast<char>(contents[at] ^ 1);
    return contents;
}

// Reading the end first may only speed up a negative answer: matching ends prove nothing about the
// rest. The rows therefore place a single changed byte on both sides of the tail's start, in the
// middle and at the front, and repeat the check around the size kTailFrom.
TEST_F(DuplicateFinderTest, FilesWhoseEndsAreReadFirstAreStillComparedWhole) {
    const auto tailFrom = static_cast<std::size_t>(DuplicateFinder::kTailFrom);
    // Not a whole number of chunks, so the forward pass ends on a short one.
    std::string large(3 * tailFrom + 12'345, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        // 7919 leaves 15 when divided by 26, so the letters run a, p, e and so on, repeating every
        // 26 bytes. Neighbouring bytes differ, so a block read from a slightly wrong offset does
        // not match by accident, as it would in a file of one repeated letter.
        large[i] = static_cast<char>('a' + (i * 7919) % 26);
    }
    // The first byte of the end. The byte before it lies outside the tail, so a difference there
    // is left to the forward pass.
    const std::size_t tailStart = large.size() - DuplicateFinder::kTailSize;
    const std::string atThreshold = large.substr(0, tailFrom);
    // One byte shorter than the threshold, hence its last index is tailFrom - 2 in the table
    // below.
    const std::string belowThreshold = large.substr(0, tailFrom - 1);
    struct Case {
        const char* what;
        std::string a;
        std::string b;
        bool identical;
    };
    const std::vector<Case> cases = {
        {"copies", large, large, true},
        {"differ in the last byte", large, withByteChanged(large, large.size() - 1), false},
        {"differ in the first byte of the end", large, withByteChanged(large, tailStart), false},
        {"differ just before the end", large, withByteChanged(large, tailStart - 1), false},
        {"differ in the middle", large, withByteChanged(large, large.size() / 2), false},
        {"differ in the first byte", large, withByteChanged(large, 0), false},
        {"copies at the threshold", atThreshold, atThreshold, true},
        {"differ in the last byte at the threshold", atThreshold,
         withByteChanged(atThreshold, tailFrom - 1), false},
        {"differ in the last byte below the threshold", belowThreshold,
         withByteChanged(belowThreshold, tailFrom - 2), false},
        {"small files differ in the last byte", "hello", "hellp", false},
    };
    for (const auto& c : cases) {
        const FileRecord a = file("a", c.a);
        const FileRecord b = file("b", c.b);
        EXPECT_EQ(DuplicateFinder::identical(a, b), c.identical) << c.what;
        EXPECT_EQ(DuplicateFinder::identical(b, a), c.identical) << c.what;
    }
}

// Measures the reads instead of the time taken, which would depend on the machine and the page
// cache.
TEST_F(DuplicateFinderTest, LargeFilesThatDifferAtTheEndAreToldApartWithoutReadingThemWhole) {
    const std::string large(4 * static_cast<std::size_t>(DuplicateFinder::kTailFrom), 'x');
    std::string lastDiffers = large;
    lastDiffers.back() = 'y';
    const FileRecord a = file("a", large);
    const FileRecord copy = file("copy", large);
    const FileRecord different = file("different", lastDiffers);
    // Without the counter both readings would be -1 and their difference 0, and the upper bound at
    // the end would pass without having measured anything.
    ASSERT_GE(bytesReadSoFar(), 0) << "the kernel counts no reads";

    // The copies show that the count sees the comparison's reads.
    std::int64_t before = bytesReadSoFar();
    EXPECT_TRUE(DuplicateFinder::identical(a, copy));
    // Equal files have to be read to the end, both of them, hence twice the size as the least.
    EXPECT_GE(bytesReadSoFar() - before, 2 * static_cast<std::int64_t>(large.size()));

    // Reading from the start, the first two chunks alone would be this much.
    before = bytesReadSoFar();
    EXPECT_FALSE(DuplicateFinder::identical(a, different));
    // The reads from the ends of both files, plus the small cost of reading the counter, have to
    // stay under this bound. Keep that in mind when changing kTailSize or kReadSize.
    EXPECT_LT(bytesReadSoFar() - before, 2 * static_cast<std::int64_t>(DuplicateFinder::kReadSize));
}

// "abc" and the empty input have well-known SHA-256 values, which also pin the form of the result:
// lowercase hexadecimal.
TEST_F(DuplicateFinderTest, DigestIsTheSha256OfTheWholeFile) {
    EXPECT_EQ(DuplicateFinder::digest(file("abc", "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(DuplicateFinder::digest(file("empty", "")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Three chunks and 17 bytes, so the digest is fed in several pieces, the last one short, and
    // must equal the hash of the whole string taken at once.
    const std::string big(3 * DuplicateFinder::kReadSize + 17, 'q');
    EXPECT_EQ(DuplicateFinder::digest(file("big", big)), platform::Sha256::hexDigest(big));
}

TEST_F(DuplicateFinderTest, RefusesFilesThatAreNotTheRecordedOnes) {
    const FileRecord original = file("a", "data");
    // Same size and contents as the original, so neither a size difference nor a content
    // difference can settle the comparison before the file under test is checked.
    const FileRecord copy = file("b", "data");
    FileRecord touched = file("touched", "data");
    touch("touched");
    FileRecord replaced = file("replaced", "data");
    const fs::path other = temp.write(pathOf("other"), "atad");
    // The replacement has the recorded size and time, so neither gives the swap away; what remains
    // is that it is another file.
    testing::setModified(other, kScanned);
    fs::rename(other, pathOf("replaced"));
    FileRecord missing = original;
    // Only the path is changed; the rest of the record still describes the original.
    missing.url = cleanPath(pathOf("missing"));
    FileRecord folder = original;
    folder.url = cleanPath(temp.mkdir(pathOf("folder")));
    FileRecord noFolder = original;
    // Here the parent folder is missing too, and the expected refusal is the one about the scan's
    // scope, not the plain ENOENT of the row before last but one.
    noFolder.url = cleanPath(pathOf("gone/a"));
    temp.write(temp.home() / "real/a", "data");
    fs::create_directory_symlink(temp.home() / "real", temp.home() / "link");
    FileRecord throughLink = recordFor(temp.home() / "real/a");
    // The record was taken through the real path, so it does match the file that the link leads
    // to. Only the link on the way there is left as a reason to refuse.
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
        // The refused file is tried in both positions, since a check made only on the first
        // argument would miss it here.
        EXPECT_EQ(outcomeOf([&] { DuplicateFinder::identical(copy, c.file); }), c.outcome)
            << c.what;
    }
}

// A false answer counts only if the files are still the recorded ones. Even when a difference has
// been found, the check for changes has to come before the result, or "data" against "diff" would
// give a plain false here.
TEST_F(DuplicateFinderTest, AFileChangedWhileComparedIsChangedEvenWhenItDiffered) {
    const std::string large(2 * static_cast<std::size_t>(DuplicateFinder::kTailFrom), 'x');
    const std::string lastDiffers = withByteChanged(large, large.size() - 1);
    const auto touchA = [this] { touch("a"); };
    // Shorter than where the end is read from, its time as scanned: only the
    // short read and the size tell.
    const auto shrinkA = [this] {
        fs::resize_file(pathOf("a"), DuplicateFinder::kTailSize);
        // resize_file updates the modification time, so it is put back; otherwise this case would
        // be caught by the time, just like touchA.
        testing::setModified(pathOf("a"), kScanned);
    };
    struct Case {
        const char* what;
        std::string a;
        std::string b;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"small copies, touched", "data", "data", touchA},
        {"small different files, touched", "data", "diff", touchA},
        {"large copies, touched", large, large, touchA},
        {"large files whose ends differ, touched", large, lastDiffers, touchA},
        {"large copies, shrunk", large, large, shrinkA},
        {"large files whose ends differ, shrunk", large, lastDiffers, shrinkA},
    };
    for (const auto& c : cases) {
        // Both files are written and recorded anew for each row, because the change made in the
        // previous one left a touched or shrunk.
        const FileRecord a = file("a", c.a);
        const FileRecord b = file("b", c.b);
        // Opening b comes after a was opened and checked: a changes mid-way.
        ScopedCloudProbe probe([&](const fs::path& path) {
            // The probe is asked about other paths as well; acting only on b leaves a intact while
            // it is being opened and checked.
            if (path == b.url) {
                c.change();
            }
            return CloudStatus{};
        });
        EXPECT_EQ(outcomeOf([&] { DuplicateFinder::identical(a, b); }), kChanged) << c.what;
    }
}

// A cloud item may be read only if its status says the contents are present. A missing status
// counts as not downloaded, so the doubtful case is refused.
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
    // The loop's probes have gone out of scope by now, so this one alone answers. Its exception
    // must come out as the system error it carries, not as the request to download.
    ScopedCloudProbe failing([](const fs::path& path) -> CloudStatus {
        throw fs::filesystem_error("attributes", path, std::make_error_code(std::errc::io_error));
    });
    EXPECT_EQ(outcomeOf([&] { DuplicateFinder::digest(a); }), platformOutcome(EIO));
}

TEST_F(DuplicateFinderTest, CancellationEndsEveryOperation) {
    const FileRecord a = file("a", "data");
    const FileRecord b = file("b", "data");
    std::stop_source source;
    // The stop is requested before either call, so even a four-byte file, finished after very
    // little reading, has to notice it.
    source.request_stop();
    EXPECT_EQ(outcomeOf([&] { DuplicateFinder::digest(a, source.get_token()); }), kCancelled);
    EXPECT_EQ(outcomeOf([&] { DuplicateFinder::identical(a, b, source.get_token()); }), kCancelled);
}

// Needs no fixture: the records are made up and nothing is opened.
TEST(DuplicateGroup, IdAndExtraBytes) {
    auto records = [](std::size_t count, std::int64_t bytes) {
        std::vector<FileRecord> out(count);
        for (std::size_t i = 0; i < count; ++i) {
            out[i].url = cleanPath("/f" + std::to_string(i));
            out[i].bytes = bytes;
        }
        return out;
    };
    // The extra bytes are those of all files but one: three files of 10 give 20, and a page of two
    // records from a group of 50 gives 49 * 10 = 490, so the group's total counts and not the
    // records at hand. kInt64Max / 2 + 1 is 2^62: one extra copy still fits, two make 2^63, one
    // too many, and the result stops at kInt64Max.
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
        // The id is the path of the first record, so it depends on the order in which the records
        // are passed.
        EXPECT_EQ(c.group.id(), "/f0");
        EXPECT_EQ(c.group.totalFiles, c.totalFiles);
        EXPECT_EQ(c.group.extraBytes(), c.extraBytes) << c.totalFiles;
    }
}

} // namespace
} // namespace dornave
