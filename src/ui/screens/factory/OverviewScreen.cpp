#include "screens/PlaceholderScreen.h"
#include "screens/Screens.h"

namespace dornave::ui {

QWidget* makeOverviewScreen(const ScreenContext& context, QWidget* parent) {
    return makePlaceholderScreen(context.store, Destination::overview, parent);
}

} // namespace dornave::ui
