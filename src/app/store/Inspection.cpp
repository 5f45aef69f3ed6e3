#include "store/Inspection.h"

#include "store/DataFolder.h"
#include "store/Messages.h"
#include "store/Navigation.h"
#include "store/ScanSession.h"
#include "store/StoreServices.h"

#include "base/FilePath.h"
#include "platform/HeldPath.h"
#include "platform/VolumeCapacity.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace dornave {

Inspection::Inspection(Parts parts, StoreServices& services, QObject* parent)
    : QObject(parent)
    , parts_(std::move(parts))
    , services_(services) {}

namespace {

// Whether `folder` lies on the file system of "/", which the system monitor
// reads as the startup disk.
bool onStartupDisk(const std::filesystem::path& folder) {
    struct stat at {};
    struct stat root {};
    return ::stat(folder.c_str(), &at) == 0 && ::stat("/", &root) == 0 && at.st_dev == root.st_dev;
}

} // namespace

std::optional<Inspection::Volume>
Inspection::volume(const std::optional<DiskMetrics>& startupDisk) const {
    const std::filesystem::path& folder =
        parts_.session.snapshot() ? parts_.session.snapshot()->root : parts_.session.root().path();
    const auto capacity = platform::volumeCapacity(folder);
    if (!capacity) {
        return std::nullopt;
    }
    Volume volume{
        .totalCapacity = capacity->total,
        .usedCapacity = capacity->used,
        .availableCapacity = capacity->available,
        .name = capacity->name.value_or(lastPathComponent(parts_.session.root().native())),
    };
    if (startupDisk && onStartupDisk(folder)) {
        // Both count as df does (D33): used f_blocks - f_bfree, free f_bavail.
        volume.totalCapacity = startupDisk->total;
        volume.usedCapacity = startupDisk->used();
        volume.availableCapacity = startupDisk->free;
    }
    return volume;
}

bool Inspection::inspectionAvailable(const std::filesystem::path& url) {
    if (parts_.data.isDemo()) {
        parts_.messages.setNotice(QStringLiteral(
            "Sample items can\u2019t be opened. Scan a real folder to inspect files."));
        return false;
    }
    // The item itself, a link included: the preview and the file manager
    // show what is there without following it.
    // A NUL would end the path early and ask about another item.
    // A path too long for one system call is looked at through its held
    // parent folder.
    if (url.is_absolute() && url.native().find('\0') == std::string::npos) {
        try {
            const platform::FileAt place = platform::FileAt::of(url);
            struct stat item {};
            if (::fstatat(place.folder, place.name.c_str(), &item, AT_SYMLINK_NOFOLLOW) == 0) {
                return true;
            }
        } catch (const std::exception&) {
            // Not reachable: said below.
        }
    }
    parts_.messages.setNotice(
        QStringLiteral("This item is no longer available or can\u2019t be accessed. Scan "
                       "again to refresh the results."));
    return false;
}

void Inspection::preview(const std::filesystem::path& url) {
    parts_.navigation.setPreviewURL(
        inspectionAvailable(url) ? std::optional<std::filesystem::path>(url) : std::nullopt);
}

void Inspection::revealInFileManager(const std::filesystem::path& url) {
    if (inspectionAvailable(url) && services_.fileManager) {
        services_.fileManager->reveal(url);
    }
}

} // namespace dornave
