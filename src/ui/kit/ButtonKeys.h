#pragma once

// Return and Enter press the focused button, as Space does, on every button
// of the program: the window's screens, its sheets and the tray's panel. A
// widget marked inert (the Trash confirmation) keeps Return from its
// buttons. Installed once, on first use.

class QWidget;

namespace dornave::ui {

void installButtonKeys();

// Return and Enter press no button inside `widget`.
void setReturnInert(QWidget* widget);

} // namespace dornave::ui
