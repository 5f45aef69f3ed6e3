#pragma once

// Random UUIDs, which name the records and temporary files the app writes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dornave {

// A random (version 4) UUID; its text is the canonical upper-case form.
class Uuid {
public:
    Uuid() = default; // the nil UUID
    static Uuid random();
    static std::optional<Uuid> parse(std::string_view text);

    std::string toString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    bool operator==(const Uuid&) const = default;
    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace dornave
