#pragma once

// The sentences of the store's Trash flow, restores and Developer & AI
// removals, shared with their tests.

namespace dornave::TrashFlowTexts {

inline constexpr const char* kActivityFile = "activity.json";

inline constexpr const char* kRetainedCopyQueued =
    "Remove the retained copy from Saved files first.";
// Follows the moved count and "file" or "files".
inline constexpr const char* kMovedToTrash =
    " moved to Trash. Scan again to refresh folder totals. Space is reclaimed after Trash is "
    "emptied in your file manager.";
// Follows a file's name, or the count of files and their first names, and is
// followed by ": " and the reason.
inline constexpr const char* kCouldNotMove = "couldn\u2019t be moved to the Trash";
// Followed by the save's sentence.
inline constexpr const char* kActivityNotSaved = "Activity could not be saved: ";
inline constexpr const char* kActivityBlocked =
    "Activity saving is blocked because the existing activity file could not be read or backed "
    "up.";
// Before a run: followed by the save's sentence and a full stop.
inline constexpr const char* kNothingMovedActivityUnsaved =
    "Nothing was moved to Trash, because Activity can\u2019t be saved and the files couldn\u2019t "
    "be restored from it: ";
// Followed by the failure's sentence.
inline constexpr const char* kDuplicatesNotRefreshed = "Duplicate results could not be refreshed: ";
inline constexpr const char* kNotAtTrashLocation =
    "This item is no longer at its recorded Trash location.";

// A restore: "Restored " + the item's name + this.
inline constexpr const char* kRestoredPrefix = "Restored ";
inline constexpr const char* kRestoredSuffix = ". Scan again to refresh results.";

// Follows the number of removed groups; the first for one. Then the
// recovery copies' sentence, only when the run made any (the first for
// one), then kEmptyTrashToReclaim.
inline constexpr const char* kItemCleaned = " item cleaned.";
inline constexpr const char* kItemsCleaned = " items cleaned.";
inline constexpr const char* kRecoveryCopyInActivity = " The recovery copy is in Activity.";
inline constexpr const char* kRecoveryCopiesInActivity = " Recovery copies are in Activity.";
inline constexpr const char* kEmptyTrashToReclaim =
    " Empty Trash in your file manager to reclaim space, then check storage again.";

} // namespace dornave::TrashFlowTexts
