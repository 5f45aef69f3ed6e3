#include "platform/VolumeCapacity.h"

#include "model/FilePath.h"
#include "model/Saturating.h"
#include "platform/Volumes.h"

#include <sys/statvfs.h>

#include <system_error>

namespace dornave::platform {

namespace fs = std::filesystem;

namespace {

std::int64_t clampedCount(fsblkcnt_t count) {
    return count > static_cast<fsblkcnt_t>(kInt64Max) ? kInt64Max
                                                      : static_cast<std::int64_t>(count);
}

bool holds(const std::string& mountPoint, const std::string& path) {
    return mountPoint == "/" || path == mountPoint || isStrictlyInside(path, mountPoint);
}

} // namespace

std::optional<std::string> mountPointHolding(const std::string& resolvedPath,
                                             const fs::path& mountinfoFile) {
    std::optional<std::string> best;
    for (const auto& mount : readMountTable(mountinfoFile)) {
        const std::string point = standardizedPath(mount.mountPoint);
        if (holds(point, resolvedPath) && (!best || point.size() >= best->size())) {
            best = point;
        }
    }
    return best;
}

std::optional<VolumeCapacity> volumeCapacity(const fs::path& folder,
                                             const fs::path& mountinfoFile) {
    struct statvfs volume {};
    if (folder.empty() || ::statvfs(folder.c_str(), &volume) != 0) {
        return std::nullopt;
    }
    const auto fragment =
        static_cast<std::int64_t>(volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize);
    VolumeCapacity capacity;
    capacity.total = saturatingMul(clampedCount(volume.f_blocks), fragment);
    capacity.available = saturatingMul(clampedCount(volume.f_bavail), fragment);

    std::error_code error;
    const fs::path resolved = fs::canonical(folder, error);
    if (!error) {
        const auto point = mountPointHolding(resolved.native(), mountinfoFile);
        if (point && *point != "/") {
            capacity.name = lastPathComponent(*point);
        }
    }
    return capacity;
}

} // namespace dornave::platform
