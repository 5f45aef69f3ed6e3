#pragma once

// Points in time as the stored files hold them, seconds since 2001, with the conversions
// from the clocks the outside tools use.

#include <chrono>
#include <compare>
#include <cstdint>
#include <ctime>

namespace dornave {

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC, the reference
// date of every stored timestamp.
inline constexpr double kReferenceDateUnixSeconds = 978307200.0;

// A point in time as seconds since 2001-01-01 00:00:00 UTC. Kept as a double
// because stored files hold exactly this number and compare it exactly.
struct Date {
    double secondsSinceReference = 0;

    static Date now();
    static Date fromUnixSeconds(double seconds) {
        return Date{seconds - kReferenceDateUnixSeconds};
    }
    // A time that a tool stores as whole milliseconds since 1970. Every
    // reader of such a time converts through here, so a session listed once
    // and checked again later compares exactly equal.
    static Date fromUnixMilliseconds(std::int64_t milliseconds) {
        return fromUnixSeconds(static_cast<double>(milliseconds) / 1000.0);
    }
    static Date fromTimespec(const timespec& ts);
    static Date fromTimePoint(std::chrono::system_clock::time_point tp);

    double unixSeconds() const { return secondsSinceReference + kReferenceDateUnixSeconds; }
    std::chrono::system_clock::time_point timePoint() const;
    Date addingSeconds(double seconds) const { return Date{secondsSinceReference + seconds}; }
    double secondsSince(const Date& other) const {
        return secondsSinceReference - other.secondsSinceReference;
    }

    auto operator<=>(const Date&) const = default;
};

} // namespace dornave
