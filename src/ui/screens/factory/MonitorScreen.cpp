#include "screens/Screens.h"
#include "screens/monitor/SystemDashboardView.h"

namespace dornave::ui {

QWidget* makeMonitorScreen(const ScreenContext& context, QWidget* parent) {
    return new SystemDashboardView(context.store, parent);
}

} // namespace dornave::ui
