/*
 * Builds the duplicates screen as a DuplicatesView, handing it the context's store and the parent.
 */
#include "screens/duplicates/DuplicatesView.h"
#include "screens/shared/ScreenContext.h"

namespace dornave::ui {

QWidget* makeDuplicatesScreen(const ScreenContext& context, QWidget* parent) {
    return new DuplicatesView(context.store, parent);
}

} // namespace dornave::ui
