#include "storage/DuplicateScan.h"

#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "base/Saturating.h"
#include "base/Text.h"
#include "data/SQLiteDatabase.h"
#include "data/StoredForm.h"
#include "model/FileIdentity.h"
#include "model/FileKind.h"
#include "platform/CloudFiles.h"
#include "platform/HeldWalk.h"
#include "platform/SystemError.h"
#include "platform/Trash.h"
#include "storage/ScanDevices.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

namespace dornave::duplicates {

namespace fs = std::filesystem;

namespace {

// A 512 KiB page cache: the walk only appends rows, the first bytes' pass
// reads them once in order, and the sets' rows are spread over the table.
// On 100,000 files of one size 2 MiB took 1.5 MB more at the peak and no
// less time (without a rollback journal, a page that leaves the cache costs
// one write).
// The indexes are partial and made before the first row: a row enters them
// only once it has a cluster, which few rows ever get, so no pass over every
// row builds them afterwards. The scan's connection keeps no rollback
// journal: a scan that fails or is cancelled removes the database whole, so
// nothing is ever rolled back, and the rows it updates (the files of the
// sets, spread over the table) were each written to the journal first. The
// file stays in the rollback format, which the connections that serve it use.
constexpr const char* kSchema =
    "PRAGMA cache_size=-512; PRAGMA temp_store=FILE; PRAGMA synchronous=OFF;"
    "PRAGMA journal_mode=OFF;"
    "CREATE TABLE files(id INTEGER PRIMARY KEY, device INTEGER, inode INTEGER, modified INTEGER, "
    "path TEXT, bytes INTEGER, allocated INTEGER, record BLOB, cluster INTEGER);"
    "CREATE TABLE links(device INTEGER, inode INTEGER, PRIMARY KEY(device,inode)) WITHOUT ROWID;"
    "CREATE TABLE groups(id INTEGER PRIMARY KEY, copies INTEGER, bytes INTEGER, freed INTEGER);"
    "CREATE TABLE prefixes(id INTEGER PRIMARY KEY, bytes INTEGER, prefix BLOB);"
    "CREATE TABLE digests(hash TEXT, id INTEGER, PRIMARY KEY(hash,id)) WITHOUT ROWID;"
    "CREATE INDEX clusters ON files(cluster,path) WHERE cluster IS NOT NULL;"
    "CREATE INDEX paths ON files(path) WHERE cluster>0;"
    "BEGIN;";
// The record is stored only once the file is found in a group.
constexpr const char* kInsertFile =
    "INSERT INTO files(id,device,inode,modified,path,bytes,allocated) "
    "VALUES(?,?,?,?,?,?,?)";
constexpr int kInsertColumns = 7;
// A second name of a file already listed (a hard link) is left out: only a
// file with further names is looked up, so the rows of the rest keep no index
// up to date as they are stored.
constexpr const char* kInsertLink = "INSERT OR IGNORE INTO links(device,inode) VALUES(?,?)";
// Rows stored by one statement: each step of a statement costs as much as
// the row it stores.
constexpr std::size_t kRowsPerInsert = 32;
std::string insertFiles() {
    std::string sql = "INSERT INTO files(id,device,inode,modified,path,bytes,allocated) VALUES";
    for (std::size_t i = 0; i < kRowsPerInsert; ++i) {
        sql += i == 0 ? "(?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?)";
    }
    return sql;
}

constexpr const char* kCloudFolderSentence =
    "Download this cloud folder in your file manager before comparing it.";
constexpr const char* kUnreadableSentence = "This folder could not be read.";

// A repository's own data (its objects, refs and logs) is full of files
// alike, and moving any one of them breaks the repository without the user
// seeing why; its working files are compared like any others.
constexpr std::array<std::string_view, 3> kRepositoryFolders = {".git", ".hg", ".svn"};

const std::array<std::string_view, 8> kSkippedBelowStartupDisk = {
    "/System/Volumes", "/Volumes", "/dev", "/proc", "/sys", "/run", "/media", "/mnt"};

} // namespace

struct Scan::Inserts {
    explicit Inserts(const std::shared_ptr<SQLiteDatabase>& database)
        : one(database, kInsertFile)
        , many(database, insertFiles())
        , link(database, kInsertLink) {}
    SQLiteStatement one;
    SQLiteStatement many;
    SQLiteStatement link;
    // The rows stored, and how many of them have each size while the sizes
    // are few enough to count here: the walk's counts, so that no pass over
    // the rows counts them again. Written by the one batch being stored.
    std::int64_t rows = 0;
    std::unordered_map<std::int64_t, std::int64_t> sizes;
    bool sizesCounted = true;
};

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

void Scan::setUp(const fs::path& database) {
    databasePath_ = database;
    database_ = SQLiteDatabase::open(database, false);
    database_->execute(kSchema, stop_);
}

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
    enteredFolders_ = {{rootStat.st_dev, rootStat.st_ino}};

    platform::OpenedFolder rootFolder =
        platform::openFolderToList(AT_FDCWD, rootPath_.c_str(), nullptr);
    if (rootFolder.result != platform::FolderOpening::opened) {
        throw DornaveError::unsafePath(kUnreadableSentence);
    }
    inserts_ = std::make_shared<Inserts>(database_);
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
        reporter_.maybe([&] {
            return "Indexing " + grouped(entries_) +
                   (entries_ == 1 ? " entry\u2026" : " entries\u2026");
        });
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
    // What is still held is a file whose size no other file has: indexed,
    // never stored.
    const auto unstored = static_cast<std::int64_t>(firstOfSize_.size());
    firstOfSize_ = {};
    storedSizes_ = {};
    // The walk never lists one path twice. The sizes are grouped from the
    // walk's counts (by one sort when there were too many to count), and the
    // paths are looked up only among the files of a group: no index is
    // built over every row. Only the files that share a size and first bytes
    // get a digest.
    database_->execute("COMMIT", stop_);
    files = inserts_->rows + unstored;
    if (inserts_->sizesCounted) {
        for (const auto& [bytes, count] : inserts_->sizes) {
            if (count > 1) {
                sharedSizes_.emplace_back(bytes, count);
            }
        }
    }
    sizesCounted_ = inserts_->sizesCounted;
    inserts_.reset();
    // From here on the workers open files by their paths and use no folder
    // of the walk's: threads with tables of open files of their own.
    pool_.reset();
    pool_ = std::make_unique<WorkPool>(threads_, stop_, true);
}

FileRecord recordOfColumns(const SQLiteStatement& row, int first) {
    FileRecord record;
    std::optional<CleanPath> url = CleanPath::from(row.columnText(first));
    if (!url) {
        throw DornaveError::invalidReport();
    }
    record.url = std::move(*url);
    record.identity.size = row.columnInt64(first + 1);
    record.identity.device = static_cast<std::uint64_t>(row.columnInt64(first + 2));
    record.identity.inode = static_cast<std::uint64_t>(row.columnInt64(first + 3));
    record.identity.modified = modifiedOf(row.columnInt64(first + 4));
    record.bytes = record.identity.size;
    record.allocatedBytes = row.columnInt64(first + 5);
    record.modified = record.identity.modified;
    record.kind = FileKinds::classify(record.url.path());
    return record;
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
        if (std::find(kRepositoryFolders.begin(), kRepositoryFolders.end(), entry.name) !=
                kRepositoryFolders.end() ||
            !enteredFolders_.emplace(st.st_dev, st.st_ino).second) {
            skipped += 1;
            return;
        }
        if (walk.descend(st) != platform::FolderOpening::opened) {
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
    listing_.push_back(pool_->submit([this, segments = std::exchange(segments_, {}),
                                      stop = pool_->token()] { return list(segments, stop); }));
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
        walkedFiles_ += 1;
        row.id = walkedFiles_;
        admit(std::move(row));
    }
    if (walked_.size() >= kBatchFiles) {
        writeWalked();
    }
}

void Scan::admit(Walked row) {
    const std::int64_t bytes = row.identity.size;
    if (storedSizes_.contains(bytes)) {
        walked_.push_back(std::move(row));
        return;
    }
    if (const auto first = firstOfSize_.find(bytes); first != firstOfSize_.end()) {
        // Stored in walk order, so a second name of one file is the one left
        // out, as before.
        walked_.push_back(std::move(first->second));
        firstOfSize_.erase(first);
        walked_.push_back(std::move(row));
        remember(bytes);
        return;
    }
    // A file is held back only while every size stored so far is
    // remembered: held back after another file of its size was stored, and
    // with no third one to follow, it would never be stored, and its group
    // would lack it.
    if (firstOfSize_.size() < kFirstOfSizeHeld && storedSizes_.size() < storedSizesHeld.load()) {
        firstOfSize_.emplace(bytes, std::move(row));
        return;
    }
    walked_.push_back(std::move(row));
    remember(bytes);
}

void Scan::remember(std::int64_t bytes) {
    if (storedSizes_.size() < storedSizesHeld.load()) {
        storedSizes_.insert(bytes);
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
    try {
        const FileIdentity identity = FileIdentity::fromStat(st);
        // The held walk's paths are the checked root with names appended:
        // absolute, so only a NUL could make the text no path (what
        // CleanPath::from refuses), and looking for one makes no copy.
        if (path.find('\0') != std::string::npos) {
            out.skipped += 1;
            return;
        }
        out.rows.push_back(Walked{identity, std::move(path),
                                  saturatingMul(static_cast<std::int64_t>(st.st_blocks), 512), 0,
                                  st.st_nlink > 1});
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
    writing_ = pool_->submit([inserts = inserts_, rows = std::exchange(walked_, {}),
                              stop = pool_->token()] { return writeBatch(*inserts, rows, stop); });
    walked_.reserve(kBatchFiles);
}

void Scan::writeBatch(Inserts& inserts, const std::vector<Walked>& batch,
                      const std::stop_token& stop) {
    // A second name of one file goes no further than its link lookup.
    std::vector<const Walked*> rows;
    rows.reserve(batch.size());
    for (const Walked& row : batch) {
        if (row.linked) {
            inserts.link.reset();
            inserts.link.bind(static_cast<std::int64_t>(row.identity.device), 1);
            inserts.link.bind(static_cast<std::int64_t>(row.identity.inode), 2);
            inserts.link.step(stop);
            if (sqlite3_changes(inserts.link.database()->handle()) == 0) {
                continue;
            }
        }
        rows.push_back(&row);
        if (inserts.sizesCounted) {
            inserts.sizes[row.identity.size] += 1;
            if (inserts.sizes.size() > kSizesCounted) {
                inserts.sizes = {};
                inserts.sizesCounted = false;
            }
        }
    }
    inserts.rows += static_cast<std::int64_t>(rows.size());
    SQLiteStatement& one = inserts.one;
    SQLiteStatement& many = inserts.many;
    const auto bindRow = [](SQLiteStatement& statement, const Walked& row, int first) {
        statement.bind(row.id, first);
        statement.bind(static_cast<std::int64_t>(row.identity.device), first + 1);
        statement.bind(static_cast<std::int64_t>(row.identity.inode), first + 2);
        statement.bind(modifiedBits(row.identity.modified), first + 3);
        statement.bind(row.path, first + 4);
        statement.bind(row.identity.size, first + 5);
        statement.bind(row.allocatedBytes, first + 6);
    };
    // The rows go in in their order, so the ids are those a row-at-a-time
    // insert would give, and a second name of one file is left out alike.
    std::size_t next = 0;
    for (; next + kRowsPerInsert <= rows.size(); next += kRowsPerInsert) {
        many.reset();
        for (std::size_t i = 0; i < kRowsPerInsert; ++i) {
            bindRow(many, *rows[next + i], static_cast<int>(kInsertColumns * i + 1));
        }
        many.step(stop);
    }
    for (; next < rows.size(); ++next) {
        one.reset();
        bindRow(one, *rows[next], 1);
        one.step(stop);
    }
}

} // namespace dornave::duplicates
