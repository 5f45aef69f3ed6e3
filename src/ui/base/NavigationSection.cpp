/*
 * Maps the window's sections to their titles, symbols and destinations, and works out which tabs
 * and which count to show. The constant arrays are the one source: finding a destination's section
 * and listing its tabs both read them through the same lookup. Nothing is stored between calls, so
 * the result depends only on the arguments and, for the count, on the locale.
 */
#include "base/NavigationSection.h"

#include <QLocale>

#include <algorithm>

namespace dornave::ui {

namespace {

constexpr std::array kOverview{Destination::overview};
// The order here is the order of the tabs, and the first entry is where the section opens.
constexpr std::array kStorage{Destination::storageBrowser, Destination::largeFiles,
                              Destination::duplicates, Destination::whatGrew};
constexpr std::array kCleanup{Destination::considerRemoving, Destination::developerAI,
                              Destination::savedFiles, Destination::activity};
constexpr std::array kSystem{Destination::systemDashboard};

} // namespace

namespace NavigationSections {

QString title(NavigationSection section) {
    switch (section) {
    case NavigationSection::overview:
        return QStringLiteral("Overview");
    case NavigationSection::storage:
        return QStringLiteral("Storage");
    case NavigationSection::cleanup:
        return QStringLiteral("Cleanup");
    case NavigationSection::system:
        return QStringLiteral("System");
    }
    return {};
}

QString symbol(NavigationSection section) {
    switch (section) {
    case NavigationSection::overview:
        return QStringLiteral("square.grid.2x2");
    case NavigationSection::storage:
        return QStringLiteral("internaldrive");
    case NavigationSection::cleanup:
        return QStringLiteral("sparkles");
    case NavigationSection::system:
        return QStringLiteral("gauge.with.dots.needle.50percent");
    }
    return {};
}

// The spans view constants that live for the whole run, so callers may keep them.
std::span<const Destination> destinations(NavigationSection section) {
    switch (section) {
    case NavigationSection::overview:
        return kOverview;
    case NavigationSection::storage:
        return kStorage;
    case NavigationSection::cleanup:
        return kCleanup;
    case NavigationSection::system:
        return kSystem;
    }
    // Reached only for a value outside the enumeration; falling back to a filled list keeps the
    // result from ever being empty.
    return kOverview;
}

std::optional<NavigationSection> containing(Destination destination) {
    for (const NavigationSection section : allCases) {
        const auto list = destinations(section);
        if (std::find(list.begin(), list.end(), destination) != list.end()) {
            return section;
        }
    }
    return std::nullopt;
}

// With an empty queue and activity current, the result is considerRemoving, developerAI, activity.
// With savedFiles current, all four stay, so the tab being shown does not vanish when its queue
// empties.
std::vector<Destination> tabs(Destination current, std::size_t queueCount) {
    const auto section = containing(current);
    if (!section || destinations(*section).size() < 2) {
        return {};
    }
    std::vector<Destination> shown;
    for (const Destination destination : destinations(*section)) {
        if (destination == Destination::savedFiles && queueCount == 0 && current != destination) {
            continue;
        }
        shown.push_back(destination);
    }
    return shown;
}

QString badge(std::size_t queueCount) {
    if (queueCount == 0) {
        return {};
    }
    // In a US English locale 1234 reads "1,234".
    return QLocale().toString(static_cast<qulonglong>(queueCount));
}

} // namespace NavigationSections

// The length is passed along with the pointer, so the raw text need not end in a null character.
QString title(Destination destination) {
    const auto raw = Destinations::rawValue(destination);
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

} // namespace dornave::ui
