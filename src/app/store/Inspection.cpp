#include "store/Inspection.h"

#include "store/AppStore.h"

#include "base/FilePath.h"
#include "platform/HeldPath.h"
#include "platform/VolumeCapacity.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace dornave {

Inspection::Inspection(AppStore& store, StoreServices& services, QObject* parent)
    : QObject(parent)
    , store_(store)
    , services_(services) {}

std::optional<Inspection::Volume> Inspection::volume() const {
    const std::filesystem::path& folder =
        store_.session().snapshot() ? store_.session().snapshot()->root : store_.session().root();
    const auto capacity = platform::volumeCapacity(folder);
    if (!capacity) {
        return std::nullopt;
    }
    return Volume{
        .totalCapacity = capacity->total,
        .usedCapacity = capacity->used,
        .availableCapacity = capacity->available,
        .name = capacity->name.value_or(lastPathComponent(store_.session().root().native())),
    };
}

bool Inspection::inspectionAvailable(const std::filesystem::path& url) {
    if (store_.data().isDemo()) {
        store_.messages().setNotice(QStringLiteral(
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
    store_.messages().setNotice(
        QStringLiteral("This item is no longer available or can\u2019t be accessed. Scan "
                       "again to refresh the results."));
    return false;
}

void Inspection::preview(const std::filesystem::path& url) {
    store_.navigation().setPreviewURL(
        inspectionAvailable(url) ? std::optional<std::filesystem::path>(url) : std::nullopt);
}

void Inspection::revealInFileManager(const std::filesystem::path& url) {
    if (inspectionAvailable(url) && services_.fileManager) {
        services_.fileManager->reveal(url);
    }
}

} // namespace dornave
