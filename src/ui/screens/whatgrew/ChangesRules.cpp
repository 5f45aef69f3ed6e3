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

QString amountText(const ScanChange& change) {
    if (change.isNew) {
        return QStringLiteral("New \u00b7 ") + QString::fromStdString(Format::bytes(change.after));
    }
    const std::int64_t difference = change.delta();
    if (difference > 0) {
        return QStringLiteral("+") + QString::fromStdString(Format::bytes(difference));
    }
    // delta() saturates, so its lowest value has no positive counterpart.
    const std::int64_t decrease = difference == std::numeric_limits<std::int64_t>::min()
                                      ? std::numeric_limits<std::int64_t>::max()
                                      : -difference;
    return QStringLiteral("\u2212") + QString::fromStdString(Format::bytes(decrease));
}

bool grew(const ScanChange& change) {
    return change.isNew || change.delta() > 0;
}

QColor amountColor(const ScanChange& change) {
    return grew(change) ? Theme::warning() : Theme::accent();
}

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
    return QString::fromStdString(!path.empty() && CleanPath::lexical(path) == home ? "~" : shown);
}

QString rowName(const std::string& path) {
    const std::filesystem::path item(path);
    const std::string name = item.filename().native();
    return QString::fromStdString(name.empty() ? path : name);
}

} // namespace dornave::ui::changes
