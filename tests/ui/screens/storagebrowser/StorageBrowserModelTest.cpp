/*
 * Checks the functions that turn a scan snapshot into what the storage browser shows: slices of
 * the share bar, table rows, breadcrumbs and texts. Small builders make folders, files and
 * snapshots in memory, and each test passes them straight to the functions, so neither a store nor
 * a widget is needed. The slice tests mostly compare color indices, because an index tells a named
 * folder from the grouped rest and from loose files. Nothing is shared between tests, so their
 * order does not matter.
 */
#include "screens/storagebrowser/StorageBrowserModel.h"
#include "support/CleanPaths.h"

#include "kit/Theme.h"

#include <gtest/gtest.h>

namespace dornave::ui {
namespace {

using namespace StorageBrowser;
namespace fs = std::filesystem;

FolderUsage folder(const std::string& path, std::int64_t bytes, std::int64_t files = 1) {
    return FolderUsage{path, bytes, files};
}

FileRecord file(const std::string& path, std::int64_t bytes = 1'000) {
    FileRecord record;
    record.url = cleanPath(path);
    record.bytes = bytes;
    return record;
}

// Only the root and the folder list are set. The unreadable, truncated and cancelled fields keep
// their defaults, which the partial-scan test needs as its complete starting point.
ScanSnapshot snapshotOf(const fs::path& root, std::vector<FolderUsage> folders) {
    ScanSnapshot snapshot;
    snapshot.root = root;
    snapshot.native.folders = std::move(folders);
    return snapshot;
}

// Named folders get 0 to 6 by position, the grouped rest 7 and loose files 8, so comparing one
// vector checks count, order and grouping together.
std::vector<int> colorsOf(const std::vector<FolderSlice>& slices) {
    std::vector<int> out;
    for (const auto& slice : slices) {
        out.push_back(slice.colorIndex);
    }
    return out;
}

// Each folder holds 100 of 900 bytes, about 11.1 %, so only the cap of seven names can group them.
// The two left over make the last slice: 2 * 100 = 200 bytes with color 7.
TEST(StorageBrowserModel, NineTenPercentFoldersNameSevenAndGroupTheRest) {
    std::vector<FolderUsage> nine;
    for (int i = 0; i < 9; ++i) {
        nine.push_back(folder("/r/f" + std::to_string(i), 100));
    }
    const auto shown = slices(nine, 900);
    EXPECT_EQ(colorsOf(shown), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(shown.back(), (FolderSlice{"other", "Other folders", 200, 7}));
    EXPECT_EQ(shown[0].name, "f0");

    // The table still lists all nine folders. Rows eight and nine share color 7 with the grouped
    // slice, so a row's color matches the part of the bar that contains it.
    const auto table = rows(nine, 900, {}, {});
    ASSERT_EQ(table.size(), 9u);
    EXPECT_EQ(table[6].color, 6);
    EXPECT_EQ(table[7].color, 7) << "above 3 % but eighth";
    EXPECT_EQ(table[8].color, 7);
    EXPECT_EQ(sliceColor(7), Theme::folderColor(7));
}

// The limit is inclusive: 300 of 10,000 is exactly 3 % and keeps its own color, while 29,900 of
// 1,000,000 is 2.99 % and is grouped.
TEST(StorageBrowserModel, ThreePercentIsTheEdgeOfANamedSlice) {
    // Positions 0-2 hold 97 %; position 3 exactly 3 % of 10,000.
    const std::vector<FolderUsage> exact = {folder("/r/a", 4'000), folder("/r/b", 3'000),
                                            folder("/r/c", 2'700), folder("/r/d", 300)};
    EXPECT_EQ(colorsOf(slices(exact, 10'000)), (std::vector<int>{0, 1, 2, 3}));

    const std::vector<FolderUsage> under = {folder("/r/a", 400'000), folder("/r/b", 300'000),
                                            folder("/r/c", 270'100), folder("/r/d", 29'900),
                                            folder("/r/e", 0)};
    const auto shown = slices(under, 1'000'000);
    EXPECT_EQ(colorsOf(shown), (std::vector<int>{0, 1, 2, 7}));
    EXPECT_EQ(shown.back().bytes, 29'900);
    EXPECT_EQ(rows(under, 1'000'000, {}, {})[4].color, 7) << "every later folder too";
}

// The loose slice is the total minus the sum of the subfolders. Without subfolders the whole 500
// bytes are loose.
TEST(StorageBrowserModel, WhatLiesLooseInTheFolderIsTheLastSlice) {
    const auto alone = slices({}, 500);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0], (FolderSlice{"files", "Files in this folder", 500, 8}));
    EXPECT_EQ(legendText(alone[0], 500), "Files in this folder \u00b7 100%");
    EXPECT_EQ(sliceColor(8), Theme::well());

    // The subfolders hold 600 + 100 = 700 bytes and the folder itself 1,000, which leaves 300
    // loose.
    const std::vector<FolderUsage> children = {folder("/r/a", 600), folder("/r/b", 100)};
    const auto mixed = slices(children, total(folder("/r", 1'000), children));
    EXPECT_EQ(mixed.back(), (FolderSlice{"files", "Files in this folder", 300, 8}));

    // Subfolders that add up to more than the folder's own total: no loose slice.
    EXPECT_EQ(total(folder("/r", 500), children), 700);
    // The total is raised to the subfolders' sum, so 700 - 700 leaves nothing loose. With the
    // folder's own 500 the remainder would be negative.
    EXPECT_EQ(colorsOf(slices(children, 700)), (std::vector<int>{0, 1}));
}

TEST(StorageBrowserModel, ATotalOfZeroHasNoBarAndZeroShares) {
    const std::vector<FolderUsage> empty = {folder("/r/a", 0), folder("/r/b", 0)};
    // With no usage for the folder itself, the total comes from the subfolders alone.
    EXPECT_EQ(total(std::nullopt, empty), 0);
    EXPECT_TRUE(slices(empty, 0).empty());
    EXPECT_EQ(folderShare(0, 0), "0%");
}

TEST(StorageBrowserModel, SharesAreRoundedToOneDecimal) {
    struct Case {
        std::int64_t bytes;
        std::int64_t total;
        const char* text;
    };
    // A share that is not zero but rounds to nothing reads "<0.1%", so it can be told from an
    // empty folder. 9,996 of 10,000 is 99.96 % and rounds up to 100, shown without a decimal. A
    // total of zero gives the result of dividing by 1: 5 bytes become 500 %.
    const Case cases[] = {
        {1, 2'000'000'000'000, "<0.1%"},
        {0, 2'000'000'000'000, "0%"},
        {421, 1'000, "42.1%"},
        {1, 2, "50%"},
        {1, 1'000, "0.1%"},
        {9'996, 10'000, "100%"},
        {1'000, 1'000, "100%"},
        {5, 0, "500%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folderShare(c.bytes, c.total).toStdString(), c.text) << c.bytes << "/" << c.total;
    }
    const FolderSlice slice{"/r/a", "a", 421, 0};
    EXPECT_EQ(sliceHelp(slice, 1'000), "a: 421 bytes (42.1%)");
    EXPECT_EQ(sliceAccessibleName(slice, 1'000), "a, 421 bytes, 42.1% of this folder");
}

// The index maps a folder's path to its direct subfolders. Rows go depth first, so an expanded
// folder's subfolders stand between it and its next sibling.
TEST(StorageBrowserModel, ExpandedFoldersListTheirSubfoldersInPlaceAndKeepThemWhenCollapsed) {
    const FolderIndex index = {
        {"/r", {folder("/r/b", 10), folder("/r/a", 50)}},
        {"/r/a", {folder("/r/a/x", 20), folder("/r/a/y", 30)}},
        {"/r/a/y", {folder("/r/a/y/deep", 30)}},
        {"/r/b", {}},
    };
    const auto top = children(index, "/r");
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].url, "/r/a") << "largest first";

    // Writes a row as path, depth and color: "/r/a/y@1c0" lies one level down and has color 0,
    // taken from its top-level folder "/r/a".
    const auto paths = [&](const std::set<std::string>& expanded) {
        std::vector<std::string> out;
        for (const auto& row : rows(top, 60, index, expanded)) {
            out.push_back(row.folder.url + "@" + std::to_string(row.depth) + "c" +
                          std::to_string(row.color));
        }
        return out;
    };
    EXPECT_EQ(paths({}), (std::vector<std::string>{"/r/a@0c0", "/r/b@0c1"}));
    EXPECT_EQ(paths({"/r/a", "/r/a/y"}),
              (std::vector<std::string>{"/r/a@0c0", "/r/a/y@1c0", "/r/a/y/deep@2c0", "/r/a/x@1c0",
                                        "/r/b@0c1"}));
    // "/r/a/y" stays in the set under a collapsed "/r/a" and shows again with it.
    EXPECT_EQ(paths({"/r/a/y"}), paths({}));
    // Paths that are never visited, or have no index entry, change nothing.
    EXPECT_EQ(paths({"/r/b", "/elsewhere"}), paths({}));
    // Equal sizes are ordered by path.
    const FolderIndex ties = {{"/t", {folder("/t/z", 5), folder("/t/m", 5), folder("/t/a", 5)}}};
    EXPECT_EQ(children(ties, "/t")[0].url, "/t/a");
    EXPECT_TRUE(children(index, "/missing").empty());
}

TEST(StorageBrowserModel, BreadcrumbsRunFromTheScanRootAndNameTheStartupDisk) {
    const auto drive = snapshotOf("/", {folder("/", 100), folder("/home", 60)});
    // The trail is made from the path alone: "/home/u" gets a crumb although the scan does not
    // list it.
    const auto fromDrive = breadcrumbs(drive, "/home/u/Documents");
    ASSERT_EQ(fromDrive.size(), 4u);
    EXPECT_EQ(fromDrive.front(), fs::path("/"));
    EXPECT_EQ(breadcrumbTitle(fromDrive.front()), "Startup disk");
    EXPECT_EQ(fromDrive[2], fs::path("/home/u"));
    EXPECT_EQ(breadcrumbTitle(fromDrive.back()), "Documents");

    EXPECT_EQ(breadcrumbs(drive, "/"), (std::vector<fs::path>{"/"}));
    const auto home = snapshotOf("/home/u", {});
    EXPECT_EQ(breadcrumbs(home, "/srv/other"), (std::vector<fs::path>{"/srv/other"}))
        << "a folder outside the scan stands alone";
    EXPECT_EQ(breadcrumbs(home, "/home/u/a/b").size(), 3u);
    EXPECT_TRUE(breadcrumbs(std::nullopt, "/home/u").empty());
}

TEST(StorageBrowserModel, TheShownFolderAndItsUsageComeFromTheStore) {
    const auto scan = snapshotOf("/home/u", {folder("/home/u", 900, 12), folder("/home/u/a", 40)});
    // The browsed folder comes first, then the scan's root, and the given fallback path only when
    // both are missing.
    EXPECT_EQ(current(std::nullopt, std::nullopt, "/home/u"), fs::path("/home/u"));
    EXPECT_EQ(current(std::nullopt, scan, "/elsewhere"), fs::path("/home/u"));
    EXPECT_EQ(current(fs::path("/home/u/a"), scan, "/elsewhere"), fs::path("/home/u/a"));
    EXPECT_EQ(usage(scan, "/home/u"), folder("/home/u", 900, 12));
    EXPECT_FALSE(usage(scan, "/home/u/missing")) << "a browsed folder the scan does not list";
    EXPECT_FALSE(usage(std::nullopt, "/home/u"));
}

// "/r/sub/b.iso" lies one level too deep, and "/rr/d.iso" only shares the text "/r" at its start,
// so comparing path prefixes would wrongly accept both.
TEST(StorageBrowserModel, MatchingFilesLieDirectlyInTheFolder) {
    const std::vector<FileRecord> files = {file("/r/a.iso"), file("/r/sub/b.iso"), file("/r/c.iso"),
                                           file("/rr/d.iso")};
    const auto direct = matchingFiles(files, "/r");
    ASSERT_EQ(direct.size(), 2u);
    EXPECT_EQ(direct[0].url, fs::path("/r/a.iso"));
    EXPECT_EQ(direct[1].url, fs::path("/r/c.iso"));
    EXPECT_EQ(matchingFiles(files, "/r/").size(), 2u) << "a trailing slash names the same folder";
    EXPECT_TRUE(matchingFiles(files, "/none").empty());
}

TEST(StorageBrowserModel, CountsAndPartialScans) {
    EXPECT_EQ(fileCountText(0), "0 files");
    EXPECT_EQ(fileCountText(1), "1 file");
    EXPECT_EQ(fileCountText(2), "2 files");
    EXPECT_EQ(fileCountText(1'234), "1,234 files");

    // Each of the three conditions is set alone and reset before the next, so each is shown to be
    // enough to make a scan partial.
    ScanSnapshot scan = snapshotOf("/r", {});
    EXPECT_FALSE(isPartial(scan));
    scan.native.unreadable = 1;
    EXPECT_TRUE(isPartial(scan));
    scan.native.unreadable = 0;
    scan.native.truncated = true;
    EXPECT_TRUE(isPartial(scan));
    scan.native.truncated = false;
    scan.native.cancelled = true;
    EXPECT_TRUE(isPartial(scan));
    EXPECT_EQ(emptyText(false), "Scan a folder to see its storage usage.");
}

TEST(StorageBrowserModel, OutsideNamesStayOnOneLineAndKeepTheirAmpersands) {
    EXPECT_EQ(displayName("/r/two\nlines"), "two lines");
    EXPECT_EQ(displayName("/r/tab\there\r"), "tab here ");
    EXPECT_EQ(displayName("/r/Tom & Jerry"), "Tom & Jerry");
    // Qt reads a single ampersand in an action's text as the mark of a shortcut key, so it is
    // doubled there and left alone in a plain display name.
    EXPECT_EQ(actionText("Tom & Jerry"), "Tom && Jerry");
    const std::string longName(1'000, 'x');
    EXPECT_EQ(displayName("/r/" + longName).size(), 1'000);
    EXPECT_EQ(breadcrumbTitle("/r/a\nb"), "a b");
    // U+202E makes the text after it run right to left, so the name would be drawn as
    // "invoiceexe.jpg" if the character were kept.
    EXPECT_EQ(displayName("/r/invoice\u202Egpj.exe"), "invoicegpj.exe") << "no override";
    // A 0-byte folder beside huge ones: its own share is 0 %, and it never
    // gets a slice.
    const std::vector<FolderUsage> children = {folder("/r/huge", 4'000'000'000'000),
                                               folder("/r/empty", 0)};
    EXPECT_EQ(folderShare(0, 4'000'000'000'000), "0%");
    EXPECT_EQ(colorsOf(slices(children, 4'000'000'000'000)), (std::vector<int>{0}));
}

} // namespace
} // namespace dornave::ui
