#pragma once

// One file found by a scan, and the size it counts for in every total.

#include "base/CleanPath.h"
#include "base/Date.h"
#include "base/PackedOptional.h"
#include "data/StoredForm.h"
#include "model/FileIdentity.h"
#include "model/FileKind.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace dornave {

// The bytes a file counts for in every sum, share, weight and threshold: its
// disk use when that is below its logical size (a sparse or compressed
// file), else its logical size, which is also what an unknown disk use gives.
constexpr std::int64_t countedSize(std::int64_t logical, std::optional<std::int64_t> onDisk) {
    return onDisk && *onDisk >= 0 && *onDisk < logical ? *onDisk : logical;
}

// A disk use that may be unknown: no file takes the most negative number of
// bytes, so that number stands for none.
using OptionalBytes = PackedOptional<std::int64_t, std::numeric_limits<std::int64_t>::min()>;

// One file found by a scan; two records with the same path are the same item.
struct FileRecord {
    CleanPath url;
    // Logical size.
    std::int64_t bytes = 0;
    // The bytes the file occupies on disk (st_blocks × 512); absent only in a
    // stored record written without it.
    OptionalBytes allocatedBytes;
    Date modified;
    FileKind kind = FileKind::other;
    FileIdentity identity;

    std::string id() const { return std::string(url.native()); }
    // The figure every sum, share, weight and threshold uses (countedSize).
    std::int64_t countedBytes() const { return countedSize(bytes, allocatedBytes); }
    std::string name() const;
    // Whether the path rules protect `url`.
    bool isProtected() const;
    // Whole days since `modified` at `now`; 0 for anything under a day,
    // including dates in the future.
    std::int64_t ageDays(Date now) const;
    // The advice sentence for the file at `now`, if any.
    std::optional<std::string> recommendation(Date now) const;
    std::optional<std::string> recommendation() const { return recommendation(Date::now()); }

    bool operator==(const FileRecord&) const = default;
};

// The file list keeps one per listed file: its bytes per file depend on this.
static_assert(sizeof(FileRecord) <= 72);

// Whole days from `from` to `to`, truncated toward zero, without a lower bound.
std::int64_t wholeDaysBetween(Date from, Date to);

stored::Fields<FileRecord> storedFields(stored::Of<FileRecord>);
// Appends the stored form of `record` to `out`: the same text as
// stored::encode(record), written without building a JSON tree first, for
// the lists of hundreds of thousands of records a saved scan may hold.
void appendStoredForm(std::string& out, const FileRecord& record);

} // namespace dornave
