#pragma once

// The store's part that looks at what the scan found: its volume, and an
// item in the preview or the file manager.

#include <QObject> // first: moc needs QtCore set up before the standard headers

#include "monitor/SystemMetrics.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace dornave {

class DataFolder;
class Messages;
class Navigation;
class ScanSession;
struct StoreServices;

// A look at what the scan found: the volume that holds it, and an item in
// the in-app preview or the desktop's file manager. A refusal goes to the
// store's notice.
class Inspection : public QObject {
    Q_OBJECT

public:
    // What an inspection reads: the preview mode, the scan's root, the
    // banners and the preview it opens.
    struct Parts {
        const DataFolder& data;
        const ScanSession& session;
        Messages& messages;
        Navigation& navigation;
    };

    Inspection(Parts parts, StoreServices& services, QObject* parent = nullptr);

    struct Volume {
        std::int64_t totalCapacity = 0;
        // As df counts them: blocks reserved for root are neither.
        std::int64_t usedCapacity = 0;
        std::int64_t availableCapacity = 0;
        std::string name;
        bool operator==(const Volume&) const = default;
    };
    // The file system holding the shown scan's root (else root): its
    // capacity, free space and name; none when it cannot be read. When that
    // file system is the startup disk and `startupDisk` is the figures the
    // system monitor read of it, the figures are those, so the volume line
    // and the monitor's Storage card say one reading.
    std::optional<Volume>
    volume(const std::optional<DiskMetrics>& startupDisk = std::nullopt) const;
    // Whether the item may be previewed or shown in the file manager; the
    // refusal goes to notice.
    bool inspectionAvailable(const std::filesystem::path& url);
    // Opens the in-app preview for the item, or clears it when refused.
    void preview(const std::filesystem::path& url);
    // Shows the item selected in the desktop's file manager.
    void revealInFileManager(const std::filesystem::path& url);

private:
    Parts parts_;
    StoreServices& services_;
};

} // namespace dornave
