// The sections' destinations and what the tab row lists, as values.

#include "base/NavigationSection.h"

#include <gtest/gtest.h>

#include <vector>

namespace dornave::ui {
namespace {

using D = Destination;

TEST(NavigationSection, EachDestinationButSettingsHasOneSection) {
    struct Case {
        D destination;
        std::optional<NavigationSection> section;
    };
    const std::vector<Case> cases = {
        {D::overview, NavigationSection::overview},
        {D::files, NavigationSection::storage},
        {D::suggestions, NavigationSection::cleanup},
        {D::storage, NavigationSection::storage},
        {D::duplicates, NavigationSection::storage},
        {D::changes, NavigationSection::storage},
        {D::review, NavigationSection::cleanup},
        {D::history, NavigationSection::cleanup},
        {D::settings, std::nullopt},
        {D::monitor, NavigationSection::system},
        {D::care, NavigationSection::cleanup},
    };
    ASSERT_EQ(cases.size(), Destinations::allCases.size());
    for (const Case& c : cases) {
        EXPECT_EQ(NavigationSections::containing(c.destination), c.section)
            << title(c.destination).toStdString();
    }
    EXPECT_EQ(NavigationSections::title(NavigationSection::cleanup), "Cleanup");
    EXPECT_EQ(NavigationSections::symbol(NavigationSection::system),
              "gauge.with.dots.needle.50percent");
}

TEST(NavigationSection, TabRowListsTheSectionAndHidesAnEmptySavedFiles) {
    struct Case {
        D current;
        std::size_t queue;
        std::vector<D> tabs;
    };
    const std::vector<Case> cases = {
        {D::overview, 0, {}},
        {D::monitor, 0, {}},
        {D::settings, 5, {}},
        {D::storage, 0, {D::storage, D::files, D::duplicates, D::changes}},
        {D::changes, 2, {D::storage, D::files, D::duplicates, D::changes}},
        {D::suggestions, 0, {D::suggestions, D::care, D::history}},
        {D::suggestions, 3, {D::suggestions, D::care, D::review, D::history}},
        // Shown with an empty queue: the tab stays.
        {D::review, 0, {D::suggestions, D::care, D::review, D::history}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NavigationSections::tabs(c.current, c.queue), c.tabs)
            << title(c.current).toStdString() << " with " << c.queue;
    }
}

TEST(NavigationSection, BadgeIsTheGroupedCountAndNothingForNone) {
    EXPECT_EQ(NavigationSections::badge(0), QString());
    EXPECT_EQ(NavigationSections::badge(3), "3");
    EXPECT_EQ(NavigationSections::badge(12345), "12,345");
}

} // namespace
} // namespace dornave::ui
