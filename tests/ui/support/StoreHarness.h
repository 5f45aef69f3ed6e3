#pragma once

// A real store for the window's tests: its data folder in a temporary
// folder, every outside service a fake, background work held in a fake
// executor until the test runs it (so the analyzer's installation never
// runs on its own and never downloads anything), and the window's launcher
// recording its calls instead of starting programs.

#include "store/AppStore.h"

#include "app/support/MonitorFakes.h"
#include "base/Launcher.h"
#include "screens/shared/ScreenContext.h"
#include "support/FakeFileIntelligence.h"
#include "support/TempHome.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dornave::testing {

class RecordingLauncher final : public ui::Launcher {
public:
    // "reveal <path>", "help <path>", "folder <path>", "system monitor",
    // "trash", "url <url>", in call order.
    std::vector<std::string> calls;
    // What `hasSystemMonitor` answers.
    bool systemMonitor = true;
    // Whether a program opens the help page.
    bool opensHelp = true;

    bool revealInFileManager(const std::filesystem::path& item) override {
        calls.push_back("reveal " + item.native());
        return true;
    }
    bool openHelpPage(const std::filesystem::path& page) override {
        calls.push_back("help " + page.native());
        return opensHelp;
    }
    bool openFolder(const std::filesystem::path& folder) override {
        calls.push_back("folder " + folder.native());
        return true;
    }
    bool openSystemMonitor() override {
        calls.push_back("system monitor");
        return true;
    }
    bool hasSystemMonitor() const override { return systemMonitor; }
    bool openTrash() override {
        calls.push_back("trash");
        return true;
    }
    bool openUrl(const QUrl& url) override {
        calls.push_back("url " + url.toString().toStdString());
        return true;
    }
};

struct HarnessOptions {
    bool demo = false;
    // Whether the store keeps its preferences, as it does without a data
    // folder given; the data folder is then the temporary home's.
    bool persistsPreferences = false;
    // Whether the build pins an analyzer engine: then the window's first
    // setup attempt starts an installation (held in the executor) and opens
    // the setup sheet; otherwise the attempt stays silent.
    bool installable = false;
    // The failure the held installation ends with when the test runs it.
    std::string installFailure = "The download of Mole\u2019s analyzer failed.";
    // Readings like the real sampler's: the first after each CPU reset has
    // no CPU figure, the later ones 20% user and 5% system load.
    bool cpuReadings = false;
    // The store's clock for dates (ages, "now"); none reads the real time.
    std::function<Date()> now = {};
    // Moves a file to the Trash; none refuses every move.
    std::function<TrashReceipt(const FileRecord&)> moveToTrash = {};
    // Restores a receipt from the Trash; none refuses every restore.
    std::function<void(const TrashReceipt&)> restoreFromTrash = {};
    // The startup disk's figures for the low-storage check; none reads none.
    std::function<std::optional<DiskMetrics>()> diskSample = {};
    // The startup disk's figures in the system monitor's readings (with no
    // other figure); none leaves the readings as the other options make them.
    std::function<std::optional<DiskMetrics>()> monitorDisk = {};
    // The memory cleanup; none makes one whose helper is not installed.
    std::function<std::unique_ptr<MemoryCleanup>()> memoryCleanup = {};
};

class StoreHarness {
public:
    explicit StoreHarness(HarnessOptions options = {});
    ~StoreHarness();

    AppStore& store() { return *store_; }
    TempHome& home() { return home_; }
    FakeExecutor& executor() { return *executor_; }
    FakeClock& clock() { return *clock_; }
    const std::shared_ptr<RecordingLauncher>& launcher() const { return launcher_; }
    // The model stand-in the window's screens are given: no server is asked.
    const std::shared_ptr<FakeFileIntelligence>& intelligence() const { return intelligence_; }
    // What the window's screens are made from: this store, the recording
    // launcher and the model stand-in.
    ui::ScreenContext context() { return {*store_, launcher_, intelligence_}; }
    // How many installations were started (and run by the executor).
    int installs() const { return *installs_; }
    // Finishes the held installation with the configured failure.
    void failInstallation();

private:
    TempHome home_;
    std::shared_ptr<FakeExecutor> executor_ = std::make_shared<FakeExecutor>();
    std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
    std::shared_ptr<FakeFileIntelligence> intelligence_ = std::make_shared<FakeFileIntelligence>();
    std::shared_ptr<int> installs_ = std::make_shared<int>(0);
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    std::unique_ptr<AppStore> store_;
};

// A review item of a file that need not exist.
ReviewItem savedItem(const std::filesystem::path& file);

} // namespace dornave::testing
