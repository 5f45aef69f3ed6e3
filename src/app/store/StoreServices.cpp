/*
 * Connects the store to the real engines and to the desktop. The system bundle is mostly thin
 * lambdas that fit a static engine function to the signature the store expects, so the store calls
 * through the bundle and does not name the engines. The file-manager bridge sends a D-Bus request,
 * returns at once and handles the answer on the event loop, falling back to opening the folder
 * when the request fails. Receipts are routed to the service that can restore them.
 */
#include "store/StoreServices.h"

#include "alerts/SystemStorageNotifications.h"
#include "cleanup/CleanupService.h"
#include "data/StoredForm.h"
#include "monitor/SystemMetrics.h"
#include "platform/Folders.h"
#include "platform/ProcessRunner.h"
#include "safety/TrashService.h"
#include "storage/MoleClient.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QStandardPaths>

namespace dornave {

// Nothing is caught here, so an exception from either service reaches the caller.
void restoreReceipt(const TrashReceipt& receipt) {
    if (receipt.cleanup) {
        // A cleanup item is proven by its tree's manifest, not by an identity.
        CleanupService::restore(receipt, platform::homeFolder());
        return;
    }
    TrashService::restore(receipt);
}

namespace {

// The desktop's answer comes back later on the event loop, so a slow or
// starting file manager never holds up the window.
constexpr int kShowItemsTimeoutMs = 25'000;

// Holds what a late answer needs: the fallback, and a context object that owns the pending
// watchers. Destroying the bridge destroys them too, and an answer still on its way then triggers
// no fallback.
class DesktopFileManager final : public FileManagerBridge {
public:
    using OpenFolder = std::function<bool(const std::filesystem::path& folder)>;

    // No bus means the session bus, asked for at each call.
    DesktopFileManager(std::optional<QDBusConnection> bus, OpenFolder openFolder)
        : bus_(std::move(bus))
        , openFolder_(std::move(openFolder)) {}

    // True means that the request was sent or the fallback started, not that a window appeared.
    // False comes from a path that cannot be turned into a URI, or from a failed fallback when
    // there is no bus.
    bool reveal(const std::filesystem::path& item) override {
        const std::filesystem::path folder = item.parent_path();
        QString uri;
        try {
            // Percent-encoded from the path's bytes: exact for any name.
            uri = QString::fromStdString(stored::fileUrlString(item, stored::UrlForm::file));
        } catch (const std::exception&) {
            return false;
        }
        QDBusConnection bus = bus_ ? *bus_ : QDBusConnection::sessionBus();
        // Without a connection there is no answer to wait for, so the fallback runs now and its
        // result is the caller's.
        if (!bus.isConnected()) {
            return openFolder_(folder);
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // The order of the arguments forms the D-Bus signature: a list of URIs, then the startup
        // id as a string.
        call << QStringList{uri} << QString();
        auto* watcher =
            new QDBusPendingCallWatcher(bus.asyncCall(call, kShowItemsTimeoutMs), &context_);
        // The fallback and the folder are captured by value, so the callback does not reach
        // through the bridge. With context_ as the receiver, the connection ends together with the
        // bridge.
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_,
                         [watcher, openFolder = openFolder_, folder] {
                             // Covers a missing service, a refused call and the timeout alike. The
                             // fallback's result is dropped, because reveal has already returned
                             // true.
                             if (watcher->isError()) {
                                 openFolder(folder);
                             }
                             // The watcher is still emitting its signal here, so it is deleted
                             // later from the event loop instead of on the spot.
                             watcher->deleteLater();
                         });
        return true;
    }

private:
    std::optional<QDBusConnection> bus_;
    OpenFolder openFolder_;
    // Declared last, so it is destroyed first: the pending watchers are gone before the fallback
    // and the bus connection.
    QObject context_;
};

// xdg-open from the system's own folders, never looked up in the inherited
// PATH, with the folder's file URI as its one argument: plain ASCII, so a
// name that is not UTF-8 survives the way through QString.
bool openFolderWithXdgOpen(const std::filesystem::path& folder) {
    // findExecutable looks just in the folders passed to it, one for each colon-separated part of
    // the search path, and returns an empty string when none holds the program.
    const QString program = QStandardPaths::findExecutable(
        QStringLiteral("xdg-open"), QString::fromUtf8(ProcessLimits::searchPath).split(':'));
    if (program.isEmpty()) {
        return false;
    }
    try {
        const std::string uri = stored::fileUrlString(folder, stored::UrlForm::folder);
        // Reports whether the process could be started. What xdg-open does afterwards, including
        // its exit code, is not known here.
        return QProcess::startDetached(program, {QString::fromStdString(uri)});
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

std::shared_ptr<FileManagerBridge> desktopFileManager() {
    return std::make_shared<DesktopFileManager>(std::nullopt, openFolderWithXdgOpen);
}

std::shared_ptr<FileManagerBridge>
desktopFileManager(const QDBusConnection& bus,
                   std::function<bool(const std::filesystem::path& folder)> openFolder) {
    return std::make_shared<DesktopFileManager>(bus, std::move(openFolder));
}

// Gathers the live services into one value. The page and copy readers of the duplicate index are
// not set here, so they keep the defaults given at their declaration.
StoreServices StoreServices::system() {
    StoreServices services;
    // The stop token arrives by value and is moved on to the engine; the callbacks are passed
    // through by reference for the length of the call.
    services.scanFiles = [](const FileScanner::ScanParameters& parameters,
                            const FileScanner::BatchCallback& batch,
                            const FileScanner::ProgressCallback& progress, std::stop_token stop) {
        return FileScanner::scan(parameters, batch, progress, std::move(stop));
    };
    services.analyze = [](const std::filesystem::path& root,
                          const std::optional<std::string>& custom, std::optional<double> timeout,
                          std::stop_token stop) {
        return MoleClient::analyze(root, custom, timeout, std::move(stop));
    };
    const MoleSetup::Services mole = MoleSetup::Services::system();
    services.findMole = mole.find;
    services.installMole = mole.install;
    services.moleInstallable = mole.installable;
    services.compareDuplicates = [](const std::filesystem::path& root, const FileRules& rules,
                                    const DuplicateIndex::Progress& progress,
                                    std::stop_token stop) {
        return DuplicateIndex::scan(root, rules, progress, std::move(stop));
    };
    services.moveToTrash = [](const FileRecord& file, const CleanPath& root, const FileRules& rules,
                              const std::optional<FileRecord>& retainedCopy, std::stop_token stop,
                              const platform::Trash::RecordMove& record) {
        return TrashService::move(file, root, rules, retainedCopy, std::move(stop), record);
    };
    // Goes through restoreReceipt and not straight to TrashService, so that receipts of cleanup
    // groups reach the service that can prove them.
    services.restoreFromTrash = [](const TrashReceipt& receipt) { restoreReceipt(receipt); };
    services.moveCleanupGroup = [](const CleanupGroup& group, int olderDays, const FileRules& rules,
                                   const std::filesystem::path& home,
                                   const std::vector<std::filesystem::path>& temporaryRoots,
                                   const CleanupService::ActivitySource& activity,
                                   std::stop_token stop,
                                   const platform::Trash::RecordMove& record) {
        return CleanupService::move(group, olderDays, rules, home, temporaryRoots, activity,
                                    std::move(stop), record);
    };
    services.removeAIData = [](const std::vector<CleanupGroup>& groups, int olderDays,
                               const FileRules& rules, const std::filesystem::path& home,
                               const AICleanupService::BackupRecorder& onBackup,
                               const AICleanupService::ActivityReader& activity) {
        // The live command runner and the standard lookup of the tools.
        return AICleanupService::remove(groups, olderDays, rules, home, onBackup, activity);
    };
    const CleanupController::Services cleanup = CleanupController::Services::system();
    services.discoverCleanup = cleanup.discover;
    services.enrichCleanup = cleanup.enrich;
    services.readActivity = cleanup.readActivity;

    // The store calls the picker without a null check, as in chooseRule, so an object has to be
    // here even before a window supplies its dialog.
    services.folderPicker = noFolderPicker();
    services.fileManager = desktopFileManager();
    services.clock = timerClock();
    services.now = [] { return Date::now(); };
    services.executor = threadPoolExecutor();
    services.home = [] { return platform::homeFolder(); };
    services.defaultSupport = [] { return platform::dataHome() / "Dornave"; };
    // Asked when called, not when the bundle is built, since the argument list needs a living
    // QCoreApplication.
    services.arguments = [] { return QCoreApplication::arguments(); };

    services.monitor = MonitorServices::system();
    services.alerts = StorageAlerts::Services::system();
    services.notifications = [] { return std::make_shared<SystemStorageNotifications>(); };
    services.memoryCleanup = [] {
        // The reader below shares ownership of the sampler, so one sampler serves all its readings
        // and lives as long as the reader. Another call of this factory makes a sampler of its
        // own.
        auto sampler = std::make_shared<SystemSampler>();
        return std::make_unique<MemoryCleanup>(
            std::make_unique<MemoryHelperController>(MemoryHelperController::systemEnvironment()),
            [](std::stop_token stop) { return MemoryHelperController::clearCache(stop); },
            [sampler]() -> std::optional<std::int64_t> {
                const auto reading = sampler->sample();
                // No memory reading gives no value, which the caller can tell apart from a cache
                // of zero bytes.
                if (!reading.memory) {
                    return std::nullopt;
                }
                return reading.memory->cached;
            });
    };
    return services;
}

} // namespace dornave
