#pragma once

// Text the application shows as it stands: never markup, never a shortcut.

#include "kit/OutsideText.h"

#include <QColor>
#include <QFont>
#include <QString>

class QAbstractButton;
class QLabel;
class QWidget;

namespace dornave::ui {

// Gives `button` the label `text` without making "&x" a shortcut; its
// accessible name follows the label unless a caller gave it another one.
void setLiteralText(QAbstractButton* button, const QString& text);

} // namespace dornave::ui
