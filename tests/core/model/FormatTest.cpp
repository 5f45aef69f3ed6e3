/*
 * Checks the text shown for file sizes, memory sizes, paths and locations. File sizes use decimal
 * units and memory sizes use multiples of 1024, and in both a value that rounds up to a full unit
 * moves into the next one. The path tests share a fixture that sets HOME before each test, because
 * shortening depends on the home folder at the time of the call.
 */
#include "model/Format.h"

#include "base/Saturating.h"
#include "platform/Folders.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <limits>

#include <ostream>
#include <string>

namespace dornave {
namespace {

struct BytesCase {
    std::int64_t count;
    const char* expected;
};

void PrintTo(const BytesCase& c, std::ostream* out) {
    *out << c.count << " -> " << c.expected;
}

class FormatBytes : public ::testing::TestWithParam<BytesCase> {};

// KB is shown without decimals, MB with up to one and larger units with up to two, with trailing
// zeros dropped. 999'500 bytes are 999.5 KB, which rounds to 1000 and so reads as 1 MB.
TEST_P(FormatBytes, DecimalUnitsWithRoundingIntoTheNextUnit) {
    EXPECT_EQ(Format::bytes(GetParam().count), GetParam().expected) << GetParam().count;
}

// Halves round away from zero, so -1'500 reads as -2 KB. 1'005'000'000 must give 1.01 GB, although
// a double holds 1.005 as slightly less and would round it down. The lowest 64-bit value is
// included because its negation does not fit the type.
INSTANTIATE_TEST_SUITE_P(
    Counts, FormatBytes,
    ::testing::Values(
        BytesCase{0, "0 KB"}, BytesCase{1, "1 byte"}, BytesCase{2, "2 bytes"},
        BytesCase{999, "999 bytes"}, BytesCase{1'000, "1 KB"}, BytesCase{1'499, "1 KB"},
        BytesCase{1'500, "2 KB"}, BytesCase{999'499, "999 KB"}, BytesCase{999'500, "1 MB"},
        BytesCase{999'999, "1 MB"}, BytesCase{1'000'000, "1 MB"}, BytesCase{1'049'999, "1 MB"},
        BytesCase{1'050'000, "1.1 MB"}, BytesCase{1'234'567, "1.2 MB"},
        BytesCase{999'949'999, "999.9 MB"}, BytesCase{999'950'000, "1 GB"},
        BytesCase{999'999'999, "1 GB"}, BytesCase{1'000'000'000, "1 GB"},
        BytesCase{1'004'999'999, "1 GB"}, BytesCase{1'005'000'000, "1.01 GB"},
        BytesCase{1'050'000'000, "1.05 GB"}, BytesCase{1'500'000'000, "1.5 GB"},
        BytesCase{1'234'567'890, "1.23 GB"}, BytesCase{999'994'999'999, "999.99 GB"},
        BytesCase{999'995'000'000, "1 TB"}, BytesCase{1'000'000'000'000, "1 TB"},
        BytesCase{1'000'000'000'000'000, "1 PB"}, BytesCase{1'000'000'000'000'000'000, "1 EB"},
        BytesCase{kInt64Max, "9.22 EB"}, BytesCase{-1, "-1 byte"}, BytesCase{-999, "-999 bytes"},
        BytesCase{-1'500, "-2 KB"}, BytesCase{-999'999, "-1 MB"},
        BytesCase{-1'500'000'000, "-1.5 GB"}, BytesCase{kInt64Min, "-9.22 EB"},
        BytesCase{kInt64Min + 1, "-9.22 EB"}),
    [](const auto& info) {
        // Test names cannot hold a minus sign, so -1'500 becomes minus1500. The sign is cut from
        // the text and not by negating, which would overflow for kInt64Min.
        const std::int64_t n = info.param.count;
        return (n < 0 ? "minus" : "") + std::to_string(n).substr(n < 0 ? 1 : 0);
    });

class FormatPath : public ::testing::Test {
protected:
    void SetUp() override { temp.setEnv("HOME", "/Users/me"); }
    testing::TempHome temp;
};

// The match needs a slash and something after it, so /Users/meg/x and /Users/me.old/x stay whole
// although they begin with the home folder's text.
TEST_F(FormatPath, ShortensOnlyWhatLiesInsideTheHomeFolder) {
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/Users/me/Downloads/a.dmg", "~/Downloads/a.dmg"},
        // The home folder itself, however it is written.
        {"/Users/me/", "/Users/me/"},
        {"/Users/me//", "/Users/me//"},
        {"/Users/me", "/Users/me"},
        {"/Users/meg/x", "/Users/meg/x"},
        {"/Users/me.old/x", "/Users/me.old/x"},
        {"/Library/Caches", "/Library/Caches"},
        {"/Users", "/Users"},
        // Neither side is standardized.
        {"/Users/me/../me/x", "~/../me/x"},
        {"/Users/./me/x", "/Users/./me/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format::path(c.path), c.expected) << c.path;
    }
}

TEST_F(FormatPath, FollowsTheHomeFolderOfTheMoment) {
    // HOME changes within one test, so a home folder remembered from an earlier call would show.
    // Its trailing slash must not spoil the match.
    temp.setEnv("HOME", "/home/other/");
    EXPECT_EQ(Format::path("/home/other/a"), "~/a");
    EXPECT_EQ(Format::path("/home/other"), "/home/other");
    EXPECT_EQ(Format::path("/home/other/"), "/home/other/");
    EXPECT_EQ(Format::path("/Users/me/a"), "/Users/me/a");
    temp.setEnv("HOME", temp.home().string());
    EXPECT_EQ(Format::path(temp.home() / "x y"), "~/x y");
}

TEST_F(FormatPath, RootHomeShortensNothing) {
    // With / as home, each absolute path would lie inside it and lose its first slash to a tilde.
    temp.setEnv("HOME", "/");
    EXPECT_EQ(Format::path("/etc/hosts"), "/etc/hosts");
}

// A path that standardizes to / names the startup disk, as /tmp/.. does. Otherwise the last
// component is taken as written: /Users/me/.. leads to /Users but reads as two dots.
TEST_F(FormatPath, LocationNamesTheStartupDiskOrTheLastComponent) {
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/", "Startup disk"},          {"/.", "Startup disk"},
        {"/tmp/..", "Startup disk"},    {"/Volumes/Backup", "Backup"},
        {"/Volumes/Backup/", "Backup"}, {"/media/me/USB Stick", "USB Stick"},
        {"/Users/me/..", ".."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format::location(c.path), c.expected) << c.path;
    }
    EXPECT_EQ(Format::location(platform::homeFolder()), "me");
}

// Has a 64-bit type, so that products such as 1024 * 1024 * kGiB do not overflow an int.
constexpr std::int64_t kGiB = 1LL << 30;

// One byte short of 1 MiB is 1023.999 KiB, which rounds to 1024 and so reads as 1 MiB. Zero reads
// as 0 bytes here, while Format::bytes gives 0 KB.
TEST(MemoryBytes, MultiplesOf1024InUnitsThatSaySo) {
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1 KiB"},
        {1536, "2 KiB"},
        {1024 * 1024 - 1, "1 MiB"},
        {1024 * 1024 * 3 / 2, "1.5 MiB"},
        {kGiB, "1 GiB"},
        {3 * kGiB, "3 GiB"},
        {kGiB + kGiB / 4, "1.25 GiB"},
        {25'265'145'856, "23.53 GiB"}, // what a 24 GiB machine's total reads
        {1024 * kGiB, "1 TiB"},
        {3 * 1024 * kGiB / 2, "1.5 TiB"},
        {1024 * 1024 * kGiB, "1 PiB"},
        {-2 * kGiB, "-2 GiB"},
        {std::numeric_limits<std::int64_t>::max(), "8 EiB"},
    };
    for (const auto& [count, text] : cases) {
        EXPECT_EQ(Format::memoryBytes(count), text) << count;
    }
}

} // namespace
} // namespace dornave
