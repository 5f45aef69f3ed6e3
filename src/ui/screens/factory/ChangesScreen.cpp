/*
 * Builds the changes screen as a WhatGrewView working on the context's store.
 */
#include "screens/shared/ScreenContext.h"
#include "screens/whatgrew/WhatGrewView.h"

namespace dornave::ui {

QWidget* makeChangesScreen(const ScreenContext& context, QWidget* parent) {
    return new WhatGrewView(context.store, parent);
}

} // namespace dornave::ui
