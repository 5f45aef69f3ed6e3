#include "model/FileRecord.h"

#include "data/StoredForm.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace dornave {
namespace {

constexpr double kDay = 86'400;
const Date kNow{800'000'000};

constexpr const char* kInstaller =
    "Installer modified 30+ days ago. Keep it if you still need to reinstall.";
constexpr const char* kDownload =
    "Download modified 90+ days ago. Check whether you still need it.";
constexpr const char* kLarge = "Over 1 GB. A good place to start reviewing.";

FileRecord record(std::string path, FileKind kind, std::int64_t bytes, double ageInDays) {
    return FileRecord{.url = std::move(path),
                      .bytes = bytes,
                      .allocatedBytes = 4096,
                      .modified = kNow.addingSeconds(-ageInDays * kDay),
                      .kind = kind,
                      .identity = {}};
}

struct AdviceCase {
    const char* label;
    FileRecord file;
    std::optional<std::string> expected;
};

void PrintTo(const AdviceCase& c, std::ostream* out) {
    *out << c.label;
}

class Recommendation : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(Recommendation, FirstMatchingRuleGivesTheSentence) {
    EXPECT_EQ(GetParam().file.recommendation(kNow), GetParam().expected);
}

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

TEST(FileRecord, SizeRuleUsesLogicalBytesNotAllocated) {
    FileRecord file = record("/d/v.mov", FileKind::video, 10, 0);
    file.allocatedBytes = 5'000'000'000;
    EXPECT_EQ(file.recommendation(kNow), std::nullopt);
}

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
    file.modified = Date::now().addingSeconds(-31 * kDay);
    EXPECT_EQ(file.recommendation(), kInstaller);
    file.modified = Date::now().addingSeconds(-29 * kDay);
    EXPECT_EQ(file.recommendation(), std::nullopt);
}

TEST(FileRecord, IdentifiedByPathAndNamedByLastComponent) {
    const FileRecord file = record("/home/me/Downloads/My File.tar.gz", FileKind::archive, 1, 1);
    EXPECT_EQ(file.id(), "/home/me/Downloads/My File.tar.gz");
    EXPECT_EQ(file.name(), "My File.tar.gz");
}

TEST(FileRecord, TheStoredFormIsWrittenAsTheJsonEncoderWritesIt) {
    const std::vector<FileRecord> records{
        FileRecord{"/home/u/Downloads/a b.dmg", 123, 4096, Date{-1.5}, FileKind::diskImage,
                   FileIdentity{1, 2, 123, Date{800'000'000.25}}},
        FileRecord{"/h/\xc3\xa9t\xc3\xa9/\"quoted\" 100%/x\\y.mov",
                   std::numeric_limits<std::int64_t>::max(), 0, Date{1e-7}, FileKind::video,
                   FileIdentity{std::numeric_limits<std::uint64_t>::max(), 0,
                                std::numeric_limits<std::int64_t>::min(), Date{1e300}}},
        FileRecord{"/a/./b/../c.zip", -1, -4096, Date{123456789.123456789}, FileKind::archive,
                   FileIdentity{64769, 1234567, 5, Date{0.1 + 0.2}}},
    };
    for (const auto& record : records) {
        std::string fast;
        appendStoredForm(fast, record);
        EXPECT_EQ(fast, stored::encode(record)) << record.url;
    }
    std::string twice = "[";
    appendStoredForm(twice, records[0]);
    EXPECT_EQ(twice, "[" + stored::encode(records[0])) << "appends";
    // What cannot be stored is refused by both.
    std::string refused;
    EXPECT_THROW(appendStoredForm(refused, FileRecord{}), EncodingError);
    EXPECT_THROW(stored::encode(FileRecord{}), EncodingError);
}

} // namespace
} // namespace dornave
