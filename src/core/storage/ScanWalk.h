#pragma once

// The file scanner's parallel walk: the folders and workers it keeps and the
// walk that spreads the folders over its threads. Used by FileScanner alone.

#include "base/CleanPath.h"
#include "base/FilePath.h"
#include "base/PageAllocator.h"
#include "base/Text.h"
#include "model/FileRecord.h"
#include "model/FileRules.h"
#include "platform/OpenFiles.h"
#include "platform/Trash.h"
#include "platform/UniqueFd.h"
#include "storage/FileScanner.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace dornave::FileScanner::detail {

using platform::UniqueFd;

inline constexpr std::size_t kDirentBufferBytes = 32 * 1024;
// A walker's first block of folders: a few hundred of them.
inline constexpr std::size_t kFolderPoolBytes = 64 * 1024;

// Folders not entered when the whole startup disk is walked: other volumes'
// mount points and the kernel's own file systems.
inline constexpr std::array<std::string_view, 8> kRootSkippedPaths = {
    "/System/Volumes", "/Volumes", "/dev", "/proc", "/sys", "/run", "/media", "/mnt"};

inline bool isDependencyFolder(std::string_view name) {
    return name == "node_modules" || name == "vendor" || name == "Pods";
}

inline std::string childPath(std::string_view folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder);
    if (folder != "/") {
        out.push_back('/');
    }
    out.append(name);
    return out;
}

// Pre-order position of a path in a walk that visits names in byte order:
// a folder comes right before its own contents.
inline bool preorderLess(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            const auto rank = [](char c) {
                return c == '/' ? 0 : static_cast<int>(static_cast<unsigned char>(c)) + 1;
            };
            return rank(a[i]) < rank(b[i]);
        }
    }
    return a.size() < b.size();
}

// An open folder; the walk counts how many it holds.
struct FolderFd {
    FolderFd(int fd, std::atomic<int>& held)
        : fd(fd)
        , held(held) {
        held.fetch_add(1, std::memory_order_relaxed);
    }
    FolderFd(const FolderFd&) = delete;
    FolderFd& operator=(const FolderFd&) = delete;
    ~FolderFd() { held.fetch_sub(1, std::memory_order_relaxed); }
    int get() const { return fd.get(); }

    UniqueFd fd;
    std::atomic<int>& held;
};

// A folder the walk entered.
struct Folder {
    Folder* parent = nullptr;
    CleanPath path;
    dev_t device = 0;
    ino_t inode = 0;
    // Set once, when the folder is opened, before any of its children exist;
    // lets a child whose task holds no descriptor reopen from here.
    std::weak_ptr<const FolderFd> fd;
    std::int64_t bytes = 0;
    std::int64_t fileCount = 0;
    std::uint32_t depth = 0;
    // Whether the files of this folder are listed here or through another
    // copy of it; asked by the thread reading it, at its first listed file.
    enum class Listing : std::uint8_t { undecided, here, elsewhere } listing = Listing::undecided;
    bool inDownloads = false; // a component of its path is "Downloads"
    bool rulesInside = false; // an exclusion may cover something below it
};

// A folder waiting to be read, with the descriptor of the folder it is in;
// that descriptor closes once its last waiting child has been opened. With
// many descriptors held already, a task holds none and its folder is reached
// again from the nearest ancestor still open.
struct Task {
    Folder* folder = nullptr;
    std::shared_ptr<const FolderFd> parentFd;
};

struct IdentityKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const IdentityKey&) const = default;
};

struct IdentityHash {
    std::size_t operator()(const IdentityKey& key) const noexcept {
        return static_cast<std::size_t>((key.inode * 0x9E3779B97F4A7C15ull) ^ key.device);
    }
};

// The folders whose files are listed, shared by every thread. A file of a
// single name is reached twice only through its folder reached twice (a
// folder mounted again inside the walked tree): the files of a folder are
// listed through the first of its copies to list one, and never through
// another. A folder joins when its first file is listed, so a scan that
// lists a few large files asks for a few folders, and one that lists every
// file asks once a folder, not once a file. Each shard is one open-addressed
// table, grown by doubling, so an insert allocates nothing and letting go of
// it is one free per shard.
class SeenSet {
public:
    // False when the identity was already there.
    bool insert(const IdentityKey& key) {
        const std::size_t hash = IdentityHash{}(key);
        Shard& shard = shards_[hash % kShards];
        std::lock_guard lock(shard.mutex);
        if (key == IdentityKey{}) {
            return !std::exchange(shard.hasEmptyKey, true);
        }
        if ((shard.used + 1) * 4 > shard.slots.size() * 3) {
            grow(shard);
        }
        if (!place(shard.slots, key, spread(hash))) {
            return false;
        }
        ++shard.used;
        return true;
    }
    // Once the walk is over: nothing is reached again, and the final list
    // is made next, the largest block of the scan.
    void clear() {
        for (Shard& shard : shards_) {
            Slots().swap(shard.slots);
            shard.used = 0;
        }
    }

private:
    static constexpr std::size_t kShards = 64;
    static constexpr std::size_t kFirstSlots = 256;
    // The kernel's pages, handed straight back when the walk lets go.
    using Slots = std::vector<IdentityKey, PageAllocator<IdentityKey>>;
    struct alignas(64) Shard {
        std::mutex mutex;
        // An all-zero key marks a free slot; the zero identity itself is
        // kept aside.
        Slots slots;
        std::size_t used = 0;
        bool hasEmptyKey = false;
    };
    // The shard is chosen by the low bits; the slot by the rest, mixed.
    static std::size_t spread(std::size_t hash) {
        std::uint64_t h = hash / kShards;
        h ^= h >> 31;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
        return static_cast<std::size_t>(h);
    }
    // False when the key is there already. The table's size is a power of two
    // with a free slot left.
    static bool place(Slots& slots, const IdentityKey& key, std::size_t at) {
        const std::size_t mask = slots.size() - 1;
        for (at &= mask;; at = (at + 1) & mask) {
            if (slots[at] == key) {
                return false;
            }
            if (slots[at] == IdentityKey{}) {
                slots[at] = key;
                return true;
            }
        }
    }
    static void grow(Shard& shard) {
        Slots larger(std::max(kFirstSlots, shard.slots.size() * 2));
        for (const IdentityKey& key : shard.slots) {
            if (!(key == IdentityKey{})) {
                place(larger, key, spread(IdentityHash{}(key)));
            }
        }
        shard.slots.swap(larger);
    }
    std::array<Shard, kShards> shards_;
};

// One file a walker listed, kept small until the final list is made: its
// folder and its name stand for its path, whose text is made once, in the
// file's place in the final list. Sixty walkers making half a million paths
// each grew their own heap a page at a time, every step taking the lock of
// the process's memory map that every other walker's page faults wait on.
struct FoundFile {
    const Folder* folder = nullptr;
    const char* name = nullptr; // in the walker's NameText, not terminated
    std::int64_t bytes = 0;
    std::int64_t allocatedBytes = 0;
    Date modified;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint16_t nameLength = 0;
    FileKind kind = FileKind::other;
    // Its place among the files handed to the batches, in the order they
    // were handed.
    std::uint32_t handed = 0;

    std::int64_t countedBytes() const { return countedSize(bytes, allocatedBytes); }
    std::string_view nameText() const { return {name, nameLength}; }
    // The path's text in two pieces: the folder's, with its slash, and the name.
    std::string_view folderText() const { return folder->path.native(); }
    bool slashAfterFolder() const { return !folder->path.isRoot(); }
    std::size_t pathSize() const {
        return folderText().size() + (slashAfterFolder() ? 1 : 0) + nameLength;
    }
    // The byte of the path at `at` (below pathSize()).
    unsigned char byteAt(std::size_t at) const {
        const std::string_view head = folderText();
        if (at < head.size()) {
            return static_cast<unsigned char>(head[at]);
        }
        at -= head.size();
        if (slashAfterFolder()) {
            if (at == 0) {
                return '/';
            }
            --at;
        }
        return static_cast<unsigned char>(name[at]);
    }
    // Byte order of the two paths, as their texts compare.
    friend int comparePaths(const FoundFile& a, const FoundFile& b) {
        if (a.folder == b.folder) {
            return a.nameText().compare(b.nameText());
        }
        const std::size_t sizeA = a.pathSize();
        const std::size_t sizeB = b.pathSize();
        const std::size_t shared = std::min(sizeA, sizeB);
        // The folders' texts first, as far as both reach.
        const std::string_view headA = a.folderText();
        const std::string_view headB = b.folderText();
        const std::size_t heads = std::min(headA.size(), headB.size());
        if (const int c = headA.substr(0, heads).compare(headB.substr(0, heads)); c != 0) {
            return c;
        }
        for (std::size_t at = heads; at < shared; ++at) {
            const unsigned char ca = a.byteAt(at);
            const unsigned char cb = b.byteAt(at);
            if (ca != cb) {
                return ca < cb ? -1 : 1;
            }
        }
        return sizeA < sizeB ? -1 : (sizeA > sizeB ? 1 : 0);
    }

    FileRecord record() const { return recordAt(CleanPath::child(folder->path, nameText())); }
    // The record with its path's text made by `texts`.
    FileRecord record(TextPages& texts) const {
        return recordAt(CleanPath::child(folder->path, nameText(), texts));
    }
    FileRecord recordAt(CleanPath url) const {
        FileRecord out;
        out.url = std::move(url);
        out.bytes = bytes;
        out.allocatedBytes = allocatedBytes;
        out.modified = modified;
        out.kind = kind;
        out.identity = FileIdentity{device, inode, bytes, modified};
        return out;
    }
};

// The walk keeps one per listed file until its end: the place's number takes
// room the record left as padding.
static_assert(sizeof(FoundFile) <= 64);

// The names of one walker's listed files, packed in blocks of the kernel's
// pages that never move.
class NameText {
public:
    NameText() = default;
    NameText(const NameText&) = delete;
    NameText& operator=(const NameText&) = delete;
    ~NameText() {
        for (char* block : blocks_) {
            PageAllocator<char>().deallocate(block, kBlockBytes);
        }
    }

    // A name is one component: at most 255 bytes on every file system here.
    const char* keep(std::string_view name) {
        if (blocks_.empty() || used_ + name.size() > kBlockBytes) {
            blocks_.push_back(PageAllocator<char>().allocate(kBlockBytes));
            used_ = 0;
        }
        char* at = blocks_.back() + used_;
        std::copy(name.begin(), name.end(), at);
        used_ += name.size();
        return at;
    }

private:
    static constexpr std::size_t kBlockBytes = 256 * 1024;
    std::vector<char*> blocks_;
    std::size_t used_ = 0;
};

// The files one walker listed, in blocks that never move: a list that only
// grows copies nothing when it grows (a doubled vector moved every record it
// held, and mapped and unmapped its block each time).
class FoundFiles {
public:
    // 256 KiB a block: the kernel's pages, of which only those written take
    // memory, and few maps for half a million files.
    static constexpr std::size_t kPerBlock = 4096;

    FoundFiles() = default;
    FoundFiles(const FoundFiles&) = delete;
    FoundFiles& operator=(const FoundFiles&) = delete;
    ~FoundFiles() { clear(); }

    std::size_t size() const { return size_; }
    FoundFile& operator[](std::size_t i) { return blocks_[i / kPerBlock][i % kPerBlock]; }
    const FoundFile& operator[](std::size_t i) const {
        return blocks_[i / kPerBlock][i % kPerBlock];
    }

    void push_back(const FoundFile& file) {
        if (size_ % kPerBlock == 0) {
            blocks_.push_back(PageAllocator<FoundFile>().allocate(kPerBlock));
        }
        blocks_.back()[size_ % kPerBlock] = file;
        ++size_;
    }

    // Appends the records of the files from `from` on to `out`.
    void recordsFrom(std::size_t from, std::vector<FileRecord>& out) const {
        out.reserve(out.size() + size_ - std::min(from, size_));
        for (std::size_t i = from; i < size_; ++i) {
            out.push_back((*this)[i].record());
        }
    }

    void clear() {
        for (FoundFile* block : blocks_) {
            PageAllocator<FoundFile>().deallocate(block, kPerBlock);
        }
        blocks_ = {};
        size_ = 0;
    }

private:
    static_assert(std::is_trivially_copyable_v<FoundFile> &&
                  std::is_trivially_destructible_v<FoundFile>);
    std::vector<FoundFile*> blocks_;
    std::size_t size_ = 0;
};

enum class Ending { none, truncated, cancelled, failed };

struct Worker {
    // The folders it entered (at stable addresses), kept until the walk's
    // result is made. Their places come from a pool of whole pages that goes
    // back to the system at once when the walk ends: freed into this
    // thread's malloc arena, they would stay resident there for good, as
    // glibc never gives back the free top of a thread's arena.
    std::unique_ptr<std::pmr::monotonic_buffer_resource> folderPool =
        std::make_unique<std::pmr::monotonic_buffer_resource>(kFolderPoolBytes,
                                                              &PageResource::shared());
    std::pmr::deque<Folder> folders{folderPool.get()};
    std::deque<Task> tasks; // own work, newest at the back
    NameText names;         // of the files in `found` and `linked`
    FoundFiles found;
    std::size_t handedOff = 0;     // found[0, handedOff) went to `batch`
    std::vector<FoundFile> linked; // candidates with further names, listed at the end
    std::int64_t visited = 0;
    std::int64_t counted = 0;    // visited[0, counted) is in the walk's shared count
    std::int64_t periodLeft = 0; // entries until this worker's next checkpoint
    std::int64_t skipped = 0;
    std::int64_t unreadable = 0;
    std::unique_ptr<char[]> buffer;
};

class Walk {
public:
    Walk(const ScanParameters& p, ScanCoverage coverage, std::int64_t entryLimit, double timeLimit,
         std::set<std::uint64_t> allowedDevices, const BatchCallback& batch,
         const ProgressCallback& progress, std::stop_token stop)
        : minimumBytes_(p.minimumBytes)
        , now_(p.now)
        , folderCoverage_(coverage == ScanCoverage::folder)
        , rootIsSlash_(p.root.isRoot())
        , rules_(p.rules)
        , entryLimit_(entryLimit)
        , timeLimit_(timeLimit)
        , allowedDevices_(std::move(allowedDevices))
        , batch_(batch)
        , progress_(progress)
        , stop_(std::move(stop))
        , start_(std::chrono::steady_clock::now())
        , fdBudget_(descriptorBudget()) {
        // Every spelling under which a rule can match: as written and
        // standardized, each also composed.
        for (const auto& entry : rules_.excluded) {
            for (const std::string& form : {entry, CleanPath::lexical(entry)}) {
                ruleForms_.insert(form);
                ruleForms_.insert(text::nfc(form));
            }
        }
    }

    std::chrono::steady_clock::time_point start() const { return start_; }

    // Folders never entered: the user's Trash folders, whose items are no
    // longer the user's files.
    void leaveOut(std::vector<platform::Trash::TrashFolder> folders) {
        leftOut_ = std::move(folders);
    }

    // Takes the open root, which stays open for the whole walk.
    void run(Folder& root, UniqueFd rootFd, unsigned threadCount);

    Ending ending() const { return ending_.load(); }
    std::deque<Worker>& workers() { return workers_; }
    std::vector<std::string> samplePaths() const { return samples_; }
    void handOff(std::vector<FileRecord> records) {
        if (batch_ && !records.empty()) {
            batch_(records);
        }
    }
    // Numbers files[from, to) as the next files handed to the batches: under
    // the callback lock, or once the walk's threads have ended, so that the
    // numbers follow the order in which the batches arrive.
    void numberHanded(FoundFiles& files, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            files[i].handed = static_cast<std::uint32_t>(handed_++);
        }
    }

private:
    void work(Worker& w);

    bool nextTask(Worker& w, Task& out);

    // Gives the older half of this worker's waiting folders (the shallowest,
    // so the largest pieces of work) to idle workers.
    void share(Worker& w);

    void endWalk(Ending why);

    // Opens and lists one folder, examining each entry.
    void read(Worker& w, Task& task);

    // Opens `folder` inside the open folder `parentFd`. What was opened must
    // be the folder that was examined: a folder swapped for another (a mount,
    // a rename) is not entered. Empty on any failure.
    static UniqueFd openChild(int parentFd, const Folder& folder);

    // Opens `folder`, a child of `parent`, when no descriptor of `parent` was
    // kept for it: from the nearest ancestor still open (the root always is),
    // one checked level at a time.
    UniqueFd reopen(const Folder& parent, const Folder& folder) const;

    // How many descriptors of waiting folders the walk may hold: half of what
    // the process may open, the rest left to the program around it.
    static int descriptorBudget() {
        const std::uint64_t limit = platform::openFileLimit();
        return static_cast<int>(std::clamp<std::uint64_t>(limit / 2, 16, 1u << 20));
    }

    // One entry of a folder. False when the walk has ended.
    bool examine(Worker& w, Folder& folder, const std::shared_ptr<const FolderFd>& fd,
                 const char* rawName, unsigned char type);

    // Every 128 entries of a worker: cancellation, the batch hand-off,
    // progress and the limits, in that order. False ends the walk.
    bool checkpoint(Worker& w, const Folder& folder, std::string_view name);

    // Adds what this worker visited since it last did to the walk's count,
    // and returns that count: entries every worker has visited and told, so
    // never more than the walk visits in the end.
    std::int64_t countVisited(Worker& w);

    void reportLocked(std::int64_t visited, std::string_view entry);

    void file(Worker& w, Folder& folder, std::string_view name, const struct stat& st);

    void directory(Worker& w, Folder& parent, const std::shared_ptr<const FolderFd>& fd,
                   std::string_view name, const struct stat& st);

public:
    // Whether an exclusion could cover an entry below `folder`. A folder that
    // was not itself excluded holds an excluded entry only when a rule names
    // a place inside it, or names the folder itself with a trailing slash
    // (such a rule covers only what lies beneath), so most folders skip the
    // rule test altogether.
    bool ruleInside(std::string_view folder) const {
        const std::string composed = text::nfc(folder);
        return std::any_of(ruleForms_.begin(), ruleForms_.end(), [&](const std::string& form) {
            return form == folder || form == composed || isStrictlyInside(form, folder) ||
                   isStrictlyInside(form, composed);
        });
    }

private:
    bool allowedDevice(std::uint64_t device) const { return allowedDevices_.count(device) != 0; }
    bool isLeftOut(const struct stat& st) const;

    void unreadableEntry(Worker& w, std::string_view path);

    const std::int64_t minimumBytes_;
    const Date now_;
    const bool folderCoverage_;
    const bool rootIsSlash_;
    const FileRules& rules_;
    const std::int64_t entryLimit_;
    const double timeLimit_;
    const std::set<std::uint64_t> allowedDevices_;
    const BatchCallback& batch_;
    const ProgressCallback& progress_;
    const std::stop_token stop_;
    const std::chrono::steady_clock::time_point start_;
    std::set<std::string> ruleForms_;
    std::vector<platform::Trash::TrashFolder> leftOut_;
    const int fdBudget_;
    std::atomic<int> heldFds_{0};
    std::shared_ptr<const FolderFd> rootFd_;
    SeenSet listingFolders_;

    std::deque<Worker> workers_;
    Folder* rootFolder_ = nullptr;
    int workerCount_ = 1;
    std::atomic<Ending> ending_{Ending::none};
    std::atomic<std::int64_t> visitedTotal_{0};
    std::atomic<int> idle_{0};

    std::mutex queueMutex_;
    std::condition_variable queueReady_;
    std::vector<Task> shared_;
    bool finished_ = false;
    std::exception_ptr failure_;

    std::mutex callbackMutex_;
    std::int64_t reported_ = 0;
    std::size_t handed_ = 0; // files handed to the batches so far

    std::mutex sampleMutex_;
    std::vector<std::string> samples_;
};

} // namespace dornave::FileScanner::detail
