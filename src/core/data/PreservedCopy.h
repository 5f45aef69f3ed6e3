#pragma once

// Keeping the bytes of a damaged data file beside it before it is replaced, and the size limits
// past which a data file is never decoded.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace dornave::PreservedCopy {

// A data file past this size is never decoded: reading it whole would stall
// the start and cost many times its size in memory.
inline constexpr std::int64_t kDecodeLimit = 64LL * 1024 * 1024;
// The saved scans hold up to six whole snapshots, every file of a drive
// each, and are decoded away from the start: their limit is larger.
inline constexpr std::int64_t kScansDecodeLimit = 1LL << 30;

// The copy is refused when it would leave less free space than the larger of
// these on the data folder's drive.
inline constexpr std::int64_t kMinimumReserve = 1LL << 30;
inline constexpr int kReservePercent = 5;

struct Outcome {
    enum class Kind {
        made,    // a new copy was written
        found,   // an earlier copy already holds the same bytes
        noSpace, // the copy would have left too little free space
        failed,  // the copy could not be made
    };
    Kind kind = Kind::failed;
    // The copy that holds the file's bytes, for `made` and `found`.
    std::optional<std::filesystem::path> copy;
};

// Keeps the exact bytes of a damaged data file beside it as
// "<name>.unreadable-<UUID>" (mode 0600), once: an earlier copy of the same
// size and bytes is named instead of writing another. Holes are kept as
// holes. `fd` is the file, open for reading; it is checked to be unchanged
// after the copy, and a copy of a file that changed meanwhile is removed.
Outcome keep(const std::filesystem::path& file, int fd);

} // namespace dornave::PreservedCopy
