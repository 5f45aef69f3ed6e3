#include "screens/DuplicatesView.h"
#include "screens/Screens.h"

namespace dornave::ui {

QWidget* makeDuplicatesScreen(const ScreenContext& context, QWidget* parent) {
    return new DuplicatesView(context.store, parent);
}

} // namespace dornave::ui
