/*
 * Collects the st_dev numbers a walk may enter. The overload without arguments reads the mount
 * table and passes it to the one that picks the mounts belonging to the root file system; a set of
 * that kind is what allowedDeviceIDs merges in for a root of "/".
 */
#include "storage/ScanDevices.h"

#include "base/CleanPath.h"
#include "base/FilePath.h"

#include <sys/stat.h>

namespace dornave::FileScanner {

std::set<std::uint64_t> allowedDeviceIDs(const std::filesystem::path& root,
                                         std::optional<std::uint64_t> rootDevice,
                                         const std::set<std::uint64_t>& startupDataDevices) {
    std::set<std::uint64_t> out;
    if (rootDevice) {
        out.insert(*rootDevice);
    }
    // For any other root the last set is ignored: "/home" on device 5 gives {5}, whatever the
    // startup set holds.
    if (CleanPath::lexical(root.native()) == "/") {
        out.insert(startupDataDevices.begin(), startupDataDevices.end());
    }
    return out;
}

std::set<std::uint64_t> startupDataDevices(const std::vector<platform::MountEntry>& mounts) {
    const platform::MountEntry* rootMount = nullptr;
    for (const auto& mount : mounts) {
        if (mount.mountPoint == "/") {
            rootMount = &mount; // the last one listed is the one in effect
        }
    }
    std::set<std::uint64_t> out;
    if (rootMount == nullptr) {
        return out;
    }
    for (const auto& mount : mounts) {
        struct stat st {};
        // The root's own entry matches itself, so its device is included too. Each match is
        // examined because btrfs subvolumes of one source report different device numbers.
        if (mount.source == rootMount->source &&
            mount.fileSystemType == rootMount->fileSystemType &&
            ::stat(mount.mountPoint.c_str(), &st) == 0) {
            out.insert(static_cast<std::uint64_t>(st.st_dev));
        }
    }
    return out;
}

std::set<std::uint64_t> startupDataDevices() {
    return startupDataDevices(platform::readMountTable());
}

} // namespace dornave::FileScanner
