#include "ui/support/StoreHarness.h"

#include "model/DornaveError.h"

#include <stdexcept>

namespace dornave::testing {

namespace {

// Answers at once; the window's tests never post a notification.
class SilentNotifications final : public StorageNotifications {
public:
    void requestAuthorization(QObject*, std::function<void(Authorization)> done) override {
        done({.granted = false, .failure = std::nullopt});
    }
    void isAuthorized(QObject*, std::function<void(bool)> done) override { done(false); }
    void send(std::int64_t, int, QObject*,
              std::function<void(std::optional<QString>)> done) override {
        done(std::nullopt);
    }
    void clear() override {}
};

} // namespace

StoreHarness::StoreHarness(HarnessOptions options) {
    StoreServices services;
    services.scanFiles = [](const FileScanner::ScanParameters&, const FileScanner::BatchCallback&,
                            const FileScanner::ProgressCallback&,
                            std::stop_token) { return FileScan{}; };
    services.analyze = [](const std::filesystem::path&, const std::optional<std::string>&,
                          std::optional<double>,
                          std::stop_token) -> MoleReport { throw DornaveError::moleMissing(); };
    services.findMole = [](const std::string&) { return std::optional<std::filesystem::path>(); };
    services.installMole = [installs = installs_,
                            failure = options.installFailure](std::stop_token) {
        ++*installs;
        throw std::runtime_error(failure);
        return std::filesystem::path();
    };
    services.moleInstallable = [installable = options.installable] { return installable; };
    services.compareDuplicates = [](const std::filesystem::path& root, const FileRules&,
                                    const DuplicateIndex::Progress&,
                                    std::stop_token) -> DuplicateIndex {
        throw DornaveError::unsafePath("This folder could not be read: " + root.native());
    };
    services.moveToTrash =
        [move = options.moveToTrash](const FileRecord& file, const std::filesystem::path&,
                                     const FileRules&, const std::optional<FileRecord>&,
                                     std::stop_token) -> TrashReceipt {
        if (move) {
            return move(file);
        }
        throw DornaveError::unsafePath("No Trash in the window's tests.");
    };
    services.restoreFromTrash = [](const TrashReceipt&) {
        throw DornaveError::unsafePath("No Trash in the window's tests.");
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

    services.settings = platform::Preferences::atFile(home_.path() / "settings" / "prefs.json");
    services.folderPicker = noFolderPicker();
    auto clock = std::make_shared<FakeClock>();
    services.clock = clock;
    services.now = [] { return Date::now(); };
    services.executor = executor_;
    services.home = [folder = home_.home()] { return folder; };
    services.defaultSupport = [folder = home_.dataHome() / "Dornave"] { return folder; };
    services.arguments = [] { return QStringList{QStringLiteral("dornave_ui_tests")}; };

    services.monitor.sample = [] { return SystemReading{}; };
    services.monitor.resetCPU = [] {};
    services.monitor.readApps = [] { return std::vector<MeasuredApplication>{}; };
    services.monitor.identify = [](std::int32_t) { return std::optional<RunningApplication>(); };
    services.monitor.requestQuit = [](std::int32_t, std::uint64_t) {
        return RunningApps::QuitOutcome{};
    };
    services.monitor.clock = clock;
    services.monitor.executor = executor_;
    services.alerts.sample = [sample = options.diskSample] {
        return sample ? sample() : std::optional<DiskMetrics>();
    };
    services.alerts.clock = clock;
    services.alerts.executor = executor_;
    services.notifications = [] { return std::make_shared<SilentNotifications>(); };
    services.memoryCleanup = [make = options.memoryCleanup] {
        if (make) {
            return make();
        }
        MemoryHelperController::Environment environment;
        environment.currentTeam = [] { return std::optional<std::string>(); };
        environment.helperInstalled = [] { return false; };
        return std::make_unique<MemoryCleanup>(
            std::make_unique<MemoryHelperController>(std::move(environment)),
            [](std::stop_token) { return false; }, [] { return std::optional<std::int64_t>(); });
    };
    ui::routeThrough(services, launcher_);

    store_ = std::make_unique<AppStore>(std::move(services),
                                        StoreOptions{.storageDirectory = home_.path() / "data",
                                                     .demo = options.demo,
                                                     .loadScans = false});
}

StoreHarness::~StoreHarness() {
    store_.reset();
}

void StoreHarness::failInstallation() {
    executor_->drain();
}

ReviewItem savedItem(const std::filesystem::path& file) {
    FileRecord record;
    record.url = file;
    record.bytes = 2'000'000'000;
    record.allocatedBytes = record.bytes;
    record.modified = Date::now();
    return ReviewItem{.file = record, .root = file.parent_path()};
}

} // namespace dornave::testing
