#pragma once

// A store whose scans run on the fake scanner and analyzer, with the pump on
// a clock the test advances and a clock for dates that ticks one second per
// reading, so every snapshot's date is later than the one before.

#include "app/store/ScanFakes.h"
#include "app/store/StoreFakes.h"
#include "app/support/MonitorFakes.h"
#include "support/CleanPaths.h"

#include "store/AppStore.h"

#include <QLocale>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace dornave::testing {

inline FileRecord scanRecord(const std::filesystem::path& path, std::int64_t bytes) {
    FileRecord file;
    file.url = cleanPath(path);
    file.bytes = bytes;
    file.allocatedBytes = bytes;
    file.modified = Date{1000};
    return file;
}

inline FileScan walkResult(std::vector<FileRecord> files) {
    FileScan scan;
    scan.visited = static_cast<std::int64_t>(files.size()) * 10;
    scan.files = std::move(files);
    scan.coverage = ScanCoverage::folder;
    scan.elapsed = 0.25;
    return scan;
}

struct ScanFixture {
    TempHome home;
    std::shared_ptr<ObservedExecutor> executor = std::make_shared<ObservedExecutor>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeFolderPicker> picker = std::make_shared<FakeFolderPicker>();
    std::shared_ptr<std::atomic<double>> seconds = std::make_shared<std::atomic<double>>(1e8);
    FakeScanner scanner;
    FakeAnalyzer analyzer;
    StoreServices services = fakeStoreServices(home, executor);
    std::unique_ptr<AppStore> store;
    QLocale previousLocale;

    ScanFixture() {
        services.scanFiles = scanner.service();
        services.analyze = analyzer.service();
        services.clock = clock;
        services.folderPicker = picker;
        services.now = [seconds = seconds] { return Date{seconds->fetch_add(1.0) + 0.123456789}; };
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    ~ScanFixture() {
        store.reset();
        QLocale::setDefault(previousLocale);
    }

    AppStore& make(StoreOptions options = {}) {
        store = std::make_unique<AppStore>(services, std::move(options));
        return *store;
    }
    std::filesystem::path folder(const std::string& name) { return home.mkdir("home/" + name); }
    std::filesystem::path scansFile() const { return store->data().support() / "scans.json"; }

    // The run has ended: its final snapshot, the save and the closing notice
    // are applied, or its failure is.
    bool runEnded() {
        return waitFor([&] {
            return store->session().scanTask() && store->session().scanTask()->isFinished();
        });
    }
};

} // namespace dornave::testing
