/*
 * Builds the care screen as a DeveloperAIView working on the context's store.
 */
#include "screens/developerai/DeveloperAIView.h"
#include "screens/shared/ScreenContext.h"

namespace dornave::ui {

QWidget* makeCareScreen(const ScreenContext& context, QWidget* parent) {
    return new DeveloperAIView(context.store, parent);
}

} // namespace dornave::ui
