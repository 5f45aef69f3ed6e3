#pragma once

// The texts of the file screens, each made in one place so the rows, the
// header, the inspector and the tests read the same words.

#include "base/Date.h"
#include "model/FileFilters.h"
#include "model/FileRecord.h"
#include "store/Destination.h"

#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>

namespace dornave::ui::files {

QString sizeText(std::int64_t bytes);
// A file row's size: the logical size, and its disk use too when that is
// what the file counts for ("12.88 GB · 67 MB on disk").
QString sizeText(const FileRecord& file);
// The abbreviated date without time: "Dec 19, 2026" in English.
QString dateText(Date date, const QLocale& locale = {});
// The abbreviated date with the short time, for the saved scan's date.
QString dateTimeText(Date date, const QLocale& locale = {});

// The title's help text per destination.
QString titleHelp(Destination destination);
// "Confirm moving 1 selected file to the system Trash."
QString trashHelp(std::size_t removable);
// "Filters" or "Filters (2)".
QString filtersLabel(const FileFilters& filters);
// "1,234 files · 5.2 GB".
QString countText(std::size_t count, std::int64_t bytes, const QLocale& locale = {});
// "2 selected · 1.5 GB".
QString selectedText(std::size_t count, std::int64_t bytes);

// The values the filter menus show.
QString kindValue(const std::optional<FileKind>& kind);
QString minimumSizeValue(std::int64_t minimumMB);
QString ageValue(std::int64_t olderDays);
QString reasonValue(const std::optional<SuggestionReason>& reason);

// The inspector's "About this file" sentence.
QString guidance(const FileRecord& file, bool removable, Date now);
QString keptCopyText(const std::filesystem::path& copy);

// Whether the file's name is not valid UTF-8 (a name is bytes on Linux): it
// is shown with U+FFFD for each invalid byte, and its row and the inspector
// say so with this note.
bool nameIsNotText(const FileRecord& file);
QString nameNotTextNote();

// The empty state.
struct EmptyState {
    enum class Way { browseLargeFiles, chooseFolder, resetFilters };
    QString title;
    QString explanation;
    QString button;
    Way way;
};
EmptyState emptyState(Destination destination, bool queueEmpty, bool hasSnapshot, bool scanning);

} // namespace dornave::ui::files
