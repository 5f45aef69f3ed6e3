/*
 * Chooses the function that builds a destination's screen, and gives a placeholder page to those
 * that have none here.
 */
#include "screens/Screens.h"

#include "screens/PlaceholderScreen.h"

namespace dornave::ui {

QWidget* makeScreen(const ScreenContext& context, Destination destination, QWidget* parent) {
    switch (destination) {
    case Destination::overview:
        return makeOverviewScreen(context, parent);
    case Destination::storage:
        return makeStorageScreen(context, parent);
    case Destination::duplicates:
        return makeDuplicatesScreen(context, parent);
    case Destination::changes:
        return makeChangesScreen(context, parent);
    case Destination::history:
        return makeHistoryScreen(context, parent);
    case Destination::settings:
        return makeSettingsScreen(context, parent);
    case Destination::monitor:
        return makeMonitorScreen(context, parent);
    case Destination::care:
        return makeCareScreen(context, parent);
    // These leave the switch for the placeholder below. With no default case, a compiler can warn
    // when a new destination is not handled.
    case Destination::files:
    case Destination::suggestions:
    case Destination::review:
        break;
    }
    return makePlaceholderScreen(context.store, destination, parent);
}

} // namespace dornave::ui
