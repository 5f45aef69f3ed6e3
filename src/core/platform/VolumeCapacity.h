#pragma once

// Capacity and free space of the file system that holds a folder, with the
// name a user knows it by.

#include "platform/Volumes.h"

#include <sys/statvfs.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace dornave::platform {

// The figures as df gives them: blocks reserved for root count as neither
// used nor available, so used + available falls short of total by them.
struct VolumeCapacity {
    std::int64_t total = 0;
    // Blocks in use (f_blocks - f_bfree).
    std::int64_t used = 0;
    // What an ordinary user may still fill (f_bavail).
    std::int64_t available = 0;
    // The label of the file system's device, else the last component of its
    // mount point; none for an unlabelled "/", which has no name of its own.
    std::optional<std::string> name = std::nullopt;

    bool operator==(const VolumeCapacity&) const = default;
};

// Where the system lists its mounts and the labels of its devices; tests
// feed fixtures.
struct VolumeTables {
    std::filesystem::path mountinfo = "/proc/self/mountinfo";
    std::filesystem::path labels = "/dev/disk/by-label";
};

// The byte figures of one statvfs record; counts beyond 64 bits saturate.
VolumeCapacity capacityFrom(const struct statvfs& volume);

// statvfs of `folder` (links followed, as a volume query does) and the mount
// that holds it; none when the folder cannot be examined.
std::optional<VolumeCapacity> volumeCapacity(const std::filesystem::path& folder,
                                             const VolumeTables& tables = {});

// The mount of the table that holds `resolvedPath` (a path with its links
// resolved): the longest mount point that is the path or a folder above it,
// the later entry of equal ones (it is mounted over the earlier).
std::optional<MountEntry> mountHolding(const std::string& resolvedPath,
                                       const std::filesystem::path& mountinfoFile);

// The label under which `labels` lists the device `source` (its entries are
// links to the devices, their names escaped as \xNN); none without one.
std::optional<std::string> deviceLabel(const std::string& source,
                                       const std::filesystem::path& labels);

} // namespace dornave::platform
