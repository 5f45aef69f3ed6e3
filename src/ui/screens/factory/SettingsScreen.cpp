#include "screens/Screens.h"
#include "screens/settings/SettingsView.h"

namespace dornave::ui {

QWidget* makeSettingsScreen(const ScreenContext& context, QWidget* parent) {
    return new SettingsView(context.store, context.launcher, localFileIntelligence(),
                            SettingsView::dialogChooser(), parent);
}

} // namespace dornave::ui
