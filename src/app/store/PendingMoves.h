#pragma once

#include "model/FileRecord.h"
#include "model/FileRules.h"
#include "safety/TrashService.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

// A move to the Trash is recorded in the data folder from right before its
// rename until its receipt is saved, so that however the app ends (SIGKILL, a
// lost display, a power cut) the next start can tell what happened: an item
// that lies in the Trash gets its receipt, and the .trashinfo of an item that
// never moved is removed.
namespace dornave::PendingMoves {

// The records' folder inside the data folder; one file per move.
inline constexpr const char* kFolder = "pending-moves";

using Move =
    std::function<TrashReceipt(const FileRecord&, const std::filesystem::path&, const FileRules&,
                               const std::optional<FileRecord>&, std::stop_token)>;

// A new record's file in `folder` (nothing is written yet).
std::filesystem::path newRecord(const std::filesystem::path& folder);

// Runs `move` with `record` written right before the rename into the Trash
// (platform::Trash::BeforeRenameScope): what moves where and its .trashinfo.
// When writing the record fails, nothing moves. When the move throws, nothing
// moved and the record is removed; otherwise the caller removes it with
// `settle` once the receipt is saved.
TrashReceipt moveRecorded(const Move& move, const std::filesystem::path& record,
                          const FileRecord& file, const std::filesystem::path& root,
                          const FileRules& rules, const std::optional<FileRecord>& retained);

// Removes a record; a record already gone is fine.
void settle(const std::filesystem::path& record);

struct Reconciled {
    // Receipts for items that lie in the Trash and that `history` lacks.
    std::vector<TrashReceipt> receipts;
    // Records that are dealt with once `receipts` are saved.
    std::vector<std::filesystem::path> settled;
};

// Looks at every record in `folder` against the Trash: an item that lies at
// its recorded Trash place, the same file (device and inode), with its
// .trashinfo, gets a receipt unless `history` already has one for that place;
// when nothing lies at that place, the .trashinfo Dornave wrote for it is
// removed. A record that cannot be read is left alone.
Reconciled reconcile(const std::filesystem::path& folder, const std::vector<TrashReceipt>& history);

} // namespace dornave::PendingMoves
