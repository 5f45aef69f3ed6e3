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

} // namespace dornave::ui
