#pragma once

// What a recovery copy says about itself: "RECOVERY.json", a record a program
// can read back, and "Read me.txt", a fixed guide for the person who finds the
// folder in the Trash.

#include "base/Date.h"
#include "cleanup/CleanupGroup.h"
#include "data/StoredForm.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dornave::AIRecoveryArchive {

inline constexpr std::string_view kManifestName = "RECOVERY.json";
inline constexpr std::string_view kGuideName = "Read me.txt";

// The privacy and restore warning every record carries (330 bytes).
extern const std::string_view kRecoveryWarning;
// The guide's bytes (749 bytes, UTF-8, no line feed after the last line).
extern const std::string_view kGuide;

// The content of "RECOVERY.json". All five keys are written and required.
struct Details {
    std::string owner;
    // CleanupGroup::id of every group, in the order given.
    std::vector<std::string> selectedItems;
    // Every source's path as given, duplicates kept.
    std::vector<std::string> originalPaths;
    Date created;
    std::string recovery;

    bool operator==(const Details&) const = default;
};

// The record of one copy: nothing is sorted or de-duplicated.
Details makeDetails(std::string owner, const std::vector<CleanupGroup>& groups,
                    const std::vector<std::filesystem::path>& sources, Date created);

stored::Fields<Details> storedFields(stored::Of<Details>);

} // namespace dornave::AIRecoveryArchive
