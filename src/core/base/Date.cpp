/*
 * Converts between system clock times and seconds since 2001: incoming times pass through a
 * timespec, and timePoint() goes back by way of Unix seconds.
 */
#include "base/Date.h"

namespace dornave {

Date Date::now() {
    return fromTimePoint(std::chrono::system_clock::now());
}

Date Date::fromTimespec(const timespec& ts) {
    // Whole seconds are shifted first so the fraction keeps its precision.
    const double whole = static_cast<double>(ts.tv_sec) - kReferenceDateUnixSeconds;
    return Date{whole + static_cast<double>(ts.tv_nsec) / 1e9};
}

Date Date::fromTimePoint(std::chrono::system_clock::time_point tp) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch());
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -0.25 s
    // gives 0 s and -250,000,000 ns, turned here into -1 s and 750,000,000 ns.
    if (ts.tv_nsec < 0) {
        ts.tv_sec -= 1;
        ts.tv_nsec += 1'000'000'000;
    }
    return fromTimespec(ts);
}

std::chrono::system_clock::time_point Date::timePoint() const {
    const auto d = std::chrono::duration<double>(unixSeconds());
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(d));
}

} // namespace dornave
