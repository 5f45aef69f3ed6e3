#pragma once

// Moving files to the Trash and restoring them, with the receipts that make up the activity
// history.

#include "base/Date.h"
#include "base/RecordedPath.h"
#include "base/Uuid.h"
#include "data/StoredForm.h"
#include "model/CleanupRecovery.h"
#include "model/FileIdentity.h"
#include "model/FileRecord.h"
#include "model/FileRules.h"
#include "platform/Trash.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace dornave {

// The record of one move to the Trash: an entry of the activity history and
// the basis of its restore. Only `restoredAt` changes after creation.
struct TrashReceipt {
    Uuid id;
    Date date;
    // Acted on only through their checked forms: a stored receipt may hold
    // any text, and it is kept and written back as it is.
    RecordedPath originalPath;
    RecordedPath trashPath; // empty when the move reported no new place
    std::int64_t bytes = 0;
    std::optional<FileIdentity> identity; // of the item at its Trash place
    std::optional<Date> restoredAt;
    std::optional<CleanupRecovery> cleanup;
    std::optional<std::string> operation;
    // What the item counted for on disk when it moved (D31: a file's blocks
    // where fewer than its length, a tree's files each so and added up);
    // absent in receipts of earlier builds, which count `bytes`.
    std::optional<std::int64_t> allocatedBytes;

    // `allocatedBytes` where it is below `bytes`, else `bytes`.
    std::int64_t countedBytes() const;

    // A new receipt: a random id, the current date, not restored.
    static TrashReceipt make(RecordedPath originalPath, RecordedPath trashPath, std::int64_t bytes,
                             std::optional<FileIdentity> identity,
                             std::optional<CleanupRecovery> cleanup = std::nullopt,
                             std::optional<std::string> operation = std::nullopt,
                             std::optional<std::int64_t> allocatedBytes = std::nullopt);

    bool operator==(const TrashReceipt&) const = default;
};

stored::Fields<TrashReceipt> storedFields(stored::Of<TrashReceipt>);

// The only way a scanned file goes to the Trash or comes back from it.
namespace TrashService {

// Re-checks the rules, the retained duplicate (never one in a Trash), the path
// rules and the file's identity, then moves the file on held descriptors
// (platform/Trash.h): its identity is compared on its parent folder's
// descriptor right before the rename and again where it landed. The receipt
// records the standardized path that was checked and the identity that
// landed. Nothing has moved when it throws.
// `record` is told what the move will write before it writes anything
// (platform::Trash::RecordMove).
TrashReceipt move(const FileRecord& file, const CleanPath& root, const FileRules& rules,
                  const std::optional<FileRecord>& retainedCopy, std::stop_token stop = {},
                  const platform::Trash::RecordMove& record = {});

// Puts a receipt's item back at its original place, never over anything:
// only a direct child of a Trash "files" folder whose identity still matches,
// into the original parent folder opened without following links; only that
// Trash's matching information file is removed. A receipt with cleanup
// details is refused (kNotRestorableSentence): its restore is
// CleanupService::restore, which the application's restore chooses.
void restore(const TrashReceipt& receipt);

// Whether `url` lies inside one of the current user's Trash folders.
bool isTrashLocation(const std::filesystem::path& url);

// Whether the receipt's item is still where it was recorded: a Trash path
// is recorded, it lies inside one of the user's Trash folders and something
// is there (a link not followed); and where the receipt records an identity,
// that something is the item that was moved (its device, inode, size and
// modification time), not another item given the same name since.
bool holdsRecordedItem(const TrashReceipt& receipt);

inline constexpr const char* kCoveredByRuleSentence =
    "This file is covered by a keep or exclusion rule.";
// A comparison run again would find the same group, so the sentences say what
// does help: keeping another copy.
inline constexpr const char* kRetainedNotVerifiedSentence =
    "The copy you chose to keep has changed or can no longer be read, so nothing was moved. "
    "Choose another copy to keep.";
inline constexpr const char* kRetainedInTrashSentence =
    "The copy you chose to keep is in the Trash, so nothing was moved. Choose another copy to "
    "keep.";
inline constexpr const char* kNotRestorableSentence = platform::Trash::kNotInTrashSentence;
inline constexpr const char* kOriginalFolderGoneSentence =
    "The folder this file came from no longer exists. Create it again and restore, or move the "
    "file out of the Trash in your file manager.";
// The item at the receipt's Trash place is not the one that was moved (put
// back by other means, and another of that name moved there since).
inline constexpr const char* kNotTheMovedItemSentence =
    "The item at this entry\u2019s Trash location isn\u2019t the one Dornave moved, so nothing "
    "was restored. Locate it in the Trash.";
inline constexpr const char* kOccupiedSentence =
    "A file already occupies the original location. Nothing was overwritten; use your file "
    "manager to choose another location.";

} // namespace TrashService
} // namespace dornave
