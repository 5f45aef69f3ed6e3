#pragma once

// The guarded move of one confirmed cleanup item to the Trash, and its
// restore. A move happens only when, right before it, the policy still has no
// block message, no link lies on the item's path, build output holds no
// Git-tracked file, a fresh measurement equals the one taken when the item
// was found, and a second fresh in-use snapshot still clears it. The rename
// itself works on held descriptors (platform/Trash.h): the item is compared
// on its parent folder's descriptor right before the rename and again where
// it landed.

#include "cleanup/CleanupActivity.h"
#include "cleanup/CleanupGroup.h"
#include "model/FileRules.h"
#include "safety/TrashService.h"

#include <filesystem>
#include <functional>
#include <stop_token>
#include <vector>

namespace dornave::CleanupService {

inline constexpr const char* kOwnerToolSentence =
    "This item must be removed through its owning tool with a recovery copy.";
inline constexpr const char* kGitTrackedSentence =
    "This folder contains Git-tracked files. Nothing was moved.";
inline constexpr const char* kOccupiedSentence =
    "The original location is occupied. Nothing was overwritten.";

// Looked for in this order; the first executable one runs.
inline constexpr const char* kGitPrograms[] = {"/usr/bin/git", "/usr/local/bin/git"};
inline constexpr double kGitTimeLimit = 10;

// Supplies an in-use snapshot; called twice per move.
using ActivitySource = std::function<CleanupActivity(std::stop_token)>;

// Moves a plain item, a Claude transcript or a Claude version to the Trash
// after every re-check, and returns a receipt whose cleanup record holds the
// manifest of the item as it lies in the Trash (none when that measurement
// was incomplete or failed: the receipt then records the move but cannot be
// restored automatically). `activity` defaults to CleanupActivity::read.
// Throws, and then nothing has moved:
// - DornaveError::unsafePath with kOwnerToolSentence for an item its owning
//   tool removes, a policy message, kGitTrackedSentence,
//   or the link refusal;
// - DornaveError::changedFile when the item changed since it was found;
// - the snapshot's, Git's (the runner's) and the measurement's errors, and
//   the Trash's refusals and platform errors; Cancelled.
TrashReceipt move(const CleanupGroup& group, int olderDays, const FileRules& rules,
                  const std::filesystem::path& home,
                  const std::vector<std::filesystem::path>& temporaryRoots,
                  const ActivitySource& activity = {}, std::stop_token stop = {},
                  const platform::Trash::RecordMove& record = {});

// The cleanup record of an item a move left in the Trash at `trashed`:
// `moved` with the manifest measured there, or none when that measurement
// is incomplete or fails (as `move` records it).
std::optional<CleanupRecovery> recoveryInTrash(const CleanupRecovery& moved,
                                               const std::filesystem::path& trashed);

// Puts a cleanup receipt's item back at its original place, never over
// anything, after proving that the Trash item is unchanged and that the
// original place is still one where such an item may be. Does not change
// the receipt (the caller records the restore date).
// Throws, and then nothing has moved:
// - DornaveError::changedFile without a cleanup record, when already
//   restored, when either path is not the clean absolute text a move records,
//   when the place is no longer allowed or the item is not in a Trash, or
//   when the Trash item changed;
// - DornaveError::unsafePath with kOccupiedSentence when anything, a
//   dangling link included, is at the original place; the link refusal;
// - the measurement's and the platform's errors (a missing original folder,
//   a Trash item that is gone).
void restore(const TrashReceipt& receipt, const std::filesystem::path& home);

} // namespace dornave::CleanupService
