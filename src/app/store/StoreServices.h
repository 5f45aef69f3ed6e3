#pragma once

// Everything the store reaches outside itself, in one bundle, so that a test
// can replace any part: the scanner, the analyzer with its installer, the
// duplicate index, the Trash, the cleanup engine and the AI catalog, the
// settings store, the folder-choice dialog, the file manager, a clock and an
// executor, and the services of the models the store owns. The application
// uses system(); the window replaces the folder picker with its dialog.

#include "ai/AICleanupService.h"
#include "alerts/StorageAlerts.h"
#include "alerts/StorageNotifications.h"
#include "cleanup/CleanupService.h"
#include "data/Preferences.h"
#include "monitor/MonitorServices.h"
#include "safety/TrashService.h"
#include "storage/DuplicateIndex.h"
#include "storage/FileScanner.h"
#include "store/CleanupController.h"
#include "store/FolderPicker.h"
#include "store/MoleSetup.h"

#include "MemoryCleanup.h"

#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

class QDBusConnection;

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
    // Worker thread: one page of an index's groups and one page of a group's
    // copies. The index's own reads unless a test scripts them.
    std::function<std::vector<DuplicateGroup>(const DuplicateIndex& index, std::int64_t offset,
                                              std::int64_t limit, std::stop_token stop)>
        duplicatePage = [](const DuplicateIndex& index, std::int64_t offset, std::int64_t limit,
                           std::stop_token stop) { return index.page(offset, limit, stop); };
    std::function<DuplicateGroup(const DuplicateIndex& index, std::int64_t group,
                                 std::int64_t offset, std::int64_t limit, std::stop_token stop)>
        duplicateCopies = [](const DuplicateIndex& index, std::int64_t group, std::int64_t offset,
                             std::int64_t limit, std::stop_token stop) {
            return index.copies(group, offset, limit, stop);
        };
    // Worker thread: the Trash service; `record` is told what the move will
    // write before it writes anything.
    std::function<TrashReceipt(const FileRecord& file, const CleanPath& root,
                               const FileRules& rules,
                               const std::optional<FileRecord>& retainedCopy, std::stop_token stop,
                               const platform::Trash::RecordMove& record)>
        moveToTrash;
    std::function<void(const TrashReceipt& receipt)> restoreFromTrash;
    // Worker thread: the guarded move of one Developer & AI group that is
    // not removed through its owning tool (CleanupService::move).
    std::function<TrashReceipt(const CleanupGroup& group, int olderDays, const FileRules& rules,
                               const std::filesystem::path& home,
                               const std::vector<std::filesystem::path>& temporaryRoots,
                               const CleanupService::ActivitySource& activity, std::stop_token stop,
                               const platform::Trash::RecordMove& record)>
        moveCleanupGroup;
    // Worker thread: the removal of owner-tool groups through their tools
    // (AICleanupService::remove), each tool's data first copied into a
    // recovery copy in the Trash. It calls `onBackup` (on its own thread) with
    // each copy's receipt before the tool removes anything; a failure
    // `onBackup` throws stops that tool. Never throws.
    std::function<AICleanupResult(const std::vector<CleanupGroup>& groups, int olderDays,
                                  const FileRules& rules, const std::filesystem::path& home,
                                  const AICleanupService::BackupRecorder& onBackup,
                                  const AICleanupService::ActivityReader& activity)>
        removeAIData;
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

// The application's restore of one receipt (StoreServices::system's
// restoreFromTrash): a receipt with cleanup details goes to
// CleanupService::restore with the user's home folder, any other to
// TrashService::restore.
void restoreReceipt(const TrashReceipt& receipt);

} // namespace dornave
