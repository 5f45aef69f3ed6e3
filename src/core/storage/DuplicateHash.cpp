#include "storage/DuplicateScan.h"

#include "base/Saturating.h"

#include "base/Cancellation.h"
#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "data/SQLiteDatabase.h"
#include "model/FileIdentity.h"
#include "platform/HeldPath.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <optional>
#include <utility>

namespace dornave::duplicates {

namespace fs = std::filesystem;
using platform::UniqueFd;

std::atomic<std::size_t> prefixesHeld = kPrefixesHeld;
std::atomic<int> threadsInForce = -1;
std::atomic<std::size_t> storedSizesHeld = kStoredSizesHeld;

namespace {

// The sizes more than one file has. The calling thread reads the rows and
// writes the digests on its one connection, so the database never needs a
// write-ahead log: it stays one file for the read-only connections that
// serve it.
constexpr const char* kSharedSizesTable =
    "CREATE TABLE sharedSizes(bytes INTEGER PRIMARY KEY, files INTEGER)";
constexpr const char* kGroupSizes =
    "INSERT INTO sharedSizes SELECT bytes,count(*) FROM files GROUP BY bytes HAVING count(*)>1";
constexpr const char* kInsertSharedSize = "INSERT INTO sharedSizes(bytes,files) VALUES(?,?)";
// Appended in row order beside the files, which are not rewritten for it.
constexpr const char* kSetPrefix = "INSERT INTO prefixes(id,bytes,prefix) VALUES(?,?,?)";
// The files whose size and first bytes another file shares, one set after the
// other, with the size of their set. The database does the grouping, so
// memory stays flat however many files share one size.
constexpr const char* kPrefixSets =
    "SELECT p.id,f.path,f.bytes,f.device,f.inode,f.modified,f.allocated,p.bytes,p.prefix,s.n "
    "FROM prefixes p JOIN "
    "(SELECT bytes,prefix,count(*) AS n FROM prefixes GROUP BY bytes,prefix HAVING count(*)>1) s "
    "ON p.bytes=s.bytes AND p.prefix=s.prefix JOIN files f ON f.id=p.id "
    "ORDER BY p.bytes,p.prefix,p.id";
constexpr const char* kRecordOf =
    "SELECT path,bytes,device,inode,modified,allocated FROM files WHERE id=?";
// The keys of the files that share a size and first bytes (few, as a rule)
// go to a table of their own, ordered by key: the files are not rewritten
// for them, and the sets are read in key order without a sort.
constexpr const char* kSetHash = "INSERT INTO digests(hash,id) VALUES(?,?)";
constexpr const char* kCandidateHashes = "SELECT hash FROM digests GROUP BY hash HAVING count(*)>1";
constexpr const char* kUnplacedOfHash =
    "SELECT f.id,f.path,f.bytes,f.device,f.inode,f.modified,f.allocated FROM digests d JOIN "
    "files f ON f.id=d.id WHERE d.hash=? AND f.cluster IS NULL ORDER BY d.id";
constexpr const char* kMark = "UPDATE files SET cluster=? WHERE id=?";
// A file of a group gets its record, which the pages read back.
constexpr const char* kMarkInGroup = "UPDATE files SET cluster=?,record=? WHERE id=?";
std::string hashingText(std::int64_t count) {
    return "Hashing " + grouped(count) +
           (count == 1 ? " same-size file\u2026" : " same-size files\u2026");
}

constexpr const char* kInsertGroup = "INSERT INTO groups(id,copies,bytes,freed) VALUES(?,?,?,?)";

} // namespace

std::pair<int, std::string> HeldFolder::place(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || path.front() != '/' || path.size() >= PATH_MAX) {
        return {-1, path};
    }
    const std::string_view parent =
        slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash);
    if (chain_.empty() || parent != parent_) {
        hold(parent);
    }
    if (chain_.empty()) {
        return {-1, path};
    }
    return {chain_.back().get(), path.substr(slash + 1)};
}

void HeldFolder::hold(std::string_view parent) {
    // The names of the folders below the root, as the held chain names them.
    std::vector<std::string_view> names;
    for (std::size_t at = 1; at < parent.size();) {
        const std::size_t end = std::min(parent.find('/', at), parent.size());
        names.emplace_back(parent.substr(at, end - at));
        at = end + 1;
    }
    if (byPath_) {
        chain_.clear();
        byPath_ = false;
    }
    std::size_t kept = 0;
    if (!chain_.empty()) {
        const std::string_view held(parent_);
        std::size_t at = 1;
        for (; kept < names.size() && kept + 1 < chain_.size(); ++kept) {
            const std::size_t end = std::min(held.find('/', at), held.size());
            if (at >= held.size() || held.substr(at, end - at) != names[kept]) {
                break;
            }
            at = end + 1;
        }
    }
    chain_.resize(chain_.empty() ? 0 : kept + 1);
    parent_.assign(parent);
    if (chain_.empty()) {
        chain_.emplace_back(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    for (std::size_t i = chain_.size() - 1; chain_.back() && i < names.size(); ++i) {
        const std::string name(names[i]);
        chain_.emplace_back(::openat(chain_.back().get(), name.c_str(),
                                     O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!chain_.back()) {
        // A link among the folders, or one that is gone: the folder is
        // opened by its path, which follows links as the path does.
        chain_.clear();
        UniqueFd fd(::open(parent_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (fd) {
            chain_.push_back(std::move(fd));
            byPath_ = true;
        }
    }
}

namespace {

// A 64-bit key of a file's first bytes, read only when the open descriptor is
// the recorded file; for a file no longer than the prefix, of the whole file.
// It only sorts files into candidate sets, which the byte-for-byte
// verification proves, so it needs to spread, not to resist an attacker: a
// full 64-by-64-bit product folded to 64 bits, for 16 bytes at a time on two
// lanes (each block's secret moved by its place, so that swapped blocks
// differ), costs a fraction of a cryptographic digest (which took a quarter
// of the time on files of one size). The product's 128 bits also keep the
// compiler from spreading the lanes over vector registers that have no
// 64-bit multiply: four lanes of plain multiplies, so spread, read 5.5 GB/s
// on one processor, this reads 17. Kept as its 8 bytes, most significant
// first, so that the database orders the stored keys as the held ones sort.
// A failure is nullopt: the file is then left out.
std::uint64_t mixed(std::uint64_t h) {
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ULL;
    h ^= h >> 32;
    return h;
}
__extension__ using Product = unsigned __int128;
std::uint64_t folded(std::uint64_t a, std::uint64_t b) {
    const Product product = static_cast<Product>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}
std::uint64_t firstBytesKey(const char* data, std::size_t size) {
    constexpr std::uint64_t kSecret[4] = {0x9E3779B97F4A7C15ULL, 0xD6E8FEB86659FD93ULL,
                                          0xA0761D6478BD642FULL, 0xE7037ED1A0B428DBULL};
    std::uint64_t first = kSecret[0] ^ size;
    std::uint64_t second = kSecret[1];
    std::size_t at = 0;
    for (; at + 32 <= size; at += 32) {
        std::uint64_t word[4];
        std::memcpy(word, data + at, sizeof word);
        first += folded(word[0] ^ (kSecret[0] + at), word[1] ^ kSecret[1]);
        second += folded(word[2] ^ (kSecret[2] + at), word[3] ^ kSecret[3]);
    }
    std::uint64_t tail = size;
    for (; at < size; ++at) {
        tail = (tail ^ static_cast<unsigned char>(data[at])) * 0x100000001B3ULL;
    }
    return mixed(folded(first ^ kSecret[2], second ^ kSecret[3]) ^ mixed(tail));
}

std::optional<std::array<std::uint8_t, 8>> prefixDigest(const Located& file, HeldFolder& held) {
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
    // Not zero-filled: only the bytes read are hashed.
    std::array<char, kPrefixBytes> buffer;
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
    const std::uint64_t key = firstBytesKey(buffer.data(), filled);
    std::array<std::uint8_t, 8> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(key >> (8 * (out.size() - 1 - i)));
    }
    return out;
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

// What verification found among the unplaced files of one digest: clusters
// in the order their keepers were chosen (keeper first), and the files that
// changed or failed.
struct Placement {
    std::vector<std::vector<std::int64_t>> clusters;
    // The stored records of a cluster's files, for a cluster of two or more.
    std::vector<std::vector<std::string>> records;
    // What moving a cluster's copies but its keeper frees on disk.
    std::vector<std::int64_t> freed;
    std::vector<std::int64_t> dropped;
    std::int64_t bytes = 0;
};

bool unchanged(const FileRecord& file) {
    try {
        return DuplicateFinder::currentIdentity(file.url) == file.identity;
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
        std::vector<std::size_t> cluster{*keeper};
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (done[i]) {
                continue;
            }
            throwIfCancelled(stop);
            try {
                if (DuplicateFinder::identical(rows[*keeper].record, rows[i].record, stop)) {
                    cluster.push_back(i);
                    done[i] = true;
                }
            } catch (const Cancelled&) {
                throw;
            } catch (const std::exception&) {
                out.dropped.push_back(rows[i].id);
                done[i] = true;
            }
        }
        std::vector<std::int64_t> ids;
        std::vector<std::string> records;
        std::int64_t freed = 0;
        for (const std::size_t i : cluster) {
            ids.push_back(rows[i].id);
            if (cluster.size() >= 2) {
                records.push_back(stored::encode(rows[i].record));
            }
            if (i != *keeper) {
                freed = saturatingAdd(freed, rows[i].record.countedBytes());
            }
        }
        out.clusters.push_back(std::move(ids));
        out.records.push_back(std::move(records));
        out.freed.push_back(freed);
    }
}

} // namespace

void Scan::hash() {
    reporter_.newPhase();
    database_->execute("BEGIN", stop_);
    database_->execute(kSharedSizesTable, stop_);
    if (sizesCounted_) {
        SQLiteStatement insert(database_, kInsertSharedSize);
        for (const auto& [bytes, count] : sharedSizes_) {
            insert.reset();
            insert.bind(bytes, 1);
            insert.bind(count, 2);
            insert.step(stop_);
        }
    } else {
        database_->execute(kGroupSizes, stop_);
    }
    sharedSizes_ = {};
    SQLiteStatement sameSize(database_, "SELECT coalesce(sum(files),0) FROM sharedSizes");
    sameSize.step(stop_);
    const auto sameSizeFiles = static_cast<std::uint64_t>(sameSize.columnInt64(0));
    // Held, a digest takes 16 bytes: the file's row number and its size's
    // place among the shared sizes (at most half as many as the files), 32
    // bits each.
    prefixesStored_ = sameSizeFiles > prefixesHeld.load() ||
                      walkedFiles_ > std::numeric_limits<std::uint32_t>::max();
    if (!prefixesStored_) {
        SQLiteStatement sizes(database_, "SELECT bytes FROM sharedSizes ORDER BY bytes");
        while (sizes.step(stop_)) {
            heldSizes_.push_back(sizes.columnInt64(0));
        }
        held_.reserve(static_cast<std::size_t>(sameSizeFiles));
    }
    {
        // First pass: a digest of the first bytes of every same-size file.
        // This thread reads the rows once, in the walk's order, and hands
        // them to the workers a slice at a time; the digests are written
        // here, in that order, while the slices after them are read: two
        // batches at most are in flight.
        SQLiteStatement setPrefix(database_, kSetPrefix);
        SQLiteStatement rows(database_, kSameSizeRows);
        std::deque<std::future<std::vector<Prefix>>> reading;
        std::vector<Prefix> slice;
        std::vector<Located> files;
        const auto submit = [&] {
            reading.push_back(pool_->submit([this, out = std::exchange(slice, {}),
                                             files = std::exchange(files, {}), own = threads_ > 0,
                                             stop = pool_->token()]() mutable {
                return readPrefixes(std::move(out), files, own, stop);
            }));
            while (reading.size() >= kPrefixSlicesInFlight) {
                writePrefixes(reading.front(), setPrefix);
                reading.pop_front();
            }
        };
        while (rows.step(stop_)) {
            FileIdentity identity;
            identity.size = rows.columnInt64(2);
            identity.device = static_cast<std::uint64_t>(rows.columnInt64(3));
            identity.inode = static_cast<std::uint64_t>(rows.columnInt64(4));
            identity.modified = modifiedOf(rows.columnInt64(5));
            slice.push_back(Prefix{rows.columnInt64(0), identity.size, std::nullopt});
            files.push_back(Located{rows.columnText(1), identity});
            if (slice.size() >= static_cast<std::size_t>(kPrefixSlice)) {
                submit();
            }
        }
        if (!slice.empty()) {
            submit();
        }
        while (!reading.empty()) {
            writePrefixes(reading.front(), setPrefix);
            reading.pop_front();
        }
    }
    callerFolders_ = {};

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
            while (end < held_.size() && held_[end].size == held_[first].size &&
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
                        id, heldSizes_[held_[i].size], members, setNumber,
                        [&] {
                            recordOf.reset();
                            recordOf.bind(id, 1);
                            if (!recordOf.step(stop_)) {
                                throw DornaveError::invalidReport();
                            }
                            return recordOfColumns(recordOf, 0);
                        },
                        setHash, batch);
                }
            }
            first = end;
        }
        held_ = {};
        heldSizes_ = {};
    } else {
        database_->execute("CREATE INDEX prefixSets ON prefixes(bytes,prefix)", stop_);
        SQLiteStatement sets(database_, kPrefixSets);
        std::int64_t lastBytes = -1;
        std::vector<std::uint8_t> lastPrefix;
        while (sets.step(stop_)) {
            throwIfCancelled(stop_);
            const std::int64_t bytes = sets.columnInt64(7);
            const std::span<const std::uint8_t> prefix = sets.columnBlob(8);
            const std::int64_t members = sets.columnInt64(9);
            if (bytes != lastBytes ||
                !std::equal(prefix.begin(), prefix.end(), lastPrefix.begin(), lastPrefix.end())) {
                setNumber += 1;
                lastBytes = bytes;
                lastPrefix.assign(prefix.begin(), prefix.end());
            }
            keySetMember(
                sets.columnInt64(0), bytes, members, setNumber,
                [&] { return recordOfColumns(sets, 1); }, setHash, batch);
        }
    }
    digestBatch(batch, setHash);
    database_->execute("COMMIT", stop_);
}

std::vector<Scan::Prefix> Scan::readPrefixes(std::vector<Prefix> out,
                                             const std::vector<Located>& files, bool ownDescriptors,
                                             const std::stop_token& stop) {
    // A pool thread's folders are open in its own table alone, so they stay
    // with the thread and are closed on it when it ends. Without pool
    // threads every slice is read here, one after the other, and the folders
    // held for one go on to the next, whose first files are most often in
    // the same folder.
    thread_local HeldFolder mine;
    HeldFolder& held = ownDescriptors ? mine : callerFolders_;
    for (std::size_t i = 0; i < files.size(); ++i) {
        throwIfCancelled(stop);
        out[i].digest = prefixDigest(files[i], held);
    }
    return out;
}

void Scan::keySetMember(std::int64_t id, std::int64_t bytes, std::int64_t members,
                        std::int64_t setNumber, const std::function<FileRecord()>& record,
                        SQLiteStatement& setHash, std::vector<Row>& batch) {
    reporter_.maybe([&] { return hashingText(hashed_); });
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
        reporter_.maybe([&] { return hashingText(hashed_ + 1); });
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
        const auto size = static_cast<std::uint32_t>(
            std::lower_bound(heldSizes_.begin(), heldSizes_.end(), prefix.bytes) -
            heldSizes_.begin());
        held_.push_back(HeldPrefix{key, size, static_cast<std::uint32_t>(prefix.id)});
    }
}

void Scan::digestBatch(std::vector<Row>& rows, SQLiteStatement& setHash) {
    std::vector<std::future<std::optional<std::string>>> digests;
    digests.reserve(rows.size());
    for (const Row& row : rows) {
        digests.push_back(pool_->submit(
            [file = row.record, stop = pool_->token()] { return fullDigest(file, stop); }));
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::optional<std::string> digest = await(digests[i], stop_);
        reporter_.maybe([&] { return hashingText(hashed_); });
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
    SQLiteStatement markInGroup(database_, kMarkInGroup);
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
        for (std::size_t c = 0; c < placement.clusters.size(); ++c) {
            const auto& members = placement.clusters[c];
            const auto& records = placement.records[c];
            cluster += 1;
            for (std::size_t m = 0; m < members.size(); ++m) {
                if (records.empty()) {
                    markAs(members[m], cluster);
                    continue;
                }
                markInGroup.reset();
                markInGroup.bind(cluster, 1);
                markInGroup.bind(std::span(reinterpret_cast<const std::uint8_t*>(records[m].data()),
                                           records[m].size()),
                                 2);
                markInGroup.bind(members[m], 3);
                markInGroup.step(stop_);
            }
            if (members.size() >= 2) {
                insertGroup.reset();
                insertGroup.bind(cluster, 1);
                insertGroup.bind(static_cast<std::int64_t>(members.size()), 2);
                insertGroup.bind(placement.bytes, 3);
                insertGroup.bind(placement.freed[c], 4);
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
            rows.push_back(Row{unplaced.columnInt64(0), recordOfColumns(unplaced, 1)});
        }
        const std::size_t count = rows.size();
        pendingFiles += count;
        pending.emplace_back(
            count, pool_->submit([rows = std::move(rows), stop = pool_->token()]() mutable {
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
    database_->execute("COMMIT", stop_);
    reporter_.always(
        grouped(files) + (files == 1 ? " file compared \u00b7 " : " files compared \u00b7 ") +
        grouped(groupCount) + (groupCount == 1 ? " verified group" : " verified groups"));
}

} // namespace dornave::duplicates
