#pragma once

// Everything the store reaches outside itself, in one bundle, so that a test
// can replace any part: the scanner, the analyzer with its installer, the
// duplicate index, the Trash, the cleanup engine and the AI catalog, the
// settings store, the folder-choice dialog, the file manager, a clock and an
// executor, and the services of the models the store owns. The application
// uses system(); the window replaces the folder picker with its dialog.

#include "alerts/StorageAlerts.h"
#include "alerts/StorageNotifications.h"
#include "monitor/MonitorServices.h"
#include "platform/Preferences.h"
#include "safety/TrashService.h"
#include "storage/DuplicateIndex.h"
#include "storage/FileScanner.h"
#include "store/CleanupController.h"
#include "store/FolderPicker.h"
#include "store/MoleSetup.h"

#include "MemoryCleanup.h"

#include <QStringList>

class QDBusConnection;

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace dornave {

// Shows items in the desktop's file manager.
class FileManagerBridge {
public:
    virtual ~FileManagerBridge() = default;
    // Opens a file-manager window with the item selected (its folder when
    // the file manager cannot select); false when none could be asked.
    virtual bool reveal(const std::filesystem::path& item) = 0;
};

// org.freedesktop.FileManager1.ShowItems with the item's file URI on the
// session bus; when no file manager answers it, xdg-open on the item's folder.
// Never a shell: the fallback is one program started with an argument list.
std::shared_ptr<FileManagerBridge> desktopFileManager();
// The same on `bus`, with `openFolder` as the fallback; the answer is awaited
// on the calling thread's event loop, which must outlive the bridge's calls.
std::shared_ptr<FileManagerBridge>
desktopFileManager(const QDBusConnection& bus,
                   std::function<bool(const std::filesystem::path& folder)> openFolder);

struct StoreServices {
    // Worker thread: the native walk (FileScanner::scan).
    std::function<FileScan(const FileScanner::ScanParameters& parameters,
                           const FileScanner::BatchCallback& batch,
                           const FileScanner::ProgressCallback& progress, std::stop_token stop)>
        scanFiles;
    // Worker thread: the analyzer's report of one folder (MoleClient::analyze).
    std::function<MoleReport(const std::filesystem::path& root,
                             const std::optional<std::string>& custom,
                             std::optional<double> timeout, std::stop_token stop)>
        analyze;
    // The analyzer's setup: find, install, and whether the build pins an
    // engine; its executor is the store's.
    MoleSetup::Find findMole;
    MoleSetup::Install installMole;
    MoleSetup::Installable moleInstallable;
    // Worker thread: one duplicate comparison (DuplicateIndex::scan).
    std::function<DuplicateIndex(const std::filesystem::path& root, const FileRules& rules,
                                 const DuplicateIndex::Progress& progress, std::stop_token stop)>
        compareDuplicates;
    // Worker thread: the Trash service.
    std::function<TrashReceipt(const FileRecord& file, const std::filesystem::path& root,
                               const FileRules& rules,
                               const std::optional<FileRecord>& retainedCopy, std::stop_token stop)>
        moveToTrash;
    std::function<void(const TrashReceipt& receipt)> restoreFromTrash;
    // Worker thread: the Developer & AI check's discovery, enrichment and
    // in-use snapshot.
    decltype(CleanupController::Services::discover) discoverCleanup;
    decltype(CleanupController::Services::enrich) enrichCleanup;
    decltype(CleanupController::Services::readActivity) readActivity;

    // The user-defaults store of the application's domain.
    platform::Preferences settings{platform::kAppPreferencesDomain};
    std::shared_ptr<FolderPicker> folderPicker;
    std::shared_ptr<FileManagerBridge> fileManager;
    // Sleeps on the main thread (the scan's 0.2 s drain, its 0.1 s wait).
    std::shared_ptr<MonitorClock> clock;
    // The current date.
    std::function<Date()> now;
    std::shared_ptr<MonitorExecutor> executor;
    // The current user's home folder, asked on every call.
    std::function<std::filesystem::path()> home;
    // The data folder when none is given: "Dornave" in the data home.
    std::function<std::filesystem::path()> defaultSupport;
    // The program's arguments ("--demo", "--data-directory", "--scan").
    std::function<QStringList()> arguments;

    // The owned models' own services.
    MonitorServices monitor;
    StorageAlerts::Services alerts;
    std::function<std::shared_ptr<StorageNotifications>()> notifications;
    std::function<std::unique_ptr<MemoryCleanup>()> memoryCleanup;

    static StoreServices system();
};

} // namespace dornave
