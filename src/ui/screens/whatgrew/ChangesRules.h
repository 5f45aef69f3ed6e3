#pragma once

// What the What grew screen shows of two saved scans: free functions of the
// store's values, tested without widgets.

#include "model/SavedScan.h"

#include <QColor>
#include <QLocale>
#include <QString>

#include <cstddef>

namespace dornave::ui::changes {

// Each list shows its first 100 entries; from 101 on it says so.
inline constexpr std::size_t kShownRows = 100;

std::size_t shownRows(std::size_t entries);
bool showsCapNote(std::size_t entries);

// "New · 12 MB", "+3 MB", or "−2 MB" (the minus sign U+2212) for a shrunk
// entry and for one that did not grow; where a file's length and what it
// takes on disk differ, both ("New · 2.15 GB · 115.3 MB on disk",
// "+2.15 GB · +115.3 MB on disk").
QString amountText(const ScanChange& change);

// Growth; a new entry counts as grown.
bool grew(const ScanChange& change);
// The warning colour for growth, the accent colour otherwise.
QColor amountColor(const ScanChange& change);

// Stopped early, cut off at its entry limit, or with unreadable folders.
bool isIncomplete(const SavedScan& current);

// "{older date} → {current date}".
QString period(const SavedScan& older, const SavedScan& current, const QLocale& locale = QLocale());

// The name a row shows: the path's last component, or the path itself for
// a root.
QString rowName(const std::string& path);
// The row's path: inside the home folder as "~/…", the home folder itself "~".
QString rowPath(const std::string& path);

} // namespace dornave::ui::changes
