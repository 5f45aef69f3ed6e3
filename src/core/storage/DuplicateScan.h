#pragma once

// The scan that builds a duplicate index, shared by the files that make it:
// the walk into the database (DuplicateWalk.cpp), then the digests and the
// byte-for-byte verification (DuplicateHash.cpp). Used by DuplicateIndex
// alone.

#include "base/Cancellation.h"
#include "base/Date.h"
#include "data/SQLiteDatabase.h"
#include "data/StoredForm.h"
#include "model/FileIdentity.h"
#include "model/FileRecord.h"
#include "model/FileRules.h"
#include "platform/HeldWalk.h"
#include "platform/Processors.h"
#include "platform/Trash.h"
#include "platform/UniqueFd.h"
#include "storage/DuplicateIndex.h"

#include <linux/close_range.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace dornave::duplicates {

// What reading a file's first bytes needs, without decoding its record, for
// every file whose size another file shares, in the walk's order.
inline constexpr const char* kSameSizeRows =
    "SELECT id,path,bytes,device,inode,modified FROM files WHERE bytes IN "
    "(SELECT bytes FROM sharedSizes) ORDER BY id";

inline constexpr auto kReportInterval = std::chrono::milliseconds(200);

// Files whose size and first bytes no other file shares need no full digest.
inline constexpr std::size_t kPrefixBytes = 4096;
// Sets this small are compared byte for byte straight away: a comparison
// reads each file once, a digest first would read it twice.
inline constexpr std::size_t kDirectCompareSet = 4;
// Files held back until a second file of their size is walked, and sizes
// remembered as stored: about 2 MB at most together.
inline constexpr std::size_t kFirstOfSizeHeld = 8'192;
inline constexpr std::size_t kStoredSizesHeld = 65'536;
// The bound in force (tests lower it).
extern std::atomic<std::size_t> storedSizesHeld;
// Sizes of stored rows counted as they are stored (about 650 KB at most);
// with more, the database groups the rows by size instead.
inline constexpr std::size_t kSizesCounted = 16'384;
// Rows handed to the workers at a time; memory stays bounded.
inline constexpr std::size_t kBatchFiles = 1024;
// Names examined by one walking task, and the tasks that may be under way:
// each holds the folders of its names open.
inline constexpr std::size_t kListSlice = 64;
inline constexpr std::size_t kListingsInFlight = 16;
// Rows of the walk whose first bytes one task reads.
inline constexpr std::int64_t kPrefixSlice = 64;
inline constexpr std::size_t kPrefixSlicesInFlight = 2 * kBatchFiles / kPrefixSlice;
// Same-size files whose first-bytes digests are kept and grouped in memory
// (24 bytes each, 3 MB at most); with more, the digests go to the database,
// which groups them with memory flat however many files share a size.
inline constexpr std::size_t kPrefixesHeld = 131'072;
// The bound in force (tests lower it).
extern std::atomic<std::size_t> prefixesHeld;
// The pool's threads when set (tests choose them), else as the processors
// allow.
extern std::atomic<int> threadsInForce;

// A count as the user reads it, digits grouped.
std::string grouped(std::int64_t count);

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
    // With `ownDescriptors`, each thread has a table of open files of its
    // own: opening and closing many files on several threads otherwise
    // contend for the one table's lock (with eight threads reading first
    // bytes, 43 % of the processor time). The table starts with the standard
    // streams alone: a copy of the process's would hold every file, pipe and
    // socket open at that moment until the thread ends, so a pipe another
    // thread closes would not reach its end, nor a deleted file free its
    // space. Such a thread can use no descriptor of another thread, and its
    // own are good on it alone.
    WorkPool(unsigned threads, const std::stop_token& caller, bool ownDescriptors = false)
        : onCallerStop_(caller, [this] { stop_.request_stop(); }) {
        for (unsigned i = 0; i < threads; ++i) {
            threads_.emplace_back([this, ownDescriptors] {
                if (ownDescriptors) {
                    // On failure (a kernel before 5.9) the thread shares the
                    // table, as usual.
                    ::close_range(3, ~0U, CLOSE_RANGE_UNSHARE);
                }
                run();
            });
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

    // A pool of no threads runs each task as it is given, on the calling
    // thread: on one processor, handing every slice to a thread and waiting
    // for it only added a switch between the two each time.
    template <class F>
    auto submit(F task) -> std::future<decltype(task())> {
        if (threads_.empty()) {
            std::packaged_task<decltype(task())()> now(std::move(task));
            auto future = now.get_future();
            now();
            return future;
        }
        auto packaged = std::make_shared<std::packaged_task<decltype(task())()>>(std::move(task));
        auto future = packaged->get_future();
        {
            const std::lock_guard lock(mutex_);
            queue_.emplace_back([packaged] { (*packaged)(); });
        }
        ready_.notify_one();
        return future;
    }

    // None on one processor; up to eight otherwise.
    static unsigned defaultThreads() {
        const unsigned processors = platform::usableProcessors();
        return processors <= 1 ? 0 : std::min(processors, 8u);
    }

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

// The record of a row, made from its columns (path, bytes, device, inode,
// modified, allocated, from `first` on) exactly as the walk would have made
// it: only the files of a group have their record stored.
FileRecord recordOfColumns(const SQLiteStatement& row, int first);

inline FileRecord decodeRecord(std::span<const std::uint8_t> blob) {
    return stored::decode<FileRecord>(
        std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
}

// Stored as its exact bits: a comparison with a fresh stat must not differ by
// a rounding.
inline std::int64_t modifiedBits(const Date& modified) {
    return std::bit_cast<std::int64_t>(modified.secondsSinceReference);
}
inline Date modifiedOf(std::int64_t bits) {
    return Date{std::bit_cast<double>(bits)};
}

// The folders above the files read last, each held open relative to the one
// above it: files of one folder come one after the other, and the next
// folder most often shares all but its last name with the last one, so a
// file is opened relative to its folder and a new folder costs one lookup,
// not one per name of its path. What is read is still proven by the
// identity of the open file.
class HeldFolder {
public:
    // The folder to open `path` relative to, and the name there; the name is
    // the whole path (relative to no folder) when the folder cannot be held.
    std::pair<int, std::string> place(const std::string& path);

private:
    void hold(std::string_view parent);

    std::string parent_;
    // The root, then one folder for each name of `parent_`; or `parent_`
    // alone, opened by its path.
    std::vector<platform::UniqueFd> chain_;
    bool byPath_ = false;
};

// A file to read the first bytes of, as the walk found it.
struct Located {
    std::string path;
    FileIdentity identity;
};

struct Row {
    std::int64_t id = 0;
    FileRecord record;
};

class Scan {
public:
    Scan(std::filesystem::path root, const FileRules& rules,
         const DuplicateIndex::Progress& progress, std::stop_token stop,
         std::filesystem::path folder)
        : root_(std::move(root))
        , rules_(rules)
        , stop_(std::move(stop))
        , folder_(std::move(folder))
        , reporter_(progress)
        , threads_(threadsInForce.load() >= 0 ? static_cast<unsigned>(threadsInForce.load())
                                              : WorkPool::defaultThreads())
        , pool_(std::make_unique<WorkPool>(threads_, stop_)) {}

    void setUp(const std::filesystem::path& database);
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
    // A walked file as it goes into the database: its row number is its
    // place in the walk, given on the calling thread.
    struct Walked {
        FileIdentity identity;
        std::string path;
        std::int64_t allocatedBytes = 0;
        std::int64_t id = 0;
        // Whether the file has further names (hard links).
        bool linked = false;
    };
    // The walk's statements, shared with the task that writes a batch.
    struct Inserts;
    struct Listed {
        std::vector<Walked> rows;
        std::int64_t skipped = 0;
    };
    Listed list(const std::vector<Segment>& segments, const std::stop_token& stop) const;
    void listFile(int folder, const std::string& folderPath, const std::string& name,
                  Listed& out) const;
    void submitListing();
    void takeListing();
    // Holds a file until a second file of its size is walked: a file whose
    // size no other file has needs no row.
    void admit(Walked row);
    // Notes that files of this size are stored, while there is room.
    void remember(std::int64_t bytes);
    void writeWalked();
    static void writeBatch(Inserts& inserts, const std::vector<Walked>& rows,
                           const std::stop_token& stop);
    using Digest = std::optional<std::array<std::uint8_t, 8>>;
    struct Prefix {
        std::int64_t id = 0;
        std::int64_t bytes = 0;
        Digest digest;
    };
    // `ownDescriptors`: on a thread with a table of open files of its own.
    std::vector<Prefix> readPrefixes(std::vector<Prefix> out, const std::vector<Located>& files,
                                     bool ownDescriptors, const std::stop_token& stop);
    // The key of the first bytes, so that the sets sort as the database
    // sorts the stored keys: by size (its place in `heldSizes_`), key and
    // row. Files that differ and share it merely fall into one set, which
    // verification tells apart.
    struct HeldPrefix {
        std::uint64_t key = 0;
        std::uint32_t size = 0;
        std::uint32_t id = 0;
        bool operator<(const HeldPrefix& other) const {
            return std::tie(size, key, id) < std::tie(other.size, other.key, other.id);
        }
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

    std::filesystem::path root_;
    std::string rootPath_;
    const FileRules& rules_;
    std::stop_token stop_;
    std::filesystem::path folder_;
    Reporter reporter_;
    std::filesystem::path databasePath_;
    std::shared_ptr<SQLiteDatabase> database_;
    // The sizes more than one stored file has, with their counts, as the
    // walk counted them; when it had too many sizes to count, the database
    // groups them instead.
    std::vector<std::pair<std::int64_t, std::int64_t>> sharedSizes_;
    bool sizesCounted_ = true;
    // The folders held for reading first bytes on this thread, when the scan
    // has no pool threads.
    HeldFolder callerFolders_;
    // Shared with the task that writes a batch, which may outlive an
    // unwinding walk until the pool is joined.
    std::shared_ptr<Inserts> inserts_;
    std::vector<Segment> segments_;
    std::size_t segmentNames_ = 0;
    std::deque<std::future<Listed>> listing_;
    std::vector<Walked> walked_;
    std::int64_t walkedFiles_ = 0;
    // The first file of each size, until another file of its size comes;
    // the sizes already stored. Both are bounded: past the bounds a file goes
    // to the database as it comes, which costs a row, never a group.
    std::unordered_map<std::int64_t, Walked> firstOfSize_;
    std::unordered_set<std::int64_t> storedSizes_;
    std::optional<std::future<void>> writing_;
    dev_t folderDevice_ = 0;
    ino_t folderInode_ = 0;
    std::set<std::uint64_t> allowedDevices_;
    std::vector<platform::Trash::TrashFolder> trash_;
    // Every folder entered, by device and inode: a folder mounted again
    // inside the tree (or twice) is entered once, so none of its files is
    // indexed, counted or grouped twice.
    std::set<std::pair<dev_t, ino_t>> enteredFolders_;
    std::int64_t entries_ = 0;
    std::int64_t hashed_ = 0;
    // The first-bytes digests while they are few enough to group here, and
    // the shared sizes they refer to, in order.
    std::vector<HeldPrefix> held_;
    std::vector<std::int64_t> heldSizes_;
    bool prefixesStored_ = false;
    unsigned threads_ = 0;
    // Last, so that it is joined first: the walk's workers read the members
    // above. The walk's threads share the process's open files; the ones
    // after it have their own.
    std::unique_ptr<WorkPool> pool_;
};

} // namespace dornave::duplicates
