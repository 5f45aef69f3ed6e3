/*
 * Builds the overview screen as an OverviewScreen working on the context's store.
 */
#include "screens/overview/OverviewScreen.h"
#include "screens/shared/ScreenContext.h"

namespace dornave::ui {

QWidget* makeOverviewScreen(const ScreenContext& context, QWidget* parent) {
    return new OverviewScreen(context.store, parent);
}

} // namespace dornave::ui
