#pragma once

// Which devices a walk may enter. Shared by the scanner and the duplicate
// index, so both stop at the same mount points.

#include "platform/Volumes.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

namespace dornave::FileScanner {

// The root's device, plus the startup data devices when the root is "/".
// Nothing present gives the empty set (the walk then enters no device check).
std::set<std::uint64_t> allowedDeviceIDs(const std::filesystem::path& root,
                                         std::optional<std::uint64_t> rootDevice,
                                         const std::set<std::uint64_t>& startupDataDevices);

// The devices that make up the startup disk when "/" is scanned: every mount
// whose source is the root mount's (btrfs subvolumes and bind mounts of the
// same file system). Mount points that cannot be examined are left out.
std::set<std::uint64_t> startupDataDevices(const std::vector<platform::MountEntry>& mounts);
std::set<std::uint64_t> startupDataDevices();

} // namespace dornave::FileScanner
