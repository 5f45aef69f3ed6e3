#pragma once

// The records a move to or from the Trash leaves in the data folder while it is under way, so
// the next start can finish or undo a move that a crash cut short.

#include "model/PendingMove.h"
#include "platform/Trash.h"
#include "safety/TrashService.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A move to the Trash, or a restore from it, is recorded in the data folder
// before it writes anything and until its receipt is saved, so that however
// the app ends (SIGKILL, a lost display, a power cut) the next start can tell
// what happened: an item that lies in the Trash gets its receipt, the
// .trashinfo of an item that never moved is removed, and an item that is
// back at its place has its receipt marked restored and its .trashinfo
// removed.
namespace dornave::PendingMoves {

// The records' folder inside the data folder; one file per move.
inline constexpr const char* kFolder = "pending-moves";

// One record, "pending-moves/<UUID>.json" (docs/stored-forms.md).
using Record = PendingMove;

// A new record's file in `folder` (nothing is written yet).
std::filesystem::path newRecord(const std::filesystem::path& folder);

// What a move records about the item besides what the Trash plans.
struct Moving {
    std::string originalPath;
    std::int64_t bytes = 0;
    std::optional<std::int64_t> allocatedBytes;
    std::optional<CleanupRecovery> cleanup;
};

// Runs `move` with a recorder that writes `record` before each name the
// Trash tries (platform::Trash::RecordMove). When writing it fails, nothing
// moves. When the move throws, nothing moved and the record is removed;
// otherwise the caller removes it with `settle` once the receipt is saved.
TrashReceipt
moveRecorded(const std::filesystem::path& record, const Moving& moving,
             const std::function<TrashReceipt(const platform::Trash::RecordMove&)>& move);

// Writes the record of a restore of `receipt`, before it starts: where its
// item lies now. Throws when it cannot be written (and then nothing may
// be restored).
void recordRestore(const std::filesystem::path& record, const TrashReceipt& receipt);

// Removes a record; a record already gone is fine.
void settle(const std::filesystem::path& record);

struct Reconciled {
    // Receipts for items that lie in the Trash and that `history` lacks.
    std::vector<TrashReceipt> receipts;
    // Receipts whose items are back at their places.
    std::vector<Uuid> restored;
    // Records that are dealt with once `receipts` and `restored` are saved.
    std::vector<std::filesystem::path> settled;
};

// Looks at every record in `folder` against the Trash. A move: an item that
// lies at its recorded Trash place, the same file (device and inode), with
// its .trashinfo, gets a receipt unless `history` already has one for that
// place; when nothing lies at that place, the .trashinfo it names is removed
// when its text is the recorded one (another program's file of that name is
// left alone). A restore: when the item is gone from the Trash and the same
// item is at its original place, the receipt is restored and the .trashinfo
// beside its Trash place removed. A record that cannot be read is left alone.
Reconciled reconcile(const std::filesystem::path& folder, const std::vector<TrashReceipt>& history);

} // namespace dornave::PendingMoves
