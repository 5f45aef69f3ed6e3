#pragma once

// The main window's screens, in the order of the full list of destinations.
// A screen's raw value is its title; it also keys the per-screen filters and
// is a destination's stored form.

#include "base/EnumText.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace dornave {

enum class Destination {
    overview,
    largeFiles,
    considerRemoving,
    storageBrowser,
    duplicates,
    whatGrew,
    savedFiles,
    activity,
    settings,
    systemDashboard,
    developerAI,
};

template <>
struct EnumTable<Destination> {
    static constexpr std::array entries{
        std::pair{Destination::overview, std::string_view("Overview")},
        std::pair{Destination::largeFiles, std::string_view("Large files")},
        std::pair{Destination::considerRemoving, std::string_view("Consider removing")},
        std::pair{Destination::storageBrowser, std::string_view("Storage browser")},
        std::pair{Destination::duplicates, std::string_view("Duplicates")},
        std::pair{Destination::whatGrew, std::string_view("What grew")},
        std::pair{Destination::savedFiles, std::string_view("Saved files")},
        std::pair{Destination::activity, std::string_view("Activity")},
        std::pair{Destination::settings, std::string_view("Settings")},
        std::pair{Destination::systemDashboard, std::string_view("System dashboard")},
        std::pair{Destination::developerAI, std::string_view("Developer & AI")},
    };
};

namespace Destinations {

inline constexpr std::array allCases{
    Destination::overview,        Destination::largeFiles,  Destination::considerRemoving,
    Destination::storageBrowser,  Destination::duplicates,  Destination::whatGrew,
    Destination::savedFiles,      Destination::activity,    Destination::settings,
    Destination::systemDashboard, Destination::developerAI,
};

constexpr std::string_view rawValue(Destination destination) {
    return enumText(destination);
}
// None for a text that names no screen.
constexpr std::optional<Destination> fromRawValue(std::string_view text) {
    return enumFromText<Destination>(text);
}

} // namespace Destinations
} // namespace dornave
