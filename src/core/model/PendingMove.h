#pragma once

// The record kept in the data folder while a move to or from the Trash is under way.

#include "base/Uuid.h"
#include "data/StoredForm.h"
#include "model/CleanupRecovery.h"

#include <cstdint>
#include <optional>
#include <string>

namespace dornave {

// The record of a move to the Trash, or a restore from it, while it is under
// way: "pending-moves/<UUID>.json" in the data folder (docs/stored-forms.md).
struct PendingMove {
    std::string originalPath;
    std::string trashPath; // the item's place in the Trash's "files"
    std::string infoPath;  // its .trashinfo beside it in "info"
    // The exact text the move writes to `infoPath`; absent in records of a
    // restore and of earlier builds.
    std::optional<std::string> trashInfo;
    std::int64_t bytes = 0;
    // The receipt's `allocatedBytes`; absent in records of earlier builds.
    std::optional<std::int64_t> allocatedBytes;
    // The item as it was checked (a move) or as it lay in the Trash (a
    // restore).
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // A Developer & AI move: the group's category, manifest and action; the
    // receipt's manifest is measured again where the item lies.
    std::optional<CleanupRecovery> cleanup;
    // A restore of the receipt with this id.
    std::optional<Uuid> restoring;
    bool operator==(const PendingMove&) const = default;
};
stored::Fields<PendingMove> storedFields(stored::Of<PendingMove>);

} // namespace dornave
