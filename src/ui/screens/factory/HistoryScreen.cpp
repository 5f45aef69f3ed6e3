/*
 * Builds the history screen as an ActivityView, which needs the launcher besides the store.
 */
#include "screens/activity/ActivityView.h"
#include "screens/shared/ScreenContext.h"

namespace dornave::ui {

QWidget* makeHistoryScreen(const ScreenContext& context, QWidget* parent) {
    return new ActivityView(context.store, context.launcher, parent);
}

} // namespace dornave::ui
