#include "store/AppStore.h"

#include "cleanup/CleanupScan.h"
#include "data/LocalData.h"
#include "data/PreservedCopy.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dornave {

namespace fs = std::filesystem;

namespace {

constexpr const char* kActivityFile = "activity.json";
constexpr const char* kCleanupFile = "cleanup.json";
constexpr const char* kScansFile = "scans.json";

// A data file as it was found. Only "no such file" counts as missing: a file
// that exists but cannot be read (permissions, an I/O error, a folder or a
// device in its place) is unreadable, and must survive the run untouched. A
// file past the decoding limit is left unread; it stays open for its copy.
struct DataFile {
    enum class State { missing, read, unreadable, tooLarge };
    State state = State::missing;
    std::string bytes;
    platform::UniqueFd fd;
    std::int64_t limit = PreservedCopy::kDecodeLimit;
};

DataFile readDataFile(const fs::path& file, std::int64_t limit) {
    // Non-blocking, so that a FIFO in the file's place cannot stall the
    // start; it is refused below as not a regular file.
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        // ENOTDIR: the data folder's path leads through a file, so the data
        // file cannot exist either.
        const bool missing = errno == ENOENT || errno == ENOTDIR;
        return {missing ? DataFile::State::missing : DataFile::State::unreadable, {}, {}};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {DataFile::State::unreadable, {}, {}};
    }
    if (st.st_size > limit) {
        return {DataFile::State::tooLarge, {}, std::move(fd), limit};
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            // A file that grew past its limit while it was read is too large.
            if (static_cast<std::int64_t>(bytes.size()) + n > limit) {
                return {DataFile::State::tooLarge, {}, std::move(fd), limit};
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return {DataFile::State::read, std::move(bytes), std::move(fd), limit};
        } else if (errno != EINTR) {
            return {DataFile::State::unreadable, {}, {}, limit};
        }
    }
}

QString sizeText(std::int64_t bytes) {
    if (bytes % (1LL << 30) == 0) {
        return QString::number(bytes >> 30) + QStringLiteral(" GiB");
    }
    return QString::number(bytes >> 20) + QStringLiteral(" MiB");
}

// What became of a data file that could not be used, for the banner, and
// whether saving it must be blocked for the run (D21).
struct Unusable {
    QString error;
    bool block = true;
};

Unusable unusable(const std::string& name, const DataFile& found, const fs::path& file) {
    const QString shown = QString::fromStdString(name);
    static const QString blocked =
        QStringLiteral(" Saving this data is blocked to preserve the original file.");
    if (found.state == DataFile::State::unreadable) {
        // Nothing was read, so nothing can be preserved.
        return {QStringLiteral("Could not read or back up ") + shown + QStringLiteral(".") +
                blocked};
    }
    const PreservedCopy::Outcome kept = PreservedCopy::keep(file, found.fd.get());
    const bool tooLarge = found.state == DataFile::State::tooLarge;
    const QString unread = shown + QStringLiteral(" is larger than ") + sizeText(found.limit) +
                           QStringLiteral(", so it wasn’t read");
    switch (kept.kind) {
    case PreservedCopy::Outcome::Kind::made:
    case PreservedCopy::Outcome::Kind::found: {
        const QString at = QStringLiteral("A copy was preserved at ") +
                           lineText(kept.copy->native()) + QStringLiteral(".");
        if (tooLarge) {
            return {unread + QStringLiteral(". ") + at + blocked};
        }
        return {QStringLiteral("Could not read ") + shown + QStringLiteral(". ") + at, false};
    }
    case PreservedCopy::Outcome::Kind::noSpace:
        return {(tooLarge ? unread : QStringLiteral("Could not read ") + shown) +
                QStringLiteral(", and there isn’t enough free space to back it up.") + blocked};
    case PreservedCopy::Outcome::Kind::failed:
        break;
    }
    if (tooLarge) {
        return {unread + QStringLiteral(" or backed up.") + blocked};
    }
    return {QStringLiteral("Could not read or back up ") + shown + QStringLiteral(".") + blocked};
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
    std::optional<Unusable> unusable;
};

LoadedScans loadSavedScans(const fs::path& file, const std::stop_token& stop) {
    if (stop.stop_requested()) {
        return {};
    }
    // A larger limit than the other files': the saved scans of whole drives
    // may rightly be large, and they are read here, away from the start.
    const DataFile found = readDataFile(file, PreservedCopy::kScansDecodeLimit);
    if (found.state == DataFile::State::missing) {
        return {};
    }
    if (found.state == DataFile::State::read) {
        if (auto scans = decoded<std::vector<SavedScan>>(found.bytes)) {
            return {std::move(*scans), std::nullopt};
        }
    }
    return {{}, unusable(kScansFile, found, file)};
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
    const fs::path file = data_.dataFile(name);
    const DataFile found = readDataFile(file, PreservedCopy::kDecodeLimit);
    if (found.state == DataFile::State::missing) {
        return std::nullopt;
    }
    if (found.state == DataFile::State::read) {
        if (auto value = decoded<T>(found.bytes)) {
            return value;
        }
    }
    const Unusable outcome = unusable(name, found, file);
    data_.reportUnusable(name, outcome.error, outcome.block);
    return std::nullopt;
}

void AppStore::setAsideUnreadableSettings() {
    // Told like any damaged data file, rather than settings silently reset.
    const std::string name = services_.settings.file().filename().native();
    try {
        if (const auto kept = services_.settings.setAsideUnreadable()) {
            data_.reportUnusable(name,
                                 QStringLiteral("Could not read ") + QString::fromStdString(name) +
                                     QStringLiteral(". A copy was preserved at ") +
                                     lineText(kept->native()) + QStringLiteral("."),
                                 false);
        }
    } catch (const std::exception&) {
        data_.reportUnusable(
            name,
            QStringLiteral("Could not read or back up ") + QString::fromStdString(name) +
                QStringLiteral(". Saving this data is blocked to preserve the original file."),
            false);
    }
}

void AppStore::writeCleanupReport(const CleanupScan& scan) {
    data_.save(kCleanupFile, QStringLiteral("Cleanup inventory could not be saved: "),
               [&scan](const std::filesystem::path& file) { LocalData::write(scan, file); });
    settings_.publishAIInventory();
}

void AppStore::readDataFiles() {
    // In this order, which the banner's lines follow.
    if (auto report = read<CleanupScan>(kCleanupFile)) {
        care_->setProjectRoot(report->projectRoot);
        care_->setReport(std::move(*report));
    }
    trashFlow_.setHistory(
        read<std::vector<TrashReceipt>>(kActivityFile).value_or(std::vector<TrashReceipt>()));
    // Stored without their effects (nobody observes a store under
    // construction yet): the initializer writes them back once AI access is
    // known.
    auto items =
        read<std::vector<ReviewItem>>(ReviewQueue::kReviewFile).value_or(std::vector<ReviewItem>());
    review_.loadStored(std::move(items),
                       read<FileRules>(ReviewQueue::kRulesFile).value_or(FileRules()));
}

void AppStore::startSavedScanLoad() {
    const Uuid started = session_.generation();
    auto task = std::make_shared<BackgroundTask>();
    session_.setScanLoadTask(task);
    services_.executor->run(
        this,
        [store = this, task, started,
         file = data_.dataFile(kScansFile)]() -> std::function<void()> {
            // Nothing thrown here may end the app (the file's decoding may
            // still run out of memory): the file then counts as unreadable.
            auto loaded = std::make_shared<LoadedScans>();
            try {
                *loaded = loadSavedScans(file, task->token());
            } catch (...) {
                *loaded = LoadedScans{{},
                                      Unusable{QStringLiteral("Could not read or back up ") +
                                                   QString::fromUtf8(kScansFile) +
                                                   QStringLiteral(". Saving this data is blocked "
                                                                  "to preserve the original file."),
                                               true}};
            }
            // Main thread, only while the store exists.
            return [store, task, loaded, started] {
                if (loaded->unusable) {
                    store->data().reportUnusable(kScansFile, loaded->unusable->error,
                                                 loaded->unusable->block);
                }
                // Six whole scans: moved into the list when it is filled,
                // and only the shown snapshot and the comparison copied.
                const bool fill = store->scans_.held()->empty();
                if (fill) {
                    store->scans().setSavedScans(std::move(loaded->scans));
                }
                const std::vector<SavedScan>& scans = fill ? *store->scans_.held() : loaded->scans;
                if (store->session().isCurrent(started) && !store->session().isScanning() &&
                    !scans.empty()) {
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
                    // A saved scan's root is checked as it is read back.
                    std::optional<CleanPath> root = CleanPath::from(newest.root.native());
                    store->session().setSnapshot(std::move(newest));
                    if (root) {
                        store->session().setRoot(std::move(*root));
                    }
                    store->scans().setComparisonScan(std::move(comparison));
                    store->session().setIsSavedScan(true);
                }
                task->finish();
            };
        });
}

void AppStore::scanFromArguments(const QStringList& arguments) {
    if (auto folder = argumentAfter(arguments, QStringLiteral("--scan"))) {
        scanFolder(*folder);
    }
}

} // namespace dornave
