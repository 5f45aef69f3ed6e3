/*
 * Answers questions about listed files and opens them for inspection. Lookups go through the
 * review queue and the file lists by record id, and volume() asks the platform about the scanned
 * folder's disk. preview() and revealInFileManager() both pass through inspectionAvailable(),
 * which posts the notice itself when an item cannot be shown.
 */
#include "store/AppStore.h"

#include "base/FilePath.h"
#include "platform/VolumeCapacity.h"
#include "safety/PathRules.h"

#include <sys/stat.h>

namespace dornave {

// --- file lists and navigation -------------------------------------------------

std::set<std::string> AppStore::queuedIDs() const {
    std::set<std::string> paths;
    for (const auto& item : review_.reviewItems()) {
        paths.insert(item.file.id());
    }
    return paths;
}

std::optional<FileRecord> AppStore::focusedFile() const {
    if (!navigation_.focusedID()) {
        return std::nullopt;
    }
    // The queue is searched before the lists, so its record wins when both hold the id. The result
    // is a copy and outlives changes to either.
    for (const auto& item : review_.reviewItems()) {
        if (item.file.id() == *navigation_.focusedID()) {
            return item.file;
        }
    }
    for (const auto& file : lists_.files()) {
        if (file.id() == *navigation_.focusedID()) {
            return file;
        }
    }
    return std::nullopt;
}

std::optional<AppStore::Volume> AppStore::volume() const {
    // The shown results may belong to another folder than the one now chosen, so the snapshot's
    // root comes first.
    const std::filesystem::path& folder =
        session_.snapshot() ? session_.snapshot()->root : session_.root();
    const auto capacity = platform::volumeCapacity(folder);
    if (!capacity) {
        return std::nullopt;
    }
    return Volume{
        .totalCapacity = capacity->total,
        .usedCapacity = capacity->used,
        .availableCapacity = capacity->available,
        .name = capacity->name.value_or(lastPathComponent(session_.root().native())),
    };
}

bool AppStore::inspectionAvailable(const std::filesystem::path& url) {
    if (data_.isDemo()) {
        messages_.setNotice(QStringLiteral(
            "Sample items can\u2019t be opened. Scan a real folder to inspect files."));
        return false;
    }
    // The item itself, a link included: the preview and the file manager
    // show what is there without following it.
    // A NUL would end the path early and ask about another item.
    struct stat item {};
    if (url.is_absolute() && url.native().find('\0') == std::string::npos &&
        ::lstat(url.c_str(), &item) == 0) {
        return true;
    }
    messages_.setNotice(
        QStringLiteral("This item is no longer available or can\u2019t be accessed. Scan "
                       "again to refresh the results."));
    return false;
}

void AppStore::preview(const std::filesystem::path& url) {
    // A failed check clears the preview, so an earlier item does not stay open beside the notice.
    navigation_.setPreviewURL(inspectionAvailable(url) ? std::optional<std::filesystem::path>(url)
                                                       : std::nullopt);
}

void AppStore::revealInFileManager(const std::filesystem::path& url) {
    // The check comes first, so the notice appears even when there is no file manager service.
    if (inspectionAvailable(url) && services_.fileManager) {
        services_.fileManager->reveal(url);
    }
}

} // namespace dornave
