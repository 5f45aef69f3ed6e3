#include "screens/PlaceholderScreen.h"
#include "screens/Screens.h"

namespace dornave::ui {

QWidget* makeSettingsScreen(const ScreenContext& context, QWidget* parent) {
    return makePlaceholderScreen(context.store, Destination::settings, parent);
}

} // namespace dornave::ui
