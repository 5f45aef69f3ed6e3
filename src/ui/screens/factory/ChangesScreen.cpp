#include "screens/ChangesView.h"
#include "screens/Screens.h"

namespace dornave::ui {

QWidget* makeChangesScreen(const ScreenContext& context, QWidget* parent) {
    return new ChangesView(context.store, parent);
}

} // namespace dornave::ui
