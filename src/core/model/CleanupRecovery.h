#pragma once

// What a Trash receipt keeps about a cleanup move, so the item can be checked and put back.

#include "data/StoredForm.h"
#include "model/AICleanupAction.h"
#include "model/CleanupCategory.h"
#include "model/CleanupManifest.h"

#include <optional>

namespace dornave {

// What a Trash receipt keeps about a cleanup move, so that the item can be
// verified and put back.
struct CleanupRecovery {
    // The group's category at the time of the move.
    CleanupCategory category = CleanupCategory::builds;
    // Measured at the item's Trash location right after the move.
    CleanupManifest manifest;
    // None for plain items; a Claude case for Claude items.
    std::optional<AICleanupAction> action = std::nullopt;

    bool operator==(const CleanupRecovery&) const = default;
};

stored::Fields<CleanupRecovery> storedFields(stored::Of<CleanupRecovery>);

} // namespace dornave
