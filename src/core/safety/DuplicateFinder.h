#pragma once

// Finding files with identical contents, with the copy that stays in each set chosen first.

#include "model/FileRecord.h"
#include "model/FileRules.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace dornave {

// One set of byte-for-byte identical files; the first is the copy that stays.
// It may hold only a page of its copies.
struct DuplicateGroup {
    std::vector<FileRecord> files;
    std::int64_t totalFiles = 0;
    std::optional<std::int64_t> indexKey;
    std::int64_t copyOffset = 0;
    bool hasMoreCopies = false;
    // What the copies but the first take on disk, as the index counted them
    // over every copy (a page may show only some).
    std::optional<std::int64_t> extraOnDisk;

    // Without `totalFiles`, the group holds all its copies.
    explicit DuplicateGroup(std::vector<FileRecord> files,
                            std::optional<std::int64_t> totalFiles = std::nullopt,
                            std::optional<std::int64_t> indexKey = std::nullopt,
                            std::int64_t copyOffset = 0, bool hasMoreCopies = false);

    // The keeper's path.
    std::string id() const;
    // The space the extra copies take, saturating at the largest Int64.
    std::int64_t extraBytes() const;
    // What moving the copies but the first frees on disk: fewer bytes than
    // extraBytes() where they are sparse or compressed.
    std::int64_t extraDiskBytes() const;

    bool operator==(const DuplicateGroup&) const = default;
};

// Proves that files are exact copies. A file is read only after its identity
// has been checked against the record, on the path and on the open descriptor,
// and again after its last byte; any difference is DornaveError::changedFile.
// Cancellation is polled before every read and ends with dornave::Cancelled.
namespace DuplicateFinder {

// Two buffers per comparing thread: 256 KiB reads keep eight threads at 4 MiB,
// and still take a page-cached file at the speed of the copy.
inline constexpr std::size_t kReadSize = 262'144;

// Files of one size that begin alike and still differ mostly differ near the
// end (a line appended, an archive saved again, a download that ended
// differently), so a comparison reads the last kTailSize bytes of both files
// before it reads them from the start. Identical files pay for that read again
// at the end of the forward pass, so it is made only where it is a small part
// of the file: at most a sixteenth from kTailFrom on. 64 KiB is one read,
// holds an archive's end record or several log lines, and fits the chunk
// buffers.
inline constexpr std::size_t kTailSize = 65'536;
inline constexpr std::int64_t kTailFrom = 1'048'576;

// The identity of the regular file at `path` as lstat shows it, for a path of
// any length. Throws as FileIdentity::read does.
FileIdentity currentIdentity(const CleanPath& path);

// Lower-case hexadecimal SHA-256 of the whole file.
std::string digest(const FileRecord& file, std::stop_token stop = {});

// Whether two different files hold the same bytes. The same path, different
// sizes or the same inode (hard links) answer false without opening anything.
bool identical(const FileRecord& a, const FileRecord& b, std::stop_token stop = {});

} // namespace DuplicateFinder
} // namespace dornave
