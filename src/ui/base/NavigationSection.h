#pragma once

// The four sections of the window's top bar and the destinations each holds;
// Settings belongs to none. What the tab row lists is a function of the
// store's values, so it is tested without widgets.

#include "store/Destination.h"

#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace dornave::ui {

enum class NavigationSection { overview, storage, cleanup, system };

namespace NavigationSections {

inline constexpr std::array allCases{NavigationSection::overview, NavigationSection::storage,
                                     NavigationSection::cleanup, NavigationSection::system};

QString title(NavigationSection section);
QString symbol(NavigationSection section);
// Never empty; the first is where a section opens the first time.
std::span<const Destination> destinations(NavigationSection section);
// The first section that lists the destination; none for Settings.
std::optional<NavigationSection> containing(Destination destination);

// The tabs of the tab row: none for a section of fewer than two
// destinations (or no section), else its destinations, leaving out Saved
// files while its queue is empty and it is not the one shown.
std::vector<Destination> tabs(Destination current, std::size_t queueCount);
// The Saved files tab's count, grouped in the user's locale; empty for 0.
QString badge(std::size_t queueCount);

} // namespace NavigationSections

// The destination's title as the user reads it.
QString title(Destination destination);

} // namespace dornave::ui
