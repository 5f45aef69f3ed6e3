#pragma once

// The summary of a file tree that shows whether a cleanup item changed between being found and
// being moved or restored.

#include "base/Date.h"
#include "data/StoredForm.h"

#include <cstdint>
#include <optional>
#include <string>

namespace dornave {

// The change detector of one file tree at one moment. Equality of the six
// fields before `allocatedBytes`, the date compared exactly, is the test that
// an item is unchanged before it is removed or restored; a stored manifest
// therefore has to read back as exactly the value that was written.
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
    // What those files count for on disk, saturated: each file's st_blocks ×
    // 512 where that is below its length, else its length, added up (D31),
    // so a small file beside a sparse one counts its bytes, not its block.
    // Absent in a manifest stored without it; one stored by an earlier build
    // holds the plain sum of the blocks. Not part of the change test: a
    // manifest stored before it was measured must still match, and a file
    // system may move or compress blocks without the files changing.
    std::optional<std::int64_t> allocatedBytes = std::nullopt;

    // The bytes the tree counts for in sizes and sums: `allocatedBytes`,
    // never above the logical size; the logical size without it.
    std::int64_t countedBytes() const;

    bool operator==(const CleanupManifest& other) const {
        return digest == other.digest && bytes == other.bytes && files == other.files &&
               latest == other.latest && complete == other.complete && sensitive == other.sensitive;
    }
};

// What a tree occupies on disk once items counted as `itemsCounted` are taken
// out of it, never below 0; absent when the tree's own figure is.
std::optional<std::int64_t> remainingAllocated(const CleanupManifest& whole,
                                               std::int64_t itemsCounted);

stored::Fields<CleanupManifest> storedFields(stored::Of<CleanupManifest>);

} // namespace dornave
