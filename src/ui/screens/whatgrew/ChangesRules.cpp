/*
 * Turns the values of saved scans into the texts, colours and row counts that a list of changes
 * shows. The amount, its colour and the growth test all read the same entry, but the sign of the
 * on-disk difference alone decides the colour, whatever the file's length did. Nothing is kept
 * between calls; rowPath also asks the platform for the home folder each time.
 */
#include "screens/whatgrew/ChangesRules.h"

#include "base/CleanPath.h"
#include "kit/Theme.h"
#include "model/Format.h"
#include "platform/Folders.h"
#include "screens/shared/DateText.h"

#include <algorithm>
#include <filesystem>
#include <limits>

namespace dornave::ui::changes {

std::size_t shownRows(std::size_t entries) {
    return std::min(entries, kShownRows);
}

bool showsCapNote(std::size_t entries) {
    return entries > kShownRows;
}

namespace {

// "+3 MB", or "−2 MB" (the minus sign U+2212) for a decrease and for no
// growth at all.
QString signedAmount(std::int64_t difference) {
    if (difference > 0) {
        return QStringLiteral("+") + QString::fromStdString(Format::bytes(difference));
    }
    // The deltas saturate, so the lowest value has no positive counterpart.
    const std::int64_t decrease = difference == std::numeric_limits<std::int64_t>::min()
                                      ? std::numeric_limits<std::int64_t>::max()
                                      : -difference;
    return QStringLiteral("\u2212") + QString::fromStdString(Format::bytes(decrease));
}

} // namespace

QString amountText(const ScanChange& change) {
    if (change.isNew) {
        return QStringLiteral("New \u00b7 ") +
               QString::fromStdString(
                   Format::fileBytes(change.logicalAfter.value_or(change.after), change.after));
    }
    const std::int64_t difference = change.delta();
    const std::int64_t logical = change.logicalDelta();
    if (logical == difference) {
        return signedAmount(difference);
    }
    // The two signs are independent: a file that got 5 MB longer but takes 2 MB less on disk reads
    // as a plus amount, then a minus amount on disk, in the accent colour.
    return signedAmount(logical) + QStringLiteral(" \u00b7 ") + signedAmount(difference) +
           QStringLiteral(" on disk");
}

bool grew(const ScanChange& change) {
    return change.isNew || change.delta() > 0;
}

QColor amountColor(const ScanChange& change) {
    return grew(change) ? Theme::warning() : Theme::accent();
}

// One flag is enough, and so is a single unreadable folder.
bool isIncomplete(const SavedScan& current) {
    const FileScan& scan = current.snapshot.native;
    return scan.cancelled || scan.truncated || scan.unreadable > 0;
}

QString period(const SavedScan& older, const SavedScan& current, const QLocale& locale) {
    return abbreviatedDateTime(older.snapshot.date, locale) + QStringLiteral(" \u2192 ") +
           abbreviatedDateTime(current.snapshot.date, locale);
}

QString rowPath(const std::string& path) {
    const std::string shown = Format::path(path);
    // Format::path keeps the home folder itself in full; a row of changes
    // names it as every path inside it begins: "~".
    const std::string home = CleanPath::lexical(platform::homeFolder().native());
    // Both sides go through CleanPath::lexical, so the comparison is between paths in the same
    // form. An empty path skips it and keeps what Format::path gave.
    return QString::fromStdString(!path.empty() && CleanPath::lexical(path) == home ? "~" : shown);
}

QString rowName(const std::string& path) {
    const std::filesystem::path item(path);
    // "/data/a.iso" gives "a.iso". "/" has no filename part, and neither has a path ending in a
    // slash, so those show whole.
    const std::string name = item.filename().native();
    return QString::fromStdString(name.empty() ? path : name);
}

} // namespace dornave::ui::changes
