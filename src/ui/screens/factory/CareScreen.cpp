#include "screens/PlaceholderScreen.h"
#include "screens/Screens.h"

namespace dornave::ui {

QWidget* makeCareScreen(const ScreenContext& context, QWidget* parent) {
    return makePlaceholderScreen(context.store, Destination::care, parent);
}

} // namespace dornave::ui
