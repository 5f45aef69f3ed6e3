#pragma once

// Finished scans kept for comparison, and the differences found between two of them.

#include "data/StoredForm.h"
#include "model/FileScan.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dornave {

// A finished scan kept for comparison, with the two settings that shape what
// a scan finds: the minimum file size and the exclusion paths in force.
struct SavedScan {
    ScanSnapshot snapshot;
    std::int64_t minimumMB = 0;
    std::set<std::string> exclusions;

    // The root's path (not standardized); two saved scans of one folder share it.
    std::string id() const;

    // Whether the two may be compared: the same root path, minimum size,
    // exclusions and coverage. Dates, reports, files and completeness play
    // no part. Symmetric.
    bool comparable(const SavedScan& other) const;

    bool operator==(const SavedScan&) const = default;
};

// One file or folder whose counted size (D31: what a file takes on disk
// where less than its length, a folder's total) differs between two
// comparable scans, or that appeared in the newer one.
struct ScanChange {
    std::string path;
    std::int64_t before = 0; // 0 when it was not there
    std::int64_t after = 0;
    bool isNew = false;
    // A file's length beside `before` and `after`, each absent where it is
    // the same figure (every folder total is a counted one).
    std::optional<std::int64_t> logicalBefore = std::nullopt;
    std::optional<std::int64_t> logicalAfter = std::nullopt;

    const std::string& id() const { return path; }
    // Positive for growth; saturates (D20).
    std::int64_t delta() const;
    std::int64_t logicalDelta() const;

    // The changes from `older` to `newer`, largest growth first, shrunk
    // entries last; equal deltas keep the newer scan's order. Entries only in
    // the older scan are not listed. Empty when the scans are not comparable.
    static std::vector<ScanChange> files(const SavedScan& older, const SavedScan& newer);
    static std::vector<ScanChange> folders(const SavedScan& older, const SavedScan& newer);

    bool operator==(const ScanChange&) const = default;
};

stored::Fields<SavedScan> storedFields(stored::Of<SavedScan>);

} // namespace dornave
