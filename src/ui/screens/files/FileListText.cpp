/*
 * Turns file records, counts, dates and filter settings into the wording the file screens show.
 * The functions are free and keep no state, so the result rests on the arguments and the
 * formatting helpers they call, and no call has to come before another. Sizes pass through the two
 * sizeText overloads, which the count and selection lines reuse for plain byte totals. The last
 * function also picks which action the empty list's button stands for, not just its words.
 */
#include "screens/files/FileListText.h"

#include "base/EnumText.h"
#include "base/Text.h"
#include "kit/OutsideText.h"
#include "model/FileKind.h"
#include "model/Format.h"
#include "model/SuggestionReason.h"
#include "screens/shared/DateText.h"

#include <QTextDocument>

#include <cmath>

namespace dornave::ui::files {

QString sizeText(std::int64_t bytes) {
    return QString::fromStdString(Format::bytes(bytes));
}

QString sizeText(const FileRecord& file) {
    return QString::fromStdString(Format::fileBytes(file.bytes, file.countedBytes()));
}

QString dateText(Date date, const QLocale& locale) {
    return abbreviatedDate(date, locale);
}

QString dateTimeText(Date date, const QLocale& locale) {
    return abbreviatedDateTime(date, locale);
}

QString titleHelp(Destination destination) {
    switch (destination) {
    case Destination::considerRemoving:
        return QStringLiteral(
            "Grouped reasons to review. Age and size don\u2019t prove a file is disposable.");
    case Destination::savedFiles:
        return QStringLiteral("Files saved by an earlier version. Select any to move to Trash, or "
                              "remove the saved choice.");
    // Destinations without a case above land here, so a newly added one gets this general text
    // with no compiler warning.
    default:
        return QStringLiteral("Select files with Shift or Ctrl. Press Space for Preview.");
    }
}

QString trashHelp(std::size_t removable) {
    return QStringLiteral("Confirm moving %1 selected %2 to the system Trash.")
        .arg(removable)
        .arg(removable == 1 ? QStringLiteral("file") : QStringLiteral("files"));
}

QString filtersLabel(const FileFilters& filters) {
    const int count = filters.activeCount();
    return count == 0 ? QStringLiteral("Filters") : QStringLiteral("Filters (%1)").arg(count);
}

// Only the count follows the locale: 1234 in English gives "1,234 files", while the size part
// takes no locale. Zero reads "0 files", since only exactly 1 is singular.
QString countText(std::size_t count, std::int64_t bytes, const QLocale& locale) {
    return locale.toString(static_cast<qulonglong>(count)) +
           (count == 1 ? QStringLiteral(" file") : QStringLiteral(" files")) +
           QStringLiteral(" \u00B7 ") + sizeText(bytes);
}

QString selectedText(std::size_t count, std::int64_t bytes) {
    return QString::number(count) + QStringLiteral(" selected \u00B7 ") + sizeText(bytes);
}

QString kindValue(const std::optional<FileKind>& kind) {
    return kind ? QString::fromUtf8(FileKinds::title(*kind)) : QStringLiteral("Any type");
}

// Zero means no limit here, as it does in ageValue; 100 reads "100 MB".
QString minimumSizeValue(std::int64_t minimumMB) {
    return minimumMB == 0 ? QStringLiteral("Any size") : QStringLiteral("%1 MB").arg(minimumMB);
}

QString ageValue(std::int64_t olderDays) {
    return olderDays == 0 ? QStringLiteral("Any date")
                          : QStringLiteral("%1+ days ago").arg(olderDays);
}

QString reasonValue(const std::optional<SuggestionReason>& reason) {
    return reason ? QString::fromUtf8(enumText(*reason)) : QStringLiteral("All reasons");
}

// The caller decides removable and supplies the time the recommendation is judged at.
QString guidance(const FileRecord& file, bool removable, Date now) {
    // Tested first, so a file that can't be moved never shows advice on removing it.
    if (!removable) {
        return QStringLiteral("Protected by a system, keep or exclusion rule, or retained as a "
                              "duplicate copy. Inspection only.");
    }
    if (const auto advice = file.recommendation(now)) {
        return QString::fromStdString(*advice);
    }
    return QStringLiteral("Keep this file if it\u2019s useful to you.");
}

QString keptCopyText(const std::filesystem::path& copy) {
    return QStringLiteral("Kept copy: ") +
           QString::fromStdString(text::shortenedPath(Format::path(copy))) +
           QStringLiteral(". It is verified again before this copy moves.");
}

// Looks at the name alone; invalid bytes in a parent folder don't count.
bool nameIsNotText(const FileRecord& file) {
    return !text::isValidUtf8(file.name());
}

QString nameNotTextNote() {
    return QStringLiteral("This name isn\u2019t valid text; it is shown with \uFFFD in its place.");
}

EmptyState emptyState(Destination destination, bool queueEmpty, bool hasSnapshot, bool scanning) {
    EmptyState state;
    const bool noSaved = destination == Destination::savedFiles && queueEmpty;
    state.title = noSaved ? QStringLiteral("No saved files") : QStringLiteral("No matching files");
    state.explanation =
        scanning ? QStringLiteral("Files will appear as discovery progresses.")
                 : QStringLiteral("Choose another filter, browse files or scan a folder.");
    // An empty saved list wins over the scan state, so it offers large files even before any
    // snapshot exists. Without a snapshot, a folder is offered only while no scan runs; during a
    // first scan the button resets filters. Each branch must set way, which has no default value.
    if (noSaved) {
        state.button = QStringLiteral("Browse large files");
        state.way = EmptyState::Way::browseLargeFiles;
    } else if (!hasSnapshot && !scanning) {
        state.button = QStringLiteral("Choose folder");
        state.way = EmptyState::Way::chooseFolder;
    } else {
        state.button = QStringLiteral("Reset filters");
        state.way = EmptyState::Way::resetFilters;
    }
    return state;
}

} // namespace dornave::ui::files
