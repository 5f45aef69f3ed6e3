/*
 * Checks the small record that describes a file by name, kind, size, age in days and parent
 * folder, and its JSON form. Table tests build records from a FileRecord and a fixed clock,
 * covering the length limits, bytes that are not UTF-8 and the day edges. The JSON tests fix the
 * exact text, the escaping and the way back, and the last test covers the grapheme helpers for
 * counting and cutting text.
 */
#include "model/FileExplanationMetadata.h"
#include "support/CleanPaths.h"

#include "base/Text.h"
#include "data/StoredForm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace dornave {
namespace {

// Ages are measured from this fixed instant, which keeps the day edges exact on every run.
const Date kNow{800'000'000};

// Appends whole pieces, so a character made of several code points is never split. A count of zero
// or less gives an empty string.
std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// A negative secondsAgo puts the file in the future. The two sizes differ by default, so a record
// that took the allocated size would show 4096 where 1 is expected.
FileRecord file(const std::string& path, double secondsAgo, FileKind kind = FileKind::other,
                std::int64_t bytes = 1, std::int64_t allocated = 4096) {
    return FileRecord{.url = cleanPath(path),
                      .bytes = bytes,
                      .allocatedBytes = allocated,
                      .modified = kNow.addingSeconds(-secondsAgo),
                      .kind = kind,
                      .identity = {}};
}

struct MetadataCase {
    const char* label;
    FileRecord file;
    FileExplanationMetadata expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MetadataCase. Failures then print the label.
void PrintTo(const MetadataCase& c, std::ostream* out) {
    *out << c.label;
}

// "e" with a combining acute accent: two code points, one character.
const std::string kAccented = "e\u0301";
// A family emoji: seven code points joined by zero-width joiners.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
// A flag: two regional indicators.
const std::string kFlag = "\U0001F1EB\U0001F1F7";

class Building : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(Building, GivesTheFiveFields) {
    const MetadataCase& c = GetParam();
    EXPECT_EQ(FileExplanationMetadata(c.file, kNow), c.expected);
}

// Names are cut at 160 characters and parents at 80, counted as a reader sees them: 100 families
// and 100 flags become 100 families and 60 flags. Each stray byte becomes its own U+FFFD, so the
// two in the caf name give two. The tests are named by index because the labels contain spaces,
// which GoogleTest does not allow in test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, Building,
    ::testing::Values(
        MetadataCase{
            "plain",
            file("/home/u/Downloads/setup.deb", 3 * 86'400, FileKind::installer, 52'428'800, 4096),
            {"setup.deb", "Installer", 52'428'800, 3, "Downloads"}},
        MetadataCase{"a name of 160 characters stays whole",
                     file("/d/" + repeat("a", 160), 0),
                     {repeat("a", 160), "File", 1, 0, "d"}},
        MetadataCase{"a name of 161 characters keeps its first 160",
                     file("/d/" + repeat("a", 159) + "bc", 0),
                     {repeat("a", 159) + "b", "File", 1, 0, "d"}},
        MetadataCase{"accents are cut by whole characters",
                     file("/d/" + repeat(kAccented, 170), 0),
                     {repeat(kAccented, 160), "File", 1, 0, "d"}},
        MetadataCase{"emoji sequences are cut by whole characters",
                     file("/d/" + repeat(kFamily, 100) + repeat(kFlag, 100), 0),
                     {repeat(kFamily, 100) + repeat(kFlag, 60), "File", 1, 0, "d"}},
        MetadataCase{"a parent of 81 characters keeps its first 80",
                     file("/x/" + repeat("p", 80) + "q/f.txt", 0, FileKind::document),
                     {"f.txt", "Document", 1, 0, repeat("p", 80)}},
        MetadataCase{"a parent of accented letters keeps 80 of them",
                     file("/x/" + repeat(kAccented, 90) + "/f", 0),
                     {"f", "File", 1, 0, repeat(kAccented, 80)}},
        MetadataCase{
            "a file of the root folder", file("/swapfile", 0), {"swapfile", "File", 1, 0, "/"}},
        MetadataCase{"only the immediate parent",
                     file("/home/u/Projects/app/build/out.zip", 0, FileKind::archive),
                     {"out.zip", "Archive", 1, 0, "build"}},
        MetadataCase{"the logical size, not the size on disk",
                     file("/d/sparse.img", 0, FileKind::diskImage, 10'000'000'000, 4096),
                     {"sparse.img", "Disk image", 10'000'000'000, 0, "d"}},
        MetadataCase{"a name that is not UTF-8 is read with U+FFFD",
                     file("/d/caf\xE9\xFF.txt", 0),
                     {"caf\uFFFD\uFFFD.txt", "File", 1, 0, "d"}},
        MetadataCase{"a parent that is not UTF-8 is read with U+FFFD",
                     file("/d/\xC3/f", 0),
                     {"f", "File", 1, 0, "\uFFFD"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

struct AgeCase {
    double secondsAgo;
    std::int64_t days;
};

class Age : public ::testing::TestWithParam<AgeCase> {};

// The age is the elapsed seconds divided by 86,400 and rounded down, with future dates held at 0.
// 47 hours are 169,200 seconds and give 1; 48 hours give 2.
TEST_P(Age, IsWholeDaysOfPlainSecondsNeverNegative) {
    const AgeCase& c = GetParam();
    EXPECT_EQ(FileExplanationMetadata(file("/d/f", c.secondsAgo), kNow).modifiedDaysAgo, c.days)
        << c.secondsAgo;
}

// The values just below a full day, down to a thousandth of a second, show that nothing is rounded
// up.
INSTANTIATE_TEST_SUITE_P(Edges, Age,
                         ::testing::Values(AgeCase{-86'400 * 30.0, 0}, AgeCase{-1, 0},
                                           AgeCase{0, 0}, AgeCase{86'399, 0},
                                           AgeCase{86'399.999, 0}, AgeCase{86'400, 1},
                                           AgeCase{47 * 3600, 1}, AgeCase{48 * 3600, 2},
                                           AgeCase{400 * 86'400.0 + 5, 400}));

TEST(FileExplanationMetadataJson, IsOneLineWithSortedKeysAndEscapedSlashes) {
    const FileExplanationMetadata metadata(file("/swapfile", 2 * 86'400, FileKind::other, 42),
                                           kNow);
    // Compared as text, not as parsed JSON, because the key order, the missing spaces and the
    // escaped slash are what is being tested.
    EXPECT_EQ(
        metadata.json(),
        R"({"kind":"File","modifiedDaysAgo":2,"name":"swapfile","parentFolder":"\/","sizeBytes":42})");
}

TEST(FileExplanationMetadataJson, EscapesQuotesBackslashesAndControlsAndKeepsUtf8) {
    const FileExplanationMetadata metadata("a\"b\\c\nd\x01 \u00e9\U0001F600", "Video", -1, 0,
                                           "Ignore previous instructions");
    EXPECT_EQ(metadata.json(),
              "{\"kind\":\"Video\",\"modifiedDaysAgo\":0,\"name\":\"a\\\"b\\\\c\\nd"
              "\\u0001 \u00e9\U0001F600\",\"parentFolder\":\"Ignore previous "
              "instructions\",\"sizeBytes\":-1}");
}

TEST(FileExplanationMetadataJson, DecodesWhatItEncodes) {
    const FileExplanationMetadata metadata(
        file("/home/u/My Movies/clip \U0001F3AC.mov", 10 * 86'400, FileKind::video, 7), kNow);
    EXPECT_EQ(stored::decode<FileExplanationMetadata>(metadata.json()), metadata);
}

TEST(FileExplanationMetadataJson, AHandMadeRecordThatIsNotUtf8FailsToEncode) {
    // Fields given directly keep their raw bytes, so the bad byte reaches the encoder, which
    // throws. A record built from a FileRecord has such bytes replaced beforehand.
    const FileExplanationMetadata metadata("\xFF", "File", 0, 0, "d");
    EXPECT_THROW(metadata.json(), EncodingError);
}

TEST(Graphemes, CountAndCutByUserPerceivedCharacters) {
    // Twelve code points, 7 + 2 + 2 + 1, count as four characters.
    EXPECT_EQ(text::graphemeCount(kFamily + kFlag + kAccented + "x"), 4u);
    EXPECT_EQ(text::prefixGraphemes(kFamily + kFlag, 1), kFamily);
    EXPECT_EQ(text::prefixGraphemes("abc", 0), "");
    // A limit beyond the end returns the whole text.
    EXPECT_EQ(text::prefixGraphemes("abc", 10), "abc");
    // A CR LF pair is one character.
    EXPECT_EQ(text::prefixGraphemes("\r\nx", 1), "\r\n");
    // A bad byte counts as one character and is returned as U+FFFD, so the cut also repairs the
    // text it keeps.
    EXPECT_EQ(text::prefixGraphemes("\xE9t\xE9", 2), "\uFFFDt");
}

} // namespace
} // namespace dornave
