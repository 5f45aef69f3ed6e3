/*
 * Maps each destination to the function that builds its screen, or to the destination whose screen
 * it shares. Lookups go through entryOf(), and makeScreen() first resolves the owner, then calls
 * that owner's maker. The table is checked against the list of destinations at compile time, so a
 * missing or misplaced entry stops the build.
 */
#include "screens/ScreenTable.h"

#include "screens/activity/ActivityView.h"
#include "screens/developerai/CleanupCareView.h"
#include "screens/duplicates/DuplicatesView.h"
#include "screens/files/FileListScreen.h"
#include "screens/overview/OverviewScreen.h"
#include "screens/settings/SettingsView.h"
#include "screens/storagebrowser/StorageBrowserView.h"
#include "screens/systemdashboard/SystemDashboardView.h"
#include "screens/whatgrew/ChangesView.h"

#include <array>

namespace dornave::ui {

namespace {

using Maker = QWidget* (*)(const ScreenContext&, QWidget*);

// Gives each screen class a plain function of one signature, so the table can hold constructors of
// unrelated types as ordinary pointers.
template <class Screen>
QWidget* make(const ScreenContext& context, QWidget* parent) {
    return new Screen(context, parent);
}

struct Entry {
    Destination destination;
    // None where another destination's screen shows this one.
    Maker make;
    // Equal to `destination` for a screen of its own.
    Destination owner;
    // Said apart from `make`: a sanitizing build does not fold a function
    // pointer's comparison with null into a constant.
    bool made;
};

constexpr Entry own(Destination destination, Maker make) {
    return {destination, make, destination, true};
}
// The owner must itself be listed with own(), because makeScreen() follows a single step and then
// calls the maker it finds.
constexpr Entry sharedWith(Destination destination, Destination owner) {
    return {destination, nullptr, owner, false};
}

// In the order of Destinations::allCases.
constexpr std::array kScreens{
    own(Destination::overview, &make<OverviewScreen>),
    own(Destination::largeFiles, &make<FileListScreen>),
    sharedWith(Destination::considerRemoving, Destination::largeFiles),
    own(Destination::storageBrowser, &make<StorageBrowserView>),
    own(Destination::duplicates, &make<DuplicatesView>),
    own(Destination::whatGrew, &make<ChangesView>),
    sharedWith(Destination::savedFiles, Destination::largeFiles),
    own(Destination::activity, &make<ActivityView>),
    own(Destination::settings, &make<SettingsView>),
    own(Destination::systemDashboard, &make<SystemDashboardView>),
    own(Destination::developerAI, &make<CleanupCareView>),
};

constexpr bool followsDestinations() {
    // Compared first, so that indexing allCases in the loop below stays in range.
    if (kScreens.size() != Destinations::allCases.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kScreens.size(); ++i) {
        const Entry& entry = kScreens[i];
        // The second test ties the two ways of building an entry together: an entry has a maker
        // exactly when it owns itself.
        if (entry.destination != Destinations::allCases[i] ||
            entry.made != (entry.owner == entry.destination)) {
            return false;
        }
    }
    return true;
}
static_assert(followsDestinations(),
              "one entry per destination, in their order, each made or shared");

const Entry& entryOf(Destination destination) {
    for (const Entry& entry : kScreens) {
        if (entry.destination == destination) {
            return entry;
        }
    }
    // Reached only by a value that is not in the table; it gets the first entry, overview.
    return kScreens.front();
}

} // namespace

Destination screenOwner(Destination destination) {
    return entryOf(destination).owner;
}

QWidget* makeScreen(const ScreenContext& context, Destination destination, QWidget* parent) {
    // Resolving the owner first keeps a shared entry's null maker from being called: savedFiles
    // leads to largeFiles, whose maker builds the file list.
    return entryOf(screenOwner(destination)).make(context, parent);
}

} // namespace dornave::ui
