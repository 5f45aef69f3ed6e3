#pragma once

// What a screen reader is told beyond Qt's own widgets: the kit's tabs are
// page tabs (selected or not, never "check box, checked"), and a widget may
// be given a role of its own (a row of tabs is a page tab list, a page's
// title a heading). The factory is installed on first use.

#include <QAccessible>

class QAbstractButton;
class QWidget;

namespace dornave::ui {

void installAccessibility();

// The role assistive technologies read for `widget`; its name stays its
// accessible name (a label's text when it has none).
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

// Marks `disclosure` as the toggle of a disclosure, expanded or not: read as
// an expandable toggle button with that state.
void setExpandedState(QAbstractButton* disclosure, bool expanded);

// Marks `toggle`, a button that is not checkable (a click asks its owner to
// change what it shows), as a toggle in that state: read as a check box,
// checked or not.
void setToggledState(QAbstractButton* toggle, bool on);

} // namespace dornave::ui
