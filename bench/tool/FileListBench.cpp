// The file list as the window shows it: the real screen over a real store
// holding N generated files, offscreen. Prints the time to show the first
// page as a user meets it (the list's first visit, made at the start as the
// window makes it and shown after another screen, so the fonts and symbols
// are loaded already), the same first page in a process that has shown
// nothing before (its fonts and symbols loaded on the way, timed in a child
// process of its own), the time to apply one search keystroke and to
// re-sort, to come back to the list from another screen (each until the
// list is painted again), and the memory the list costs per listed file.

#include "BenchCommand.h"

#include "data/Preferences.h"
#include "screens/ScreenTable.h"
#include "screens/files/FileListModel.h"
#include "screens/files/FileListScreen.h"
#include "store/AppStore.h"
#include "store/StoreServices.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace dornave::bench {
namespace {

long long residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long long kib = 0;
            status >> kib;
            return kib * 1024;
        }
    }
    return -1;
}

// A home folder's worth of files: nested folders, mixed kinds, sizes and ages.
std::vector<FileRecord> generated(std::size_t count, bool oneSize) {
    std::mt19937_64 random(34);
    const char* kinds[] = {".mov", ".zip", ".pdf", ".png", ".iso", ".dmg", ".mp3", ".bin"};
    std::vector<FileRecord> files;
    files.reserve(count);
    const Date now = Date::now();
    for (std::size_t i = 0; i < count; ++i) {
        FileRecord file;
        const std::size_t folder = random() % 5000;
        file.url = CleanPath::from("/home/bench/Projects/area-" + std::to_string(folder % 50) +
                                   "/folder-" + std::to_string(folder) + "/file-" +
                                   std::to_string(i) + kinds[i % 8])
                       .value();
        file.bytes = oneSize ? 150'000'000
                             : 100'000'000 + static_cast<std::int64_t>(random() % 9'000'000'000LL);
        file.allocatedBytes = file.bytes + static_cast<std::int64_t>(random() % 4096);
        file.modified = now.addingSeconds(-static_cast<double>(random() % (800 * 86400)));
        file.kind = static_cast<FileKind>(i % 8);
        files.push_back(std::move(file));
    }
    // As the scanner hands them over: largest first, then by path.
    std::sort(files.begin(), files.end(), [](const FileRecord& a, const FileRecord& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.url.native() < b.url.native();
    });
    return files;
}

int runFileList(const std::vector<std::string>& args) {
    std::size_t count = 0;
    bool oneSize = false;
    for (const std::string& arg : args) {
        if (arg == "--one-size") {
            oneSize = true;
        } else {
            count = std::stoul(arg);
        }
    }
    if (count == 0) {
        throw std::invalid_argument("file-list needs a file count N");
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<FileRecord> records = generated(count, oneSize);
    // The cold first page needs a process that has shown nothing: a child,
    // forked before anything of Qt's exists, times it and hands it back.
    int pipeEnds[2] = {-1, -1};
    if (::pipe(pipeEnds) != 0) {
        throw std::runtime_error("file-list: no pipe");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("file-list: no child process");
    }
    const bool cold = child == 0;
    static int argc = 1;
    static char name[] = "dornave-bench";
    static char* argv[] = {name, nullptr};
    double coldFirstPage = -1;
    if (!cold) {
        ::close(pipeEnds[1]);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (::read(pipeEnds[0], &coldFirstPage, sizeof coldFirstPage) !=
            static_cast<ssize_t>(sizeof coldFirstPage)) {
            coldFirstPage = -1;
        }
        ::close(pipeEnds[0]);
    }
    QApplication application(argc, argv);

    const std::filesystem::path data = temporaryFolder(cold ? "file-list-cold" : "file-list");
    StoreServices services = StoreServices::system();
    services.settings = platform::Preferences::atFile(data / "preferences.json");
    services.arguments = [] { return QStringList{QStringLiteral("dornave-bench")}; };
    AppStore store(std::move(services),
                   StoreOptions{.storageDirectory = data, .demo = false, .loadScans = false});
    {
        ScanSnapshot snapshot;
        snapshot.root = "/home/bench";
        snapshot.date = Date::now();
        snapshot.native.files = std::move(records);
        store.session().setSnapshot(std::move(snapshot));
    }
    (void)store.lists().files();

    const auto settle = [&](QWidget& widget) {
        QApplication::processEvents();
        widget.repaint();
    };

    if (cold) {
        const double began = monotonicSeconds();
        store.navigation().navigate(Destination::largeFiles);
        ui::FileListScreen screen({store, nullptr, nullptr});
        screen.resize(1240, 760);
        screen.show();
        settle(screen);
        const double firstPage = monotonicSeconds() - began;
        [[maybe_unused]] const auto written = ::write(pipeEnds[1], &firstPage, sizeof firstPage);
        std::filesystem::remove_all(data);
        ::_exit(0);
    }

    // As the window starts: every screen made, Overview shown first.
    store.navigation().navigate(Destination::overview);
    QStackedWidget window;
    window.resize(1240, 760);
    const ui::ScreenContext context(store, nullptr);
    auto* overview = ui::makeScreen(context, Destination::overview, &window);
    auto* list = new ui::FileListScreen(context, &window);
    window.addWidget(list);
    window.addWidget(overview);
    window.setCurrentWidget(overview);
    window.show();
    settle(window);
    ui::FileListScreen& screen = *list;
    // The baseline: the store's own copy of the records and the window
    // showing Overview. The peak counts from here (5 resets it).
    std::ofstream("/proc/self/clear_refs") << "5";
    const long long baseline = residentBytes();

    double start = monotonicSeconds();
    store.navigation().navigate(Destination::largeFiles);
    window.setCurrentWidget(list);
    settle(window);
    const double firstPage = monotonicSeconds() - start;
    const std::size_t listed = screen.model()->fileCount();

    auto* search = screen.findChild<QLineEdit*>(QStringLiteral("search"));
    search->setFocus();
    start = monotonicSeconds();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, QStringLiteral("7"));
    QApplication::sendEvent(search, &press);
    settle(screen);
    const double keystroke = monotonicSeconds() - start;
    const std::size_t matching = screen.model()->fileCount();
    // The next keystroke narrows the list the first one left.
    start = monotonicSeconds();
    QKeyEvent next(QEvent::KeyPress, Qt::Key_1, Qt::NoModifier, QStringLiteral("1"));
    QApplication::sendEvent(search, &next);
    settle(screen);
    const double nextKeystroke = monotonicSeconds() - start;
    // Back to the whole list, so the sort works on every file.
    search->clear();
    FileFilters filters = store.navigation().filters();
    filters.query.clear();
    store.navigation().setFilters(filters);
    settle(screen);

    const auto resort = [&](const QString& text) {
        QAction* chosen = nullptr;
        for (QAction* action : screen.findChild<QMenu*>(QStringLiteral("sortMenu"))->actions()) {
            if (action->text() == text) {
                chosen = action;
            }
        }
        const double began = monotonicSeconds();
        chosen->trigger();
        settle(screen);
        return monotonicSeconds() - began;
    };
    const double byAge = resort(QStringLiteral("Oldest first"));
    const double byName = resort(QStringLiteral("Name"));
    const double bySize = resort(QStringLiteral("Largest first"));

    const long long peak = peakRssBytes();

    // Back to the list from another screen, as the window switches its
    // screens: the list is hidden, the user goes elsewhere and comes back,
    // the fonts and the screen already made. What this times is what every
    // visit of the list but the process's first costs: the list read anew
    // for its screen, its rows laid out and painted.
    store.navigation().navigate(Destination::overview);
    window.setCurrentWidget(overview);
    settle(window);
    start = monotonicSeconds();
    store.navigation().navigate(Destination::largeFiles);
    window.setCurrentWidget(list);
    settle(window);
    const double backToList = monotonicSeconds() - start;
    std::cout << "{\"bench\":\"file-list\",\"files\":" << count
              << ",\"oneSize\":" << (oneSize ? "true" : "false") << ",\"listed\":" << listed
              << ",\"firstPageMs\":" << firstPage * 1000
              << ",\"coldFirstPageMs\":" << coldFirstPage * 1000
              << ",\"keystrokeMs\":" << keystroke * 1000 << ",\"keystrokeMatches\":" << matching
              << ",\"nextKeystrokeMs\":" << nextKeystroke * 1000
              << ",\"resortOldestMs\":" << byAge * 1000 << ",\"resortNameMs\":" << byName * 1000
              << ",\"resortLargestMs\":" << bySize * 1000
              << ",\"backToListMs\":" << backToList * 1000 << ",\"baselineRssBytes\":" << baseline
              << ",\"peakRssBytes\":" << peak << ",\"bytesPerListedFile\":"
              << (listed == 0 ? 0 : (peak - baseline) / static_cast<long long>(listed)) << "}\n";
    std::filesystem::remove_all(data);
    return 0;
}

const BenchCommand command("file-list", "N [--one-size]", runFileList);

} // namespace
} // namespace dornave::bench
