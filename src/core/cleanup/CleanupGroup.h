#pragma once

// One item the cleanup screen offers for review, with what it takes to check it is unchanged
// before it goes to the Trash.

#include "base/CleanPath.h"
#include "base/Date.h"
#include "data/StoredForm.h"
#include "model/AICleanupAction.h"
#include "model/CleanupCategory.h"
#include "model/CleanupManifest.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace dornave {

// One reviewable cleanup item. With an action it is an AI item identified to
// its owning tool; without one it is a plain folder or file.
struct CleanupGroup {
    // The folder or file the item stands for.
    CleanPath url;
    CleanupCategory category = CleanupCategory::builds;
    // Who the item belongs to, as shown: a tool, a project folder's name, or
    // "Temporary files".
    std::string owner;
    // Taken when the item was found.
    CleanupManifest manifest;
    // The optional fields have initializers so that a builder names only the
    // fields it has, warning-free.
    std::optional<AICleanupAction> action = std::nullopt;
    // The last activity the owning tool records for the item.
    std::optional<Date> activityDate = std::nullopt;
    // A sentence that forbids removal, set by whoever built the group.
    std::optional<std::string> blockedReason = std::nullopt;

    // The path alone for a plain item. An AI item adds its action's key; the
    // byte-length prefix keeps a path that itself holds "#" from producing
    // the identity of another path and key.
    std::string id() const;
    std::string displayName() const;
    // One session inside a database file that many sessions share.
    bool sharedDatabase() const;
    // The size shown, summed and sorted by: the bytes on disk when fewer than
    // the logical ones (sparse or compressed files). A shared database's
    // bytes belong to all its sessions, so none of them claims them.
    std::int64_t observedBytes() const;
    // The logical size beside it, 0 for a shared database as well.
    std::int64_t logicalBytes() const;
    // The item is a single regular file.
    bool isFile() const;
    Date modified() const;
    // Listed for a look only; the cleanup policy refuses such items.
    bool inspectionOnly() const;

    bool operator==(const CleanupGroup&) const = default;
};

stored::Fields<CleanupGroup> storedFields(stored::Of<CleanupGroup>);

} // namespace dornave
