#pragma once

// The result of one cleanup discovery, which is also what is saved between runs.

#include "base/Date.h"
#include "cleanup/CleanupGroup.h"
#include "data/StoredForm.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace dornave {

// One cleanup discovery; the whole content of "cleanup.json".
struct CleanupScan {
    // When discovery finished.
    Date date;
    // The projects folder that was walked.
    std::filesystem::path projectRoot;
    // Largest observedBytes first.
    std::vector<CleanupGroup> groups;
    // Discovery stopped early or skipped candidates.
    bool partial = false;
    // Candidates that could not be measured or listed.
    std::int64_t unavailable = 0;

    // Saturating sum over the groups that claim their bytes; shared databases
    // would otherwise be counted once per session.
    std::int64_t observedBytes() const;

    bool operator==(const CleanupScan&) const = default;
};

stored::Fields<CleanupScan> storedFields(stored::Of<CleanupScan>);

} // namespace dornave
