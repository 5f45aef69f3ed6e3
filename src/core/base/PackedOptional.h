#pragma once

// An optional number that takes the room of the number alone, for records
// kept by the million: one value the number never takes stands for none.
// std::optional<std::int64_t> takes 16 bytes, its flag and the padding after
// it; this takes 8.

#include <compare>
#include <optional>

namespace dornave {

template <class T, T kNone>
class PackedOptional {
public:
    constexpr PackedOptional() noexcept = default;
    constexpr PackedOptional(std::nullopt_t) noexcept {} // NOLINT(google-explicit-constructor)
    // `kNone` itself is read as none.
    constexpr PackedOptional(T value) noexcept // NOLINT(google-explicit-constructor)
        : value_(value) {}
    constexpr PackedOptional(const std::optional<T>& value) noexcept // NOLINT
        : value_(value.value_or(kNone)) {}

    constexpr bool has_value() const noexcept { return value_ != kNone; }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    // Only when has_value().
    constexpr const T& operator*() const noexcept { return value_; }
    constexpr T value_or(T other) const noexcept { return has_value() ? value_ : other; }
    constexpr void reset() noexcept { value_ = kNone; }
    constexpr std::optional<T> optional() const noexcept {
        return has_value() ? std::optional<T>(value_) : std::nullopt;
    }
    constexpr operator std::optional<T>() const noexcept { return optional(); } // NOLINT

    // Ordered as std::optional is: none before every value.
    friend constexpr bool operator==(PackedOptional, PackedOptional) noexcept = default;
    friend constexpr auto operator<=>(PackedOptional a, PackedOptional b) noexcept {
        return a.optional() <=> b.optional();
    }
    friend constexpr bool operator==(PackedOptional a, std::nullopt_t) noexcept {
        return !a.has_value();
    }
    friend constexpr bool operator==(PackedOptional a, T b) noexcept {
        return a.has_value() && a.value_ == b;
    }

private:
    T value_ = kNone;
};

} // namespace dornave
