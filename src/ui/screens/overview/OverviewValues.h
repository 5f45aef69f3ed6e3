#pragma once

// What the Overview's cards and the scan progress panel show, as plain
// functions of store values, so each rule is tested without a widget: the
// file stream's slots, the analyzer's top entries and their bars, the volume
// bar, the size and count texts, the suggestion groups and the scan details.

#include "base/Date.h"
#include "model/FileRecord.h"
#include "model/FileScan.h"
#include "model/MoleReport.h"

#include <QSizeF>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace dornave::ui::overview {

// --- the scan progress panel's animation ------------------------------------

inline constexpr std::array<const char*, 6> kStreamSymbols{"doc",   "film",        "doc.zipper",
                                                           "photo", "shippingbox", "doc.richtext"};
inline constexpr int kStreamImages = 32;
inline constexpr double kStreamSpeed = 52; // px per second
inline constexpr double kStreamFade = 24;  // px over which a symbol fades at an edge

// How many symbols a stream `width` px wide carries: one per 88 px of its
// track (the width and 60 px beyond each edge), from 6 to 32.
int streamCount(double width);
// The symbol shown by image `index` (0 to 31).
QString streamSymbol(int index);
// A symbol's opacity at centre `x` in a stream `width` px wide: 0 on and
// beyond either edge, rising to 1 over the 24 px inside it.
double streamOpacity(double x, double width);

struct StreamSlot {
    double x = 0; // the symbol's centre
    double opacity = 0;
};
// Every symbol's place at animation time `t`; index i of the result is
// image i.
std::vector<StreamSlot> streamSlots(double width, double t);

// The eyes' frame in a panel of `width` × `height`.
QSizeF eyesSize(double width, double height);
// The time the animation shows: the still pose (0) under reduce motion,
// while paused or while the window is not active.
double animationTime(double elapsed, bool reduceMotion, bool paused, bool active);

// --- the page ---------------------------------------------------------------

struct WelcomePlace {
    QString place; // as `AppStore::quickScan` takes it
    QString symbol;
    QString label; // the user's own folder name for the folders
};
// Read afresh: the folders' labels follow the user's user-dirs.dirs.
std::vector<WelcomePlace> welcomePlaces();

QString subtitle(const std::optional<ScanSnapshot>& snapshot);
// "Browse discovered files (N)": the progress panel groups the digits, the
// scan-running strip does not.
QString browseFoundText(std::int64_t count, bool grouped);
// "N matching files", grouped, the same words for one file.
QString matchingFilesText(std::int64_t count);
std::int64_t totalBytes(const std::vector<FileRecord>& files);
QString sizeText(std::int64_t bytes);
// The snapshot's date: abbreviated date and short time in the user's locale.
QString dateText(Date date);

// --- the volume bar -----------------------------------------------------------

// The accent part of a bar `width` px wide: the used share, used ÷ (used +
// available) as df's Use% is, less the 3 px gap, never negative; a sum of 0
// counts as 1.
double volumeUsedWidth(std::int64_t used, std::int64_t available, double width);
QString volumeAccessibleText(std::int64_t total, std::int64_t available);
QString volumeUsedText(std::int64_t used);
QString volumeAvailableText(std::int64_t available);

// --- the folder card ------------------------------------------------------------

enum class FolderBody { analyzer, native, nothingMeasured };
FolderBody folderBody(const ScanSnapshot& snapshot);
// The five largest entries of the report, equal sizes in report order.
std::vector<MoleEntry> topEntries(const MoleReport& report);
// A size bar's width: `size` of the largest kept entry's (which counts as
// at least 1), of `width`.
double sizeBarWidth(std::int64_t size, std::int64_t largest, double width);
// "≥ size" for a partial entry, "Unavailable" for an unavailable one, else
// the size.
QString entrySizeText(const MoleEntry& entry);
QString nothingMeasuredText(const ScanSnapshot& snapshot);

// --- the suggestion card ----------------------------------------------------------

bool isInstallerSuggestion(const FileRecord& file);
// Modified 90 or more whole days before `now`, inside a folder named exactly
// "Downloads", and no installer or disk image.
bool isOlderDownload(const FileRecord& file, Date now);
struct SuggestionGroups {
    std::vector<FileRecord> installers;
    std::vector<FileRecord> downloads;
};
SuggestionGroups suggestionGroups(const std::vector<FileRecord>& suggestions, Date now);
// "1 file", "N files" (0 files too), grouped.
QString fileCountText(std::int64_t count);
// "N files. <detail>."
QString groupLine(std::int64_t count, const QString& detail);
QString viewAllText(std::int64_t count);

// --- the scan details -------------------------------------------------------------

// Truncated or cancelled, unreadable locations, or an analyzer report that
// says it is partial or unavailable.
bool isPartial(const ScanSnapshot& snapshot);
QString checkedSummary(const FileScan& scan);
QString checkedDetail(const FileScan& scan);
std::optional<QString> unreadableWarning(const FileScan& scan);
std::optional<QString> analyzerWarning(const ScanSnapshot& snapshot);
QString coverageNote(ScanCoverage coverage);
// None when no Mole analyzer measured the scan.
std::optional<QString> analyzerNote(const ScanSnapshot& snapshot);

} // namespace dornave::ui::overview
