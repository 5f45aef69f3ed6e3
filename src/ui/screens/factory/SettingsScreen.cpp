/*
 * Builds the settings screen, supplying the local file intelligence and dialog chooser along with
 * the context's store and launcher.
 */
#include "screens/settings/SettingsView.h"
#include "screens/shared/ScreenContext.h"

namespace dornave::ui {

QWidget* makeSettingsScreen(const ScreenContext& context, QWidget* parent) {
    return new SettingsView(context.store, context.launcher, localFileIntelligence(),
                            SettingsView::dialogChooser(), parent);
}

} // namespace dornave::ui
