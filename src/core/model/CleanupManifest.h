#pragma once

#include "base/Date.h"
#include "data/StoredForm.h"

#include <cstdint>
#include <string>

namespace dornave {

// The change detector of one file tree at one moment. Equality of all six
// fields, the date compared exactly, is the test that an item is unchanged
// before it is removed or restored; a stored manifest therefore has to read
// back as exactly the value that was written.
struct CleanupManifest {
    // 64 lower-case hex digits, "-" and the entry count; or "unavailable".
    std::string digest;
    // Logical size of the regular files seen, saturated.
    std::int64_t bytes = 0;
    // Entries visited: the root, folders, files and links.
    std::int64_t files = 0;
    Date latest;
    bool complete = false;
    bool sensitive = false;

    bool operator==(const CleanupManifest&) const = default;
};

stored::Fields<CleanupManifest> storedFields(stored::Of<CleanupManifest>);

} // namespace dornave
