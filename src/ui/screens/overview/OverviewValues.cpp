/*
 * Turns scan results, counts and panel sizes into the texts, pixel widths and choices that widgets
 * draw, keeping no state between calls. For the animation, streamSlots() takes the number of
 * images from streamCount(), spreads them over a looping track and gets each opacity from
 * streamOpacity(). For the cards, suggestionGroups() tests for installers before older downloads,
 * and folderBody() picks which measurement a folder card shows. The scan details rest on one
 * shared test, analyzerIncomplete(), so isPartial() and analyzerWarning() cannot disagree about
 * the analyzer's report. Digit grouping and the welcome labels also depend on the default locale
 * and the user's directories.
 */
#include "screens/overview/OverviewValues.h"

#include "base/FilePath.h"
#include "base/Saturating.h"
#include "model/FileKind.h"
#include "model/Format.h"
#include "platform/UserDirs.h"
#include "screens/shared/DateText.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace dornave::ui::overview {

namespace {
// Separators follow the default locale: 12345 becomes "12,345" in US English.
QString grouped(std::int64_t count) {
    return QLocale().toString(static_cast<qlonglong>(count));
}
} // namespace

int streamCount(double width) {
    const double track = width + 120;
    // A width of 800 gives a track of 920, and 920 / 88 = 10.45 rounds up to 11 images. Rounding
    // up keeps the spacing at 88 px or less until the cap of 32 is reached.
    const double n = std::ceil(track / 88);
    return static_cast<int>(std::clamp(n, 6.0, static_cast<double>(kStreamImages)));
}

QString streamSymbol(int index) {
    // The symbols repeat every six images, so index 7 shows the same one as index 1.
    return QString::fromLatin1(kStreamSymbols[static_cast<std::size_t>(index) % 6]);
}

double streamOpacity(double x, double width) {
    // The nearer edge decides: at x = 12 the left ratio is 12 / 24, so the opacity is 0.5. Outside
    // the stream one ratio is negative and the clamp makes it 0. A stream narrower than 48 px
    // never reaches full opacity.
    const double o = std::min((width - x) / kStreamFade, x / kStreamFade);
    return std::clamp(o, 0.0, 1.0);
}

std::vector<StreamSlot> streamSlots(double width, double t) {
    const double track = width + 120;
    const int n = streamCount(width);
    std::vector<StreamSlot> places;
    places.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Images start evenly spaced and all move by the same distance, so the spacing survives
        // the wrap. With a width of 760 the track is 880 and n is 10; at t = 10, image 5 is at 440
        // + 520 = 960, which wraps to 80.
        double along = std::fmod(i * track / n + kStreamSpeed * t, track);
        if (along < 0) { // only for a negative time, which no clock gives
            along += track;
        }
        // Shifting by 60 puts the wrap point beyond the edges, where the opacity is 0, so the jump
        // from right to left isn't seen. The 80 from the example above becomes x = 20, with
        // opacity 20 / 24.
        const double x = along - 60;
        places.push_back({x, streamOpacity(x, width)});
    }
    return places;
}

QSizeF eyesSize(double width, double height) {
    // Leaves 64 px of the width free up to the 400 px cap, and gives 0 rather than a negative
    // width in a panel narrower than 64. The height is 30% of the panel's, held between 140 and
    // 200: 500 gives 150.
    return {std::max(0.0, std::min(width - 64, 400.0)),
            std::min(std::max(0.3 * height, 140.0), 200.0)};
}

double animationTime(double elapsed, bool reduceMotion, bool paused, bool active) {
    return reduceMotion || paused || !active ? 0 : elapsed;
}

std::vector<WelcomePlace> welcomePlaces() {
    std::vector<WelcomePlace> list;
    for (const char* place : {"Startup disk", "Downloads", "Home", "Documents", "Movies"}) {
        const QString name = QString::fromLatin1(place);
        const QString symbol = name == QLatin1String("Startup disk")
                                   ? QStringLiteral("internaldrive")
                               : name == QLatin1String("Home") ? QStringLiteral("house")
                                                               : QStringLiteral("folder");
        // The fixed English name stays in `place` as the key, and only the label changes. A place
        // without a user directory keeps that name as its label.
        QString label = name;
        if (name == QLatin1String("Startup disk")) {
            label = QStringLiteral("Scan startup disk");
        } else if (const auto folder = platform::userDirOfPlace(place)) {
            // Only the last path component is shown, so a Downloads directory at
            // /home/user/Téléchargements is labelled "Téléchargements".
            label = QString::fromStdString(platform::userDir(*folder).filename().native());
        }
        list.push_back({name, symbol, label});
    }
    return list;
}

QString subtitle(const std::optional<ScanSnapshot>& snapshot) {
    if (!snapshot) {
        return QStringLiteral("Select a disk or folder to find large files and older downloads.");
    }
    return QStringLiteral("Storage usage for ") +
           QString::fromStdString(Format::location(snapshot->root));
}

QString browseFoundText(std::int64_t count, bool groupDigits) {
    const QString number = groupDigits ? grouped(count) : QString::number(count);
    return QStringLiteral("Browse discovered files (") + number + QStringLiteral(")");
}

QString matchingFilesText(std::int64_t count) {
    return grouped(count) +
           (count == 1 ? QStringLiteral(" matching file") : QStringLiteral(" matching files"));
}

std::int64_t totalBytes(const std::vector<FileRecord>& files) {
    return saturatingSum(files, [](const FileRecord& file) { return file.countedBytes(); });
}

QString sizeText(std::int64_t bytes) {
    return QString::fromStdString(Format::bytes(bytes));
}

QString dateText(Date date) {
    return abbreviatedDateTime(date);
}

double volumeUsedWidth(std::int64_t used, std::int64_t available, double width) {
    // The floor of 1 avoids a division by zero when both figures are 0.
    const double divisor =
        static_cast<double>(std::max<std::int64_t>(saturatingAdd(used, available), 1));
    // With 300 used, 100 available and a width of 400, the share is 300 px and the result 297.
    // VolumeBar::paintEvent() adds the 3 px back as the gap, so the second part starts exactly at
    // the used share.
    return std::max(0.0, width * static_cast<double>(used) / divisor - 3);
}

QString volumeAccessibleText(std::int64_t total, std::int64_t available) {
    return sizeText(available) + QStringLiteral(" available of ") + sizeText(total) +
           QStringLiteral(" on this volume");
}

QString volumeUsedText(std::int64_t used) {
    return sizeText(used) + QStringLiteral(" used on volume");
}

QString volumeAvailableText(std::int64_t available) {
    return sizeText(available) + QStringLiteral(" available");
}

FolderBody folderBody(const ScanSnapshot& snapshot) {
    // A report without entries counts as no report here, so the scan's own folders get their turn
    // before the card says nothing was measured.
    if (snapshot.mole && !snapshot.mole->entries.empty()) {
        return FolderBody::analyzer;
    }
    if (!snapshot.native.folders.empty()) {
        return FolderBody::native;
    }
    return FolderBody::nothingMeasured;
}

std::vector<MoleEntry> topEntries(const MoleReport& report) {
    std::vector<MoleEntry> entries = report.entries;
    // Sorts a copy, since the report is const and keeps its own order. The sort must stay stable,
    // or entries of equal size could swap places and a different one could be cut at the fifth.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const MoleEntry& a, const MoleEntry& b) { return a.size > b.size; });
    if (entries.size() > 5) {
        entries.resize(5);
    }
    return entries;
}

double sizeBarWidth(std::int64_t size, std::int64_t largest, double width) {
    const double divisor = static_cast<double>(std::max<std::int64_t>(largest, 1));
    // A size of 30 against a largest of 120 fills 50 of 200 px. A size above `largest` gives more
    // than `width`; SizeBar::barWidth() caps that.
    return std::max(0.0, width * static_cast<double>(size) / divisor);
}

// A partial entry's size is a lower bound, hence the sign before it. An unavailable entry's size
// is not shown at all.
QString entrySizeText(const MoleEntry& entry) {
    if (entry.scanStatus == ScanStatus::partial) {
        return QStringLiteral("\u2265 ") + sizeText(entry.size);
    }
    if (entry.scanStatus == ScanStatus::unavailable) {
        return QStringLiteral("Unavailable");
    }
    return sizeText(entry.size);
}

QString nothingMeasuredText(const ScanSnapshot& snapshot) {
    // A recorded analyzer issue comes first, because an empty result may then come from the
    // failure and not from an empty folder.
    return snapshot.moleIssue ? QString::fromStdString(*snapshot.moleIssue)
                              : QStringLiteral("This folder is empty.");
}

bool isInstallerSuggestion(const FileRecord& file) {
    return file.kind == FileKind::installer || file.kind == FileKind::diskImage;
}

bool isOlderDownload(const FileRecord& file, Date now) {
    // Day 89 is still too recent and day 90 counts. Installers are turned away whatever their age,
    // which keeps the two suggestion groups apart for direct callers too.
    if (isInstallerSuggestion(file) || wholeDaysBetween(file.modified, now) <= 89) {
        return false;
    }
    return hasPathComponent(file.url.native(), "Downloads");
}

SuggestionGroups suggestionGroups(const std::vector<FileRecord>& suggestions, Date now) {
    SuggestionGroups groups;
    // Each file lands in at most one group, in its original order: a 200-day-old disk image in
    // Downloads is an installer only. A file that fits neither is left out, so the two groups can
    // hold fewer files than `suggestions`.
    for (const FileRecord& file : suggestions) {
        if (isInstallerSuggestion(file)) {
            groups.installers.push_back(file);
        } else if (isOlderDownload(file, now)) {
            groups.downloads.push_back(file);
        }
    }
    return groups;
}

QString fileCountText(std::int64_t count) {
    return QString::number(count) +
           (count == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

// `detail` must come without its final full stop, which is added here.
QString groupLine(std::int64_t count, const QString& detail) {
    return fileCountText(count) + QStringLiteral(". ") + detail + QStringLiteral(".");
}

QString viewAllText(std::int64_t count) {
    return QStringLiteral("View all ") + QString::number(count);
}

namespace {
QString entriesChecked(std::int64_t count) {
    return count == 1 ? QStringLiteral(" entry checked") : QStringLiteral(" entries checked");
}

// An unknown status is not treated as incomplete; analyzerNote() tells the user about that case.
// Without a report the result is false, so a true result also means `mole` can be dereferenced.
bool analyzerIncomplete(const ScanSnapshot& snapshot) {
    return snapshot.mole && (snapshot.mole->scanStatus == ScanStatus::partial ||
                             snapshot.mole->scanStatus == ScanStatus::unavailable);
}
} // namespace

bool isPartial(const ScanSnapshot& snapshot) {
    const FileScan& native = snapshot.native;
    // Skipped entries don't make a scan partial, while a single unreadable location does.
    return native.truncated || native.cancelled || native.unreadable > 0 ||
           analyzerIncomplete(snapshot);
}

QString checkedSummary(const FileScan& scan) {
    return grouped(scan.visited) + entriesChecked(scan.visited) + QStringLiteral(" \u00b7 ") +
           grouped(scan.skipped) + QStringLiteral(" skipped");
}

QString checkedDetail(const FileScan& scan) {
    // A scan that stopped early shows no counts here. Unreadable locations don't lead to this
    // sentence, as unreadableWarning() reports them separately.
    if (scan.truncated || scan.cancelled) {
        return QStringLiteral("These scan results are partial.");
    }
    return grouped(scan.visited) + entriesChecked(scan.visited) + QStringLiteral(". ") +
           grouped(scan.skipped) +
           (scan.skipped == 1 ? QStringLiteral(" location skipped.")
                              : QStringLiteral(" locations skipped."));
}

std::optional<QString> unreadableWarning(const FileScan& scan) {
    if (scan.unreadable < 1) {
        return std::nullopt;
    }
    // The desktop has no privacy pane that grants access to other folders,
    // so the sentence says what the user can do instead.
    return grouped(scan.unreadable) +
           (scan.unreadable == 1 ? QStringLiteral(" location wasn\u2019t available. Results are "
                                                  "incomplete; check its permissions in your file "
                                                  "manager.")
                                 : QStringLiteral(" locations weren\u2019t available. Results are "
                                                  "incomplete; check their permissions in your "
                                                  "file manager."));
}

std::optional<QString> analyzerWarning(const ScanSnapshot& snapshot) {
    if (!analyzerIncomplete(snapshot)) {
        return std::nullopt;
    }
    // Only two statuses get past the check above, so whatever is not partial is unavailable.
    const QString state = snapshot.mole->scanStatus == ScanStatus::partial
                              ? QStringLiteral("partial")
                              : QStringLiteral("unavailable");
    return QStringLiteral("Mole\u2019s folder report is ") + state +
           QStringLiteral(". Sizes are measured minimums, not complete totals.");
}

QString coverageNote(ScanCoverage coverage) {
    if (coverage == ScanCoverage::fullDrive) {
        return QStringLiteral(
            "Full-drive scan includes hidden files and dependency folders. Symbolic links, other "
            "mounts and the system\u2019s virtual folders are skipped. Protected files are "
            "available "
            "for inspection only.");
    }
    // Every coverage other than fullDrive gets the folder wording, including a value added to the
    // enum later.
    return QStringLiteral("Folder scan skips hidden files, dependency folders, symbolic links and "
                          "other mounts. Protected files are available for inspection only.");
}

std::optional<QString> analyzerNote(const ScanSnapshot& snapshot) {
    // A scan that Mole's analyzer did not measure has nothing of Mole's to explain.
    if (!snapshot.mole) {
        return std::nullopt;
    }
    if (snapshot.mole->status() == ScanStatus::unknown) {
        return QStringLiteral("This Mole version does not report scan completeness.");
    }
    return QStringLiteral("Folder sizes follow Mole\u2019s own exclusions.");
}

} // namespace dornave::ui::overview
