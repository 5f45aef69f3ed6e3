#include "storage/ScanWalk.h"

#include "base/FilePath.h"
#include "base/Saturating.h"
#include "base/Text.h"
#include "model/FileKind.h"
#include "platform/CloudFiles.h"
#include "platform/HeldWalk.h"
#include "platform/OpenFiles.h"
#include "platform/Processors.h"
#include "platform/Trash.h"
#include "platform/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

namespace dornave::FileScanner::detail {

namespace fs = std::filesystem;

void Walk::run(Folder& root, UniqueFd rootFd, unsigned threadCount) {
    workers_.resize(threadCount);
    for (auto& w : workers_) {
        w.buffer = std::make_unique_for_overwrite<char[]>(kDirentBufferBytes);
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
    listingFolders_.clear();
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}

inline void Walk::work(Worker& w) {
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

inline bool Walk::nextTask(Worker& w, Task& out) {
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

inline void Walk::share(Worker& w) {
    const std::size_t give = w.tasks.size() / 2;
    std::lock_guard lock(queueMutex_);
    for (std::size_t i = 0; i < give; ++i) {
        shared_.push_back(std::move(w.tasks.front()));
        w.tasks.pop_front();
    }
    queueReady_.notify_all();
}

inline void Walk::endWalk(Ending why) {
    Ending expected = Ending::none;
    if (ending_.compare_exchange_strong(expected, why)) {
        std::lock_guard lock(queueMutex_);
        queueReady_.notify_all();
    }
}

inline void Walk::read(Worker& w, Task& task) {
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
    // A folder removed while it is read is unreadable: its entries so far
    // were counted, its total is not whole.
    platform::FolderListing listing(fd->get(), {w.buffer.get(), kDirentBufferBytes},
                                    platform::FolderListing::Reading::raw);
    while (const struct dirent64* entry = listing.next()) {
        if (!examine(w, folder, fd, entry->d_name, entry->d_type)) {
            return;
        }
    }
    if (listing.error() != 0) {
        unreadableEntry(w, folder.path);
    }
}

inline UniqueFd Walk::openChild(int parentFd, const Folder& folder) {
    const std::string_view name =
        std::string_view(folder.path).substr(folder.path.str().rfind('/') + 1);
    UniqueFd opened(::openat(parentFd, std::string(name).c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!opened || ::fstat(opened.get(), &st) != 0 || st.st_dev != folder.device ||
        st.st_ino != folder.inode) {
        return {};
    }
    return opened;
}

inline UniqueFd Walk::reopen(const Folder& parent, const Folder& folder) const {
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

inline bool Walk::examine(Worker& w, Folder& folder, const std::shared_ptr<const FolderFd>& fd,
                          const char* rawName, unsigned char type) {
    const std::string_view name(rawName);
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

inline bool Walk::checkpoint(Worker& w, const Folder& folder, std::string_view name) {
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
        std::vector<FileRecord> records;
        const std::size_t from = w.handedOff;
        w.found.recordsFrom(from, records);
        w.handedOff = w.found.size();
        std::lock_guard lock(callbackMutex_);
        numberHanded(w.found, from, w.handedOff);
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

inline std::int64_t Walk::countVisited(Worker& w) {
    const std::int64_t fresh = w.visited - w.counted;
    w.counted = w.visited;
    return visitedTotal_.fetch_add(fresh, std::memory_order_relaxed) + fresh;
}

inline void Walk::reportLocked(std::int64_t visited, std::string_view entry) {
    reported_ = std::max(reported_, visited);
    progress_(reported_, fs::path(entry));
}

inline void Walk::file(Worker& w, Folder& folder, std::string_view name, const struct stat& st) {
    const auto size = static_cast<std::int64_t>(st.st_size);
    const std::int64_t onDisk = saturatingMul(static_cast<std::int64_t>(st.st_blocks), 512);
    // A folder holds what its files take on disk: a sparse image weighs
    // what was written into it. Every threshold compares the same counted
    // bytes, so a sparse file that takes no space is no large file.
    const std::int64_t counted = countedSize(size, onDisk);
    folder.bytes = saturatingAdd(folder.bytes, counted);
    ++folder.fileCount;
    if (counted < std::min(minimumBytes_, kAgeCandidateMinimumBytes)) {
        return;
    }
    const Date modified = Date::fromTimespec(st.st_mtim);
    const FileKind kind = FileKinds::classifyText(name);
    if (!isCandidate(counted, modified, kind, folder.inDownloads || name == "Downloads",
                     minimumBytes_, now_)) {
        return;
    }
    FoundFile found;
    found.folder = &folder;
    found.bytes = size;
    found.allocatedBytes = onDisk;
    found.modified = modified;
    found.kind = kind;
    found.device = static_cast<std::uint64_t>(st.st_dev);
    found.inode = static_cast<std::uint64_t>(st.st_ino);
    found.nameLength = static_cast<std::uint16_t>(name.size());
    // A file with further names is listed once, under its smallest path,
    // which only the end of the walk knows. A file of one name is met
    // twice only through a second mount of its folder inside the tree:
    // it is listed through the copy of the folder that listed first.
    if (st.st_nlink > 1) {
        found.name = w.names.keep(name);
        w.linked.push_back(found);
        return;
    }
    if (folder.listing == Folder::Listing::undecided) {
        folder.listing = listingFolders_.insert(IdentityKey{folder.device, folder.inode})
                             ? Folder::Listing::here
                             : Folder::Listing::elsewhere;
    }
    if (folder.listing == Folder::Listing::here) {
        found.name = w.names.keep(name);
        w.found.push_back(found);
    }
}

inline void Walk::directory(Worker& w, Folder& parent, const std::shared_ptr<const FolderFd>& fd,
                            std::string_view name, const struct stat& st) {
    CleanPath path = CleanPath::child(parent.path, name);
    if (rootIsSlash_ && parent.depth <= 1 &&
        std::find(kRootSkippedPaths.begin(), kRootSkippedPaths.end(), path) !=
            kRootSkippedPaths.end()) {
        ++w.skipped;
        return;
    }
    bool local = true;
    try {
        local = platform::cloudStatus(path.path()).isLocal();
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
    Folder& child = w.folders.emplace_back();
    child.parent = &parent;
    child.path = std::move(path);
    child.device = st.st_dev;
    child.inode = st.st_ino;
    child.depth = parent.depth + 1;
    child.inDownloads = parent.inDownloads || name == "Downloads";
    child.rulesInside = parent.rulesInside && ruleInside(child.path);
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
    // Shared as soon as another thread waits, not only when this one is done
    // with the folder it reads: otherwise the walk starts on one thread and
    // reaches its full count only after its first folders are read.
    if (idle_.load(std::memory_order_relaxed) > 0 && w.tasks.size() > 1) {
        share(w);
    }
}

inline bool Walk::isLeftOut(const struct stat& st) const {
    return std::any_of(leftOut_.begin(), leftOut_.end(), [&](const auto& folder) {
        return folder.device == st.st_dev && folder.inode == st.st_ino;
    });
}

inline void Walk::unreadableEntry(Worker& w, std::string_view path) {
    ++w.skipped;
    ++w.unreadable;
    std::lock_guard lock(sampleMutex_);
    if (std::find(samples_.begin(), samples_.end(), path) != samples_.end()) {
        return;
    }
    // The first paths a name-ordered pre-order walk would meet, whatever
    // order the threads meet them in.
    const auto at =
        std::upper_bound(samples_.begin(), samples_.end(), path,
                         [](std::string_view a, std::string_view b) { return preorderLess(a, b); });
    if (static_cast<std::size_t>(at - samples_.begin()) >= kSamplePathLimit) {
        return;
    }
    samples_.insert(at, std::string(path));
    if (samples_.size() > kSamplePathLimit) {
        samples_.pop_back();
    }
}
} // namespace dornave::FileScanner::detail
