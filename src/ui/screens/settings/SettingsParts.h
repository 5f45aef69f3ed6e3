#pragma once

// The small pieces the Settings screen and its cards share.

#include <QColor>
#include <QString>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace dornave::ui::settings {

// A plain text at `pixelSize` in `color`, wrapped to its width.
QLabel* wrapped(const QString& text, int pixelSize, const QColor& color, QWidget* parent);

// A row added to `column`, its items `spacing` apart.
QHBoxLayout* row(QVBoxLayout* column, int spacing = 8);

// A text field without a frame or a background of its own, to sit in a
// control surface: the system font at `pixelSize`, `margin` px of room left
// and right of its text.
QLineEdit* bareField(const QString& placeholder, const QString& accessibleName, int pixelSize,
                     int margin);

} // namespace dornave::ui::settings
