#pragma once

// Names and paths read from the disk or from stored files, and what a model
// or a tool answers, are outside text: shown verbatim, on one line, never as
// markup or as a shortcut. Every screen shows them through these three.

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace dornave::ui {

// `text` on one line: line breaks, tabs and other control characters become
// spaces, and explicit direction marks are left out, as an override in a name
// would show its letters in another order than they are stored ("gnp.exe"
// read as "exe.png").
QString oneLine(const QString& text);

// A tooltip that shows `text` on one line as it is, even when it looks like
// markup; none for an empty text.
QString plainToolTip(const QString& text);

// A plain-text label of `text` in `font` and `color`.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color,
                   QWidget* parent = nullptr);

} // namespace dornave::ui
