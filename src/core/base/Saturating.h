#pragma once

// Arithmetic for sizes and counts that clamps instead of overflowing, since the values may
// come from the user or a stored file.

#include <cmath>
#include <cstdint>
#include <limits>

namespace dornave {

// Byte and count arithmetic on values a user or a stored file controls clamps
// at the limits of signed 64-bit instead of overflowing.
inline constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

constexpr std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) {
        return (b > 0) ? kInt64Max : kInt64Min;
    }
    return out;
}

constexpr std::int64_t saturatingSub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out)) {
        return (b < 0) ? kInt64Max : kInt64Min;
    }
    return out;
}

constexpr std::int64_t saturatingMul(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) {
        return ((a < 0) != (b < 0)) ? kInt64Min : kInt64Max;
    }
    return out;
}

// The sum of `project(value)` over `values`, clamped at the limits: the one
// way sizes and counts from a scan, a saved scan or a selection are added.
template <class Range, class Project>
constexpr std::int64_t saturatingSum(const Range& values, Project project) {
    std::int64_t sum = 0;
    for (const auto& value : values) {
        sum = saturatingAdd(sum, static_cast<std::int64_t>(project(value)));
    }
    return sum;
}

// NaN becomes 0; values beyond the range clamp to its ends.
inline std::int64_t clampToInt64(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= 9223372036854775808.0) {
        return kInt64Max;
    }
    if (value < -9223372036854775808.0) {
        return kInt64Min;
    }
    return static_cast<std::int64_t>(value);
}

} // namespace dornave
