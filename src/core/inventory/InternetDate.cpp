/*
 * Turns dates into UTC text and back through a count of days since 1970-01-01. Writing floors the
 * time to whole seconds, splits it into days and a rest within the day, and converts the days to a
 * calendar date. Reading checks the layout and the fields first, then goes the opposite way and
 * takes off the zone's offset. The two day conversions are inverses, so a change to one needs the
 * matching change in the other.
 */
#include "inventory/InternetDate.h"

#include "data/StoredForm.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace dornave::InternetDate {

namespace {
constexpr std::int64_t kSecondsPerDay = 86'400;

// Days between 1970-01-01 and a date of the proleptic Gregorian calendar, in
// exact integer arithmetic (no time zone database, no locale).
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the year before, so a leap day comes last and
    // shifts no other month.
    y -= m <= 2 ? 1 : 0;
    // Integer division truncates toward zero, so a negative year is shifted to round down: January
    // of year 0 becomes year -1, era -1 and yoe 399, never a negative yoe.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // The year starts on March 1 here, which gives 0; February 29 gives 337 + 28 = 365.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
    return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

constexpr Civil civilFromDays(std::int64_t z) {
    z += 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const auto doe = static_cast<unsigned>(z - era * 146'097);
    // Leap days are taken out before dividing: doe 135080 gives (135080 - 92 + 3 - 0) / 365 = 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

constexpr bool isLeapYear(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr unsigned daysInMonth(std::int64_t y, unsigned m) {
    // The month must be 1 to 12, as it indexes this table unchecked.
    constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : days[m - 1];
}

// The value of `count` decimal digits at `at`, or -1.
int digits(std::string_view text, std::size_t at, std::size_t count) {
    // The length is not checked here; callers ensure that at + count stays within the text.
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// -1 for a malformed zone, else the offset east of UTC in seconds plus one
// day, so that every valid value is positive.
std::int64_t zoneOffset(std::string_view zone) {
    if (zone == "Z") {
        return kSecondsPerDay;
    }
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') {
        return -1;
    }
    const int hours = digits(zone, 1, 2);
    const int minutes = digits(zone, 4, 2);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) {
        return -1;
    }
    const std::int64_t offset = (hours * 60 + minutes) * 60;
    // "+02:00" gives 93600 and "-23:59" gives 60, the smallest valid result, so -1 stays
    // unambiguous.
    return kSecondsPerDay + (zone[0] == '+' ? offset : -offset);
}
} // namespace

std::string format(Date date) {
    const double unix = std::floor(date.unixSeconds());
    // Years 0000 to 9999 are what four digits can hold.
    constexpr double earliest = -62'167'219'200.0; // 0000-01-01T00:00:00Z
    constexpr double latest = 253'402'300'799.0;   // 9999-12-31T23:59:59Z
    // This must precede the cast below, which is undefined for NaN or a value too large for the
    // integer.
    if (!std::isfinite(unix) || unix < earliest || unix > latest) {
        throw EncodingError("A date outside the years 0000 to 9999 has no internet date-time form");
    }
    const auto seconds = static_cast<std::int64_t>(unix);
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t rest = seconds % kSecondsPerDay;
    // Before 1970 the remainder is negative: second -1 becomes day -1 with rest 86399, which is
    // 1969-12-31T23:59:59Z.
    if (rest < 0) {
        rest += kSecondsPerDay;
        days -= 1;
    }
    const Civil c = civilFromDays(days);
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(c.year),
                  c.month, c.day, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                  static_cast<int>(rest % 60));
    return out;
}

std::optional<Date> parse(std::string_view text) {
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    const std::int64_t zone = zoneOffset(text.substr(19));
    // The month is tested before daysInMonth uses it as an index. A leap second, written as 60, is
    // refused.
    if (year < 0 || month < 1 || month > 12 || day < 1 ||
        static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month)) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || zone < 0) {
        return std::nullopt;
    }
    // Local time minus the offset is UTC: 11:30:00+02:00 becomes 09:30:00Z.
    const std::int64_t unix =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
            kSecondsPerDay +
        hour * 3600 + minute * 60 + second - (zone - kSecondsPerDay);
    return Date::fromUnixSeconds(static_cast<double>(unix));
}

} // namespace dornave::InternetDate
