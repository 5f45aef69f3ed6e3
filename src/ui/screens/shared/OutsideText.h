#pragma once

// Names and paths read from the disk or from stored files are outside text:
// they are shown verbatim, on one line, never as markup or as a shortcut.

#include <QString>

namespace dornave::ui {

// `text` on one line: each line break becomes the visible U+2424.
QString oneLine(const QString& text);

// `text` on one line: control characters and line breaks become spaces, and
// explicit direction marks are left out, as an override in a name would show
// its letters in another order than they are stored ("gnp.exe" read as
// "exe.png").
QString plainLine(const QString& text);

// A tooltip that shows `text` as it is, even when it looks like markup.
QString plainToolTip(const QString& text);

} // namespace dornave::ui
