/*
 * Builds the monitor screen as a SystemDashboardView, given the context's store and the parent.
 */
#include "screens/shared/ScreenContext.h"
#include "screens/systemdashboard/SystemDashboardView.h"

namespace dornave::ui {

QWidget* makeMonitorScreen(const ScreenContext& context, QWidget* parent) {
    return new SystemDashboardView(context.store, parent);
}

} // namespace dornave::ui
