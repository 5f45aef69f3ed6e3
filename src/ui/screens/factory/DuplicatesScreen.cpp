#include "screens/PlaceholderScreen.h"
#include "screens/Screens.h"

namespace dornave::ui {

QWidget* makeDuplicatesScreen(const ScreenContext& context, QWidget* parent) {
    return makePlaceholderScreen(context.store, Destination::duplicates, parent);
}

} // namespace dornave::ui
