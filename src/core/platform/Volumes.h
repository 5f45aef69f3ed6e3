#pragma once

// The mounted file systems, read from the kernel's mount table, and whether a path is the root
// of one.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dornave::platform {

// Whether `path` is "/" or the root of a mounted file system; nothing when
// the path cannot be examined. Follows a final link, as a volume query does.
std::optional<bool> isVolumeRoot(const std::filesystem::path& path);

// One line of a mountinfo table.
struct MountEntry {
    std::string mountPoint; // unescaped
    std::string source;
    std::string fileSystemType;
};

// The mount table of this process; `mountinfoFile` lets tests feed a fixture.
std::vector<MountEntry>
readMountTable(const std::filesystem::path& mountinfoFile = "/proc/self/mountinfo");

} // namespace dornave::platform
