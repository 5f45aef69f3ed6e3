#pragma once

// Names and paths read from the disk or from stored files, and what a model
// or a tool answers, are outside text: shown verbatim, on one line, never as
// markup or as a shortcut. Every text a widget shows, every tooltip and every
// window title reaches it through these; a check of the build refuses a label,
// a tooltip or a title set any other way (cmake/CheckPlainText.cmake).

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QLabel;
class QMessageBox;
class QPoint;
class QWidget;

namespace dornave::ui {

// `text` on one line: line breaks, tabs and other control characters become
// spaces, and explicit direction marks are left out, as an override in a name
// would show its letters in another order than they are stored ("gnp.exe"
// read as "exe.png").
QString oneLine(const QString& text);

// A tooltip that shows `text` on one line as it is, even when it looks like
// markup; none for an empty text. Qt reads any tooltip that looks like markup
// as markup (and loads the images it names), so a name is escaped inside a
// paragraph of its own. What an item model answers for Qt::ToolTipRole.
QString plainToolTip(const QString& text);

// Gives `widget` the tooltip plainToolTip(text). A screen reader reads a
// widget's tooltip as its description, so an escaped one is read as the text
// itself.
void setPlainToolTip(QWidget* widget, const QString& text);

// Shows plainToolTip(text) at once, as a view's delegate does for a row.
void showPlainToolTip(const QPoint& at, const QString& text, QWidget* widget,
                      const QRect& rect = {});

// A label that shows its texts as they stand, never as markup.
QLabel* plainLabel(QWidget* parent = nullptr);
QLabel* plainLabel(const QString& text, QWidget* parent);

// A plain-text label of `text` in `font` and `color`.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color,
                   QWidget* parent = nullptr);

// Shows `text` on `label` as it stands.
void setPlainText(QLabel* label, const QString& text);

// `text` on one line as `window`'s title, "[*]" in it shown as it is.
void setPlainWindowTitle(QWidget* window, const QString& text);

// A message box whose text is shown as it stands; its informative text is
// given by setPlainInformativeText.
QMessageBox* plainMessageBox(QWidget* parent);
void setPlainInformativeText(QMessageBox* box, const QString& text);

} // namespace dornave::ui
