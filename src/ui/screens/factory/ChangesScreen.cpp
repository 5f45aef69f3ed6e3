#include "screens/PlaceholderScreen.h"
#include "screens/Screens.h"

namespace dornave::ui {

QWidget* makeChangesScreen(const ScreenContext& context, QWidget* parent) {
    return makePlaceholderScreen(context.store, Destination::changes, parent);
}

} // namespace dornave::ui
