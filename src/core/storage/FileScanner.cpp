#include "storage/FileScanner.h"

#include "base/CleanPath.h"
#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "base/Saturating.h"
#include "base/Text.h"
#include "model/FileKind.h"
#include "platform/CloudFiles.h"
#include "platform/OpenFiles.h"
#include "platform/Processors.h"
#include "platform/SystemError.h"
#include "platform/Trash.h"
#include "platform/UniqueFd.h"
#include "safety/PathRules.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

namespace dornave::FileScanner {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

constexpr std::size_t kDirentBufferBytes = 32 * 1024;

// Folders not entered when the whole startup disk is walked: other volumes'
// mount points and the kernel's own file systems.
constexpr std::array<std::string_view, 8> kRootSkippedPaths = {
    "/System/Volumes", "/Volumes", "/dev", "/proc", "/sys", "/run", "/media", "/mnt"};

bool isDependencyFolder(std::string_view name) {
    return name == "node_modules" || name == "vendor" || name == "Pods";
}

std::string childPath(const std::string& folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder);
    if (folder != "/") {
        out.push_back('/');
    }
    out.append(name);
    return out;
}

bool validName(std::string_view name) {
    return text::isAscii(name) || text::isValidUtf8(name);
}

// Pre-order position of a path in a walk that visits names in byte order:
// a folder comes right before its own contents.
bool preorderLess(std::string_view a, std::string_view b) {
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
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    // Set once, when the folder is opened, before any of its children exist;
    // lets a child whose task holds no descriptor reopen from here.
    std::weak_ptr<const FolderFd> fd;
    std::int64_t bytes = 0;
    std::int64_t fileCount = 0;
    std::uint32_t depth = 0;
    bool listed = true;       // has an entry of its own in the folder table
    bool pathIsUtf8 = true;   // so its files may become candidates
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

// The identities of the candidates listed so far, shared by every thread:
// a file reached twice (a folder mounted again inside the walked tree) is
// listed once.
class SeenSet {
public:
    // False when the identity was already there.
    bool insert(const FileIdentity& identity) {
        const IdentityKey key{identity.device, identity.inode};
        Shard& shard = shards_[IdentityHash{}(key) % kShards];
        std::lock_guard lock(shard.mutex);
        return shard.keys.insert(key).second;
    }

private:
    static constexpr std::size_t kShards = 64;
    struct alignas(64) Shard {
        std::mutex mutex;
        std::unordered_set<IdentityKey, IdentityHash> keys;
    };
    std::array<Shard, kShards> shards_;
};

enum class Ending { none, truncated, cancelled, failed };

struct Worker {
    std::deque<Folder> folders; // stable addresses
    std::deque<Task> tasks;     // own work, newest at the back
    std::vector<FileRecord> found;
    std::size_t handedOff = 0;      // found[0, handedOff) went to `batch`
    std::vector<FileRecord> linked; // candidates with further names, listed at the end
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
        , rootIsSlash_(CleanPath::lexical(p.root.native()) == "/")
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
    void run(Folder& root, UniqueFd rootFd, unsigned threadCount) {
        workers_.resize(threadCount);
        for (auto& w : workers_) {
            w.buffer = std::make_unique<char[]>(kDirentBufferBytes);
        }
        workerCount_ = static_cast<int>(threadCount);
        rootFd_ = std::make_shared<const FolderFd>(rootFd.release(), heldFds_);
        root.fd = rootFd_;
        workers_[0].tasks.push_back(Task{&root, rootFd_});
        rootFolder_ = &root;
        {
            // The walkers run on threads of their own below the window's
            // priority; the calling thread (often a pool's) only waits, so
            // its own priority is never changed.
            std::vector<std::jthread> threads;
            const unsigned spawned = threadCount > 1 ? threadCount : 0;
            threads.reserve(spawned);
            try {
                for (unsigned i = 0; i < spawned; ++i) {
                    threads.emplace_back([this, i] {
                        platform::lowerThreadPriority();
                        work(workers_[i]);
                    });
                }
            } catch (const std::system_error&) {
                // No more threads to be had: the walk goes on with those it
                // has, or on the calling thread when it has none.
                std::lock_guard lock(queueMutex_);
                workerCount_ = std::max(1, static_cast<int>(threads.size()));
            }
            if (threads.empty()) {
                work(workers_[0]);
            }
        }
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

    Ending ending() const { return ending_.load(); }
    std::deque<Worker>& workers() { return workers_; }
    std::vector<std::string> samplePaths() const { return samples_; }
    void handOff(std::vector<FileRecord> records) {
        if (batch_ && !records.empty()) {
            batch_(records);
        }
    }

private:
    void work(Worker& w) {
        try {
            Task task;
            while (nextTask(w, task)) {
                read(w, task);
                task = Task{};
            }
        } catch (...) {
            {
                std::lock_guard lock(queueMutex_);
                if (!failure_) {
                    failure_ = std::current_exception();
                }
            }
            endWalk(Ending::failed);
        }
    }

    bool nextTask(Worker& w, Task& out) {
        if (ending_.load(std::memory_order_relaxed) != Ending::none) {
            return false;
        }
        if (!w.tasks.empty()) {
            if (idle_.load(std::memory_order_relaxed) > 0 && w.tasks.size() > 1) {
                share(w);
            }
            out = std::move(w.tasks.back());
            w.tasks.pop_back();
            return true;
        }
        std::unique_lock lock(queueMutex_);
        idle_.fetch_add(1);
        for (;;) {
            if (ending_.load() != Ending::none || finished_) {
                return false;
            }
            if (!shared_.empty()) {
                out = std::move(shared_.back());
                shared_.pop_back();
                idle_.fetch_sub(1);
                return true;
            }
            if (idle_.load() == workerCount_) {
                finished_ = true;
                queueReady_.notify_all();
                return false;
            }
            queueReady_.wait(lock);
        }
    }

    // Gives the older half of this worker's waiting folders (the shallowest,
    // so the largest pieces of work) to idle workers.
    void share(Worker& w) {
        const std::size_t give = w.tasks.size() / 2;
        std::lock_guard lock(queueMutex_);
        for (std::size_t i = 0; i < give; ++i) {
            shared_.push_back(std::move(w.tasks.front()));
            w.tasks.pop_front();
        }
        queueReady_.notify_all();
    }

    void endWalk(Ending why) {
        Ending expected = Ending::none;
        if (ending_.compare_exchange_strong(expected, why)) {
            std::lock_guard lock(queueMutex_);
            queueReady_.notify_all();
        }
    }

    // Opens and lists one folder, examining each entry.
    void read(Worker& w, Task& task) {
        Folder& folder = *task.folder;
        std::shared_ptr<const FolderFd> fd;
        if (&folder == rootFolder_) {
            fd = std::move(task.parentFd);
        } else {
            UniqueFd opened = task.parentFd ? openChild(task.parentFd->get(), folder)
                                            : reopen(*folder.parent, folder);
            task.parentFd.reset();
            if (!opened) {
                unreadableEntry(w, folder.path);
                return;
            }
            fd = std::make_shared<const FolderFd>(opened.release(), heldFds_);
            folder.fd = fd;
        }
        char* buffer = w.buffer.get();
        for (;;) {
            const ssize_t n = ::getdents64(fd->get(), buffer, kDirentBufferBytes);
            if (n == 0) {
                return;
            }
            if (n < 0) {
                unreadableEntry(w, folder.path);
                return;
            }
            for (ssize_t offset = 0; offset < n;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
                offset += entry->d_reclen;
                if (!examine(w, folder, fd, entry->d_name, entry->d_type)) {
                    return;
                }
            }
        }
    }

    // Opens `folder` inside the open folder `parentFd`. What was opened must
    // be the folder that was examined: a folder swapped for another (a mount,
    // a rename) is not entered. Empty on any failure.
    static UniqueFd openChild(int parentFd, const Folder& folder) {
        const std::string_view name =
            std::string_view(folder.path).substr(folder.path.rfind('/') + 1);
        UniqueFd opened(::openat(parentFd, std::string(name).c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!opened || ::fstat(opened.get(), &st) != 0 || st.st_dev != folder.device ||
            st.st_ino != folder.inode) {
            return {};
        }
        return opened;
    }

    // Opens `folder`, a child of `parent`, when no descriptor of `parent` was
    // kept for it: from the nearest ancestor still open (the root always is),
    // one checked level at a time.
    UniqueFd reopen(const Folder& parent, const Folder& folder) const {
        std::vector<const Folder*> chain{&folder};
        std::shared_ptr<const FolderFd> anchor;
        for (const Folder* at = &parent; at != nullptr; at = at->parent) {
            anchor = at == rootFolder_ ? rootFd_ : at->fd.lock();
            if (anchor) {
                break;
            }
            chain.push_back(at);
        }
        if (!anchor) {
            return {};
        }
        UniqueFd current;
        int from = anchor->get();
        for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
            current = openChild(from, **at);
            if (!current) {
                return {};
            }
            from = current.get();
        }
        return current;
    }

    // How many descriptors of waiting folders the walk may hold: half of what
    // the process may open, the rest left to the program around it.
    static int descriptorBudget() {
        const std::uint64_t limit = platform::openFileLimit();
        return static_cast<int>(std::clamp<std::uint64_t>(limit / 2, 16, 1u << 20));
    }

    // One entry of a folder. False when the walk has ended.
    bool examine(Worker& w, Folder& folder, const std::shared_ptr<const FolderFd>& fd,
                 const char* rawName, unsigned char type) {
        const std::string_view name(rawName);
        if (name == "." || name == "..") {
            return true;
        }
        if (folderCoverage_ && name.front() == '.') {
            return true; // hidden items are not part of a folder's walk at all
        }
        if (w.periodLeft == 0 && !checkpoint(w, folder, name)) {
            return false;
        }
        --w.periodLeft;
        ++w.visited;
        if (folder.rulesInside && rules_.excludes(childPath(folder.path, name))) {
            ++w.skipped;
            return true;
        }
        switch (type) {
        case DT_LNK:
            ++w.skipped;
            return true;
        case DT_FIFO:
        case DT_SOCK:
        case DT_CHR:
        case DT_BLK:
            return true;
        default:
            break;
        }
        struct stat st {};
        if (::fstatat(fd->get(), rawName, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) {
            unreadableEntry(w, childPath(folder.path, name));
            return true;
        }
        if (S_ISREG(st.st_mode)) {
            file(w, folder, name, st);
        } else if (S_ISDIR(st.st_mode)) {
            directory(w, folder, fd, name, st);
        } else if (S_ISLNK(st.st_mode)) {
            ++w.skipped;
        }
        return true;
    }

    // Every 128 entries of a worker: cancellation, the batch hand-off,
    // progress and the limits, in that order. False ends the walk.
    bool checkpoint(Worker& w, const Folder& folder, std::string_view name) {
        if (ending_.load(std::memory_order_relaxed) != Ending::none) {
            return false;
        }
        if (stop_.stop_requested()) {
            endWalk(Ending::cancelled);
            return false;
        }
        const std::int64_t visited = countVisited(w);
        if (batch_ && w.handedOff < w.found.size()) {
            // Copied before the lock, which the other threads wait for.
            const std::vector<FileRecord> records(
                w.found.begin() + static_cast<std::ptrdiff_t>(w.handedOff), w.found.end());
            w.handedOff = w.found.size();
            std::lock_guard lock(callbackMutex_);
            batch_(records);
            if (progress_) {
                reportLocked(visited, childPath(folder.path, name));
            }
        } else if (progress_) {
            // Progress alone is not worth a wait: the next report is newer.
            std::unique_lock lock(callbackMutex_, std::try_to_lock);
            if (lock.owns_lock()) {
                reportLocked(visited, childPath(folder.path, name));
            }
        }
        if (visited >= entryLimit_) {
            endWalk(Ending::truncated);
            return false;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
        if (elapsed.count() >= timeLimit_) {
            endWalk(Ending::truncated);
            return false;
        }
        w.periodLeft = kCheckpointPeriod;
        return true;
    }

    // Adds what this worker visited since it last did to the walk's count,
    // and returns that count: entries every worker has visited and told, so
    // never more than the walk visits in the end.
    std::int64_t countVisited(Worker& w) {
        const std::int64_t fresh = w.visited - w.counted;
        w.counted = w.visited;
        return visitedTotal_.fetch_add(fresh, std::memory_order_relaxed) + fresh;
    }

    void reportLocked(std::int64_t visited, const std::string& entry) {
        reported_ = std::max(reported_, visited);
        progress_(reported_, fs::path(entry));
    }

    void file(Worker& w, Folder& folder, std::string_view name, const struct stat& st) {
        const auto size = static_cast<std::int64_t>(st.st_size);
        const std::int64_t onDisk = saturatingMul(static_cast<std::int64_t>(st.st_blocks), 512);
        // A folder holds what its files take on disk: a sparse image weighs
        // what was written into it.
        folder.bytes = saturatingAdd(folder.bytes, countedSize(size, onDisk));
        ++folder.fileCount;
        if (!validName(name)) {
            ++w.skipped; // a name that cannot be stored is never listed
            return;
        }
        if (!folder.pathIsUtf8 || size < std::min(minimumBytes_, kAgeCandidateMinimumBytes)) {
            return;
        }
        const Date modified = Date::fromTimespec(st.st_mtim);
        const FileKind kind = FileKinds::classify(fs::path(name));
        if (!isCandidate(size, modified, kind, folder.inDownloads || name == "Downloads",
                         minimumBytes_, now_)) {
            return;
        }
        FileRecord record;
        record.url = childPath(folder.path, name);
        record.bytes = size;
        record.allocatedBytes = onDisk;
        record.modified = modified;
        record.kind = kind;
        record.identity = FileIdentity::fromStat(st);
        // A file with further names is listed once, under its smallest path,
        // which only the end of the walk knows. A file of one name is met
        // twice only through a second mount of its folder inside the tree:
        // it is listed where the walk met it first.
        if (st.st_nlink > 1) {
            w.linked.push_back(std::move(record));
        } else if (seen_.insert(record.identity)) {
            w.found.push_back(std::move(record));
        }
    }

    void directory(Worker& w, Folder& parent, const std::shared_ptr<const FolderFd>& fd,
                   std::string_view name, const struct stat& st) {
        std::string path = childPath(parent.path, name);
        if (rootIsSlash_ && parent.depth <= 1 &&
            std::find(kRootSkippedPaths.begin(), kRootSkippedPaths.end(), path) !=
                kRootSkippedPaths.end()) {
            ++w.skipped;
            return;
        }
        bool local = true;
        try {
            local = platform::cloudStatus(path).isLocal();
        } catch (const std::exception&) {
            unreadableEntry(w, path);
            return;
        }
        if (!local) {
            unreadableEntry(w, path); // its contents are only in the cloud
            return;
        }
        if (!allowedDevice(static_cast<std::uint64_t>(st.st_dev)) || isLeftOut(st)) {
            ++w.skipped;
            return;
        }
        if (folderCoverage_ && isDependencyFolder(name)) {
            ++w.skipped;
            return;
        }
        const bool nameIsUtf8 = validName(name);
        Folder& child = w.folders.emplace_back();
        child.parent = &parent;
        child.path = std::move(path);
        child.device = st.st_dev;
        child.inode = st.st_ino;
        child.depth = parent.depth + 1;
        child.pathIsUtf8 = parent.pathIsUtf8 && nameIsUtf8;
        child.listed = child.pathIsUtf8;
        child.inDownloads = parent.inDownloads || name == "Downloads";
        child.rulesInside = parent.rulesInside && ruleInside(child.path);
        if (!nameIsUtf8) {
            ++w.skipped; // walked and totalled, but no table entry of its own
        }
        // A folder entered is reported unless another thread is reporting
        // right now: many threads entering folders would otherwise queue on
        // the one lock, and the next report shows a newer place anyway.
        if (progress_) {
            std::unique_lock lock(callbackMutex_, std::try_to_lock);
            if (lock.owns_lock()) {
                reportLocked(countVisited(w), child.path);
            }
        }
        // Past the budget the folder's descriptor is let go once it is read,
        // instead of staying open until its last child is (a deep tree keeps
        // one per level open that way while a sibling waits).
        const bool keep = heldFds_.load(std::memory_order_relaxed) < fdBudget_;
        w.tasks.push_back(Task{&child, keep ? fd : nullptr});
    }

public:
    // Whether an exclusion could cover an entry below `folder`. A folder that
    // was not itself excluded holds an excluded entry only when a rule names
    // a place inside it, or names the folder itself with a trailing slash
    // (such a rule covers only what lies beneath), so most folders skip the
    // rule test altogether.
    bool ruleInside(const std::string& folder) const {
        const std::string composed = text::nfc(folder);
        return std::any_of(ruleForms_.begin(), ruleForms_.end(), [&](const std::string& form) {
            return form == folder || form == composed || isStrictlyInside(form, folder) ||
                   isStrictlyInside(form, composed);
        });
    }

private:
    bool allowedDevice(std::uint64_t device) const { return allowedDevices_.count(device) != 0; }
    bool isLeftOut(const struct stat& st) const {
        return std::any_of(leftOut_.begin(), leftOut_.end(), [&](const auto& folder) {
            return folder.device == st.st_dev && folder.inode == st.st_ino;
        });
    }

    void unreadableEntry(Worker& w, const std::string& path) {
        ++w.skipped;
        ++w.unreadable;
        if (!validName(path)) {
            return; // counted, but a sample must be storable
        }
        std::lock_guard lock(sampleMutex_);
        if (std::find(samples_.begin(), samples_.end(), path) != samples_.end()) {
            return;
        }
        // The first paths a name-ordered pre-order walk would meet, whatever
        // order the threads meet them in.
        const auto at = std::upper_bound(
            samples_.begin(), samples_.end(), path,
            [](const std::string& a, const std::string& b) { return preorderLess(a, b); });
        if (static_cast<std::size_t>(at - samples_.begin()) >= kSamplePathLimit) {
            return;
        }
        samples_.insert(at, path);
        if (samples_.size() > kSamplePathLimit) {
            samples_.pop_back();
        }
    }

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
    SeenSet seen_;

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

    std::mutex sampleMutex_;
    std::vector<std::string> samples_;
};

// The lstat record of the root, which must be a folder.
struct stat rootMetadata(const fs::path& root) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) {
        throw platform::fileError("Couldn\u2019t read the scanned folder", root, errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        throw DornaveError::unsafePath("The scanned directory changed.");
    }
    return st;
}

unsigned threadCount(unsigned requested) {
    if (requested > 0) {
        return requested;
    }
    const unsigned processors = platform::usableProcessors();
    return std::clamp(processors * kThreadsPerProcessor, kDefaultThreadMinimum,
                      kDefaultThreadLimit);
}

// Every listed name of a hard-linked file but the smallest is left out, and
// so is any name of a file already listed.
std::vector<FileRecord> resolveLinked(std::vector<FileRecord> linked,
                                      const std::deque<Worker>& workers) {
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    for (const auto& w : workers) {
        for (const auto& record : w.found) {
            seen.emplace(record.identity.device, record.identity.inode);
        }
    }
    std::sort(linked.begin(), linked.end(), [](const FileRecord& a, const FileRecord& b) {
        return a.url.native() < b.url.native();
    });
    std::vector<FileRecord> kept;
    for (auto& record : linked) {
        if (seen.emplace(record.identity.device, record.identity.inode).second) {
            kept.push_back(std::move(record));
        }
    }
    return kept;
}

// Adds every folder's total into its parent's, deepest folders first. A
// folder without a table entry of its own still passes its total up.
void rollUp(Folder& root, std::deque<Worker>& workers) {
    std::vector<Folder*> all;
    for (auto& w : workers) {
        for (auto& folder : w.folders) {
            all.push_back(&folder);
        }
    }
    std::sort(all.begin(), all.end(),
              [](const Folder* a, const Folder* b) { return a->depth > b->depth; });
    for (Folder* folder : all) {
        if (folder != &root && folder->parent != nullptr) {
            folder->parent->bytes = saturatingAdd(folder->parent->bytes, folder->bytes);
            folder->parent->fileCount = saturatingAdd(folder->parent->fileCount, folder->fileCount);
        }
    }
}

bool hasDownloadsComponent(std::string_view path) {
    for (const auto& component : pathComponents(path)) {
        if (component == "Downloads") {
            return true;
        }
    }
    return false;
}

} // namespace

bool isCandidate(std::int64_t bytes, Date modified, FileKind kind, bool inDownloads,
                 std::int64_t minimumBytes, Date now) {
    if (bytes >= minimumBytes) {
        return true;
    }
    if (bytes < kAgeCandidateMinimumBytes) {
        return false;
    }
    const double age = now.secondsSince(modified);
    const bool oldDownload = inDownloads && age >= kOldDownloadSeconds;
    const bool oldInstaller =
        (kind == FileKind::installer || kind == FileKind::diskImage) && age >= kOldInstallerSeconds;
    return oldDownload || oldInstaller;
}

FileScan scan(const ScanParameters& p, const BatchCallback& batch, const ProgressCallback& progress,
              std::stop_token stop) {
    PathRules::validateScanScope(p.root);
    PathRules::rejectTrashFolder(p.root);
    const ScanCoverage coverage = p.coverage ? *p.coverage : ScanCoverages::forRoot(p.root);
    const bool folderCoverage = coverage == ScanCoverage::folder;
    const std::int64_t entryLimit =
        p.maxFiles
            ? *p.maxFiles
            : (folderCoverage ? kFolderEntryLimit : std::numeric_limits<std::int64_t>::max());
    const double timeLimit =
        p.timeLimit ? *p.timeLimit
                    : (folderCoverage ? kFolderTimeLimit : std::numeric_limits<double>::infinity());

    // The folder the scope check approved: the standardized path, so that a
    // ".." after a link cannot lead the kernel somewhere else.
    const std::string rootPath = CleanPath::lexical(p.root.native());
    const struct stat rootStat = rootMetadata(rootPath);
    if (!platform::cloudStatus(p.root).isLocal()) {
        throw DornaveError::unsafePath(
            "Download this cloud folder in your file manager before scanning it.");
    }
    const std::set<std::uint64_t> dataDevices =
        rootPath == "/" ? startupDataDevices() : std::set<std::uint64_t>{};
    std::set<std::uint64_t> allowed =
        allowedDeviceIDs(p.root, static_cast<std::uint64_t>(rootStat.st_dev), dataDevices);

    const int rootFd = ::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (rootFd < 0) {
        throw DornaveError::unsafePath(
            "This folder couldn\u2019t be read. Check its permissions in your file manager.");
    }
    UniqueFd rootOwner(rootFd);
    struct stat opened {};
    if (::fstat(rootFd, &opened) != 0 || opened.st_dev != rootStat.st_dev ||
        opened.st_ino != rootStat.st_ino) {
        throw DornaveError::unsafePath("The scanned directory changed.");
    }

    Walk walk(p, coverage, entryLimit, timeLimit, std::move(allowed), batch, progress,
              std::move(stop));
    walk.leaveOut(platform::Trash::trashFoldersFor(rootPath));
    Folder root;
    root.path = rootPath;
    root.device = rootStat.st_dev;
    root.inode = rootStat.st_ino;
    root.pathIsUtf8 = validName(rootPath);
    root.inDownloads = hasDownloadsComponent(rootPath);
    root.rulesInside =
        !p.rules.excluded.empty() && (p.rules.excludes(p.root) || walk.ruleInside(rootPath));
    walk.run(root, std::move(rootOwner), threadCount(p.threads));

    FileScan result;
    result.coverage = coverage;
    std::vector<FileRecord> linked;
    std::vector<FileRecord> lastBatch;
    for (auto& w : walk.workers()) {
        result.visited += w.visited;
        result.skipped += w.skipped;
        result.unreadable += w.unreadable;
        if (batch) {
            lastBatch.insert(lastBatch.end(),
                             w.found.begin() + static_cast<std::ptrdiff_t>(w.handedOff),
                             w.found.end());
        }
        std::move(w.linked.begin(), w.linked.end(), std::back_inserter(linked));
    }
    std::vector<FileRecord> kept = resolveLinked(std::move(linked), walk.workers());
    if (batch) {
        lastBatch.insert(lastBatch.end(), kept.begin(), kept.end());
        walk.handOff(std::move(lastBatch));
    }

    rollUp(root, walk.workers());
    std::size_t listed = kept.size();
    for (const auto& w : walk.workers()) {
        listed += w.found.size();
    }
    std::vector<FileRecord>& files = result.files.edit();
    files.reserve(listed);
    for (auto& w : walk.workers()) {
        std::move(w.found.begin(), w.found.end(), std::back_inserter(files));
        w.found = {};
    }
    std::move(kept.begin(), kept.end(), std::back_inserter(files));
    std::sort(files.begin(), files.end(), [](const FileRecord& a, const FileRecord& b) {
        const std::int64_t left = a.countedBytes();
        const std::int64_t right = b.countedBytes();
        return left != right ? left > right : a.url.native() < b.url.native();
    });
    result.elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - walk.start()).count();

    std::vector<FolderUsage>& folders = result.folders.edit();
    folders.push_back(FolderUsage{p.root.native(), root.bytes, root.fileCount});
    for (auto& w : walk.workers()) {
        for (auto& folder : w.folders) {
            if (folder.listed) {
                folders.push_back(
                    FolderUsage{std::move(folder.path), folder.bytes, folder.fileCount});
            }
        }
    }
    std::sort(folders.begin(), folders.end(), [](const FolderUsage& a, const FolderUsage& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.url < b.url;
    });
    result.unreadablePaths = walk.samplePaths();
    result.truncated = walk.ending() == Ending::truncated;
    result.cancelled = walk.ending() == Ending::cancelled;
    return result;
}

FileScan scan(const ScanParameters& parameters, const ProgressCallback& progress,
              std::stop_token stop) {
    return scan(parameters, BatchCallback{}, progress, std::move(stop));
}

} // namespace dornave::FileScanner
