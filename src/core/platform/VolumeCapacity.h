#pragma once

// Capacity and free space of the file system that holds a folder, with the
// name a user knows it by.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace dornave::platform {

struct VolumeCapacity {
    std::int64_t total = 0;
    // What an ordinary user may still fill (f_bavail), as df shows it.
    std::int64_t available = 0;
    // The last component of the mount point; none for "/", which has no
    // name of its own.
    std::optional<std::string> name = std::nullopt;

    bool operator==(const VolumeCapacity&) const = default;
};

// statvfs of `folder` (links followed, as a volume query does) and the mount
// point that holds it in `mountinfoFile`; none when the folder cannot be
// examined.
std::optional<VolumeCapacity>
volumeCapacity(const std::filesystem::path& folder,
               const std::filesystem::path& mountinfoFile = "/proc/self/mountinfo");

// The mount point of the table that holds `resolvedPath` (a path with its
// links resolved): the longest one that is the path or a folder above it,
// the later entry of equal ones (it is mounted over the earlier).
std::optional<std::string> mountPointHolding(const std::string& resolvedPath,
                                             const std::filesystem::path& mountinfoFile);

} // namespace dornave::platform
