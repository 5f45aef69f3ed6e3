/*
 * Builds a store whose services are fakes, wired in one pass: inert defaults first, then
 * replacements driven by the options, then the store that takes them over. The store, its monitor
 * and its alerts share one fake clock and one fake executor, so a test that steers either steers
 * all three. The callbacks capture copies of the options and shared pointers, not the harness
 * itself.
 */
#include "ui/support/StoreHarness.h"
#include "support/CleanPaths.h"

#include "app/support/InertServices.h"
#include "base/DornaveError.h"

#include <stdexcept>
#include <utility>

namespace dornave::testing {

StoreHarness::StoreHarness(HarnessOptions options) {
    StoreServices services = inertStoreServices(home_);
    services.installMole = [installs = installs_,
                            failure = options.installFailure](std::stop_token) {
        ++*installs;
        // The return after the throw is never reached; it makes the lambda's deduced return type a
        // path instead of void.
        throw std::runtime_error(failure);
        return std::filesystem::path();
    };
    services.moleInstallable = [installable = options.installable] { return installable; };
    services.moveToTrash =
        [move = options.moveToTrash](const FileRecord& file, const CleanPath&, const FileRules&,
                                     const std::optional<FileRecord>&, std::stop_token,
                                     const platform::Trash::RecordMove&) -> TrashReceipt {
        if (move) {
            return move(file);
        }
        throw DornaveError::unsafePath("No Trash in the window's tests.");
    };
    services.restoreFromTrash = [restore = options.restoreFromTrash](const TrashReceipt& receipt) {
        if (!restore) {
            throw DornaveError::unsafePath("No Trash in the window's tests.");
        }
        restore(receipt);
    };

    services.settings = platform::Preferences::atFile(home_.path() / "settings" / "prefs.json");
    services.folderPicker = noFolderPicker();
    if (options.now) {
        services.now = options.now;
    }
    const auto& clock = clock_;
    services.clock = clock;
    services.executor = executor_;
    services.arguments = [] { return QStringList{QStringLiteral("dornave_ui_tests")}; };

    services.monitor.clock = clock;
    services.monitor.executor = executor_;
    if (options.cpuReadings) {
        // Starts true, so the first reading counts as following a reset: it has no CPU figure, the
        // second has 0.20 user and 0.05 system, and a reset blanks the next one again.
        auto reset = std::make_shared<bool>(true);
        services.monitor.resetCPU = [reset] { *reset = true; };
        services.monitor.sample = [reset] {
            SystemReading reading;
            reading.date = Date::now();
            if (!std::exchange(*reset, false)) {
                reading.cpu = CPUMetrics{.user = 0.20, .system = 0.05};
            }
            return reading;
        };
    }
    // Comes after the CPU readings and replaces their sampler, so with both options set only disk
    // figures are reported.
    if (options.monitorDisk) {
        services.monitor.sample = [disk = options.monitorDisk] {
            SystemReading reading;
            reading.date = Date::now();
            reading.disk = disk();
            return reading;
        };
    }
    services.alerts.sample = [sample = options.diskSample] {
        return sample ? sample() : std::optional<DiskMetrics>();
    };
    services.alerts.clock = clock;
    services.alerts.executor = executor_;
    if (options.memoryCleanup) {
        services.memoryCleanup = options.memoryCleanup;
    }
    ui::routeThrough(services, launcher_);

    // The services are moved away here, so every replacement, the launcher's routing included, has
    // to be in place before this.
    store_ = std::make_unique<AppStore>(
        std::move(services),
        StoreOptions{.storageDirectory =
                         options.persistsPreferences
                             ? std::nullopt
                             : std::optional<std::filesystem::path>(home_.path() / "data"),
                     .demo = options.demo,
                     .loadScans = false});
}

StoreHarness::~StoreHarness() {
    store_.reset();
}

// Drains the executor as a whole, not just the installation; the installer then counts itself and
// throws the configured message.
void StoreHarness::failInstallation() {
    executor_->drain();
}

// Never touches the disk: the size is a fixed 2,000,000,000 bytes, and the root is the file's
// folder, so "/a/b.bin" gets "/a".
ReviewItem savedItem(const std::filesystem::path& file) {
    FileRecord record;
    record.url = cleanPath(file);
    record.bytes = 2'000'000'000;
    record.allocatedBytes = record.bytes;
    record.modified = Date::now();
    return ReviewItem{.file = record, .root = file.parent_path()};
}

} // namespace dornave::testing
