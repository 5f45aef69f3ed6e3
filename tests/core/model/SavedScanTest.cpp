// Saved scans: when two may be compared, and what grew between them.
#include "model/SavedScan.h"
#include "support/CleanPaths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dornave {
namespace {

// Sets the path and the length only, so the disk use stays unset unless a test adds it, as the
// sparse-file test does.
FileRecord fileOf(const std::string& path, std::int64_t bytes) {
    FileRecord r;
    r.url = cleanPath(path);
    r.bytes = bytes;
    return r;
}

// Builds a scan without touching the disk. The defaults (minimum 100, no exclusions, folder
// coverage) are the same for each caller, so a test that overrides one argument gets a scan that
// differs from its partner in that setting alone. Files and folders keep the order in which they
// are listed, which matters where sizes tie or a path is repeated.
SavedScan saved(const std::string& root, std::vector<std::pair<std::string, std::int64_t>> files,
                std::vector<std::pair<std::string, std::int64_t>> folders = {},
                std::int64_t minimumMB = 100, std::set<std::string> exclusions = {},
                ScanCoverage coverage = ScanCoverage::folder) {
    SavedScan s;
    s.snapshot.root = root;
    s.snapshot.date = Date{1000};
    s.snapshot.native.coverage = coverage;
    for (const auto& [path, bytes] : files) {
        s.snapshot.native.files.push_back(fileOf(path, bytes));
    }
    for (const auto& [path, bytes] : folders) {
        // Folder paths go in as given, not through cleanPath as file paths do, so one scan can
        // hold "/r" and another "/r/" for the same folder.
        s.snapshot.native.folders.push_back(FolderUsage{path, bytes, 1});
    }
    s.minimumMB = minimumMB;
    s.exclusions = std::move(exclusions);
    return s;
}

TEST(SavedScan, Comparability) {
    const SavedScan base = saved("/home/me/Downloads", {{"/home/me/Downloads/a", 5}});
    struct Case {
        const char* label;
        SavedScan other;
        bool comparable;
    };
    // A copy of the base with another date, a report issue and the cancelled flag set: a true
    // result below means that comparable() looks at none of the three.
    SavedScan otherDate = base;
    otherDate.snapshot.date = Date{99999};
    otherDate.snapshot.moleIssue = "no analyzer";
    otherDate.snapshot.native.cancelled = true;
    // Except for the first two, each case is built from the defaults the base also has, with one
    // setting changed. Most list no files while the base lists one, so the trailing-slash case
    // also shows that differing files do not matter. Roots are compared leniently only up to that
    // slash: "/home/me/./Downloads" leads to the same folder, yet does not match.
    const std::vector<Case> cases{
        {"itself", base, true},
        {"dates, reports, files and flags play no part", otherDate, true},
        {"another minimum size", saved("/home/me/Downloads", {}, {}, 500), false},
        {"other exclusions", saved("/home/me/Downloads", {}, {}, 100, {"/home/me/Old"}), false},
        {"other coverage", saved("/home/me/Downloads", {}, {}, 100, {}, ScanCoverage::fullDrive),
         false},
        {"an unstandardized root", saved("/home/me/./Downloads", {}), false},
        {"a trailing slash names the same root", saved("/home/me/Downloads/", {}), true},
        {"another root", saved("/home/me/Documents", {}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base.comparable(c.other), c.comparable) << c.label;
        // The relation has to be symmetric, so callers may ask either scan about the other.
        EXPECT_EQ(c.other.comparable(base), c.comparable) << c.label << " (reversed)";
    }
    // Exclusions in either normal form are the same rule.
    EXPECT_TRUE(saved("/r", {}, {}, 1, {"/r/caf\xc3\xa9"})
                    .comparable(saved("/r", {}, {}, 1, {"/r/cafe\xcc\x81"})));
}

// Changes come out by falling delta, shrunken items last, and are built from the newer scan's
// entries: "/r/gone", found only in the older one, gives no change.
TEST(ScanChange, WhatGrewInTheOrderOfGrowth) {
    // "/r/twice" is listed with 4 and then 40. The first counts, so its change is 5 - 4 = 1; with
    // the last it would be 5 - 40 = -35.
    const SavedScan older = saved("/r",
                                  {{"/r/grew", 1'000'000'000},
                                   {"/r/same", 7},
                                   {"/r/shrank", 500},
                                   {"/r/tie-b", 10},
                                   {"/r/gone", 99},
                                   {"/r/twice", 4},
                                   {"/r/twice", 40}},
                                  {{"/r", 2'000}, {"/r/sub", 300}});
    // "/r/same" stays at 7 and "/r/new-empty" arrives with 0 bytes, so both have a delta of 0 and
    // are left out, even though the second is new.
    const SavedScan newer = saved("/r",
                                  {{"/r/grew", 3'000'000'000},
                                   {"/r/same", 7},
                                   {"/r/shrank", 200},
                                   {"/r/new-empty", 0},
                                   {"/r/tie-a", 10},
                                   {"/r/tie-b", 20},
                                   {"/r/twice", 5}},
                                  {{"/r/", 2'500}, {"/r/sub", 100}, {"/r/new", 50}});
    const std::vector<ScanChange> files = ScanChange::files(older, newer);
    // The deltas are 2'000'000'000, 10, 10, 1 and -300. The flag marks an item the older scan did
    // not list, and its earlier size is then 0.
    const std::vector<ScanChange> expected{
        {"/r/grew", 1'000'000'000, 3'000'000'000, false},
        {"/r/tie-a", 0, 10, true}, // equal deltas keep the newer scan's order
        {"/r/tie-b", 10, 20, false},
        {"/r/twice", 4, 5, false}, // the first occurrence gives the size
        {"/r/shrank", 500, 200, false},
    };
    EXPECT_EQ(files, expected);
    EXPECT_EQ(files[0].delta(), 2'000'000'000);
    EXPECT_EQ(files.back().delta(), -300);

    const std::vector<ScanChange> folders = ScanChange::folders(older, newer);
    // Deltas of 500, 50 and -200. The newer scan spells the first folder "/r/"; it is matched with
    // the older "/r" and reported without the slash, not as a new folder.
    const std::vector<ScanChange> expectedFolders{
        {"/r", 2'000, 2'500, false},
        {"/r/new", 0, 50, true},
        {"/r/sub", 300, 100, false},
    };
    EXPECT_EQ(folders, expectedFolders);
}

// A file counts what it takes on disk (D31): its change is the change of
// that figure, and its length rides along where it is another figure.
TEST(ScanChange, ASparseFileChangesByWhatItTakesOnDisk) {
    const auto sparse = [](const std::string& path, std::int64_t bytes, std::int64_t onDisk) {
        FileRecord r = fileOf(path, bytes);
        r.allocatedBytes = onDisk;
        return r;
    };
    // Both scans start without files because the path and size pairs that saved() takes have no
    // place for disk use; the lists are filled in afterwards.
    SavedScan older = saved("/r", {});
    SavedScan newer = saved("/r", {});
    older.snapshot.native.files = {
        sparse("/r/image.img", 2'147'483'648, 4096),
        // More blocks than bytes: its length counts.
        sparse("/r/log", 10'000, 12'288),
    };
    newer.snapshot.native.files = {
        sparse("/r/image.img", 2'147'483'648, 115'302'400), sparse("/r/log", 10'000, 12'288),
        sparse("/r/new.img", 2'147'483'648, 1'212'416),
        sparse("/r/hole.img", 1'000'000'000, 0), // nothing on disk, nothing new
    };
    // The last two values are the earlier and later lengths. image.img keeps its length but grows
    // by 115'302'400 - 4096 = 115'298'304 on disk, so it leads. The log is the same in both scans
    // and hole.img takes 0 bytes, so neither appears.
    const std::vector<ScanChange> expected{
        {"/r/image.img", 4096, 115'302'400, false, 2'147'483'648, 2'147'483'648},
        {"/r/new.img", 0, 1'212'416, true, std::nullopt, 2'147'483'648},
    };
    EXPECT_EQ(ScanChange::files(older, newer), expected);
    EXPECT_EQ(expected[0].logicalDelta(), 0);
    // Without an earlier length the whole later length counts as the change.
    EXPECT_EQ(expected[1].logicalDelta(), 2'147'483'648);
}

// The first pair differs in minimum size (100 against 500), so nothing is reported although the
// file and the folder both went from 1 to 2. A scan set against itself is comparable, and is empty
// because no size changed.
TEST(ScanChange, NothingBetweenScansThatCannotBeCompared) {
    const SavedScan a = saved("/r", {{"/r/x", 1}}, {{"/r", 1}});
    const SavedScan b = saved("/r", {{"/r/x", 2}}, {{"/r", 2}}, 500);
    EXPECT_TRUE(ScanChange::files(a, b).empty());
    EXPECT_TRUE(ScanChange::folders(a, b).empty());
    EXPECT_TRUE(ScanChange::files(a, a).empty());
    EXPECT_TRUE(ScanChange::folders(a, a).empty());
}

// 5 minus the smallest 64-bit value is 2^63 + 5, past the largest value of 2^63 - 1. A plain
// signed subtraction would overflow, which is undefined, so the delta stops at the limit.
TEST(ScanChange, DeltasSaturate) {
    const ScanChange change{"/x", std::numeric_limits<std::int64_t>::min(), 5, false};
    EXPECT_EQ(change.delta(), std::numeric_limits<std::int64_t>::max());
}

TEST(SavedScan, StoredForm) {
    const SavedScan scan = saved("/home/me", {{"/home/me/a", 5}}, {{"/home/me", 5}}, 100,
                                 {"/home/me/Old", "/home/me/Tmp"});
    EXPECT_EQ(stored::decode<SavedScan>(stored::encode(scan)), scan);
    EXPECT_EQ(scan.id(), "/home/me");
    for (const char* key : {"snapshot", "minimumMB", "exclusions"}) {
        // Parsed afresh for each key, so exactly one key is missing at a time.
        Json j = Json::parse(stored::encode(scan));
        j.erase(key);
        EXPECT_THROW((void)stored::Codec<SavedScan>::read(j), DecodingError) << key;
    }
    Json empty = Json::parse(stored::encode(saved("/home/me", {})));
    // An empty set is still written, as an empty list: the reader requires the key, as the loop
    // above shows.
    EXPECT_EQ(empty["exclusions"], Json::array());
    EXPECT_TRUE(stored::Codec<SavedScan>::read(empty).comparable(saved("/home/me", {})));
}

} // namespace
} // namespace dornave
