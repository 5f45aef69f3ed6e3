#pragma once

// A label in the design's fonts, as every screen's cards and rows set their
// captions, values and headings.

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace dornave::ui {

// A plain-text label at `pixelSize` and `weight` in `color`, drawn in that
// colour inside a button too.
QLabel* styledLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
                    QWidget* parent = nullptr);

// `text` with each path in it (a run without blanks that holds a "/") kept
// whole by the line breaker, save before each of its "/" after the first:
// a wrapped label breaks a path only between whole components
// ("/usr" | "/local/bin"), never after a "/" or inside a name.
QString wrappingPathsWhole(const QString& text);

} // namespace dornave::ui
