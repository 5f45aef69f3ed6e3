// Small value helpers: dates, UUIDs and saturating arithmetic.
#include "base/Date.h"
#include "base/Saturating.h"
#include "base/Uuid.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <set>
#include <string>

namespace dornave {
namespace {

// Builds an expected instant from a calendar date. timegm reads the fields as UTC where mktime
// would apply the machine's zone, so the expectations hold wherever the tests run. tm counts years
// from 1900 and months from 0: 2001-01-01 goes in as 101 and 0.
std::time_t utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return ::timegm(&tm);
}

TEST(Date, CountsSecondsFromTheStartOf2001Utc) {
    EXPECT_EQ(Date::fromUnixSeconds(static_cast<double>(utc(2001, 1, 1))), Date{0});
    EXPECT_EQ(Date::fromUnixSeconds(static_cast<double>(utc(2001, 1, 1, 0, 0, 1))), Date{1});
    // Dates before the reference are negative. 2000 was a leap year, so its start lies 366 *
    // 86,400 = 31,622,400 seconds earlier.
    EXPECT_EQ(Date::fromUnixSeconds(static_cast<double>(utc(2000, 1, 1))), Date{-31'622'400});
    EXPECT_EQ(Date{0}.unixSeconds(), 978'307'200.0);
}

TEST(Date, KeepsNanosecondsOfTheFileSystem) {
    const timespec ts{1'700'000'000, 123'456'789};
    const Date date = Date::fromTimespec(ts);
    // The value is about 7.2e8 seconds, where neighbouring doubles are some 1.2e-7 apart, so
    // single nanoseconds can't survive and the tolerance is a microsecond. The next check needs
    // just that much: 1,000 ns must still give a different date.
    EXPECT_NEAR(date.secondsSinceReference, 1'700'000'000.0 - 978'307'200.0 + 0.123456789, 1e-6);
    EXPECT_NE(Date::fromTimespec({1'700'000'000, 0}), Date::fromTimespec({1'700'000'000, 1'000}));
    // tv_nsec counts forward even before 1970, so {-1, 500'000'000} means -0.5 s and sorts before
    // zero.
    EXPECT_LT(Date::fromTimespec({-1, 500'000'000}), Date::fromTimespec({0, 0}));
}

TEST(Date, ConvertsToAndFromTheSystemClock) {
    const auto now = std::chrono::system_clock::now();
    const Date date = Date::fromTimePoint(now);
    const auto back = date.timePoint();
    EXPECT_LE(std::chrono::abs(back - now), std::chrono::microseconds(1));
    const auto before = std::chrono::system_clock::time_point(std::chrono::seconds(-10)) +
                        std::chrono::milliseconds(250);
    // -10 s plus 250 ms is -9.75, a fraction that binary holds exactly, so plain equality works
    // here while the round trip of now needs a tolerance.
    EXPECT_EQ(Date::fromTimePoint(before).unixSeconds(), -9.75);
    EXPECT_EQ(Date{5}.addingSeconds(-2.5).secondsSince(Date{0}), 2.5);
}

TEST(Uuid, RandomUuidsAreVersion4InCanonicalUpperCase) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const Uuid u = Uuid::random();
        // The high half of byte 6 carries the version, and the top two bits of byte 8 must be 10,
        // the RFC variant.
        EXPECT_EQ(u.bytes()[6] >> 4, 4);
        EXPECT_EQ(u.bytes()[8] & 0xC0, 0x80);
        const std::string text = u.toString();
        ASSERT_EQ(text.size(), 36U);
        for (std::size_t k = 0; k < text.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                EXPECT_EQ(text[k], '-');
            } else {
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[k])) ||
                            (text[k] >= 'A' && text[k] <= 'F'))
                    << text;
            }
        }
        // Byte 6 follows twelve hex digits and two hyphens, which puts the version digit at index
        // 14.
        EXPECT_EQ(text[14], '4');
        EXPECT_EQ(Uuid::parse(text), u);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 64U);
}

TEST(Uuid, ParsesEitherCaseAndRefusesAnythingElse) {
    const auto upper = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    ASSERT_TRUE(upper.has_value());
    EXPECT_EQ(Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), upper);
    EXPECT_EQ(upper->toString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(upper->bytes()[0], 0xE6);
    EXPECT_EQ(upper->bytes()[15], 0x5F);
    EXPECT_EQ(Uuid().toString(), "00000000-0000-0000-0000-000000000000");
    // The last text has the full 36 characters but its first hyphen at index 7 instead of 8, so
    // checking the length and the alphabet alone would let it through.
    for (const char* text :
         {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
          "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
          "E621E1F8_C36C-495A-93FC-0C247A3E6E5F", "E621E1F-8C36C-495A-93FC-0C247A3E6E5F"}) {
        EXPECT_EQ(Uuid::parse(text), std::nullopt) << text;
    }
}

TEST(Saturating, ClampsAtTheEndsOfSigned64Bit) {
    EXPECT_EQ(saturatingAdd(kInt64Max, 1), kInt64Max);
    EXPECT_EQ(saturatingAdd(kInt64Max, kInt64Max), kInt64Max);
    EXPECT_EQ(saturatingAdd(kInt64Min, -1), kInt64Min);
    // Opposite signs can't overflow: the sum is exactly -1 and must not be clamped.
    EXPECT_EQ(saturatingAdd(kInt64Max, kInt64Min), -1);
    EXPECT_EQ(saturatingAdd(40, 2), 42);
    EXPECT_EQ(saturatingSub(kInt64Min, 1), kInt64Min);
    EXPECT_EQ(saturatingSub(0, kInt64Min), kInt64Max);
    EXPECT_EQ(saturatingSub(kInt64Max, -1), kInt64Max);
    // -1 - kInt64Max is exactly kInt64Min, the last difference that still fits.
    EXPECT_EQ(saturatingSub(-1, kInt64Max), kInt64Min);
    // kInt64Max / 2 + 1 is 2^62, so doubling it gives 2^63, one more than fits.
    EXPECT_EQ(saturatingMul(kInt64Max / 2 + 1, 2), kInt64Max);
    EXPECT_EQ(saturatingMul(kInt64Min, -1), kInt64Max);
    EXPECT_EQ(saturatingMul(kInt64Min, 2), kInt64Min);
    EXPECT_EQ(saturatingMul(-3'000'000'000'000, 4'000'000'000), kInt64Min);
    EXPECT_EQ(saturatingMul(1'000'000'000'000, 1'000'000), 1'000'000'000'000'000'000);
    EXPECT_EQ(saturatingMul(10'000'000'000'000, 1'000'000), kInt64Max);
    EXPECT_EQ(saturatingMul(0, kInt64Min), 0);
}

// Converting a NaN or an out-of-range double to an integer is undefined in C++, so the range has
// to be settled before the cast.
TEST(Saturating, DoublesClampBeforeConversion) {
    EXPECT_EQ(clampToInt64(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(clampToInt64(std::numeric_limits<double>::infinity()), kInt64Max);
    EXPECT_EQ(clampToInt64(-std::numeric_limits<double>::infinity()), kInt64Min);
    // This is 2^63. kInt64Max has no double of its own and rounds up to this value, so a bound
    // tested with > instead of >= would miss it.
    EXPECT_EQ(clampToInt64(9223372036854775808.0), kInt64Max);
    EXPECT_EQ(clampToInt64(-9223372036854775808.0), kInt64Min);
    EXPECT_EQ(clampToInt64(1e19), kInt64Max);
    EXPECT_EQ(clampToInt64(-1e19), kInt64Min);
    EXPECT_EQ(clampToInt64(-2.9), -2);
    EXPECT_EQ(clampToInt64(9007199254740992.0), 9007199254740992);
}

} // namespace
} // namespace dornave
