// dornave-bench store-scan ROOT [--minimum-mb N] [--scans N] [--cancel-after MS]
//                            [--search QUERY]...
//
// A scan as the window sees it: a real AppStore with the real scanner, its
// 0.2 s pump and the saving of the result, no analyzer (it is reported
// missing at once), and a consumer that reads files(), suggestions() and
// visibleFiles() after every change signal of the store, as screens do. The
// walk gets the same unbounded limits as `dornave-bench scan`, so the two do
// the same work. Prints one JSON line: entries visited, files listed, the
// seconds to the interim and the final snapshot and to the end of the save, the consumer's
// reads, the peak resident memory, what the store holds resident per listed
// file once each scan is saved and shown, and what one listed file's record
// takes (itself and its path's text). With --cancel-after the first scan is
// stopped MS milliseconds after it started, as the stop button does, and
// stopLatencyMs is the time from that stop to the store's scan having ended
// (isScanning false). Each --search times a search for QUERY through the
// scanned list, as the file list's search field runs it, five times after
// the last scan (searchMs: the fastest and the median). The data folder is a
// temporary one,
// removed at the end; no setting is read from or written to the user's.

// Qt first: moc reads the standard headers only after QtCore has set them up.
#include <QObject>

#include "BenchCommand.h"

#include "base/DornaveError.h"
#include "model/FileFilters.h"
#include "store/AppStore.h"
#include "store/StoreServices.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace dornave::bench {

// Reads the lists a screen shows whenever the store says something changed.
class ListConsumer : public QObject {
    Q_OBJECT

public:
    explicit ListConsumer(AppStore& store)
        : store_(store) {
        const QMetaObject* meta = store.metaObject();
        const QMetaMethod read = metaObject()->method(metaObject()->indexOfSlot("read()"));
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal && method.parameterCount() == 0) {
                QObject::connect(&store, method, this, read);
            }
        }
    }
    std::int64_t reads() const { return reads_; }
    std::size_t listed() const { return listed_; }

public slots:
    void read() {
        listed_ = store_.lists().files().size() + store_.lists().suggestions().size() +
                  store_.lists().visibleFiles().size();
        ++reads_;
    }

private:
    AppStore& store_;
    std::int64_t reads_ = 0;
    std::size_t listed_ = 0;
};

namespace {

// The resident memory once malloc has given back what it can: the records
// come from the walk's threads, whose arenas mallinfo2 does not count.
long long heapInUse() {
    ::malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long long size = 0;
    long long resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// What the records of `files` take on average: each record and the block of
// its path's text.
double recordBytes(const std::vector<FileRecord>& files) {
    if (files.empty()) {
        return 0;
    }
    double bytes = 0;
    for (const FileRecord& file : files) {
        bytes += sizeof(FileRecord);
        if (file.url.inPages()) {
            // A header of two counts, the characters and a NUL, to four bytes.
            bytes += static_cast<double>((8 + file.url.str().size() + 1 + 3) & ~std::size_t{3});
        } else if (const void* block = file.url.block()) {
            bytes += static_cast<double>(::malloc_usable_size(const_cast<void*>(block)));
        }
    }
    return bytes / static_cast<double>(files.size());
}

struct SearchTime {
    std::string query;
    double fastestMs = 0;
    double medianMs = 0;
};

// A search through `files` as the file list's search field runs it (its
// positions, by the default sort), five times for each query.
std::vector<SearchTime> timedSearches(const std::vector<FileRecord>& files,
                                      const std::vector<std::string>& queries) {
    std::vector<SearchTime> out;
    const Date now = Date::now();
    for (const std::string& query : queries) {
        FileFilters filters;
        filters.query = query;
        std::vector<double> times;
        for (int run = 0; run < 5; ++run) {
            const double start = monotonicSeconds();
            const std::vector<std::uint32_t> found = filters.positions(files, FileRules{}, now);
            times.push_back((monotonicSeconds() - start) * 1000);
            if (found.size() > files.size()) {
                throw std::logic_error("a search found more files than there are");
            }
        }
        std::sort(times.begin(), times.end());
        out.push_back(SearchTime{query, times.front(), times[times.size() / 2]});
    }
    return out;
}

std::int64_t parseMinimum(const std::string& text) {
    std::size_t used = 0;
    long long value = -1;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || value < 0) {
        throw std::invalid_argument("--minimum-mb needs a whole number, not \"" + text + "\"");
    }
    return value;
}

int runStoreScan(const std::vector<std::string>& args) {
    std::string root;
    std::int64_t minimumMB = 100;
    int scans = 1;
    std::optional<std::int64_t> cancelAfter;
    std::vector<std::string> searches;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--minimum-mb" && i + 1 < args.size()) {
            minimumMB = parseMinimum(args[++i]);
        } else if (args[i] == "--cancel-after" && i + 1 < args.size()) {
            cancelAfter = parseMinimum(args[++i]);
        } else if (args[i] == "--scans" && i + 1 < args.size()) {
            scans = std::max(1, std::stoi(args[++i]));
        } else if (args[i] == "--search" && i + 1 < args.size()) {
            searches.push_back(args[++i]);
        } else if (root.empty() && !args[i].starts_with("--")) {
            root = args[i];
        } else {
            throw std::invalid_argument("unexpected argument \"" + args[i] + "\"");
        }
    }
    if (root.empty()) {
        throw std::invalid_argument("store-scan needs a ROOT folder");
    }

    static int argc = 1;
    static char name[] = "dornave-bench";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    const std::filesystem::path data = temporaryFolder("store");

    StoreServices services = StoreServices::system();
    services.scanFiles = [](const FileScanner::ScanParameters& given,
                            const FileScanner::BatchCallback& batch,
                            const FileScanner::ProgressCallback& progress, std::stop_token stop) {
        FileScanner::ScanParameters parameters = given;
        parameters.maxFiles = std::numeric_limits<std::int64_t>::max();
        parameters.timeLimit = std::numeric_limits<double>::infinity();
        return FileScanner::scan(parameters, batch, progress, std::move(stop));
    };
    services.analyze = [](const std::filesystem::path&, const std::optional<std::string>&,
                          std::optional<double>,
                          std::stop_token) -> MoleReport { throw DornaveError::moleMissing(); };
    services.settings = platform::Preferences::atFile(data / "preferences.json");
    services.arguments = [] { return QStringList{QStringLiteral("dornave-bench")}; };

    double interimSeconds = 0;
    double finalSeconds = 0;
    double savedSeconds = 0;
    double stopAsked = 0;
    double stopLatency = -1;
    bool stopped = false;
    std::int64_t entries = 0;
    std::size_t files = 0;
    std::int64_t reads = 0;
    std::size_t listed = 0;
    std::vector<long long> peaks;
    std::vector<long long> held;
    double perRecord = 0;
    std::vector<SearchTime> searchTimes;
    std::optional<QString> failure;
    {
        AppStore store(std::move(services),
                       StoreOptions{.storageDirectory = data, .demo = false, .loadScans = false});
        ListConsumer consumer(store);
        store.settings().setMinimumMB(minimumMB);
        const long long heapBefore = heapInUse();
        const std::optional<CleanPath> checked =
            CleanPath::from(std::filesystem::absolute(root).native());
        if (!checked) {
            throw std::invalid_argument("store-scan needs a ROOT folder");
        }
        store.session().setRoot(*checked);

        const double start = monotonicSeconds();
        QObject::connect(&store.session(), &ScanSession::snapshotChanged, [&] {
            if (store.session().snapshot() && interimSeconds == 0) {
                interimSeconds = monotonicSeconds() - start;
            }
        });
        QObject::connect(&store.session(), &ScanSession::isScanningChanged, [&] {
            if (!store.session().isScanning() && finalSeconds == 0) {
                finalSeconds = monotonicSeconds() - start;
                if (stopAsked > 0) {
                    stopLatency = monotonicSeconds() - stopAsked;
                }
            }
        });
        // Further scans of the same tree follow the first in the same store,
        // as a user scanning again does; the figures are the first scan's,
        // the peaks are taken after each.
        for (int n = 0; n < scans && !failure; ++n) {
            store.scan();
            if (!store.session().scanTask()) {
                throw std::runtime_error(
                    store.messages().error().value_or(QStringLiteral("refused")).toStdString());
            }
            if (n == 0 && cancelAfter) {
                QTimer::singleShot(std::chrono::milliseconds(*cancelAfter), Qt::PreciseTimer,
                                   &store, [&] {
                                       if (store.session().isScanning()) {
                                           stopAsked = monotonicSeconds();
                                           store.cancelScan();
                                       }
                                   });
            }
            store.session().scanTask()->whenFinished([&] {
                if (savedSeconds == 0) {
                    savedSeconds = monotonicSeconds() - start;
                }
                QCoreApplication::quit();
            });
            QCoreApplication::exec();
            peaks.push_back(peakRssBytes());
            consumer.read();
            held.push_back(heapInUse() - heapBefore);
            failure = store.messages().error();
        }
        if (store.session().snapshot()) {
            perRecord = recordBytes(store.session().snapshot()->native.files);
            searchTimes = timedSearches(store.session().snapshot()->native.files, searches);
        }
        if (store.session().snapshot()) {
            entries = store.session().snapshot()->native.visited;
            stopped = store.session().snapshot()->native.cancelled;
        }
        files = store.lists().files().size();
        reads = consumer.reads();
        listed = consumer.listed();
    }
    std::error_code ignored;
    std::filesystem::remove_all(data, ignored);
    if (failure) {
        throw std::runtime_error(failure->toStdString());
    }

    std::cout << "{\"entries\":" << entries << ",\"files\":" << files
              << ",\"interimSeconds\":" << interimSeconds << ",\"seconds\":" << finalSeconds
              << ",\"savedSeconds\":" << savedSeconds;
    if (cancelAfter) {
        // -1: the scan ended before the stop was due.
        std::cout << ",\"stopped\":" << (stopped ? "true" : "false")
                  << ",\"stopLatencyMs\":" << (stopLatency < 0 ? -1.0 : stopLatency * 1000);
    }
    std::cout << ",\"reads\":" << reads << ",\"listedLastRead\":" << listed
              << ",\"peakRssBytes\":" << peakRssBytes() << ",\"peakRssAfterEachScanBytes\":[";
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        std::cout << (i > 0 ? "," : "") << peaks[i];
    }
    std::cout << "],\"heapHeldAfterEachScanBytes\":[";
    for (std::size_t i = 0; i < held.size(); ++i) {
        std::cout << (i > 0 ? "," : "") << held[i];
    }
    std::cout << "],\"recordBytesPerListedFile\":" << perRecord;
    if (!searches.empty()) {
        std::cout << ",\"searchMs\":{";
        for (std::size_t i = 0; i < searchTimes.size(); ++i) {
            std::cout << (i > 0 ? "," : "") << jsonString(searchTimes[i].query) << ":["
                      << searchTimes[i].fastestMs << "," << searchTimes[i].medianMs << "]";
        }
        std::cout << "}";
    }
    std::cout << "}\n";
    return 0;
}

const BenchCommand command("store-scan", "ROOT [--minimum-mb N] [--scans N] [--cancel-after MS]",
                           runStoreScan);

} // namespace
} // namespace dornave::bench

#include "StoreScan.moc"
