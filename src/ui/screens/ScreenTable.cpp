#include "screens/shared/ScreenContext.h"

#include "screens/PlaceholderScreen.h"

namespace dornave::ui {

QWidget* makeScreen(const ScreenContext& context, Destination destination, QWidget* parent) {
    switch (destination) {
    case Destination::overview:
        return makeOverviewScreen(context, parent);
    case Destination::storageBrowser:
        return makeStorageScreen(context, parent);
    case Destination::duplicates:
        return makeDuplicatesScreen(context, parent);
    case Destination::whatGrew:
        return makeChangesScreen(context, parent);
    case Destination::activity:
        return makeHistoryScreen(context, parent);
    case Destination::settings:
        return makeSettingsScreen(context, parent);
    case Destination::systemDashboard:
        return makeMonitorScreen(context, parent);
    case Destination::developerAI:
        return makeCareScreen(context, parent);
    case Destination::largeFiles:
    case Destination::considerRemoving:
    case Destination::savedFiles:
        break;
    }
    return makePlaceholderScreen(context.store, destination, parent);
}

} // namespace dornave::ui
