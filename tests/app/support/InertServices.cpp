/*
 * Builds a set of store services that do no real work, so a store can be run without scanning
 * files, measuring the system or freeing memory. Most calls answer at once with an empty or absent
 * result, while folder analysis and duplicate comparison throw, which takes their callers down the
 * failure path. Only the clock is real, and the folders come from the temporary home passed in.
 */
#include "app/support/InertServices.h"

#include "app/support/QuietNotifications.h"
#include "base/DornaveError.h"

namespace dornave::testing {

StoreServices inertStoreServices(const TempHome& home) {
    StoreServices services;
    services.scanFiles = [](const FileScanner::ScanParameters&, const FileScanner::BatchCallback&,
                            const FileScanner::ProgressCallback&,
                            std::stop_token) { return FileScan{}; };
    // The return type must be spelled out: a lambda that only throws would otherwise be deduced as
    // void and would not fit the service's signature. The error agrees with findMole below, which
    // finds nothing.
    services.analyze = [](const std::filesystem::path&, const std::optional<std::string>&,
                          std::optional<double>,
                          std::stop_token) -> MoleReport { throw DornaveError::moleMissing(); };
    services.findMole = [](const std::string&) { return std::optional<std::filesystem::path>(); };
    services.compareDuplicates = [](const std::filesystem::path& root, const FileRules&,
                                    const DuplicateIndex::Progress&,
                                    std::stop_token) -> DuplicateIndex {
        throw DornaveError::unsafePath("This folder could not be read: " + root.native());
    };
    services.discoverCleanup = [](const std::filesystem::path& projectRoot,
                                  const std::filesystem::path&, const FileRules&,
                                  const CleanupDiscovery::Progress&, std::stop_token) {
        // Carries the requested project root back with no items added, so the result still belongs
        // to the folder asked about.
        CleanupScan scan;
        scan.date = Date::now();
        scan.projectRoot = projectRoot;
        return scan;
    };
    services.enrichCleanup = [](const CleanupScan& scan, const FileRules&,
                                const std::filesystem::path&, std::stop_token) { return scan; };
    services.readActivity = [](std::stop_token) { return CleanupActivity({}, ""); };

    services.now = [] { return Date::now(); };
    // The path is copied into the lambda, so the call does not refer back to the TempHome object.
    services.home = [folder = home.home()] { return folder; };
    services.defaultSupport = [folder = home.dataHome() / "Dornave"] { return folder; };

    services.monitor.sample = [] { return SystemReading{}; };
    services.monitor.resetCPU = [] {};
    services.monitor.readApps = [] { return std::vector<MeasuredApplication>{}; };
    services.monitor.identify = [](std::int32_t) { return std::optional<RunningApplication>(); };
    services.monitor.requestQuit = [](std::int32_t, std::uint64_t) {
        return RunningApps::QuitOutcome{};
    };
    services.notifications = [] { return std::make_shared<QuietNotifications>(); };
    // Each call builds a new controller and cleanup. The environment reports no team and no
    // installed helper, the cleanup step reports false and the memory reading is absent.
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

} // namespace dornave::testing
