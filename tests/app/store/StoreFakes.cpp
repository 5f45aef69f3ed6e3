#include "app/store/StoreFakes.h"

#include "app/support/MonitorFakes.h"
#include "model/DornaveError.h"
#include "storage/MoleEngineInstaller.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace dornave::testing {

ObservedExecutor::ObservedExecutor()
    : inner_(threadPoolExecutor()) {}

void ObservedExecutor::run(QObject* context, std::function<std::function<void()>()> work) {
    inner_->run(context, [this, work = std::move(work)] {
        const auto done = work();
        return std::function<void()>([this, done] {
            if (done) {
                done();
            }
            emit applied();
        });
    });
}

void FakeFolderPicker::chooseFolder(
    QObject* context, const QString& message,
    std::function<void(std::optional<std::filesystem::path>)> done) {
    messages.push_back(message);
    QTimer::singleShot(0, context, [done = std::move(done), folder = answer] { done(folder); });
}

std::filesystem::path settingsFile(const TempHome& home) {
    return home.path() / "settings" / "preferences.json";
}

StoreServices fakeStoreServices(const TempHome& home, std::shared_ptr<MonitorExecutor> executor) {
    StoreServices services;
    services.scanFiles = [](const FileScanner::ScanParameters&, const FileScanner::BatchCallback&,
                            const FileScanner::ProgressCallback&,
                            std::stop_token) { return FileScan{}; };
    services.analyze = [](const std::filesystem::path&, const std::optional<std::string>&,
                          std::optional<double>,
                          std::stop_token) -> MoleReport { throw DornaveError::moleMissing(); };
    services.findMole = [](const std::string&) { return std::optional<std::filesystem::path>(); };
    services.installMole = [](std::stop_token) -> std::filesystem::path {
        throw InstallError::unavailable();
    };
    services.moleInstallable = [] { return false; };
    services.compareDuplicates = [](const std::filesystem::path& root, const FileRules&,
                                    const DuplicateIndex::Progress&,
                                    std::stop_token) -> DuplicateIndex {
        throw DornaveError::unsafePath("This folder could not be read: " + root.native());
    };
    services.moveToTrash = [](const FileRecord&, const std::filesystem::path&, const FileRules&,
                              const std::optional<FileRecord>&, std::stop_token) -> TrashReceipt {
        throw DornaveError::unsafePath("No Trash in tests.");
    };
    services.restoreFromTrash = [](const TrashReceipt&) {
        throw DornaveError::unsafePath("No Trash in tests.");
    };
    services.discoverCleanup = [](const std::filesystem::path& projectRoot,
                                  const std::filesystem::path&, const FileRules&,
                                  const CleanupDiscovery::Progress&, std::stop_token) {
        CleanupScan scan;
        scan.date = Date::now();
        scan.projectRoot = projectRoot;
        return scan;
    };
    services.enrichCleanup = [](const CleanupScan& scan, const FileRules&,
                                const std::filesystem::path&, std::stop_token) { return scan; };
    services.readActivity = [](std::stop_token) { return CleanupActivity({}, ""); };

    services.settings = platform::Preferences::atFile(settingsFile(home));
    services.folderPicker = std::make_shared<FakeFolderPicker>();
    services.fileManager = nullptr;
    services.clock = std::make_shared<FakeClock>();
    services.now = [] { return Date::now(); };
    services.executor = std::move(executor);
    services.home = [folder = home.home()] { return folder; };
    services.defaultSupport = [folder = home.dataHome() / "Dornave"] { return folder; };
    services.arguments = [] { return QStringList{QStringLiteral("dornave_app_tests")}; };

    auto monitorExecutor = std::make_shared<FakeExecutor>();
    auto clock = std::make_shared<FakeClock>();
    services.monitor.sample = [] { return SystemReading{}; };
    services.monitor.resetCPU = [] {};
    services.monitor.readApps = [] { return std::vector<MeasuredApplication>{}; };
    services.monitor.identify = [](std::int32_t) { return std::optional<RunningApplication>(); };
    services.monitor.requestQuit = [](std::int32_t, std::uint64_t) {
        return RunningApps::QuitOutcome{};
    };
    services.monitor.openSystemMonitor = [] { return false; };
    services.monitor.clock = clock;
    services.monitor.executor = monitorExecutor;
    services.alerts.sample = [] { return std::optional<DiskMetrics>(); };
    services.alerts.clock = clock;
    services.alerts.executor = monitorExecutor;
    services.notifications = [] { return std::make_shared<QuietNotifications>(); };
    services.memoryCleanup = [] {
        MemoryHelperController::Environment environment;
        environment.currentTeam = [] { return std::optional<std::string>(); };
        environment.helperInstalled = [] { return false; };
        return std::make_unique<MemoryCleanup>(
            std::make_unique<MemoryHelperController>(std::move(environment)),
            [](std::stop_token) { return false; }, [] { return std::optional<std::int64_t>(); });
    };
    return services;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

} // namespace dornave::testing

// The fakes header is no source of the suite, so its moc output is built here.
#include "moc_StoreFakes.cpp"
