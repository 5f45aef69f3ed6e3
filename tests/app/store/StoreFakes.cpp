/*
 * Puts together the services that stores in tests run on. fakeStoreServices starts from the inert
 * set and fills in the settings file, clocks, executors and refusing Trash services;
 * realScanServices takes that result and swaps in the real walk, a timer clock and a plain thread
 * pool. ObservedExecutor wraps the pool so that a test can tell when a completion has been
 * applied.
 */
#include "app/store/StoreFakes.h"

#include "app/support/InertServices.h"
#include "app/support/MonitorFakes.h"
#include "base/DornaveError.h"
#include "monitor/MonitorServices.h"
#include "storage/FileScanner.h"
#include "storage/MoleEngineInstaller.h"

#include <QTimer>

namespace dornave::testing {

ObservedExecutor::ObservedExecutor()
    : inner_(threadPoolExecutor()) {}

// The completion handed to the pool runs the caller's own one first and signals after it, so a
// listener sees the state already changed. The wrapper is there even when the work returns no
// completion, so that case signals too. Both closures hold `this`, so the executor must outlive
// its pending work.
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
    // The answer is copied now, so a later change to it counts only for the next request. The zero
    // timer lets chooseFolder return before `done` runs, and drops the call if `context` is
    // destroyed first.
    QTimer::singleShot(0, context, [done = std::move(done), folder = answer] { done(folder); });
}

std::filesystem::path settingsFile(const TempHome& home) {
    return home.path() / "settings" / "preferences.json";
}

StoreServices fakeStoreServices(const TempHome& home, std::shared_ptr<MonitorExecutor> executor) {
    StoreServices services = inertStoreServices(home);
    services.installMole = [](std::stop_token) -> std::filesystem::path {
        throw InstallError::unavailable();
    };
    services.moleInstallable = [] { return false; };
    // A test that expects a move or a restore to succeed must put its own service in place of
    // these.
    services.moveToTrash = [](const FileRecord&, const CleanPath&, const FileRules&,
                              const std::optional<FileRecord>&, std::stop_token,
                              const platform::Trash::RecordMove&) -> TrashReceipt {
        throw DornaveError::unsafePath("No Trash in tests.");
    };
    services.restoreFromTrash = [](const TrashReceipt&) {
        throw DornaveError::unsafePath("No Trash in tests.");
    };

    services.settings = platform::Preferences::atFile(settingsFile(home));
    services.folderPicker = std::make_shared<FakeFolderPicker>();
    services.fileManager = nullptr;
    services.clock = std::make_shared<FakeClock>();
    services.executor = std::move(executor);
    services.arguments = [] { return QStringList{QStringLiteral("dornave_app_tests")}; };

    // The monitor and the alerts share this clock and executor, which are separate from the ones
    // the store itself got above.
    auto monitorExecutor = std::make_shared<FakeExecutor>();
    auto clock = std::make_shared<FakeClock>();
    services.monitor.openSystemMonitor = [] { return false; };
    services.monitor.clock = clock;
    services.monitor.executor = monitorExecutor;
    services.alerts.sample = [] { return std::optional<DiskMetrics>(); };
    services.alerts.clock = clock;
    services.alerts.executor = monitorExecutor;
    return services;
}

StoreServices realScanServices(const TempHome& home) {
    // This pool is not an ObservedExecutor, so there is no applied() signal to wait for.
    StoreServices services = fakeStoreServices(home, threadPoolExecutor());
    services.clock = timerClock();
    services.scanFiles = [](const FileScanner::ScanParameters& parameters,
                            const FileScanner::BatchCallback& batch,
                            const FileScanner::ProgressCallback& progress, std::stop_token stop) {
        return FileScanner::scan(parameters, batch, progress, std::move(stop));
    };
    services.analyze = [](const std::filesystem::path&, const std::optional<std::string>&,
                          std::optional<double>,
                          std::stop_token) -> MoleReport { throw DornaveError::moleMissing(); };
    return services;
}

} // namespace dornave::testing

// The fakes header is no source of the suite, so its moc output is built here.
#include "moc_StoreFakes.cpp"
