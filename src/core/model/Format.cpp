#include "model/Format.h"

#include "model/FilePath.h"
#include "platform/Folders.h"

#include <array>
#include <string_view>

namespace dornave::Format {

namespace {
struct Unit {
    std::string_view name;
    std::uint64_t size;      // bytes in one unit
    unsigned fractionDigits; // digits shown after the point
    std::uint64_t scale;     // 10^fractionDigits
};

constexpr std::array<Unit, 6> kUnits{{
    {"KB", 1'000ULL, 0, 1},
    {"MB", 1'000'000ULL, 1, 10},
    {"GB", 1'000'000'000ULL, 2, 100},
    {"TB", 1'000'000'000'000ULL, 2, 100},
    {"PB", 1'000'000'000'000'000ULL, 2, 100},
    {"EB", 1'000'000'000'000'000'000ULL, 2, 100},
}};

// The count in hundredths (or tenths, or units) of `unit`, rounded half up.
// Integer arithmetic throughout: a double cannot hold every 64-bit count, and
// the rounding at a unit's edge decides which unit is shown.
std::uint64_t scaledRounded(std::uint64_t magnitude, const Unit& unit) {
    const std::uint64_t step = unit.size / unit.scale;
    const std::uint64_t quotient = magnitude / step;
    const std::uint64_t remainder = magnitude % step;
    return quotient + (remainder >= step - remainder ? 1 : 0);
}

std::string numberText(std::uint64_t scaled, const Unit& unit) {
    std::string text = std::to_string(scaled / unit.scale);
    std::uint64_t fraction = scaled % unit.scale;
    unsigned digits = unit.fractionDigits;
    while (digits > 0 && fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    if (digits > 0) {
        std::string fractionText = std::to_string(fraction);
        fractionText.insert(0, digits - fractionText.size(), '0');
        text += "." + fractionText;
    }
    return text;
}

std::string magnitudeText(std::uint64_t magnitude) {
    if (magnitude < 1'000) {
        return std::to_string(magnitude) + (magnitude == 1 ? " byte" : " bytes");
    }
    std::size_t index = 0;
    while (index + 1 < kUnits.size() && magnitude >= kUnits[index + 1].size) {
        ++index;
    }
    std::uint64_t scaled = scaledRounded(magnitude, kUnits[index]);
    // 999,999 bytes would read "1000 KB": it belongs to the next unit.
    while (index + 1 < kUnits.size() && scaled >= 1'000 * kUnits[index].scale) {
        ++index;
        scaled = scaledRounded(magnitude, kUnits[index]);
    }
    return numberText(scaled, kUnits[index]) + " " + std::string(kUnits[index].name);
}
} // namespace

std::string bytes(std::int64_t count) {
    if (count == 0) {
        return "0 KB";
    }
    // The magnitude is taken in unsigned arithmetic so that the smallest
    // 64-bit value has one too.
    const auto raw = static_cast<std::uint64_t>(count);
    const std::uint64_t magnitude = count < 0 ? ~raw + 1 : raw;
    return (count < 0 ? "-" : "") + magnitudeText(magnitude);
}

std::string path(const std::filesystem::path& url) {
    const std::string home = platform::homeFolder().native();
    // A home given with a trailing slash names the same folder.
    std::string_view h = home;
    while (h.size() > 1 && h.back() == '/') {
        h.remove_suffix(1);
    }
    const std::string& p = url.native();
    // The home folder itself, however many slashes end it, is shown in full.
    std::string_view folder = p;
    while (folder.size() > 1 && folder.back() == '/') {
        folder.remove_suffix(1);
    }
    if (folder == h) {
        return p;
    }
    if (p.size() > h.size() && p.compare(0, h.size(), h) == 0 && p[h.size()] == '/') {
        return "~" + p.substr(h.size());
    }
    return p;
}

std::string location(const std::filesystem::path& url) {
    if (standardizedPath(url.native()) == "/") {
        return "Startup disk";
    }
    return lastPathComponent(url.native());
}

} // namespace dornave::Format
