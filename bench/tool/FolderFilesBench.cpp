// dornave-bench folder-files N: the storage browser opening a folder that
// holds N matching files directly, as the window shows it: the real screen
// over a real store, offscreen. Prints the time from browsing the folder to
// its first painted page (firstPageMs), the time of a refresh of the store
// that leaves the folder as it was (refreshMs), the rows listed, and the
// time to group the scan's files by folder (indexMs), which the screen pays
// once per scan on its first showing, before the folder is browsed.

#include "BenchCommand.h"

#include "data/Preferences.h"
#include "screens/storagebrowser/FolderFiles.h"
#include "screens/storagebrowser/FolderTable.h"
#include "screens/storagebrowser/StorageBrowserView.h"
#include "store/AppStore.h"
#include "store/StoreServices.h"

#include <QApplication>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

namespace dornave::bench {
namespace {

int runFolderFiles(const std::vector<std::string>& args) {
    if (args.size() != 1 || std::stoul(args[0]) == 0) {
        throw std::invalid_argument("folder-files needs a file count N");
    }
    const std::size_t count = std::stoul(args[0]);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "dornave-bench";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);

    const std::filesystem::path data = temporaryFolder("folder-files");
    StoreServices services = StoreServices::system();
    services.settings = platform::Preferences::atFile(data / "preferences.json");
    services.arguments = [] { return QStringList{QStringLiteral("dornave-bench")}; };
    AppStore store(std::move(services),
                   StoreOptions{.storageDirectory = data, .demo = false, .loadScans = false});
    const std::filesystem::path root = "/home/bench";
    const std::filesystem::path folder = root / "Videos";
    {
        ScanSnapshot snapshot;
        snapshot.root = root;
        snapshot.date = Date::now();
        std::vector<FileRecord> files;
        files.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            FileRecord file;
            file.url =
                CleanPath::from((folder / ("clip-" + std::to_string(i) + ".mov")).native()).value();
            file.bytes = 900'000'000'000 - static_cast<std::int64_t>(i) * 1'000;
            file.allocatedBytes = file.bytes;
            file.modified = Date::now();
            file.kind = FileKind::video;
            files.push_back(std::move(file));
        }
        snapshot.native.files = std::move(files);
        snapshot.native.folders = {
            {root.native(), 900'000'000'000, static_cast<std::int64_t>(count)},
            {folder.native(), 900'000'000'000, static_cast<std::int64_t>(count)}};
        store.session().setSnapshot(std::move(snapshot));
    }
    (void)store.lists().files();
    double start = monotonicSeconds();
    const ui::FolderFiles grouped(store.session().snapshot()->native.files);
    const double index = monotonicSeconds() - start;
    if (grouped.in(folder)->size() != count) {
        throw std::runtime_error("the folder index lost files");
    }
    store.navigation().navigate(Destination::storageBrowser);
    ui::StorageBrowserView view(ui::ScreenContext{store});
    view.resize(1240, 760);
    view.show();
    QApplication::processEvents();
    view.repaint();

    const auto painted = [&] {
        QApplication::processEvents();
        view.repaint();
    };
    start = monotonicSeconds();
    store.folders().browse(folder);
    view.refresh();
    painted();
    const double firstPage = monotonicSeconds() - start;
    const int rows = view.tableModel()->rowCount();

    // A change of the store that leaves this folder's rows as they were.
    start = monotonicSeconds();
    store.navigation().setStorageTreemap(false);
    view.refresh();
    painted();
    const double refresh = monotonicSeconds() - start;

    std::cout << "{\"files\":" << count << ",\"rows\":" << rows
              << ",\"firstPageMs\":" << firstPage * 1000 << ",\"refreshMs\":" << refresh * 1000
              << ",\"indexMs\":" << index * 1000 << ",\"peakRssBytes\":" << peakRssBytes() << "}\n";
    std::filesystem::remove_all(data);
    return 0;
}

const BenchCommand command("folder-files", "N", runFolderFiles);

} // namespace
} // namespace dornave::bench
