#include "store/StoreServices.h"

#include "alerts/SystemStorageNotifications.h"
#include "monitor/SystemMetrics.h"
#include "platform/Folders.h"
#include "storage/MoleClient.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QUrl>

namespace dornave {

namespace {

class DesktopFileManager final : public FileManagerBridge {
public:
    bool reveal(const std::filesystem::path& item) override {
        const QString url =
            QUrl::fromLocalFile(QString::fromLocal8Bit(item.native())).toString(QUrl::FullyEncoded);
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{url} << QString();
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage) {
            return true;
        }
        return QProcess::startDetached(QStringLiteral("xdg-open"),
                                       {QString::fromLocal8Bit(item.parent_path().native())});
    }
};

} // namespace

std::shared_ptr<FileManagerBridge> desktopFileManager() {
    return std::make_shared<DesktopFileManager>();
}

StoreServices StoreServices::system() {
    StoreServices services;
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
    services.moveToTrash = [](const FileRecord& file, const std::filesystem::path& root,
                              const FileRules& rules, const std::optional<FileRecord>& retainedCopy,
                              std::stop_token stop) {
        return TrashService::move(file, root, rules, retainedCopy, std::move(stop));
    };
    services.restoreFromTrash = [](const TrashReceipt& receipt) { TrashService::restore(receipt); };
    services.moveCleanupGroup = [](const CleanupGroup& group, int olderDays, const FileRules& rules,
                                   const std::filesystem::path& home,
                                   const std::vector<std::filesystem::path>& temporaryRoots,
                                   const CleanupService::ActivitySource& activity,
                                   std::stop_token stop) {
        return CleanupService::move(group, olderDays, rules, home, temporaryRoots, activity,
                                    std::move(stop));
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

    services.folderPicker = noFolderPicker();
    services.fileManager = desktopFileManager();
    services.clock = timerClock();
    services.now = [] { return Date::now(); };
    services.executor = threadPoolExecutor();
    services.home = [] { return platform::homeFolder(); };
    services.defaultSupport = [] { return platform::dataHome() / "Dornave"; };
    services.arguments = [] { return QCoreApplication::arguments(); };

    services.monitor = MonitorServices::system();
    services.alerts = StorageAlerts::Services::system();
    services.notifications = [] { return std::make_shared<SystemStorageNotifications>(); };
    services.memoryCleanup = [] {
        auto sampler = std::make_shared<SystemSampler>();
        return std::make_unique<MemoryCleanup>(
            std::make_unique<MemoryHelperController>(MemoryHelperController::systemEnvironment()),
            [](std::stop_token stop) { return MemoryHelperController::clearCache(stop); },
            [sampler]() -> std::optional<std::int64_t> {
                const auto reading = sampler->sample();
                if (!reading.memory) {
                    return std::nullopt;
                }
                return reading.memory->cached;
            });
    };
    return services;
}

} // namespace dornave
