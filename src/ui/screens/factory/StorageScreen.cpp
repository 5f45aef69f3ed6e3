/*
 * Builds the storage screen as a StorageBrowserView, given the context's store and the parent.
 */
#include "screens/shared/ScreenContext.h"
#include "screens/storagebrowser/StorageBrowserView.h"

namespace dornave::ui {

QWidget* makeStorageScreen(const ScreenContext& context, QWidget* parent) {
    return new StorageBrowserView(context.store, parent);
}

} // namespace dornave::ui
