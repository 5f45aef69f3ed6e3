#include "screens/ActivityView.h"
#include "screens/Screens.h"

namespace dornave::ui {

QWidget* makeHistoryScreen(const ScreenContext& context, QWidget* parent) {
    return new ActivityView(context.store, context.launcher, parent);
}

} // namespace dornave::ui
