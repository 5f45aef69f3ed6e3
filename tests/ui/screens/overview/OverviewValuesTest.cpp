// The Overview's values without widgets: the file stream, the analyzer's top
// entries and bars, the volume bar, the size and count texts, the suggestion
// groups at their day edges and the scan details.

#include "screens/overview/OverviewValues.h"
#include "support/CleanPaths.h"

#include "support/TempHome.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cmath>

namespace dornave::testing {
namespace {

using namespace ui::overview;

// Calls the functions behind the Overview screen with fixed inputs and compares exact numbers or
// texts. The stream tests build on one another: the count sets the spacing, the slots move symbols
// along a track 120 px wider than the view, and the opacity hides both ends, where symbols wrap.
// Later tests assemble their input with the helpers entry, file, snapshotWith and reportWith, so a
// case states only what matters to it. The welcome test creates a temporary home, because its
// labels depend on a file there.
TEST(OverviewValuesTest, StreamCountFollowsTheTrackBetweenSixAndThirtyTwo) {
    const struct {
        double width;
        int count;
    } cases[] = {{400, 6},   {2000, 25}, {100, 6},    {0, 6},
                 {2696, 32}, {2697, 32}, {10000, 32}, {500, 8}};
    // The expected counts fit (width + 120) / 88 rounded up and held to 6..32. Width 500 gives 620
    // / 88 = 7.05, so 8; 2696 gives exactly 32, and 2697 would give 33 without the upper bound.
    for (const auto& c : cases) {
        EXPECT_EQ(streamCount(c.width), c.count) << c.width;
    }
    EXPECT_EQ(streamSymbol(0), "doc");
    EXPECT_EQ(streamSymbol(5), "doc.richtext");
    // The symbols repeat after six, so index 6 starts again at the first one and 31 = 5 × 6 + 1
    // lands on the second.
    EXPECT_EQ(streamSymbol(6), "doc");
    EXPECT_EQ(streamSymbol(31), "film");
}

// The distance to the nearer edge divided by 24 and held to 0..1 gives these values. At width 400,
// x = 388 is 12 px from the right edge, so 0.5; x = 460 lies outside and gives 0, not a negative
// opacity.
TEST(OverviewValuesTest, StreamOpacityFadesOverTwentyFourPixelsAtEachEdge) {
    const struct {
        double x;
        double opacity;
    } cases[] = {{0, 0}, {400, 0}, {12, 0.5}, {388, 0.5}, {24, 1}, {200, 1}, {-30, 0}, {460, 0}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(streamOpacity(c.x, 400), c.opacity) << c.x;
    }
}

// Positions come from the time alone, with no state kept between calls, so any moment can be asked
// for directly. The track is 400 + 120 = 520 px long and starts 60 px left of the view.
TEST(OverviewValuesTest, StreamSlotsAreEvenlySpacedAndMoveRightAndWrap) {
    // Still pose: symbol i at i × w / n − 60, w = 520, n = 6.
    const std::vector<StreamSlot> still = streamSlots(400, 0);
    ASSERT_EQ(still.size(), 6u);
    for (std::size_t i = 0; i < still.size(); ++i) {
        EXPECT_NEAR(still[i].x, static_cast<double>(i) * 520.0 / 6 - 60, 1e-9) << i;
    }
    EXPECT_DOUBLE_EQ(still[0].opacity, 0); // off the left edge
    // One second later every symbol is 52 px further; the last wraps.
    const std::vector<StreamSlot> later = streamSlots(400, 1);
    // Symbol 0 starts at -60, and 52 px further on it is at -8.
    EXPECT_NEAR(later[0].x, -8, 1e-9);
    EXPECT_NEAR(later[5].x, 5 * 520.0 / 6 + 52 - 60, 1e-9);
    // Two seconds on, the last has wrapped round to the left.
    const std::vector<StreamSlot> wrapped = streamSlots(400, 2);
    // Symbol 5 has travelled 433.33 + 104 = 537.33 px, which is past the 520 px track. Taking 520
    // off leaves 17.33, so it is drawn at -42.67, behind symbol 0 at 44.
    EXPECT_NEAR(wrapped[5].x, 5 * 520.0 / 6 + 104 - 520 - 60, 1e-9);
    EXPECT_LT(wrapped[5].x, wrapped[0].x);
    // A whole track later the pose is the still one again.
    const std::vector<StreamSlot> lap = streamSlots(400, 10);
    // At 52 px a second the 520 px track takes 10 seconds. The tolerance is there because the wrap
    // is computed in floating point.
    for (std::size_t i = 0; i < lap.size(); ++i) {
        EXPECT_NEAR(lap[i].x, still[i].x, 1e-9) << i;
    }
}

// The sizes fit a width of the panel less 64, held to 0..400, and a height of 0.3 of the panel,
// held to 140..200.
TEST(OverviewValuesTest, EyesFrameAndTheAnimationTime) {
    EXPECT_EQ(eyesSize(1240, 700), QSizeF(400, 200));
    // 300 - 64 = 236 px wide; 0.3 × 300 = 90 is raised to the minimum height of 140.
    EXPECT_EQ(eyesSize(300, 300), QSizeF(236, 140));
    EXPECT_EQ(eyesSize(900, 600), QSizeF(400, 180));
    // 40 - 64 is negative, so the width stops at 0 and never yields an invalid size.
    EXPECT_EQ(eyesSize(40, 100), QSizeF(0, 140));
    // Time passes through only when the first two flags are false and the last is true. Each
    // following line flips one flag and expects 0, the time of the still pose.
    EXPECT_EQ(animationTime(7.5, false, false, true), 7.5);
    EXPECT_EQ(animationTime(7.5, true, false, true), 0);
    EXPECT_EQ(animationTime(7.5, false, true, true), 0);
    EXPECT_EQ(animationTime(7.5, false, false, false), 0);
}

// Places the entry under /data, the same root that snapshotWith and reportWith use. Leaving out
// the status gives an entry that carries none, which is a different case from ScanStatus::unknown.
MoleEntry entry(const std::string& name, std::int64_t size,
                std::optional<ScanStatus> status = std::nullopt) {
    return MoleEntry{name, "/data/" + name, size, true, status};
}

// The order of equal sizes must be stable, or rows of the same size could swap places between two
// showings of one report.
TEST(OverviewValuesTest, TopEntriesAreTheFiveLargestWithTiesInReportOrder) {
    MoleReport report;
    // The three nines are e1, e2 and e4 and keep that order, then come 5 (e0) and 3 (e3). The
    // sizes 1 and 2 fall outside the five.
    const std::int64_t sizes[] = {5, 9, 9, 3, 9, 1, 2};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        report.entries.push_back(entry("e" + std::to_string(i), sizes[i]));
    }
    std::vector<std::string> names;
    for (const MoleEntry& kept : topEntries(report)) {
        names.push_back(kept.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"e1", "e2", "e4", "e0", "e3"}));

    // With fewer than five entries all of them are kept, still sorted by size, and an empty report
    // gives an empty list.
    MoleReport few;
    few.entries = {entry("a", 1), entry("b", 2)};
    EXPECT_EQ(topEntries(few).size(), 2u);
    EXPECT_EQ(topEntries(few).front().name, "b");
    EXPECT_TRUE(topEntries(MoleReport{}).empty());
}

// The width is size / max(largest, 1) × available width, so 3 of 9 over 300 px gives 100. The
// lower bound of 1 keeps a folder of empty entries from dividing by zero.
TEST(OverviewValuesTest, SizeBarsAreShareOfTheLargestWhichCountsAsAtLeastOne) {
    const struct {
        std::int64_t size;
        std::int64_t largest;
        double width;
        double expected;
    } cases[] = {
        {9, 9, 300, 300}, {3, 9, 300, 100}, {0, 0, 300, 0},
        {0, 9, 300, 0},   {5, 9, 0, 0},     {1, 0, 300, 300}, // a zero largest counts as 1
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(sizeBarWidth(c.size, c.largest, c.width), c.expected)
            << c.size << " of " << c.largest;
    }
}

// The used part is used / (used + available) × width, less a 3 px gap, and not below 0. For 50 and
// 50 over 400 px that is 200 - 3 = 197.
TEST(OverviewValuesTest, VolumeBarsUsedPartLosesTheGapAndNeverGoesNegative) {
    const struct {
        std::int64_t used;
        std::int64_t available;
        double width;
        double accent;
    } cases[] = {
        {50, 50, 400, 197}, {0, 100, 400, 0},
        {100, 0, 400, 397}, {0, 0, 400, 0}, // a sum of 0 counts as 1
        {1, 99, 200, 0},                    // 2 px of use is less than the gap
        {70, 25, 380, 277},                 // 5 reserved for root: neither part
    };
    // The share is taken of used plus available, not of the volume's total size: 70 / 95 × 380 =
    // 280, less 3 is 277. For 1 and 99 over 200 px, 2 - 3 = -1 becomes 0.
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(volumeUsedWidth(c.used, c.available, c.width), c.accent)
            << c.used << "/" << c.available;
    }
    // The total is the first argument and the available size the second, the reverse of their
    // order in the sentence. Units are decimal, so 500,000,000,000 bytes read as 500 GB.
    EXPECT_EQ(volumeAccessibleText(500'000'000'000, 125'000'000'000),
              "125 GB available of 500 GB on this volume");
    EXPECT_EQ(volumeUsedText(350'000'000'000), "350 GB used on volume");
    EXPECT_EQ(volumeAvailableText(0), "0 KB available");
}

// Only two statuses change the text. Partial marks the size as a lower bound, and unavailable
// replaces the number altogether; a missing or unknown status shows the plain size.
TEST(OverviewValuesTest, SizeTextsFollowTheEntrysStatus) {
    const struct {
        std::optional<ScanStatus> status;
        const char* text;
    } cases[] = {
        {std::nullopt, "1.5 GB"},
        {ScanStatus::complete, "1.5 GB"},
        {ScanStatus::unknown, "1.5 GB"},
        {ScanStatus::partial, "\u2265 1.5 GB"},
        {ScanStatus::unavailable, "Unavailable"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(entrySizeText(entry("x", 1'500'000'000, c.status)), QString::fromUtf8(c.text));
    }
    // A measured size of zero is still a number and must not read as unavailable.
    EXPECT_EQ(entrySizeText(entry("zero", 0)), "0 KB");
}

// Grouping differs from text to text, so each one is pinned with a count of at least 1000, where
// the separator would show.
TEST(OverviewValuesTest, CountsUseTheLocalesGroupingWhereTheyShould) {
    // The flag chooses grouping for the same sentence. The scan progress panel shows the grouped
    // form.
    EXPECT_EQ(browseFoundText(12345, true), "Browse discovered files (12,345)");
    EXPECT_EQ(browseFoundText(1234, false), "Browse discovered files (1234)");
    EXPECT_EQ(matchingFilesText(1234), "1,234 matching files");
    EXPECT_EQ(matchingFilesText(1), "1 matching file");
    EXPECT_EQ(viewAllText(1234), "View all 1234");
    const struct {
        std::int64_t count;
        const char* text;
    } cases[] = {{0, "0 files"}, {1, "1 file"}, {2, "2 files"}, {1000, "1000 files"}};
    // Only 1 takes the singular; 0 is plural. 1000 stays ungrouped here, unlike in
    // matchingFilesText.
    for (const auto& c : cases) {
        EXPECT_EQ(fileCountText(c.count), c.text);
    }
    // The line is built from the file count text and the given phrase, each closed with a full
    // stop, so the phrase must come without one.
    EXPECT_EQ(groupLine(1, "Modified 30+ days ago"), "1 file. Modified 30+ days ago.");
    EXPECT_EQ(groupLine(0, "Modified 90+ days ago"), "0 files. Modified 90+ days ago.");
}

// Builds a record from the fields the grouping cases vary. They all keep the default of
// 2,000,000,000 bytes, so differences between them come from path, kind and date alone.
FileRecord file(const std::string& path, FileKind kind, Date modified,
                std::int64_t bytes = 2'000'000'000) {
    FileRecord record;
    record.url = cleanPath(path);
    record.kind = kind;
    record.modified = modified;
    record.bytes = bytes;
    return record;
}

// Installers are recognised by kind, whatever their folder or age. Older downloads need a folder
// named exactly Downloads in the path and an age of at least 90 days.
TEST(OverviewValuesTest, SuggestionGroupsAtTheirDayEdges) {
    // A fixed moment is passed in instead of the system clock, so that a file can be exactly 90
    // days old.
    const Date now = Date::fromUnixSeconds(1'800'000'000);
    const double day = 86400;
    // The groups exclude each other: the 400-day-old setup.deb lies in Downloads but counts only
    // as an installer. Exactly 90 days is old enough and one hour less is not; a date in the
    // future never is. The folder name is case-sensitive, and Downloads on another mount counts
    // too.
    const struct {
        FileRecord file;
        bool installer;
        bool download;
    } cases[] = {
        // A disk image modified yesterday, suggested for its size.
        {file("/home/u/Movies/big.dmg", FileKind::diskImage, now.addingSeconds(-day)), true, false},
        {file("/home/u/Downloads/setup.deb", FileKind::installer, now.addingSeconds(-400 * day)),
         true, false},
        {file("/home/u/Downloads/clip.mp4", FileKind::video, now.addingSeconds(-90 * day)), false,
         true},
        {file("/home/u/Downloads/clip2.mp4", FileKind::video,
              now.addingSeconds(-(90 * day - 3600))),
         false, false},
        {file("/home/u/Downloads/future.mp4", FileKind::video, now.addingSeconds(400 * day)), false,
         false},
        {file("/home/u/downloads/lower.mp4", FileKind::video, now.addingSeconds(-200 * day)), false,
         false},
        {file("/media/disk/Downloads/old.zip", FileKind::archive, now.addingSeconds(-200 * day)),
         false, true},
        {file("/home/u/Videos/big.mkv", FileKind::video, now.addingSeconds(-500 * day)), false,
         false},
    };
    std::vector<FileRecord> suggestions;
    for (const auto& c : cases) {
        EXPECT_EQ(isInstallerSuggestion(c.file), c.installer) << c.file.url;
        EXPECT_EQ(isOlderDownload(c.file, now), c.download) << c.file.url;
        suggestions.push_back(c.file);
    }
    // Suggestions that fit neither group are left out, so four of the eight remain. Both groups
    // keep the order of the input.
    const SuggestionGroups groups = suggestionGroups(suggestions, now);
    ASSERT_EQ(groups.installers.size(), 2u);
    EXPECT_EQ(groups.installers[0].url, "/home/u/Movies/big.dmg");
    EXPECT_EQ(groups.installers[1].url, "/home/u/Downloads/setup.deb");
    ASSERT_EQ(groups.downloads.size(), 2u);
    EXPECT_EQ(groups.downloads[0].url, "/home/u/Downloads/clip.mp4");
    EXPECT_EQ(groups.downloads[1].url, "/media/disk/Downloads/old.zip");
}

// Takes its arguments by value and moves them in, so a test can pass the same scan to several
// snapshots. Without a report, mole stays empty, which stands for a scan that Mole did not
// measure.
ScanSnapshot snapshotWith(FileScan native, std::optional<MoleReport> mole = std::nullopt) {
    ScanSnapshot snapshot;
    snapshot.root = "/data";
    snapshot.native = std::move(native);
    snapshot.mole = std::move(mole);
    return snapshot;
}

// The report has a path and a status but no entries; tests that need entries add them afterwards.
MoleReport reportWith(std::optional<ScanStatus> status) {
    MoleReport report;
    report.path = "/data";
    report.scanStatus = status;
    return report;
}

// Either source can make the result partial: the native scan by one of its three signs, or the
// report by its status. A report that says nothing about completeness does not count as partial.
TEST(OverviewValuesTest, PartialCoverageRule) {
    // Each scan sets a single sign, so every one is shown to be enough by itself.
    FileScan clean;
    FileScan truncated;
    truncated.truncated = true;
    FileScan cancelled;
    cancelled.cancelled = true;
    FileScan unreadable;
    unreadable.unreadable = 3;
    const struct {
        ScanSnapshot snapshot;
        bool partial;
    } cases[] = {
        {snapshotWith(clean), false},
        {snapshotWith(truncated), true},
        {snapshotWith(cancelled), true},
        {snapshotWith(unreadable), true},
        {snapshotWith(clean, reportWith(std::nullopt)), false},
        {snapshotWith(clean, reportWith(ScanStatus::unknown)), false},
        {snapshotWith(clean, reportWith(ScanStatus::complete)), false},
        {snapshotWith(clean, reportWith(ScanStatus::partial)), true},
        {snapshotWith(clean, reportWith(ScanStatus::unavailable)), true},
    };
    // The index is printed on failure because the snapshots have no short name to show.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(isPartial(cases[i].snapshot), cases[i].partial) << "case " << i;
    }
}

// One scan is changed step by step, so the order of the lines matters: each expectation sees all
// the fields set before it.
TEST(OverviewValuesTest, ScanDetailsTexts) {
    FileScan scan;
    scan.visited = 1'234'567;
    scan.skipped = 1200;
    EXPECT_EQ(checkedSummary(scan), "1,234,567 entries checked \u00b7 1,200 skipped");
    EXPECT_EQ(checkedDetail(scan), "1,234,567 entries checked. 1,200 locations skipped.");
    EXPECT_FALSE(unreadableWarning(scan));
    // Cancelling replaces the counts in the detail text, because they no longer describe the whole
    // folder.
    scan.cancelled = true;
    EXPECT_EQ(checkedDetail(scan), "These scan results are partial.");
    scan.unreadable = 3;
    EXPECT_EQ(unreadableWarning(scan),
              "3 locations weren\u2019t available. Results are incomplete; check their "
              "permissions in your file manager.");

    // The scan is cancelled and has unreadable places by now, yet there is no analyzer warning:
    // this one speaks only of Mole's report, and there is none.
    EXPECT_FALSE(analyzerWarning(snapshotWith(scan)));
    EXPECT_EQ(analyzerWarning(snapshotWith(scan, reportWith(ScanStatus::unavailable))),
              "Mole\u2019s folder report is unavailable. Sizes are measured minimums, not "
              "complete totals.");
    EXPECT_EQ(analyzerWarning(snapshotWith(scan, reportWith(ScanStatus::partial))),
              "Mole\u2019s folder report is partial. Sizes are measured minimums, not complete "
              "totals.");
    const QString unknown = "This Mole version does not report scan completeness.";
    const QString own = "Folder sizes follow Mole\u2019s own exclusions.";
    EXPECT_FALSE(analyzerNote(snapshotWith(scan))) << "no Mole analyzer measured this scan";
    // A missing status and an unknown one get the same note, since neither tells whether the
    // report is complete. With a known status the note is about exclusions.
    EXPECT_EQ(analyzerNote(snapshotWith(scan, reportWith(std::nullopt))), unknown);
    EXPECT_EQ(analyzerNote(snapshotWith(scan, reportWith(ScanStatus::unknown))), unknown);
    EXPECT_EQ(analyzerNote(snapshotWith(scan, reportWith(ScanStatus::partial))), own);
    EXPECT_TRUE(coverageNote(ScanCoverage::fullDrive).startsWith("Full-drive scan"));
    EXPECT_TRUE(coverageNote(ScanCoverage::folder).startsWith("Folder scan skips hidden files"));
}

// The body is chosen in a fixed order: the analyzer's entries first, then native folders, then the
// sentence. The snapshot is filled from the last choice to the first to show each step.
TEST(OverviewValuesTest, FolderBodyAndTheNothingMeasuredSentence) {
    ScanSnapshot empty = snapshotWith(FileScan{});
    EXPECT_EQ(folderBody(empty), FolderBody::nothingMeasured);
    EXPECT_EQ(nothingMeasuredText(empty), "This folder is empty.");
    empty.moleIssue = "Mole isn\u2019t installed.";
    EXPECT_EQ(nothingMeasuredText(empty), QString::fromUtf8("Mole isn\u2019t installed."));
    // The presence of a report is not enough; it needs at least one entry to be shown.
    empty.mole = reportWith(ScanStatus::complete); // a report without entries
    EXPECT_EQ(folderBody(empty), FolderBody::nothingMeasured);
    empty.native.folders.push_back({"/data/a", 10, 1});
    EXPECT_EQ(folderBody(empty), FolderBody::native);
    // An entry of size 0 suffices, so the choice looks at whether there are entries and not at
    // their total. It also outranks the native folder added above.
    empty.mole->entries.push_back(entry("a", 0));
    EXPECT_EQ(folderBody(empty), FolderBody::analyzer);
}

// A place is a fixed name, while its label follows the user's own folder names. Code that
// identifies a place must therefore use place and not label.
TEST(OverviewValuesTest, WelcomeTableAndSubtitles) {
    // The temporary home must exist before the first welcomePlaces call, so that the labels come
    // from the defaults and not from the folders of whoever runs the test.
    testing::TempHome home; // without a user-dirs.dirs
    const auto& places = welcomePlaces();
    ASSERT_EQ(places.size(), 5u);
    const char* expected[][3] = {{"Startup disk", "internaldrive", "Scan startup disk"},
                                 {"Downloads", "folder", "Downloads"},
                                 {"Home", "house", "Home"},
                                 {"Documents", "folder", "Documents"},
                                 {"Movies", "folder", "Videos"}}; // the user-dirs default
    for (std::size_t i = 0; i < places.size(); ++i) {
        EXPECT_EQ(places[i].place, expected[i][0]);
        EXPECT_EQ(places[i].symbol, expected[i][1]);
        EXPECT_EQ(places[i].label, expected[i][2]);
    }
    // A French home names its folders in French; the places stay the same.
    home.write("home/.config/user-dirs.dirs",
               "XDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\u00e9chargements\"\n"
               "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_VIDEOS_DIR=\"$HOME/Vid\u00e9os\"\n");
    // The places are asked for again after the file is written, and the new labels show that the
    // folder names are read anew.
    const auto localized = welcomePlaces();
    EXPECT_EQ(localized[1].place, "Downloads");
    EXPECT_EQ(localized[1].label, QString::fromUtf8("T\u00e9l\u00e9chargements"));
    EXPECT_EQ(localized[3].label, "Documents");
    EXPECT_EQ(localized[4].place, "Movies");
    EXPECT_EQ(localized[4].label, QString::fromUtf8("Vid\u00e9os"));

    // Without a snapshot there is nothing to name, so the subtitle is an invitation.
    EXPECT_EQ(subtitle(std::nullopt),
              "Select a disk or folder to find large files and older downloads.");
    // The root directory has no last path component to show, so it gets a name of its own. Other
    // folders are named by their last component.
    ScanSnapshot root = snapshotWith(FileScan{});
    root.root = "/";
    EXPECT_EQ(subtitle(root), "Storage usage for Startup disk");
    root.root = "/home/u/Projects";
    EXPECT_EQ(subtitle(root), "Storage usage for Projects");
    EXPECT_EQ(totalBytes({}), 0);
}

TEST(OverviewValuesTest, DatesAreAbbreviatedWithAShortTime) {
    // Built in local time and then turned into seconds, so the expected hour holds in whichever
    // time zone the test runs.
    const QDateTime local(QDate(2026, 12, 19), QTime(15, 4, 59));
    const QString shown =
        dateText(Date::fromUnixSeconds(static_cast<double>(local.toSecsSinceEpoch())));
    // Only the beginning is compared, up to the minutes. 15:04:59 must read 3:04, cut off and not
    // rounded up to 3:05.
    EXPECT_TRUE(shown.startsWith("Dec 19, 2026, 3:04")) << shown.toStdString();
    // 59 occurs nowhere else in this date and time, so finding it could only mean that seconds are
    // shown.
    EXPECT_FALSE(shown.contains("59")) << "no seconds";
}

} // namespace
} // namespace dornave::testing
