// The sections' destinations and what the tab row lists, as values.

#include "base/NavigationSection.h"

#include <gtest/gtest.h>

#include <vector>

namespace dornave::ui {
namespace {

using D = Destination;

// Checks the rules that map destinations to sections, tabs and badges as plain function results,
// with no window or store. Each table row is one input with its expected answer, and the failure
// message names the destination, so a broken rule points to its row.
TEST(NavigationSection, EachDestinationButSettingsHasOneSection) {
    struct Case {
        D destination;
        std::optional<NavigationSection> section;
    };
    const std::vector<Case> cases = {
        {D::overview, NavigationSection::overview},
        {D::largeFiles, NavigationSection::storage},
        {D::considerRemoving, NavigationSection::cleanup},
        {D::storageBrowser, NavigationSection::storage},
        {D::duplicates, NavigationSection::storage},
        {D::whatGrew, NavigationSection::storage},
        {D::savedFiles, NavigationSection::cleanup},
        {D::activity, NavigationSection::cleanup},
        {D::settings, std::nullopt},
        {D::systemDashboard, NavigationSection::system},
        {D::developerAI, NavigationSection::cleanup},
    };
    // Ties the table to the full list of destinations: one added there without a row here fails
    // the count.
    ASSERT_EQ(cases.size(), Destinations::allCases.size());
    for (const Case& c : cases) {
        EXPECT_EQ(NavigationSections::containing(c.destination), c.section)
            << title(c.destination).toStdString();
    }
    EXPECT_EQ(NavigationSections::title(NavigationSection::cleanup), "Cleanup");
    EXPECT_EQ(NavigationSections::symbol(NavigationSection::system),
              "gauge.with.dots.needle.50percent");
}

// A section with a single destination gets no tabs, nor does Settings, which belongs to no
// section, whatever the queue. Saved files is listed when the queue isn't empty or when it is the
// current screen, and then stands between Developer & AI and Activity.
TEST(NavigationSection, TabRowListsTheSectionAndHidesAnEmptySavedFiles) {
    struct Case {
        D current;
        std::size_t queue;
        std::vector<D> tabs;
    };
    const std::vector<Case> cases = {
        {D::overview, 0, {}},
        {D::systemDashboard, 0, {}},
        {D::settings, 5, {}},
        {D::storageBrowser, 0, {D::storageBrowser, D::largeFiles, D::duplicates, D::whatGrew}},
        {D::whatGrew, 2, {D::storageBrowser, D::largeFiles, D::duplicates, D::whatGrew}},
        {D::considerRemoving, 0, {D::considerRemoving, D::developerAI, D::activity}},
        {D::considerRemoving, 3, {D::considerRemoving, D::developerAI, D::savedFiles, D::activity}},
        // Shown with an empty queue: the tab stays.
        {D::savedFiles, 0, {D::considerRemoving, D::developerAI, D::savedFiles, D::activity}},
    };
    // The lists are compared in order, so moving a tab fails as well as losing one.
    for (const Case& c : cases) {
        EXPECT_EQ(NavigationSections::tabs(c.current, c.queue), c.tabs)
            << title(c.current).toStdString() << " with " << c.queue;
    }
}

TEST(NavigationSection, BadgeIsTheGroupedCountAndNothingForNone) {
    EXPECT_EQ(NavigationSections::badge(0), QString());
    EXPECT_EQ(NavigationSections::badge(3), "3");
    // Digits are grouped in threes from the right: 12345 splits into 12 and 345.
    EXPECT_EQ(NavigationSections::badge(12345), "12,345");
}

} // namespace
} // namespace dornave::ui
