/*
 * Checks the sample snapshot that Demo::snapshot builds from a home path and a date: its file
 * records, its folder report and its scan status. The tests compare whole lists, so the order of
 * files and folders counts as much as their values. Most of them pass a fixed home path; one
 * writes a user-dirs.dirs file into a temporary home and expects the folder names to follow it.
 * The date comes in as an argument, so ages are measured against it and not against the clock.
 */
#include "store/Demo.h"

#include "model/FileKind.h"
#include "model/SuggestionReason.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;

const fs::path kHome = "/home/sample";

TEST(Demo, EightFilesWithTheirAgesWhateverTheDate) {
    // The same ages must come out for a zero date, a date with half a second and the present, so
    // the file dates have to be derived from `now`.
    for (const Date now : {Date{0}, Date{800'000'000.5}, Date::now()}) {
        const ScanSnapshot sample = Demo::snapshot(kHome, now);
        std::vector<std::string> names;
        std::vector<std::int64_t> ages;
        std::int64_t bytes = 0;
        for (const auto& file : sample.native.files) {
            // lexically_relative works on the text of the paths alone, so nothing has to exist on
            // disk.
            names.push_back(file.url.path().lexically_relative(kHome).native());
            ages.push_back(file.ageDays(now));
            bytes += file.bytes;
            EXPECT_EQ(file.allocatedBytes, file.bytes);
            EXPECT_EQ(file.kind, FileKinds::classify(file.url.path()));
            EXPECT_EQ(file.identity,
                      (FileIdentity{
                          .device = 1, .inode = 1, .size = file.bytes, .modified = file.modified}));
        }
        EXPECT_EQ(names, (std::vector<std::string>{
                             "Movies/Coastline \u2014 final edit.mov", "Downloads/Xcode_16.2.xip",
                             "Downloads/Studio backup.zip", "Downloads/Sketch-2025.dmg",
                             "Documents/Brand archive.psd", "Downloads/Conference recording.mp4",
                             "Downloads/Design references.zip", "Movies/Screen recording.mov"}));
        // Same order as the names above: the Coastline movie is 142 days old, the Xcode archive
        // 208.
        EXPECT_EQ(ages, (std::vector<std::int64_t>{142, 208, 116, 94, 38, 168, 123, 12}));
        EXPECT_EQ(bytes, 18'220'000'000);
        EXPECT_EQ(sample.date, now);
    }
}

// A home whose user-dirs.dirs names its folders otherwise sees them so named;
// the downloads keep their folder, so the old ones stay suggestions.
TEST(Demo, SampleFoldersTakeTheUsersNames) {
    testing::TempHome temp;
    const fs::path home = temp.home();
    temp.write("home/.config/user-dirs.dirs",
               "XDG_VIDEOS_DIR=\"$HOME/Vid\u00e9os\"\nXDG_DOWNLOAD_DIR=\"$HOME/"
               "T\u00e9l\u00e9chargements\"\n"
               "XDG_MUSIC_DIR=\"/elsewhere/Music\"\n");
    // Music is set to a folder outside the home, and Documents and Pictures are not set at all;
    // the expected list keeps the default name for all three.
    const Date now = Date::now();
    const ScanSnapshot sample = Demo::snapshot(home, now);
    std::vector<std::string> folders;
    for (const auto& entry : sample.mole->entries) {
        folders.push_back(entry.name);
        EXPECT_EQ(entry.path, (home / entry.name).native());
    }
    EXPECT_EQ(folders, (std::vector<std::string>{"Vid\u00e9os", "Documents", "Downloads",
                                                 "Pictures", "Music"}));
    EXPECT_EQ(sample.native.files.front().url,
              home / "Vid\u00e9os/Coastline \u2014 final edit.mov");
    // Each match adds 1, as the comparison yields a bool. Five sample files lie in the downloads
    // folder, but only four files are expected to get this reason.
    int oldDownloads = 0;
    for (const auto& file : sample.native.files) {
        oldDownloads += SuggestionReasons::reason(file, now) == SuggestionReason::downloads;
    }
    EXPECT_EQ(oldDownloads, 4);
}

TEST(Demo, TheReportAndTheFolderTotals) {
    const ScanSnapshot sample = Demo::snapshot(kHome, Date::now());
    ASSERT_TRUE(sample.mole);
    const MoleReport& report = *sample.mole;
    EXPECT_EQ(report.path, kHome.native());
    EXPECT_EQ(report.totalSize, 107'400'000'000);
    EXPECT_EQ(report.totalFiles, 25418);
    EXPECT_EQ(report.status(), ScanStatus::complete);
    std::vector<std::string> entries;
    std::int64_t sum = 0;
    for (const auto& entry : report.entries) {
        entries.push_back(entry.name);
        EXPECT_EQ(entry.path, (kHome / entry.name).native());
        EXPECT_TRUE(entry.isDirectory);
        EXPECT_FALSE(entry.scanStatus);
        sum += entry.size;
    }
    EXPECT_EQ(entries,
              (std::vector<std::string>{"Movies", "Documents", "Downloads", "Pictures", "Music"}));
    EXPECT_EQ(sum, report.totalSize);

    const auto& folders = sample.native.folders;
    ASSERT_EQ(folders.size(), 6U);
    // The home itself comes first and the report's entries follow in their order, so folders[1]
    // belongs to entries[0].
    EXPECT_EQ(folders[0], (FolderUsage{kHome.native(), 107'400'000'000, 25'418}));
    for (std::size_t i = 1; i < folders.size(); ++i) {
        EXPECT_EQ(folders[i],
                  (FolderUsage{report.entries[i - 1].path, report.entries[i - 1].size, 120}));
    }
}

TEST(Demo, TheSampleIsACompleteFolderScan) {
    const ScanSnapshot sample = Demo::snapshot(kHome, Date::now());
    EXPECT_EQ(sample.root, kHome);
    EXPECT_FALSE(sample.moleIssue);
    EXPECT_FALSE(sample.native.cancelled);
    EXPECT_FALSE(sample.native.truncated);
    EXPECT_EQ(sample.native.unreadable, 0);
    EXPECT_TRUE(sample.native.unreadablePaths.empty());
    EXPECT_EQ(sample.native.coverage, ScanCoverage::folder);
    EXPECT_EQ(sample.native.visited, 25418);
    EXPECT_EQ(sample.native.skipped, 6);
    EXPECT_DOUBLE_EQ(sample.native.elapsed, 3.4);
}

TEST(Demo, TwoSamplesDifferOnlyInTheirDates) {
    const Date first = Date::now();
    // The quarter second would be lost if the sample rounded its dates to whole seconds.
    const Date later = first.addingSeconds(3600.25);
    ScanSnapshot a = Demo::snapshot(kHome, first);
    ScanSnapshot b = Demo::snapshot(kHome, later);
    EXPECT_NE(a.date, b.date);
    ASSERT_EQ(a.native.files.size(), b.native.files.size());
    for (std::size_t i = 0; i < a.native.files.size(); ++i) {
        EXPECT_DOUBLE_EQ(b.native.files[i].modified.secondsSince(a.native.files[i].modified),
                         3600.25);
        // The date stands in the record and again in its identity, so both are aligned before the
        // snapshots are compared as a whole.
        b.native.files.edit()[i].modified = a.native.files[i].modified;
        b.native.files.edit()[i].identity.modified = a.native.files[i].identity.modified;
    }
    b.date = a.date;
    EXPECT_EQ(a, b);
}

} // namespace
} // namespace dornave
