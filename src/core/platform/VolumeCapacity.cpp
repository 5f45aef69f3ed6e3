/*
 * Measures the file system holding a folder and finds a name for it. volumeCapacity takes the
 * figures from statvfs first, then resolves the folder's links, looks up the mount that holds the
 * result, and asks deviceLabel about that mount's source. Only the statvfs step can make the whole
 * query fail; later failures merely leave the name empty.
 */
#include "platform/VolumeCapacity.h"

#include "base/CleanPath.h"
#include "base/FilePath.h"
#include "base/Hex.h"
#include "base/Saturating.h"

#include <sys/statvfs.h>

#include <system_error>

namespace dornave::platform {

namespace fs = std::filesystem;

namespace {

// Clamping before the cast matters because an unsigned count above the signed maximum would
// otherwise turn negative.
std::int64_t clampedCount(fsblkcnt_t count) {
    return count > static_cast<fsblkcnt_t>(kInt64Max) ? kInt64Max
                                                      : static_cast<std::int64_t>(count);
}

bool holds(const std::string& mountPoint, const std::string& path) {
    return mountPoint == "/" || path == mountPoint || isStrictlyInside(path, mountPoint);
}

// udev writes the bytes it keeps out of link names as \xNN.
std::string unescapeLabel(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
            hexDigitValue(name[i + 2]) >= 0 && hexDigitValue(name[i + 3]) >= 0) {
            out.push_back(
                static_cast<char>(hexDigitValue(name[i + 2]) * 16 + hexDigitValue(name[i + 3])));
            i += 3;
        } else {
            out.push_back(name[i]);
        }
    }
    return out;
}

} // namespace

std::optional<MountEntry> mountHolding(const std::string& resolvedPath,
                                       const fs::path& mountinfoFile) {
    std::optional<MountEntry> best;
    for (auto& mount : readMountTable(mountinfoFile)) {
        // The cleaned form is stored back in the entry, so the matching, the length comparison and
        // the returned mount point all use the same spelling.
        mount.mountPoint = CleanPath::lexical(mount.mountPoint);
        if (holds(mount.mountPoint, resolvedPath) &&
            (!best || mount.mountPoint.size() >= best->mountPoint.size())) {
            best = std::move(mount);
        }
    }
    return best;
}

std::optional<std::string> deviceLabel(const std::string& source, const fs::path& labels) {
    if (source.empty() || source.front() != '/') {
        return std::nullopt; // "overlay", "tmpfs" and the like are no devices
    }
    std::error_code error;
    // Both the source and each label link are resolved to their final device node, so a source
    // that is itself a link still matches.
    const fs::path device = fs::canonical(source, error);
    if (error) {
        return std::nullopt;
    }
    for (fs::directory_iterator it(labels, error), end; !error && it != end; it.increment(error)) {
        // A separate error code keeps one dangling link from ending the scan, since `error` is
        // part of the loop condition. A missing label folder sets `error` at once and yields no
        // label.
        std::error_code resolveError;
        if (fs::canonical(it->path(), resolveError) == device && !resolveError) {
            return unescapeLabel(it->path().filename().native());
        }
    }
    return std::nullopt;
}

VolumeCapacity capacityFrom(const struct statvfs& volume) {
    // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is zero. With
    // 4096-byte fragments, 1000 blocks, 300 free and 250 available, total is 4,096,000, used 700 *
    // 4096 = 2,867,200 and available 1,024,000.
    const auto fragment =
        static_cast<std::int64_t>(volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize);
    // A file system may report more free blocks than it has while it is
    // being resized; nothing is then in use.
    const fsblkcnt_t usedBlocks =
        volume.f_blocks > volume.f_bfree ? volume.f_blocks - volume.f_bfree : 0;
    VolumeCapacity capacity;
    capacity.total = saturatingMul(clampedCount(volume.f_blocks), fragment);
    capacity.used = saturatingMul(clampedCount(usedBlocks), fragment);
    capacity.available = saturatingMul(clampedCount(volume.f_bavail), fragment);
    return capacity;
}

std::optional<VolumeCapacity> volumeCapacity(const fs::path& folder, const VolumeTables& tables) {
    struct statvfs volume {};
    if (folder.empty() || ::statvfs(folder.c_str(), &volume) != 0) {
        return std::nullopt;
    }
    VolumeCapacity capacity = capacityFrom(volume);

    std::error_code error;
    // The mount table is matched by path text, so links must be resolved first, or the mount
    // holding the link could be picked instead of the one holding its target.
    const fs::path resolved = fs::canonical(folder, error);
    if (error) {
        return capacity;
    }
    if (const auto mount = mountHolding(resolved.native(), tables.mountinfo)) {
        capacity.name = deviceLabel(mount->source, tables.labels);
        if (!capacity.name && mount->mountPoint != "/") {
            capacity.name = lastPathComponent(mount->mountPoint);
        }
    }
    return capacity;
}

} // namespace dornave::platform
