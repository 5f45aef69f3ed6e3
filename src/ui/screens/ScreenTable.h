#pragma once

// Where the window gets each destination's screen: one table, one entry per
// destination, every screen made from the same context and parent. The three
// file destinations share one screen.

#include "screens/shared/ScreenContext.h"
#include "store/Destination.h"

#include <QWidget>

namespace dornave::ui {

// The destination whose screen shows `destination`: itself, or for the
// Consider removing and Saved files lists, Large files (one file list for
// the three).
Destination screenOwner(Destination destination);

// A new screen of `destination`, which must be its own screen's owner.
QWidget* makeScreen(const ScreenContext& context, Destination destination, QWidget* parent);

} // namespace dornave::ui
