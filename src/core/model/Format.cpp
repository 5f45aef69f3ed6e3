#include "model/Format.h"

#include "base/CleanPath.h"
#include "base/FilePath.h"
#include "platform/Folders.h"

#include <array>
#include <string_view>

namespace dornave::Format {

namespace {
// Wide enough for a 64-bit count times a power of ten.
__extension__ typedef unsigned __int128 Wide;

// From the first unit up (kilo, mega, giga, tera, peta, exa).
struct Unit {
    unsigned fractionDigits; // digits shown after the point
};

constexpr std::array<Unit, 6> kUnits{{{0}, {1}, {2}, {2}, {2}, {2}}};

// Sizes of the units in one base: 1,000 for storage, 1,024 for memory, whose
// units say so (D39), as the system's own tools do.
struct Base {
    std::array<Wide, kUnits.size()> sizes;
    std::array<std::string_view, kUnits.size()> names;
    constexpr Base(Wide base, std::array<std::string_view, kUnits.size()> unitNames)
        : sizes{}
        , names(unitNames) {
        Wide size = 1;
        for (auto& s : sizes) {
            size *= base;
            s = size;
        }
    }
};
constexpr Base kDecimal(1'000, {"KB", "MB", "GB", "TB", "PB", "EB"});
constexpr Base kBinary(1'024, {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"});

constexpr std::uint64_t powerOfTen(unsigned digits) {
    std::uint64_t scale = 1;
    for (unsigned d = 0; d < digits; ++d) {
        scale *= 10;
    }
    return scale;
}

// The count in 10^-digits of the unit, rounded half up. Integer arithmetic
// throughout: a double cannot hold every 64-bit count, and the rounding at a
// unit's edge decides which unit is shown.
Wide scaledRounded(std::uint64_t magnitude, Wide size, std::uint64_t scale) {
    return (static_cast<Wide>(magnitude) * scale + size / 2) / size;
}

std::string numberText(Wide scaled, const Unit& unit, std::string_view name) {
    const std::uint64_t scale = powerOfTen(unit.fractionDigits);
    std::string text = std::to_string(static_cast<std::uint64_t>(scaled / scale));
    auto fraction = static_cast<std::uint64_t>(scaled % scale);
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
    text += ' ';
    text += name;
    return text;
}

std::string magnitudeText(std::uint64_t magnitude, const Base& base) {
    const Wide first = base.sizes[0];
    if (magnitude < first) {
        return std::to_string(magnitude) + (magnitude == 1 ? " byte" : " bytes");
    }
    std::size_t index = 0;
    while (index + 1 < kUnits.size() && magnitude >= base.sizes[index + 1]) {
        ++index;
    }
    Wide scaled =
        scaledRounded(magnitude, base.sizes[index], powerOfTen(kUnits[index].fractionDigits));
    // 999,999 bytes would read "1000 KB": it belongs to the next unit.
    while (index + 1 < kUnits.size() &&
           scaled >= first * powerOfTen(kUnits[index].fractionDigits)) {
        ++index;
        scaled =
            scaledRounded(magnitude, base.sizes[index], powerOfTen(kUnits[index].fractionDigits));
    }
    return numberText(scaled, kUnits[index], base.names[index]);
}

// The magnitude is taken in unsigned arithmetic so that the smallest 64-bit
// value has one too.
std::string signedText(std::int64_t count, const Base& base) {
    const auto raw = static_cast<std::uint64_t>(count);
    const std::uint64_t magnitude = count < 0 ? ~raw + 1 : raw;
    // Appending to one string keeps GCC's optimizer from seeing a prefix
    // concatenation it mistakes for overlapping copies (-Wrestrict).
    std::string text = count < 0 ? "-" : "";
    text += magnitudeText(magnitude, base);
    return text;
}
} // namespace

std::string bytes(std::int64_t count) {
    if (count == 0) {
        return "0 KB";
    }
    return signedText(count, kDecimal);
}

std::string fileBytes(std::int64_t logical, std::int64_t counted) {
    if (counted == logical) {
        return bytes(logical);
    }
    return bytes(logical) + " \u00b7 " + bytes(counted) + " on disk";
}

std::string memoryBytes(std::int64_t count) {
    return signedText(count, kBinary);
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
        std::string shown = "~";
        shown.append(p, h.size(), std::string::npos);
        return shown;
    }
    return p;
}

std::string location(const std::filesystem::path& url) {
    if (CleanPath::lexical(url.native()) == "/") {
        return "Startup disk";
    }
    return lastPathComponent(url.native());
}

} // namespace dornave::Format
