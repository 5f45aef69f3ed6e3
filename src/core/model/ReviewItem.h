#pragma once

// A file the user saved for later review, with where it came from.

#include "data/StoredForm.h"
#include "model/FileRecord.h"

#include <filesystem>
#include <optional>
#include <string>

namespace dornave {

// A file the user saved for later review, with the scan folder it came from
// and, for a file taken from a duplicate group, the copy that stays.
struct ReviewItem {
    FileRecord file;
    std::filesystem::path root;
    std::optional<FileRecord> retainedCopy = std::nullopt;

    // The file's path as stored, not standardized.
    std::string id() const { return std::string(file.url.native()); }

    bool operator==(const ReviewItem&) const = default;
};

stored::Fields<ReviewItem> storedFields(stored::Of<ReviewItem>);

} // namespace dornave
