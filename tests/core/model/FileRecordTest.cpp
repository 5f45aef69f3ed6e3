/*
 * Checks how a file record turns its kind, age, path and size into one suggestion, and how it is
 * stored and read back. A small builder makes records whose age is measured back from a fixed
 * instant, and a table runs them through the suggestion rules, which are tried in the order
 * installer, download, size. Tests about disk use set that figure by hand, because the builder
 * makes it equal to the logical size. The storing tests hold two writers to the same text, byte
 * for byte, and read text back to compare records.
 */
#include "model/FileRecord.h"
#include "support/CleanPaths.h"

#include "data/StoredForm.h"
#include "model/Format.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace dornave {
namespace {

// Seconds in a day, as a double so that part days keep their fraction: 29.9 days become 2,583,360
// seconds.
constexpr double kDay = 86'400;
// A fixed present, so that cases right at 30 or 90 days do not depend on when the tests run.
const Date kNow{800'000'000};

// The sentences are compared letter for letter, so a change of wording in the model has to be made
// here too.
constexpr const char* kInstaller =
    "Installer modified 30+ days ago. Keep it if you still need to reinstall.";
constexpr const char* kDownload =
    "Download modified 90+ days ago. Check whether you still need it.";
// The rule already applies at exactly 1'000'000'000 counted bytes, while 999'999'999 gets no
// sentence.
constexpr const char* kLarge = "Over 1 GB. A good place to start reviewing.";

// A negative age puts the modification date after kNow, which the future cases rely on. With both
// sizes equal the counted size is the logical one, so tests about disk use overwrite
// allocatedBytes afterwards.
FileRecord record(std::string path, FileKind kind, std::int64_t bytes, double ageInDays) {
    return FileRecord{.url = cleanPath(std::move(path)),
                      .bytes = bytes,
                      .allocatedBytes = bytes, // a plain file takes its size
                      .modified = kNow.addingSeconds(-ageInDays * kDay),
                      .kind = kind,
                      .identity = {}};
}

struct AdviceCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* label;
    FileRecord file;
    // Holds no value when no rule applies, which is a different result from an empty sentence.
    std::optional<std::string> expected;
};

// GoogleTest finds this function through the argument's namespace and prints the label in failure
// messages; without it the struct would be shown as raw bytes.
void PrintTo(const AdviceCase& c, std::ostream* out) {
    *out << c.label;
}

class Recommendation : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(Recommendation, FirstMatchingRuleGivesTheSentence) {
    EXPECT_EQ(GetParam().file.recommendation(kNow), GetParam().expected);
}

// The bounds are tested from both sides: 29.9 days gives nothing and 30.0 the installer sentence,
// 89.99 gives nothing and 90 the download one. Where two rules match, the earlier wins: a 5 GB
// video, 100 days old in Downloads, gets the download sentence and not the size one. A date in the
// future meets neither age rule but leaves the size rule untouched, so a 1 GB file dated 400 days
// ahead still counts as large.
INSTANTIATE_TEST_SUITE_P(
    Rules, Recommendation,
    ::testing::Values(
        AdviceCase{"installerJustUnder30Days", record("/d/a.pkg", FileKind::installer, 10, 29.9),
                   std::nullopt},
        AdviceCase{"installerAt30Days", record("/d/a.pkg", FileKind::installer, 10, 30.0),
                   kInstaller},
        AdviceCase{"diskImageAt30DaysSameSentence",
                   record("/d/a.dmg", FileKind::diskImage, 10, 30.0), kInstaller},
        AdviceCase{"archiveIsNoInstaller", record("/d/a.zip", FileKind::archive, 10, 400),
                   std::nullopt},
        // The installer rule comes before the download rule.
        AdviceCase{"oldImageInDownloads",
                   record("/home/me/Downloads/a.dmg", FileKind::diskImage, 10, 40), kInstaller},
        // A young installer goes on to the later rules.
        AdviceCase{"youngLargeImageInDownloads",
                   record("/home/me/Downloads/a.dmg", FileKind::diskImage, 2'000'000'000, 20),
                   kLarge},
        AdviceCase{"youngInstallerInDownloads",
                   record("/home/me/Downloads/a.pkg", FileKind::installer, 10, 29.99),
                   std::nullopt},
        AdviceCase{"downloadJustUnder90Days",
                   record("/home/me/Downloads/v.mov", FileKind::video, 10, 89.99), std::nullopt},
        AdviceCase{"downloadAt90Days", record("/home/me/Downloads/v.mov", FileKind::video, 10, 90),
                   kDownload},
        AdviceCase{"downloadsIsCaseSensitive",
                   record("/home/me/downloads/v.mov", FileKind::video, 10, 100), std::nullopt},
        AdviceCase{"downloadsAtADeeperLevel",
                   record("/home/me/Downloads/Old/v.mov", FileKind::video, 10, 100), kDownload},
        AdviceCase{"downloadsAtTheTop", record("/Downloads/v.mov", FileKind::video, 10, 100),
                   kDownload},
        AdviceCase{"downloadsOnlyAsAWholeComponent",
                   record("/home/me/MyDownloads/v.mov", FileKind::video, 10, 100), std::nullopt},
        AdviceCase{"downloadBeforeSize",
                   record("/home/me/Downloads/v.mov", FileKind::video, 5'000'000'000, 100),
                   kDownload},
        AdviceCase{"exactlyOneGigabyte", record("/d/v.mov", FileKind::video, 1'000'000'000, 0),
                   kLarge},
        AdviceCase{"oneByteUnderAGigabyte", record("/d/v.mov", FileKind::video, 999'999'999, 0),
                   std::nullopt},
        AdviceCase{"futureInstaller", record("/d/a.pkg", FileKind::installer, 10, -400),
                   std::nullopt},
        AdviceCase{"futureDownload", record("/home/me/Downloads/v.mov", FileKind::video, 10, -400),
                   std::nullopt},
        AdviceCase{"futureLargeFile", record("/d/v.mov", FileKind::video, 1'000'000'000, -400),
                   kLarge}),
    [](const auto& info) { return std::string(info.param.label); });

// Ten logical bytes with 5 GB allocated count as 10, because the smaller figure is the one that
// counts. A large allocation alone thus cannot bring up the size sentence.
TEST(FileRecord, SizeRuleUsesLogicalBytesNotAllocated) {
    FileRecord file = record("/d/v.mov", FileKind::video, 10, 0);
    file.allocatedBytes = 5'000'000'000;
    EXPECT_EQ(file.recommendation(kNow), std::nullopt);
}

// What a file counts for everywhere (sums, shares, weights, the "Over 1 GB"
// threshold) and how its row reads, for each way its two figures relate.
TEST(FileRecord, CountsItsDiskUseWhenThatIsLessThanItsLogicalSize) {
    // Binary, while the row text is decimal: 12 of these are 12'884'901'888 bytes and read as
    // 12.88 GB.
    constexpr std::int64_t kGiB = 1'073'741'824;
    const struct {
        const char* what;
        std::int64_t bytes;
        std::optional<std::int64_t> allocated;
        // The smaller of the two figures, or the logical size when the disk use is absent:
        // 1'000'000'001 bytes in 1'000'001'536 allocated count as 1'000'000'001.
        std::int64_t counted;
        bool large;
        // The part about the disk appears only where the counted size is below the logical one.
        const char* row;
    } cases[] = {
        {"a sparse image with 64 MiB written", 12 * kGiB, 67'108'864, 67'108'864, false,
         "12.88 GB \u00b7 67.1 MB on disk"},
        {"a compressed file", 3'000'000'000, 1'200'000'000, 1'200'000'000, true,
         "3 GB \u00b7 1.2 GB on disk"},
        {"a plain file rounded up to its blocks", 1'000'000'001, 1'000'001'536, 1'000'000'001, true,
         "1 GB"},
        {"a hard-linked file: the blocks are the file's, whatever its names", 2'000'000'000,
         2'000'003'072, 2'000'000'000, true, "2 GB"},
        {"a sparse file with nothing written", 20 * kGiB, 0, 0, false,
         "21.47 GB \u00b7 0 KB on disk"},
        {"a stored record without the disk use", 1'500'000'000, std::nullopt, 1'500'000'000, true,
         "1.5 GB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Kind other, age 0 and a folder outside Downloads keep the installer and download rules
        // out, so a sentence can only come from the size rule.
        FileRecord file = record("/home/me/f.bin", FileKind::other, c.bytes, 0);
        file.allocatedBytes = c.allocated;
        EXPECT_EQ(file.countedBytes(), c.counted);
        EXPECT_EQ(file.recommendation(kNow).has_value(), c.large);
        EXPECT_EQ(Format::fileBytes(file.bytes, file.countedBytes()), c.row);
    }
}

// Every record Dornave writes holds both figures as they were; one written
// without the disk use reads, counts its logical size and is written back
// as it was read.
TEST(FileRecord, ARecordWithoutItsDiskUseIsReadAndWrittenAsItStands) {
    FileRecord file = record("/home/me/old.iso", FileKind::diskImage, 5'000'000'000, 3);
    file.allocatedBytes = std::nullopt;
    const std::string text = stored::encode(file);
    // With no figure the key is left out altogether, not written as null.
    EXPECT_EQ(text.find("allocatedBytes"), std::string::npos);
    const FileRecord read = stored::decode<FileRecord>(text);
    EXPECT_EQ(read, file);
    EXPECT_EQ(read.countedBytes(), 5'000'000'000);
    EXPECT_EQ(stored::encode(read), text);
    // appendStoredForm is a second writer of the same form and has to agree with stored::encode to
    // the byte, here without the key and below with it.
    std::string fast;
    appendStoredForm(fast, read);
    EXPECT_EQ(fast, text);

    file.allocatedBytes = 4096;
    std::string withBoth;
    appendStoredForm(withBoth, file);
    EXPECT_EQ(withBoth, stored::encode(file));
    EXPECT_EQ(stored::decode<FileRecord>(withBoth).allocatedBytes, 4096);
}

// The disk use is kept in the room of the number alone: every figure a file
// can take, 0 for a sparse file with nothing written among them, is kept as
// it is through the stored form, and only an absent one reads as unknown.
TEST(FileRecord, EveryDiskUseSurvivesTheStoredFormAndOnlyAnAbsentOneIsUnknown) {
    const struct {
        std::optional<std::int64_t> allocated;
        // The closing comma ends the number, so 512 cannot match the start of a longer figure.
        const char* stored; // the key as written, or null when left out
    } cases[] = {
        {std::nullopt, nullptr},
        {0, "\"allocatedBytes\":0,"},
        {512, "\"allocatedBytes\":512,"},
        {std::int64_t{1} << 62, "\"allocatedBytes\":4611686018427387904,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored == nullptr ? "unknown" : c.stored);
        FileRecord file = record("/home/me/f.bin", FileKind::other, 1'000, 0);
        file.allocatedBytes = c.allocated;
        // A figure of 0 has to report a value: taken as absent, a sparse file with nothing written
        // would count its whole logical size.
        EXPECT_EQ(file.allocatedBytes.has_value(), c.allocated.has_value());
        EXPECT_EQ(std::optional<std::int64_t>(file.allocatedBytes), c.allocated);
        std::string fast;
        appendStoredForm(fast, file);
        EXPECT_EQ(fast, stored::encode(file));
        EXPECT_EQ(fast.find("allocatedBytes") != std::string::npos, c.stored != nullptr);
        // Searching for a null pointer would be undefined behaviour, so the text is looked for
        // only where one is expected.
        if (c.stored != nullptr) {
            EXPECT_NE(fast.find(c.stored), std::string::npos) << fast;
        }
        const FileRecord read = stored::decode<FileRecord>(fast);
        EXPECT_EQ(read, file);
        EXPECT_EQ(std::optional<std::int64_t>(read.allocatedBytes), c.allocated);
    }
    // Ordered as an optional figure is: unknown first, then by the figure.
    FileRecord unknown = record("/home/me/a", FileKind::other, 1'000, 0);
    unknown.allocatedBytes = std::nullopt;
    // Copied from one record, so the disk use is the sole difference and the inequality below can
    // come from nothing else.
    FileRecord none = unknown;
    none.allocatedBytes = 0;
    FileRecord some = unknown;
    some.allocatedBytes = 4096;
    EXPECT_LT(unknown.allocatedBytes, none.allocatedBytes);
    EXPECT_LT(none.allocatedBytes, some.allocatedBytes);
    EXPECT_NE(unknown, none);
    // A null in a stored record is an unknown figure too.
    std::string text = stored::encode(some);
    // Replaces the first 4096 in the text, so the path, size and date of this record must not
    // contain those digits.
    text.replace(text.find("4096"), 4, "null");
    EXPECT_FALSE(stored::decode<FileRecord>(text).allocatedBytes.has_value());
}

// Part days are cut off, not rounded: 29.9 gives 29 and 365.5 gives 365. A modification date after
// kNow gives 0, whether it is half a day or 10'000 days ahead.
TEST(FileRecord, AgeInWholeDaysNeverBelowZero) {
    const struct {
        double ageInDays;
        std::int64_t expected;
    } cases[] = {{0, 0},       {0.99, 0}, {1.0, 1}, {29.9, 29},   {30.0, 30},
                 {365.5, 365}, {-0.5, 0}, {-3, 0},  {-10'000, 0}, {1e6, 1'000'000}};
    for (const auto& c : cases) {
        EXPECT_EQ(record("/d/a", FileKind::other, 0, c.ageInDays).ageDays(kNow), c.expected)
            << c.ageInDays;
    }
}

TEST(FileRecord, RecommendationReadsTheClock) {
    FileRecord file = record("/d/a.pkg", FileKind::installer, 10, 0);
    // Without an argument the age is measured from the current time. A day's margin on either side
    // of the 30 keeps the result stable although the clock moves on between these calls.
    file.modified = Date::now().addingSeconds(-31 * kDay);
    EXPECT_EQ(file.recommendation(), kInstaller);
    file.modified = Date::now().addingSeconds(-29 * kDay);
    EXPECT_EQ(file.recommendation(), std::nullopt);
}

// The name is cut at the last slash and not at a dot, so it keeps its space and both extensions.
TEST(FileRecord, IdentifiedByPathAndNamedByLastComponent) {
    const FileRecord file = record("/home/me/Downloads/My File.tar.gz", FileKind::archive, 1, 1);
    EXPECT_EQ(file.id(), "/home/me/Downloads/My File.tar.gz");
    EXPECT_EQ(file.name(), "My File.tar.gz");
}

// The records gather values that two writers could easily put differently: quotes, a backslash and
// non-ASCII letters in paths, limits of the integer types, negative sizes, and doubles such as
// 1e-7, 1e300 and 0.1 + 0.2, which is not exactly 0.3. Both must choose the same escapes and the
// same digits.
TEST(FileRecord, TheStoredFormIsWrittenAsTheJsonEncoderWritesIt) {
    const std::vector<FileRecord> records{
        FileRecord{cleanPath("/home/u/Downloads/a b.dmg"), 123, 4096, Date{-1.5},
                   FileKind::diskImage, FileIdentity{1, 2, 123, Date{800'000'000.25}}},
        FileRecord{cleanPath("/h/\xc3\xa9t\xc3\xa9/\"quoted\" 100%/x\\y.mov"),
                   std::numeric_limits<std::int64_t>::max(), 0, Date{1e-7}, FileKind::video,
                   FileIdentity{std::numeric_limits<std::uint64_t>::max(), 0,
                                std::numeric_limits<std::int64_t>::min(), Date{1e300}}},
        FileRecord{cleanPath("/a/./b/../c.zip"), -1, -4096, Date{123456789.123456789},
                   FileKind::archive, FileIdentity{64769, 1234567, 5, Date{0.1 + 0.2}}},
    };
    for (const auto& record : records) {
        std::string fast;
        appendStoredForm(fast, record);
        EXPECT_EQ(fast, stored::encode(record)) << record.url;
    }
    // Starts with text already in the buffer, to show that the writer adds to its end and clears
    // nothing.
    std::string twice = "[";
    appendStoredForm(twice, records[0]);
    EXPECT_EQ(twice, "[" + stored::encode(records[0])) << "appends";
    // What cannot be stored is refused by both.
    // (A record's path is always one a URL can hold.)
    FileRecord unstorable = records[0];
    // JSON has no way to write NaN, so both writers must throw instead of producing text that
    // cannot be read back.
    unstorable.modified = Date{std::numeric_limits<double>::quiet_NaN()};
    std::string refused;
    EXPECT_THROW(appendStoredForm(refused, unstorable), EncodingError);
    EXPECT_THROW(stored::encode(unstorable), EncodingError);
}

} // namespace
} // namespace dornave
