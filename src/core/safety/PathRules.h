#pragma once

// The one place that decides whether a path may be scanned, compared or moved to the Trash.

#include "base/CleanPath.h"
#include "model/ProtectedPaths.h"

#include <filesystem>

namespace dornave {

struct FileRecord;

// The one place that decides whether a path may be scanned, compared or moved
// to the Trash. Paths are compared byte for byte after lexical standardization
// (links are never resolved): on Linux two spellings are two files, and a check
// must name exactly the file that is acted on.
namespace PathRules {

// Whether `url` lies strictly below `root`; a folder is never inside itself.
bool isInside(const std::filesystem::path& url, const std::filesystem::path& root);

// isProtected(url), judged by the path's text alone, is declared with the
// records (model/ProtectedPaths.h): a file record tells it about itself.

// Throws DornaveError::unsafePath when any component of the standardized path
// is a symbolic link, and the platform's error when a component cannot be read.
void rejectSymlinks(const std::filesystem::path& url);
void rejectSymlinks(const CleanPath& url);

// Throws unless `url` is an existing folder reached without symbolic links.
// Protection is not checked: callers that must refuse protected folders ask.
void validateScanScope(const std::filesystem::path& url);
void validateScanScope(const CleanPath& url);

// Throws DornaveError::unsafePath(kTrashFolderSentence) when `url` is one of
// the user's Trash folders or lies in one: nothing in the Trash is scanned,
// compared or counted.
void rejectTrashFolder(const std::filesystem::path& url);
inline constexpr const char* kTrashFolderSentence =
    "Folders in the Trash aren\u2019t scanned or compared. Choose a folder outside the Trash.";

// The full check of a scanned file immediately before it is moved to the Trash,
// below the scan's checked root. Returns the path that was checked: the one to
// act on and to record.
CleanPath validate(const FileRecord& file, const CleanPath& root);
// A root read back as plain text (a queued file's, as the review queue
// stores it), checked once as a move starts from it.
CleanPath checkedRoot(const std::filesystem::path& root);

} // namespace PathRules
} // namespace dornave
