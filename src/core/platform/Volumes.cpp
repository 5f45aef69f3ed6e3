/*
 * Parses mountinfo lines into entries and decides whether a path is the root of a mount.
 * isVolumeRoot asks statx first and turns to device numbers and then the parsed table only when
 * the kernel does not report the mount-root attribute.
 */
#include "platform/Volumes.h"

#include "base/CleanPath.h"
#include "base/FilePath.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace dornave::platform {

namespace fs = std::filesystem;

namespace {
// mountinfo escapes space, tab, newline and backslash as octal (\040 …).
std::string unescapeMountField(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Three octal digits must follow the backslash: \040 gives 0 * 64 + 4 * 8 + 0 = 32, a
        // space. Anything else is copied unchanged.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '7' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                            (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}
} // namespace

std::vector<MountEntry> readMountTable(const fs::path& mountinfoFile) {
    std::vector<MountEntry> out;
    // A file that cannot be opened gives an empty table, not an error.
    std::ifstream in(mountinfoFile);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devNumbers, rootField, mountPoint;
        if (!(fields >> id >> parent >> devNumbers >> rootField >> mountPoint)) {
            continue;
        }
        std::string word;
        // The number of optional fields varies from line to line, so words are skipped up to the
        // lone "-"; the type and source follow it.
        while (fields >> word && word != "-") {
        }
        std::string type, source;
        fields >> type >> source;
        out.push_back({unescapeMountField(mountPoint), unescapeMountField(source), type});
    }
    return out;
}

std::optional<bool> isVolumeRoot(const fs::path& path) {
    const std::string text = CleanPath::lexical(path.native());
    if (text == "/") {
        return true;
    }
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &sx) != 0) {
        return std::nullopt;
    }
    // The mask says whether the attribute is reported at all. Without this test, a clear bit on a
    // kernel that does not know it would read as "not a mount root".
    if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
    // Older kernels: a device change against the parent, or a listed mount point.
    struct stat self {
    }, parent{};
    const fs::path parentPath = fs::path(text).parent_path();
    if (::stat(path.c_str(), &self) == 0 && ::stat(parentPath.c_str(), &parent) == 0 &&
        self.st_dev != parent.st_dev) {
        return true;
    }
    // A bind mount within one file system has the same device number as its parent, so only the
    // table can reveal it. A failed stat above also ends up here.
    for (const auto& mount : readMountTable()) {
        if (mount.mountPoint == text) {
            return true;
        }
    }
    return false;
}

} // namespace dornave::platform
