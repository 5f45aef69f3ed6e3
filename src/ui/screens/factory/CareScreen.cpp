#include "screens/Screens.h"
#include "screens/cleanup/CleanupCareView.h"

namespace dornave::ui {

QWidget* makeCareScreen(const ScreenContext& context, QWidget* parent) {
    return new CleanupCareView(context.store, parent);
}

} // namespace dornave::ui
