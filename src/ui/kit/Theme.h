#pragma once

// The application's one fixed light palette. No colour here follows the
// desktop's appearance, accent colour or contrast setting: every window,
// sheet and panel draws with these, on the Fusion style.

#include <QColor>
#include <QFont>
#include <QPalette>

#include <array>

class QApplication;

namespace dornave::ui {

namespace Theme {

const QColor& ground();     // window content and panel background
const QColor& surface();    // cards, controls, plain buttons
const QColor& well();       // recessed fills; a pressed tab
const QColor& ink();        // primary text and icons, the brand mark
const QColor& secondary();  // secondary text, unselected tab labels
const QColor& accent();     // primary buttons, selection, focus rings
const QColor& paleAccent(); // selected buttons and tabs
const QColor& rule();       // hairline borders
const QColor& positive();
const QColor& warning();
const QColor& negative(); // destructive primary buttons, errors
const QColor& onAccent(); // text and icons on accent or negative fills
const QColor& clear();
const QColor& cpu();
const QColor& memory();
const QColor& storage();

inline constexpr std::size_t kFolderColorCount = 8;
const std::array<QColor, kFolderColorCount>& folderColors();
// The colour of the folder at `index`; every index from the last entry
// upwards shares the last colour (a negative index, which callers never
// pass, takes the first).
const QColor& folderColor(qsizetype index);

// The palette of every widget, the same in the active, inactive and
// disabled groups apart from the disabled texts.
QPalette palette();

} // namespace Theme

// The system font at a size in device-independent pixels (1 pt of the
// design is 1 pixel) and a weight: medium is QFont::Medium, semibold
// QFont::DemiBold.
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal);

// Makes the whole application light: the Fusion style with Theme::palette,
// whatever the desktop's theme; decorative widgets leave the accessibility
// tree. A style the user chose on the command line ("-style") is kept.
// Call once, after the QApplication exists and before any window.
void applyLook(QApplication& application, bool keepChosenStyle = false);

} // namespace dornave::ui
