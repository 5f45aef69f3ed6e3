#include "store/AppStore.h"

#include "cleanup/CleanupScan.h"
#include "data/LocalData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dornave {

namespace fs = std::filesystem;

namespace {

constexpr const char* kActivityFile = "activity.json";
constexpr const char* kScansFile = "scans.json";

// A data file as it was found. Only "no such file" counts as missing: a file
// that exists but cannot be read (permissions, an I/O error, a folder or a
// device in its place) is unreadable, and must survive the run untouched.
struct DataFile {
    enum class State { missing, read, unreadable };
    State state = State::missing;
    std::string bytes;
};

DataFile readDataFile(const fs::path& file) {
    // Non-blocking, so that a FIFO in the file's place cannot stall the
    // start; it is refused below as not a regular file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // ENOTDIR: the data folder's path leads through a file, so the data
        // file cannot exist either.
        const bool missing = errno == ENOENT || errno == ENOTDIR;
        return {missing ? DataFile::State::missing : DataFile::State::unreadable, {}};
    }
    DataFile result{DataFile::State::unreadable, {}};
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string bytes;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                bytes.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                result = {DataFile::State::read, std::move(bytes)};
                break;
            } else if (errno != EINTR) {
                break;
            }
        }
    }
    ::close(fd);
    return result;
}

// Writes the exact bytes of an undecodable file beside it, owner-only, under
// "<name>.unreadable-<UUID>"; the copy's path, or none when it could not be
// made.
std::optional<fs::path> preserveCopy(const fs::path& file, std::string_view bytes) {
    const fs::path copy = file.parent_path() /
                          (file.filename().native() + ".unreadable-" + Uuid::random().toString());
    try {
        LocalData::writeBytes(bytes, copy);
    } catch (...) {
        return std::nullopt;
    }
    if (::chmod(copy.c_str(), 0600) != 0) {
        return std::nullopt;
    }
    return copy;
}

template <class T>
std::optional<T> decoded(const std::string& bytes) {
    try {
        return stored::decode<T>(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The outcome of the saved-scan load, made on a worker.
struct LoadedScans {
    std::vector<SavedScan> scans;
    bool unusable = false;
    std::optional<fs::path> copy;
};

LoadedScans loadSavedScans(const fs::path& file, const std::stop_token& stop) {
    if (stop.stop_requested()) {
        return {};
    }
    const DataFile found = readDataFile(file);
    if (found.state == DataFile::State::missing) {
        return {};
    }
    if (found.state == DataFile::State::read) {
        if (auto scans = decoded<std::vector<SavedScan>>(found.bytes)) {
            return {std::move(*scans), false, std::nullopt};
        }
        return {{}, true, preserveCopy(file, found.bytes)};
    }
    return {{}, true, std::nullopt};
}

std::optional<std::filesystem::path> argumentAfter(const QStringList& arguments,
                                                   const QString& flag) {
    const auto at = arguments.indexOf(flag);
    if (at < 0 || at + 1 >= arguments.size()) {
        return std::nullopt;
    }
    const fs::path path(arguments[at + 1].toLocal8Bit().toStdString());
    std::error_code failed;
    auto absolute = fs::absolute(path, failed);
    return failed ? path : absolute;
}

} // namespace

template <class T>
std::optional<T> AppStore::read(const char* name) {
    const fs::path file = dataFile(name);
    const DataFile found = readDataFile(file);
    if (found.state == DataFile::State::missing) {
        return std::nullopt;
    }
    if (found.state == DataFile::State::read) {
        if (auto value = decoded<T>(found.bytes)) {
            return value;
        }
        reportUnusable(name, preserveCopy(file, found.bytes));
        return std::nullopt;
    }
    // Nothing was read, so nothing can be preserved: the file stays as it is
    // for the whole run (D21).
    reportUnusable(name, std::nullopt);
    return std::nullopt;
}

void AppStore::reportUnusable(const std::string& name, const std::optional<fs::path>& copy) {
    const QString shownName = QString::fromStdString(name);
    if (copy) {
        setError(QStringLiteral("Could not read ") + shownName +
                 QStringLiteral(". A copy was preserved at ") +
                 QString::fromStdString(copy->native()) + QStringLiteral("."));
        return;
    }
    auto blocked = blockedStateFiles_;
    blocked.insert(name);
    setBlockedStateFiles(std::move(blocked));
    setError(QStringLiteral("Could not read or back up ") + shownName +
             QStringLiteral(". Saving this data is blocked to preserve the original file."));
}

void AppStore::readDataFiles() {
    // In this order, so that the banner names the last failing file of it.
    if (auto report = read<CleanupScan>(kCleanupFile)) {
        care_->setProjectRoot(report->projectRoot);
        care_->setReport(std::move(*report));
    }
    setHistory(
        read<std::vector<TrashReceipt>>(kActivityFile).value_or(std::vector<TrashReceipt>()));
    // Stored without their effects (nobody observes a store under
    // construction yet): the initializer writes them back once AI access is
    // known.
    reviewItems_ = read<std::vector<ReviewItem>>(kReviewFile).value_or(std::vector<ReviewItem>());
    rules_ = read<FileRules>(kRulesFile).value_or(FileRules());
    ++revisions_.review;
    ++revisions_.rules;
}

void AppStore::readFileFilters() {
    if (!persistsPreferences_ || isDemo_) {
        return;
    }
    const auto stored = services_.settings.value(kFileFiltersKey);
    if (!stored) {
        return;
    }
    std::map<std::string, FileFilters> filters;
    try {
        stored::requireObject(*stored);
        for (const auto& [screen, value] : stored->items()) {
            FileFilters read;
            fromJson(value, read);
            filters.emplace(screen, std::move(read));
        }
    } catch (const std::exception&) {
        filters.clear();
    }
    setScreenFilters(std::move(filters));
}

void AppStore::startSavedScanLoad() {
    const Uuid started = generation_;
    auto task = std::make_shared<BackgroundTask>();
    setScanLoadTask(task);
    services_.executor->run(
        this,
        [store = this, task, started, file = dataFile(kScansFile)]() -> std::function<void()> {
            auto loaded = std::make_shared<LoadedScans>(loadSavedScans(file, task->token()));
            // Main thread, only while the store exists.
            return [store, task, loaded, started] {
                if (loaded->unusable) {
                    store->reportUnusable(kScansFile, loaded->copy);
                }
                // Six whole scans: moved into the list when it is filled,
                // and only the shown snapshot and the comparison copied.
                const bool fill = store->savedScans_->empty();
                if (fill) {
                    store->setSavedScans(std::move(loaded->scans));
                }
                const std::vector<SavedScan>& scans = fill ? *store->savedScans_ : loaded->scans;
                if (store->isCurrent(started) && !store->isScanning_ && !scans.empty()) {
                    ScanSnapshot newest = scans.front().snapshot;
                    std::optional<SavedScan> comparison;
                    for (std::size_t i = 1; i < scans.size(); ++i) {
                        const FileScan& native = scans[i].snapshot.native;
                        if (scans[i].comparable(scans.front()) && !native.cancelled &&
                            !native.truncated) {
                            comparison = scans[i];
                            break;
                        }
                    }
                    const std::filesystem::path root = newest.root;
                    store->setSnapshot(std::move(newest));
                    store->setRoot(root);
                    store->setComparisonScan(std::move(comparison));
                    store->setIsSavedScan(true);
                }
                task->finish();
            };
        });
}

void AppStore::scanFromArguments(const QStringList& arguments) {
    if (auto folder = argumentAfter(arguments, QStringLiteral("--scan"))) {
        setRoot(std::move(*folder));
        scan();
    }
}

} // namespace dornave
