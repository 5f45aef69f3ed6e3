#include "storage/DuplicateIndex.h"

#include "base/Cancellation.h"
#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "base/Saturating.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "data/SQLiteDatabase.h"
#include "data/StoredForm.h"
#include "model/FileIdentity.h"
#include "model/FileKind.h"
#include "platform/CloudFiles.h"
#include "platform/Folders.h"
#include "platform/HeldPath.h"
#include "platform/HeldWalk.h"
#include "platform/Processors.h"
#include "platform/Sha256.h"
#include "platform/SystemError.h"
#include "platform/Trash.h"
#include "platform/UniqueFd.h"
#include "safety/PathRules.h"
#include "storage/ScanDevices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace dornave {

namespace fs = std::filesystem;
using platform::UniqueFd;

// Removes the temporary folder with everything in it when the last index
// that shares it lets go; a failure to remove is ignored.
class DuplicateIndex::Directory {
public:
    explicit Directory(fs::path url)
        : url(std::move(url)) {}
    ~Directory() {
        std::error_code ignored;
        fs::remove_all(url, ignored);
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    const fs::path url;
};

namespace {

constexpr const char* kSchema =
    "PRAGMA cache_size=-4096; PRAGMA temp_store=FILE; PRAGMA synchronous=OFF;"
    "CREATE TABLE files(id INTEGER PRIMARY KEY, device INTEGER, inode INTEGER, modified INTEGER, "
    "path TEXT, bytes INTEGER, record BLOB, hash TEXT, cluster INTEGER, "
    "UNIQUE(device,inode));"
    "CREATE TABLE groups(id INTEGER PRIMARY KEY, copies INTEGER, bytes INTEGER);"
    "CREATE TABLE prefixes(id INTEGER PRIMARY KEY, bytes INTEGER, prefix BLOB);"
    "BEGIN;";
// A second name of a file already listed (a hard link) is left out.
constexpr const char* kInsertFile =
    "INSERT OR IGNORE INTO files(device,inode,modified,path,bytes,record) VALUES(?,?,?,?,?,?)";
// Rows stored by one statement: each step of a statement costs as much as
// the row it stores.
constexpr std::size_t kRowsPerInsert = 32;
std::string insertFiles() {
    std::string sql = "INSERT OR IGNORE INTO files(device,inode,modified,path,bytes,record) VALUES";
    for (std::size_t i = 0; i < kRowsPerInsert; ++i) {
        sql += i == 0 ? "(?,?,?,?,?,?)" : ",(?,?,?,?,?,?)";
    }
    return sql;
}
// The sizes more than one file has. The database goes over to its write-ahead
// log here, so that the workers' own connections read the files while the
// digests are written; it goes back once the index is made, so that it is one
// file again for the read-only connections that serve it.
constexpr const char* kSharedSizes =
    "CREATE TABLE sharedSizes(bytes INTEGER PRIMARY KEY, files INTEGER);"
    "INSERT INTO sharedSizes SELECT bytes,count(*) FROM files GROUP BY bytes HAVING count(*)>1;"
    "PRAGMA journal_mode=WAL;";
// What reading a file's first bytes needs, without decoding its record, for
// the rows of one slice of the walk.
constexpr const char* kSameSizeIn =
    "SELECT id,path,bytes,device,inode,modified FROM files WHERE id BETWEEN ? AND ? AND bytes IN "
    "(SELECT bytes FROM sharedSizes) ORDER BY id";
// Appended in row order beside the files, which are not rewritten for it.
constexpr const char* kSetPrefix = "INSERT INTO prefixes(id,bytes,prefix) VALUES(?,?,?)";
// The files whose size and first bytes another file shares, one set after the
// other, with the size of their set. The database does the grouping, so
// memory stays flat however many files share one size.
constexpr const char* kPrefixSets =
    "SELECT p.id,f.record,p.bytes,p.prefix,s.n FROM prefixes p JOIN "
    "(SELECT bytes,prefix,count(*) AS n FROM prefixes GROUP BY bytes,prefix HAVING count(*)>1) s "
    "ON p.bytes=s.bytes AND p.prefix=s.prefix JOIN files f ON f.id=p.id "
    "ORDER BY p.bytes,p.prefix,p.id";
constexpr const char* kRecordOf = "SELECT record FROM files WHERE id=?";
constexpr const char* kSetHash = "UPDATE files SET hash=? WHERE id=?";
constexpr const char* kCandidateHashes =
    "SELECT hash FROM files WHERE hash IS NOT NULL GROUP BY hash HAVING count(*)>1";
constexpr const char* kUnplacedOfHash =
    "SELECT id,record FROM files WHERE hash=? AND cluster IS NULL ORDER BY id";
constexpr const char* kMark = "UPDATE files SET cluster=? WHERE id=?";
constexpr const char* kInsertGroup = "INSERT INTO groups(id,copies,bytes) VALUES(?,?,?)";

constexpr auto kReportInterval = std::chrono::milliseconds(200);
constexpr const char* kCloudFolderSentence =
    "Download this cloud folder in your file manager before comparing it.";
constexpr const char* kUnreadableSentence = "This folder could not be read.";

// Files whose size and first bytes no other file shares need no full digest.
constexpr std::size_t kPrefixBytes = 4096;
// Sets this small are compared byte for byte straight away: a comparison
// reads each file once, a digest first would read it twice.
constexpr std::size_t kDirectCompareSet = 4;
// Rows handed to the workers at a time; memory stays bounded.
constexpr std::size_t kBatchFiles = 1024;
// Names examined by one walking task, and the tasks that may be under way:
// each holds the folders of its names open.
constexpr std::size_t kListSlice = 64;
constexpr std::size_t kListingsInFlight = 16;
// Rows of the walk whose first bytes one task reads.
constexpr std::int64_t kPrefixSlice = 64;
constexpr std::size_t kPrefixSlicesInFlight = 2 * kBatchFiles / kPrefixSlice;
// Same-size files whose first-bytes digests are kept and grouped in memory
// (24 bytes each, 3 MB at most); with more, the digests go to the database,
// which groups them with memory flat however many files share a size.
constexpr std::size_t kPrefixesHeld = 131'072;
std::atomic<std::size_t> prefixesHeld = kPrefixesHeld;

const std::array<std::string_view, 8> kSkippedBelowStartupDisk = {
    "/System/Volumes", "/Volumes", "/dev", "/proc", "/sys", "/run", "/media", "/mnt"};

std::string grouped(std::int64_t count) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(status));
    if (U_FAILURE(status) || !format) {
        return std::to_string(count);
    }
    icu::UnicodeString text;
    format->format(static_cast<int64_t>(count), text);
    std::string out;
    return text.toUTF8String(out);
}

// At most one report every 0.2 s; the first one comes at once.
class Reporter {
public:
    explicit Reporter(const DuplicateIndex::Progress& progress)
        : progress_(progress) {}

    template <class MakeText>
    void maybe(MakeText&& makeText) {
        const auto now = std::chrono::steady_clock::now();
        if (!progress_ || (last_ && now - *last_ < kReportInterval)) {
            return;
        }
        last_ = now;
        progress_(makeText());
    }
    // A new phase reports its first step at once.
    void newPhase() { last_.reset(); }
    void always(const std::string& text) const {
        if (progress_) {
            progress_(text);
        }
    }

private:
    const DuplicateIndex::Progress& progress_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

// A bounded pool for the reading work: digests and comparisons run on it,
// while the calling thread alone talks to the database. Tasks own their data,
// so an unwinding caller leaves nothing dangling; the pool's stop token ends
// them early when the caller is cancelled or gives up.
class WorkPool {
public:
    WorkPool(unsigned threads, const std::stop_token& caller)
        : onCallerStop_(caller, [this] { stop_.request_stop(); }) {
        for (unsigned i = 0; i < threads; ++i) {
            threads_.emplace_back([this] { run(); });
        }
    }
    ~WorkPool() {
        stop_.request_stop();
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
            queue_.clear();
        }
        ready_.notify_all();
    }
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    std::stop_token token() const { return stop_.get_token(); }

    template <class F>
    auto submit(F task) -> std::future<decltype(task())> {
        auto packaged = std::make_shared<std::packaged_task<decltype(task())()>>(std::move(task));
        auto future = packaged->get_future();
        {
            const std::lock_guard lock(mutex_);
            queue_.emplace_back([packaged] { (*packaged)(); });
        }
        ready_.notify_one();
        return future;
    }

    static unsigned defaultThreads() { return std::clamp(platform::usableProcessors(), 1u, 8u); }

private:
    void run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
                if (closing_) {
                    return;
                }
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
        }
    }

    std::stop_source stop_;
    std::stop_callback<std::function<void()>> onCallerStop_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool closing_ = false;
    std::vector<std::jthread> threads_; // last: joined before the queue goes
};

template <class T>
T await(std::future<T>& future, const std::stop_token& caller) {
    try {
        return future.get();
    } catch (const Cancelled&) {
        throw;
    } catch (const std::future_error&) {
        throwIfCancelled(caller);
        throw;
    }
}

FileRecord decodeRecord(std::span<const std::uint8_t> blob) {
    return stored::decode<FileRecord>(
        std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
}

// Stored as its exact bits: a comparison with a fresh stat must not differ by
// a rounding.
std::int64_t modifiedBits(const Date& modified) {
    return std::bit_cast<std::int64_t>(modified.secondsSinceReference);
}
Date modifiedOf(std::int64_t bits) {
    return Date{std::bit_cast<double>(bits)};
}

// A file to read the first bytes of, as the walk found it.
struct Located {
    std::string path;
    FileIdentity identity;
};

// The folder of the files read last, held open: files of one folder come one
// after the other, and each is opened relative to it, so its path is looked
// up once. What is read is still proven by the identity of the open file.
class HeldFolder {
public:
    // The folder to open `path` relative to, and the name there; the name is
    // the whole path (relative to no folder) when the folder cannot be held.
    std::pair<int, std::string> place(const std::string& path) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos || path.size() >= PATH_MAX) {
            return {-1, path};
        }
        const std::string_view parent =
            slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash);
        if (!fd_ || parent != parent_) {
            parent_.assign(parent);
            fd_ = UniqueFd(::open(parent_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        if (!fd_) {
            return {-1, path};
        }
        return {fd_.get(), path.substr(slash + 1)};
    }

private:
    std::string parent_;
    UniqueFd fd_;
};

// The SHA-256 of a file's first bytes, read only when the open descriptor is
// the recorded file; for a file no longer than the prefix, of the whole file.
// Only a 32-byte digest per file is kept, never the bytes. A failure is
// nullopt: the file is then left out.
std::optional<std::array<std::uint8_t, 32>> prefixDigest(const Located& file, HeldFolder& held) {
    UniqueFd fd;
    const auto [folder, name] = held.place(file.path);
    if (folder >= 0) {
        fd = UniqueFd(
            ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    } else {
        std::optional<platform::FileAt> place;
        try {
            place = platform::FileAt::of(file.path);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        fd = UniqueFd(::openat(place->folder, place->name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    }
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    if (FileIdentity::fromStat(st) != file.identity) {
        return std::nullopt;
    }
    std::array<char, kPrefixBytes> buffer{};
    const std::size_t want =
        std::min<std::size_t>(kPrefixBytes, static_cast<std::size_t>(file.identity.size));
    std::size_t filled = 0;
    while (filled < want) {
        const ssize_t n =
            ::pread(fd.get(), buffer.data() + filled, want - filled, static_cast<off_t>(filled));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(n);
    }
    platform::Sha256 digest;
    digest.update(buffer.data(), filled);
    return digest.finish();
}

std::optional<std::string> fullDigest(const FileRecord& file, const std::stop_token& stop) {
    try {
        return DuplicateFinder::digest(file, stop);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

struct Row {
    std::int64_t id = 0;
    FileRecord record;
};

// What verification found among the unplaced files of one digest: clusters
// in the order their keepers were chosen (keeper first), and the files that
// changed or failed.
struct Placement {
    std::vector<std::vector<std::int64_t>> clusters;
    std::vector<std::int64_t> dropped;
    std::int64_t bytes = 0;
};

bool unchanged(const FileRecord& file) {
    try {
        return DuplicateFinder::currentIdentity(standardized(file.url)) == file.identity;
    } catch (const std::exception&) {
        return false;
    }
}

// Keepers are chosen by path (byte order, as the database orders text); the
// others are compared in row order, and a file unlike the keeper waits for
// the next keeper of the same digest.
Placement place(std::vector<Row> rows, const std::stop_token& stop) {
    Placement out;
    out.bytes = rows.empty() ? 0 : rows.front().record.bytes;
    std::vector<bool> done(rows.size(), false);
    for (;;) {
        throwIfCancelled(stop);
        std::optional<std::size_t> keeper;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!done[i] && (!keeper || rows[i].record.url.native().compare(
                                            rows[*keeper].record.url.native()) < 0)) {
                keeper = i;
            }
        }
        if (!keeper) {
            return out;
        }
        done[*keeper] = true;
        if (!unchanged(rows[*keeper].record)) {
            out.dropped.push_back(rows[*keeper].id);
            continue;
        }
        std::vector<std::int64_t> cluster{rows[*keeper].id};
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (done[i]) {
                continue;
            }
            throwIfCancelled(stop);
            try {
                if (DuplicateFinder::identical(rows[*keeper].record, rows[i].record, stop)) {
                    cluster.push_back(rows[i].id);
                    done[i] = true;
                }
            } catch (const Cancelled&) {
                throw;
            } catch (const std::exception&) {
                out.dropped.push_back(rows[i].id);
                done[i] = true;
            }
        }
        out.clusters.push_back(std::move(cluster));
    }
}

class Scan {
public:
    Scan(fs::path root, const FileRules& rules, const DuplicateIndex::Progress& progress,
         std::stop_token stop, fs::path folder)
        : root_(std::move(root))
        , rules_(rules)
        , stop_(std::move(stop))
        , folder_(std::move(folder))
        , reporter_(progress)
        , pool_(WorkPool::defaultThreads(), stop_) {}

    void setUp(const fs::path& database) {
        databasePath_ = database;
        database_ = SQLiteDatabase::open(database, false);
        database_->execute(kSchema, stop_);
    }
    void walk();
    void hash();
    void verify();

    std::int64_t files = 0;
    std::int64_t skipped = 0;
    std::int64_t groupCount = 0;

private:
    // Names of one folder, in the order it listed them, to be examined on a
    // worker relative to the folder. The folder is shared with the walk, so it
    // stays open until the last of them is examined.
    struct Segment {
        std::shared_ptr<const platform::WalkFolder> folder;
        std::vector<std::string> names;
    };

    bool skipsByPath(const std::string& path) const;
    bool isTrash(const struct stat& st) const {
        return std::any_of(trash_.begin(), trash_.end(), [&](const auto& folder) {
            return folder.device == st.st_dev && folder.inode == st.st_ino;
        });
    }
    void visit(platform::HeldWalk& walk);
    void addToSegment(const platform::WalkEntry& entry);
    // A walked file as it goes into the database.
    struct Walked {
        FileIdentity identity;
        std::string path;
        std::string record;
    };
    struct Listed {
        std::vector<Walked> rows;
        std::int64_t skipped = 0;
    };
    Listed list(const std::vector<Segment>& segments, const std::stop_token& stop) const;
    void listFile(int folder, const std::string& folderPath, const std::string& name,
                  Listed& out) const;
    void submitListing();
    void takeListing();
    void writeWalked();
    static void writeBatch(SQLiteStatement& one, SQLiteStatement& many,
                           const std::vector<Walked>& rows, const std::stop_token& stop);
    using Digest = std::optional<std::array<std::uint8_t, 32>>;
    struct Prefix {
        std::int64_t id = 0;
        std::int64_t bytes = 0;
        Digest digest;
    };
    // A worker's connection and its prepared query, used by one task at a
    // time.
    struct Reader {
        explicit Reader(std::shared_ptr<SQLiteDatabase> database)
            : rows(database, kSameSizeIn) {}
        SQLiteStatement rows;
    };
    std::vector<Prefix> readPrefixes(std::int64_t from, std::int64_t to,
                                     const std::stop_token& stop);
    // The first eight bytes of the digest, read in byte order, so that the
    // sets sort as the database sorts them. Files that differ and share them
    // merely fall into one set, which verification tells apart.
    struct HeldPrefix {
        std::int64_t bytes = 0;
        std::uint64_t key = 0;
        std::int64_t id = 0;
        auto operator<=>(const HeldPrefix&) const = default;
    };
    void writePrefixes(std::future<std::vector<Prefix>>& slice, SQLiteStatement& setPrefix);
    void storePrefix(std::int64_t id, std::int64_t bytes, std::span<const std::uint8_t> digest,
                     SQLiteStatement& setPrefix);
    // Gives each file of a set that shares size and first bytes the key of
    // its set, or queues it for a full digest.
    void keySetMember(std::int64_t id, std::int64_t bytes, std::int64_t members,
                      std::int64_t setNumber, const std::function<FileRecord()>& record,
                      SQLiteStatement& setHash, std::vector<Row>& batch);
    void digestBatch(std::vector<Row>& rows, SQLiteStatement& setHash);

    fs::path root_;
    std::string rootPath_;
    const FileRules& rules_;
    std::stop_token stop_;
    fs::path folder_;
    Reporter reporter_;
    fs::path databasePath_;
    std::shared_ptr<SQLiteDatabase> database_;
    std::mutex readersMutex_;
    std::vector<std::unique_ptr<Reader>> readers_;
    // Shared with the task that writes a batch, which may outlive an
    // unwinding walk until the pool is joined.
    std::shared_ptr<SQLiteStatement> insert_;
    std::shared_ptr<SQLiteStatement> insertMany_;
    std::vector<Segment> segments_;
    std::size_t segmentNames_ = 0;
    std::deque<std::future<Listed>> listing_;
    std::vector<Walked> walked_;
    std::optional<std::future<void>> writing_;
    dev_t folderDevice_ = 0;
    ino_t folderInode_ = 0;
    std::set<std::uint64_t> allowedDevices_;
    std::vector<platform::Trash::TrashFolder> trash_;
    std::int64_t entries_ = 0;
    std::int64_t hashed_ = 0;
    // The first-bytes digests while they are few enough to group here.
    std::vector<HeldPrefix> held_;
    bool prefixesStored_ = false;
    // Last, so that it is joined first: the walk's workers read the members
    // above.
    WorkPool pool_;
};

bool Scan::skipsByPath(const std::string& path) const {
    if ((!rules_.excluded.empty() && rules_.excludes(path)) || path == folder_.native() ||
        isStrictlyInside(path, folder_.native())) {
        return true;
    }
    return rootPath_ == "/" &&
           std::find(kSkippedBelowStartupDisk.begin(), kSkippedBelowStartupDisk.end(), path) !=
               kSkippedBelowStartupDisk.end();
}

void Scan::walk() {
    rootPath_ = root_.native();
    struct stat rootStat {};
    if (::lstat(rootPath_.c_str(), &rootStat) != 0) {
        throw platform::fileError("examine", root_, errno);
    }
    if (!platform::cloudStatus(root_).isLocal()) {
        throw DornaveError::unsafePath(kCloudFolderSentence);
    }
    struct stat folderStat {};
    if (::lstat(folder_.c_str(), &folderStat) != 0) {
        throw platform::fileError("examine", folder_, errno);
    }
    folderDevice_ = folderStat.st_dev;
    folderInode_ = folderStat.st_ino;
    std::set<std::uint64_t> startup;
    if (rootPath_ == "/") {
        startup = FileScanner::startupDataDevices();
    }
    allowedDevices_ =
        FileScanner::allowedDeviceIDs(root_, static_cast<std::uint64_t>(rootStat.st_dev), startup);
    trash_ = platform::Trash::trashFoldersFor(root_);

    platform::OpenedFolder rootFolder =
        platform::openFolderToList(AT_FDCWD, rootPath_.c_str(), nullptr);
    if (rootFolder.result != platform::FolderOpening::opened) {
        throw DornaveError::unsafePath(kUnreadableSentence);
    }
    insert_ = std::make_shared<SQLiteStatement>(database_, kInsertFile);
    insertMany_ = std::make_shared<SQLiteStatement>(database_, insertFiles());
    platform::HeldWalk walk(std::move(rootFolder.fd), rootPath_, {0, stop_});
    for (;;) {
        const platform::HeldWalk::Step step = walk.next();
        if (step == platform::HeldWalk::Step::end) {
            break;
        }
        if (step == platform::HeldWalk::Step::unreadable) {
            skipped += 1; // the rest of this folder cannot be listed
            continue;
        }
        entries_ += 1;
        reporter_.maybe([&] { return "Indexing " + grouped(entries_) + " entries\u2026"; });
        if (walk.entry().type == DT_REG) {
            addToSegment(walk.entry());
        } else {
            visit(walk);
        }
        if (segmentNames_ >= kListSlice) {
            submitListing();
        }
    }
    submitListing();
    while (!listing_.empty()) {
        takeListing();
    }
    writeWalked();
    if (writing_) {
        await(*writing_, stop_);
    }
    insert_.reset();
    insertMany_.reset();
    // The walk never lists one path twice; the indexes of the paths and the
    // sizes are built once it is over, not kept up to date row by row. Only
    // the files that share a size and first bytes get a digest.
    database_->execute("CREATE UNIQUE INDEX paths ON files(path); CREATE INDEX sizes ON "
                       "files(bytes); COMMIT; CREATE INDEX hashes ON files(hash) WHERE hash IS "
                       "NOT NULL;",
                       stop_);
    SQLiteStatement count(database_, "SELECT count(*) FROM files");
    count.step(stop_);
    files = count.columnInt64(0);
}

// A folder, or an entry whose type the listing did not tell: examined here,
// since a folder is walked next.
void Scan::visit(platform::HeldWalk& walk) {
    const platform::WalkEntry& entry = walk.entry();
    std::string path = entry.path();
    if (skipsByPath(path)) {
        skipped += 1;
        return;
    }
    struct stat st {};
    if (walk.statEntry(st) != 0) {
        skipped += 1;
        return;
    }
    if (S_ISDIR(st.st_mode) &&
        ((st.st_dev == folderDevice_ && st.st_ino == folderInode_) || isTrash(st))) {
        // The index's own folder, and the Trash: a copy there is no longer
        // the user's file, never a keeper nor one to move.
        skipped += 1;
        return;
    }
    if (!allowedDevices_.empty() && !allowedDevices_.contains(st.st_dev)) {
        skipped += 1;
        return;
    }
    if (S_ISLNK(st.st_mode) || !platform::cloudStatus(path).isLocal()) {
        skipped += 1;
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        // D6: a name that is not UTF-8 cannot be stored, nor anything below it.
        if (!text::isValidUtf8(path) || walk.descend(st) != platform::FolderOpening::opened) {
            skipped += 1;
        }
        return;
    }
    if (S_ISREG(st.st_mode)) {
        // Examined again with the files around it, so it keeps its place.
        addToSegment(entry);
    }
}

void Scan::addToSegment(const platform::WalkEntry& entry) {
    if (segments_.empty() || segments_.back().folder != entry.folder) {
        segments_.push_back(Segment{entry.folder, {}});
    }
    segments_.back().names.emplace_back(entry.name);
    segmentNames_ += 1;
}

// The files are examined and their records made on the workers, a slice
// each; the slices are stored in the order they were listed, so the index is
// the same as one made a file at a time.
void Scan::submitListing() {
    if (segments_.empty()) {
        return;
    }
    listing_.push_back(pool_.submit([this, segments = std::exchange(segments_, {}),
                                     stop = pool_.token()] { return list(segments, stop); }));
    segmentNames_ = 0;
    while (listing_.size() > kListingsInFlight) {
        takeListing();
    }
}

void Scan::takeListing() {
    Listed listed = await(listing_.front(), stop_);
    listing_.pop_front();
    skipped += listed.skipped;
    for (Walked& row : listed.rows) {
        walked_.push_back(std::move(row));
    }
    if (walked_.size() >= kBatchFiles) {
        writeWalked();
    }
}

Scan::Listed Scan::list(const std::vector<Segment>& segments, const std::stop_token& stop) const {
    Listed out;
    for (const Segment& segment : segments) {
        const int folder = segment.folder->fd.get();
        for (const std::string& name : segment.names) {
            if (stop.stop_requested()) {
                return out; // the walk is given up; nothing of it is stored
            }
            listFile(folder, segment.folder->path, name, out);
        }
    }
    return out;
}

void Scan::listFile(int folder, const std::string& folderPath, const std::string& name,
                    Listed& out) const {
    std::string path = folderPath;
    if (path != "/") {
        path += '/';
    }
    path += name;
    struct stat st {};
    if (skipsByPath(path) || ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        (!allowedDevices_.empty() && !allowedDevices_.contains(st.st_dev))) {
        out.skipped += 1;
        return;
    }
    // A folder or link put in the file's place since the listing is not
    // followed.
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode) || !platform::cloudStatus(path).isLocal()) {
        out.skipped += 1;
        return;
    }
    if (!S_ISREG(st.st_mode) || st.st_size < 1) {
        return;
    }
    // D6: a name that is not UTF-8 cannot be stored.
    if (!text::isValidUtf8(path)) {
        out.skipped += 1;
        return;
    }
    try {
        FileRecord record;
        record.identity = FileIdentity::fromStat(st);
        record.url = path;
        record.bytes = record.identity.size;
        record.allocatedBytes = saturatingMul(static_cast<std::int64_t>(st.st_blocks), 512);
        record.modified = record.identity.modified;
        record.kind = FileKinds::classify(record.url);
        std::string encoded = stored::encode(record);
        out.rows.push_back(Walked{record.identity, std::move(path), std::move(encoded)});
    } catch (const std::exception&) {
        out.skipped += 1;
    }
}

// The walk goes on while a worker writes the last batch: the database's work
// and the folders' take turns no longer. One batch at most is being written,
// so the connection is used by one thread at a time.
void Scan::writeWalked() {
    if (writing_) {
        await(*writing_, stop_);
        writing_.reset();
    }
    if (walked_.empty()) {
        return;
    }
    writing_ = pool_.submit([one = insert_, many = insertMany_, rows = std::exchange(walked_, {}),
                             stop = pool_.token()] { return writeBatch(*one, *many, rows, stop); });
    walked_.reserve(kBatchFiles);
}

void Scan::writeBatch(SQLiteStatement& one, SQLiteStatement& many, const std::vector<Walked>& rows,
                      const std::stop_token& stop) {
    const auto bindRow = [](SQLiteStatement& statement, const Walked& row, int first) {
        statement.bind(static_cast<std::int64_t>(row.identity.device), first);
        statement.bind(static_cast<std::int64_t>(row.identity.inode), first + 1);
        statement.bind(modifiedBits(row.identity.modified), first + 2);
        statement.bind(row.path, first + 3);
        statement.bind(row.identity.size, first + 4);
        statement.bind(
            std::span(reinterpret_cast<const std::uint8_t*>(row.record.data()), row.record.size()),
            first + 5);
    };
    // The rows go in in their order, so the ids are those a row-at-a-time
    // insert would give, and a second name of one file is left out alike.
    std::size_t next = 0;
    for (; next + kRowsPerInsert <= rows.size(); next += kRowsPerInsert) {
        many.reset();
        for (std::size_t i = 0; i < kRowsPerInsert; ++i) {
            bindRow(many, rows[next + i], static_cast<int>(6 * i + 1));
        }
        many.step(stop);
    }
    for (; next < rows.size(); ++next) {
        one.reset();
        bindRow(one, rows[next], 1);
        one.step(stop);
    }
}

void Scan::hash() {
    reporter_.newPhase();
    database_->execute(kSharedSizes, stop_);
    SQLiteStatement lastId(database_, "SELECT coalesce(max(id),0) FROM files");
    lastId.step(stop_);
    const std::int64_t last = lastId.columnInt64(0);
    SQLiteStatement sameSize(database_, "SELECT coalesce(sum(files),0) FROM sharedSizes");
    sameSize.step(stop_);
    const auto sameSizeFiles = static_cast<std::uint64_t>(sameSize.columnInt64(0));
    prefixesStored_ = sameSizeFiles > prefixesHeld.load();
    if (!prefixesStored_) {
        held_.reserve(static_cast<std::size_t>(sameSizeFiles));
    }
    database_->execute("BEGIN", stop_);
    {
        // First pass: a digest of the first bytes of every same-size file.
        // The workers find the files of a slice of the walk and read them;
        // the digests are written here, in the walk's order, while the
        // slices after them are read: two batches at most are in flight.
        SQLiteStatement setPrefix(database_, kSetPrefix);
        std::deque<std::future<std::vector<Prefix>>> reading;
        for (std::int64_t from = 1; from <= last; from += kPrefixSlice) {
            throwIfCancelled(stop_);
            reading.push_back(pool_.submit([this, from, stop = pool_.token()] {
                return readPrefixes(from, from + kPrefixSlice - 1, stop);
            }));
            while (reading.size() >= kPrefixSlicesInFlight) {
                writePrefixes(reading.front(), setPrefix);
                reading.pop_front();
            }
        }
        while (!reading.empty()) {
            writePrefixes(reading.front(), setPrefix);
            reading.pop_front();
        }
    }
    readers_.clear();

    // Second pass: a key for every set that shares size and first bytes.
    SQLiteStatement setHash(database_, kSetHash);
    std::vector<Row> batch;
    std::int64_t setNumber = 0;
    if (!prefixesStored_) {
        // Sorted as the database would order them, so the sets and their
        // keys come out the same either way.
        std::sort(held_.begin(), held_.end());
        SQLiteStatement recordOf(database_, kRecordOf);
        for (std::size_t first = 0; first < held_.size();) {
            std::size_t end = first + 1;
            while (end < held_.size() && held_[end].bytes == held_[first].bytes &&
                   held_[end].key == held_[first].key) {
                ++end;
            }
            const auto members = static_cast<std::int64_t>(end - first);
            if (members > 1) {
                setNumber += 1;
                for (std::size_t i = first; i < end; ++i) {
                    throwIfCancelled(stop_);
                    const std::int64_t id = held_[i].id;
                    keySetMember(
                        id, held_[i].bytes, members, setNumber,
                        [&] {
                            recordOf.reset();
                            recordOf.bind(id, 1);
                            if (!recordOf.step(stop_)) {
                                throw DornaveError::invalidReport();
                            }
                            return decodeRecord(recordOf.columnBlob(0));
                        },
                        setHash, batch);
                }
            }
            first = end;
        }
        held_ = {};
    } else {
        database_->execute("CREATE INDEX prefixSets ON prefixes(bytes,prefix)", stop_);
        SQLiteStatement sets(database_, kPrefixSets);
        std::int64_t lastBytes = -1;
        std::vector<std::uint8_t> lastPrefix;
        while (sets.step(stop_)) {
            throwIfCancelled(stop_);
            const std::int64_t bytes = sets.columnInt64(2);
            const std::span<const std::uint8_t> prefix = sets.columnBlob(3);
            const std::int64_t members = sets.columnInt64(4);
            if (bytes != lastBytes ||
                !std::equal(prefix.begin(), prefix.end(), lastPrefix.begin(), lastPrefix.end())) {
                setNumber += 1;
                lastBytes = bytes;
                lastPrefix.assign(prefix.begin(), prefix.end());
            }
            keySetMember(
                sets.columnInt64(0), bytes, members, setNumber,
                [&] { return decodeRecord(sets.columnBlob(1)); }, setHash, batch);
        }
    }
    digestBatch(batch, setHash);
    database_->execute("COMMIT", stop_);
}

std::vector<Scan::Prefix> Scan::readPrefixes(std::int64_t from, std::int64_t to,
                                             const std::stop_token& stop) {
    std::unique_ptr<Reader> reader;
    {
        const std::lock_guard lock(readersMutex_);
        if (!readers_.empty()) {
            reader = std::move(readers_.back());
            readers_.pop_back();
        }
    }
    if (!reader) {
        auto database = SQLiteDatabase::open(databasePath_, false);
        // It reads a few rows at a time: a small cache each keeps memory flat.
        database->execute("PRAGMA cache_size=-256", stop);
        reader = std::make_unique<Reader>(std::move(database));
    }
    std::vector<Prefix> out;
    std::vector<Located> files;
    SQLiteStatement& rows = reader->rows;
    rows.reset();
    rows.bind(from, 1);
    rows.bind(to, 2);
    while (rows.step(stop)) {
        FileIdentity identity;
        identity.size = rows.columnInt64(2);
        identity.device = static_cast<std::uint64_t>(rows.columnInt64(3));
        identity.inode = static_cast<std::uint64_t>(rows.columnInt64(4));
        identity.modified = modifiedOf(rows.columnInt64(5));
        out.push_back(Prefix{rows.columnInt64(0), identity.size, std::nullopt});
        files.push_back(Located{rows.columnText(1), identity});
    }
    rows.reset(); // ends its read of the database
    {
        const std::lock_guard lock(readersMutex_);
        readers_.push_back(std::move(reader));
    }
    HeldFolder held;
    for (std::size_t i = 0; i < files.size(); ++i) {
        throwIfCancelled(stop);
        out[i].digest = prefixDigest(files[i], held);
    }
    return out;
}

void Scan::keySetMember(std::int64_t id, std::int64_t bytes, std::int64_t members,
                        std::int64_t setNumber, const std::function<FileRecord()>& record,
                        SQLiteStatement& setHash, std::vector<Row>& batch) {
    reporter_.maybe([&] { return "Hashing " + grouped(hashed_) + " same-size files\u2026"; });
    // Not a digest of the contents but a key shared by exactly this set;
    // verification proves it byte for byte. Small files are whole in their
    // prefix, so their set holds identical files already, and a small set
    // reads each file once.
    if (static_cast<std::size_t>(bytes) <= kPrefixBytes ||
        static_cast<std::size_t>(members) <= kDirectCompareSet) {
        setHash.reset();
        setHash.bind(std::to_string(bytes) + ":" + std::to_string(setNumber), 1);
        setHash.bind(id, 2);
        setHash.step(stop_);
        return;
    }
    batch.push_back(Row{id, record()});
    if (batch.size() >= kBatchFiles) {
        digestBatch(batch, setHash);
    }
}

void Scan::storePrefix(std::int64_t id, std::int64_t bytes, std::span<const std::uint8_t> digest,
                       SQLiteStatement& setPrefix) {
    setPrefix.reset();
    setPrefix.bind(id, 1);
    setPrefix.bind(bytes, 2);
    setPrefix.bind(digest, 3);
    setPrefix.step(stop_);
}

void Scan::writePrefixes(std::future<std::vector<Prefix>>& slice, SQLiteStatement& setPrefix) {
    for (const Prefix& prefix : await(slice, stop_)) {
        reporter_.maybe(
            [&] { return "Hashing " + grouped(hashed_ + 1) + " same-size files\u2026"; });
        hashed_ += 1;
        if (!prefix.digest) {
            skipped += 1;
            continue;
        }
        if (prefixesStored_) {
            storePrefix(prefix.id, prefix.bytes, *prefix.digest, setPrefix);
            continue;
        }
        std::uint64_t key = 0;
        for (std::size_t i = 0; i < sizeof key; ++i) {
            key = key << 8 | (*prefix.digest)[i];
        }
        held_.push_back(HeldPrefix{prefix.bytes, key, prefix.id});
    }
}

void Scan::digestBatch(std::vector<Row>& rows, SQLiteStatement& setHash) {
    std::vector<std::future<std::optional<std::string>>> digests;
    digests.reserve(rows.size());
    for (const Row& row : rows) {
        digests.push_back(pool_.submit(
            [file = row.record, stop = pool_.token()] { return fullDigest(file, stop); }));
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::optional<std::string> digest = await(digests[i], stop_);
        reporter_.maybe([&] { return "Hashing " + grouped(hashed_) + " same-size files\u2026"; });
        if (!digest) {
            skipped += 1;
            continue;
        }
        setHash.reset();
        setHash.bind(*digest, 1);
        setHash.bind(rows[i].id, 2);
        setHash.step(stop_);
    }
    rows.clear();
}

void Scan::verify() {
    SQLiteStatement candidates(database_, kCandidateHashes);
    SQLiteStatement unplaced(database_, kUnplacedOfHash);
    SQLiteStatement mark(database_, kMark);
    SQLiteStatement insertGroup(database_, kInsertGroup);
    database_->execute("BEGIN", stop_);
    reporter_.newPhase();
    std::int64_t cluster = 0;
    groupCount = 0;

    auto markAs = [&](std::int64_t id, std::int64_t number) {
        mark.reset();
        mark.bind(number, 1);
        mark.bind(id, 2);
        mark.step(stop_);
    };
    std::deque<std::pair<std::size_t, std::future<Placement>>> pending;
    std::size_t pendingFiles = 0;
    // Placements are applied in the order the digests were read, so cluster
    // numbers come out as a one-by-one verification would number them.
    auto applyFront = [&] {
        const Placement placement = await(pending.front().second, stop_);
        pendingFiles -= pending.front().first;
        pending.pop_front();
        reporter_.maybe([] { return std::string("Verifying byte-for-byte copies\u2026"); });
        for (const std::int64_t id : placement.dropped) {
            markAs(id, -1);
            skipped += 1;
        }
        for (const auto& members : placement.clusters) {
            cluster += 1;
            for (const std::int64_t id : members) {
                markAs(id, cluster);
            }
            if (members.size() >= 2) {
                insertGroup.reset();
                insertGroup.bind(cluster, 1);
                insertGroup.bind(static_cast<std::int64_t>(members.size()), 2);
                insertGroup.bind(placement.bytes, 3);
                insertGroup.step(stop_);
                groupCount += 1;
            }
        }
    };
    while (candidates.step(stop_)) {
        throwIfCancelled(stop_);
        std::vector<Row> rows;
        unplaced.reset();
        unplaced.bind(candidates.columnText(0), 1);
        while (unplaced.step(stop_)) {
            rows.push_back(Row{unplaced.columnInt64(0), decodeRecord(unplaced.columnBlob(1))});
        }
        const std::size_t count = rows.size();
        pendingFiles += count;
        pending.emplace_back(count,
                             pool_.submit([rows = std::move(rows), stop = pool_.token()]() mutable {
                                 return place(std::move(rows), stop);
                             }));
        while (pendingFiles >= kBatchFiles) {
            applyFront();
        }
    }
    while (!pending.empty()) {
        applyFront();
    }
    throwIfCancelled(stop_);
    database_->execute(
        "COMMIT; CREATE INDEX clusters ON files(cluster,path); PRAGMA journal_mode=DELETE;", stop_);
    reporter_.always(grouped(files) + " files compared \u00b7 " + grouped(groupCount) +
                     " verified groups");
}

std::int64_t clampLimit(std::int64_t limit) {
    return std::clamp<std::int64_t>(limit, 1, 100);
}
std::int64_t clampOffset(std::int64_t offset) {
    return std::max<std::int64_t>(offset, 0);
}

fs::path createFolder() {
    const fs::path base = fs::canonical(platform::temporaryFolder());
    const fs::path folder = base / ("DornaveDuplicates-" + Uuid::random().toString());
    if (::mkdir(folder.c_str(), 0700) != 0) {
        throw platform::fileError("create", folder, errno);
    }
    return folder;
}

// D8: owner-only from the first byte, before the library opens it.
void createPrivateFile(const fs::path& path) {
    const UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        throw platform::fileError("create", path, errno);
    }
    if (::fchmod(fd.get(), 0600) != 0) {
        throw platform::fileError("set the permissions of", path, errno);
    }
}

} // namespace

// The three statements that read one group, prepared once per connection.
struct DuplicateIndex::CopyQueries {
    explicit CopyQueries(const std::shared_ptr<SQLiteDatabase>& database)
        : count(database, "SELECT copies FROM groups WHERE id=?")
        , keeper(database, "SELECT id,record FROM files WHERE cluster=? ORDER BY path LIMIT 1")
        , others(database, "SELECT record FROM files WHERE cluster=? AND id!=? ORDER BY path "
                           "LIMIT ? OFFSET ?") {}
    SQLiteStatement count;
    SQLiteStatement keeper;
    SQLiteStatement others;
};

DuplicateIndex::DuplicateIndex(fs::path root, std::int64_t files, std::int64_t skipped,
                               std::int64_t groupCount, std::shared_ptr<const Directory> directory)
    : root_(std::move(root))
    , files_(files)
    , skipped_(skipped)
    , groupCount_(groupCount)
    , directory_(std::move(directory)) {}

const fs::path& DuplicateIndex::folder() const noexcept {
    return directory_->url;
}

fs::path DuplicateIndex::databasePath() const {
    return directory_->url / "duplicates.sqlite";
}

DuplicateIndex DuplicateIndex::scan(const fs::path& root, const FileRules& rules,
                                    const Progress& progress, std::stop_token stop) {
    // A relative root would be checked against the working folder and then
    // walked by absolute paths that name nothing: every file skipped.
    if (!root.is_absolute()) {
        throw platform::fileError("Needs an absolute path", root, EINVAL);
    }
    PathRules::validateScanScope(root);
    PathRules::rejectTrashFolder(root);
    const fs::path standardRoot = standardized(root);
    auto directory = std::make_shared<const Directory>(createFolder());
    const fs::path database = directory->url / "duplicates.sqlite";
    createPrivateFile(database);
    Scan scan(standardRoot, rules, progress, stop, directory->url);
    scan.setUp(database);
    scan.walk();
    scan.hash();
    scan.verify();
    return DuplicateIndex(standardRoot, scan.files, scan.skipped, scan.groupCount,
                          std::move(directory));
}

void DuplicateIndex::holdPrefixesInMemory(std::optional<std::size_t> count) {
    prefixesHeld = count.value_or(kPrefixesHeld);
}

std::vector<DuplicateGroup> DuplicateIndex::page(std::int64_t offset, std::int64_t limit,
                                                 std::stop_token stop) const {
    // One connection serves the page and every group on it.
    auto database = SQLiteDatabase::open(databasePath(), true);
    std::vector<std::int64_t> ids;
    {
        SQLiteStatement query(database,
                              "SELECT id FROM groups ORDER BY bytes DESC,copies DESC,id LIMIT ? "
                              "OFFSET ?");
        query.bind(clampLimit(limit), 1);
        query.bind(clampOffset(offset), 2);
        while (query.step(stop)) {
            ids.push_back(query.columnInt64(0));
        }
    }
    std::vector<DuplicateGroup> out;
    out.reserve(ids.size());
    CopyQueries queries(database);
    for (const std::int64_t id : ids) {
        out.push_back(copiesIn(queries, id, 0, kCopiesPerPage, stop));
    }
    return out;
}

DuplicateGroup DuplicateIndex::copies(std::int64_t group, std::int64_t offset, std::int64_t limit,
                                      std::stop_token stop) const {
    CopyQueries queries(SQLiteDatabase::open(databasePath(), true));
    return copiesIn(queries, group, offset, limit, stop);
}

DuplicateGroup DuplicateIndex::copiesIn(CopyQueries& queries, std::int64_t group,
                                        std::int64_t offset, std::int64_t limit,
                                        const std::stop_token& stop) {
    const std::int64_t from = clampOffset(offset);
    queries.count.reset();
    queries.count.bind(group, 1);
    if (!queries.count.step(stop)) {
        throw DornaveError::invalidReport();
    }
    const std::int64_t total = queries.count.columnInt64(0);
    queries.keeper.reset();
    queries.keeper.bind(group, 1);
    if (!queries.keeper.step(stop)) {
        throw DornaveError::invalidReport();
    }
    std::vector<FileRecord> files{decodeRecord(queries.keeper.columnBlob(1))};
    queries.others.reset();
    queries.others.bind(group, 1);
    queries.others.bind(queries.keeper.columnInt64(0), 2);
    queries.others.bind(clampLimit(limit), 3);
    queries.others.bind(from, 4);
    while (queries.others.step(stop)) {
        files.push_back(decodeRecord(queries.others.columnBlob(0)));
    }
    const auto returned = static_cast<std::int64_t>(files.size());
    return DuplicateGroup(std::move(files), total, group, from,
                          saturatingAdd(from, returned) < total);
}

DuplicateIndex DuplicateIndex::removing(const std::set<std::string>& paths,
                                        std::stop_token stop) const {
    auto database = SQLiteDatabase::open(databasePath(), false);
    database->execute("BEGIN", stop);
    {
        SQLiteStatement remove(database, "DELETE FROM files WHERE path=?");
        for (const std::string& path : paths) {
            remove.reset();
            remove.bind(path, 1);
            remove.step(stop);
        }
    }
    database->execute("UPDATE groups SET copies=(SELECT count(*) FROM files WHERE "
                      "cluster=groups.id);DELETE FROM groups WHERE copies<2;COMMIT;",
                      stop);
    SQLiteStatement counts(database,
                           "SELECT (SELECT count(*) FROM files),(SELECT count(*) FROM groups)");
    counts.step(stop);
    return DuplicateIndex(root_, counts.columnInt64(0), skipped_, counts.columnInt64(1),
                          directory_);
}

} // namespace dornave
