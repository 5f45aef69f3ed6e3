#pragma once

// Where the window gets each destination's screen. Every screen has a
// maker of its own in screens/factory/, so each can be built without
// touching the shell; the three file destinations share one screen, which
// the shell makes itself.

#include "ai/FileIntelligence.h"
#include "base/Launcher.h"
#include "store/AppStore.h"
#include "store/Destination.h"

#include <QWidget>

#include <memory>

namespace dornave::ui {

// What a screen may reach: the store, the launcher for what it hands to
// another program (tests give a recording one), and the model that explains
// files (tests give a scripted one; the user's own when none is given).
struct ScreenContext {
    AppStore& store;
    std::shared_ptr<Launcher> launcher;
    std::shared_ptr<FileIntelligence> intelligence = localFileIntelligence();
};

QWidget* makeOverviewScreen(const ScreenContext& context, QWidget* parent);
QWidget* makeStorageScreen(const ScreenContext& context, QWidget* parent);
QWidget* makeDuplicatesScreen(const ScreenContext& context, QWidget* parent);
QWidget* makeChangesScreen(const ScreenContext& context, QWidget* parent);
QWidget* makeHistoryScreen(const ScreenContext& context, QWidget* parent);
QWidget* makeSettingsScreen(const ScreenContext& context, QWidget* parent);
QWidget* makeMonitorScreen(const ScreenContext& context, QWidget* parent);
QWidget* makeCareScreen(const ScreenContext& context, QWidget* parent);

// The screen of any destination but the three file ones.
QWidget* makeScreen(const ScreenContext& context, Destination destination, QWidget* parent);

} // namespace dornave::ui
