#include "storage/FileScanner.h"

#include "storage/ScanWalk.h"

#include "base/CleanPath.h"
#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "base/PageAllocator.h"
#include "base/Saturating.h"
#include "model/FileKind.h"
#include "platform/CloudFiles.h"
#include "platform/Processors.h"
#include "platform/SystemError.h"
#include "platform/Trash.h"
#include "platform/UniqueFd.h"
#include "safety/PathRules.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace dornave::FileScanner {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

using detail::Ending;
using detail::Folder;
using detail::Walk;
using detail::Worker;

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
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    // Only the listed files that share an identity with a further name
    // matter: a set of every listed file would be built for a few of them.
    std::set<Key> linkedKeys;
    for (const auto& record : linked) {
        linkedKeys.emplace(record.identity.device, record.identity.inode);
    }
    std::set<Key> seen;
    if (!linkedKeys.empty()) {
        for (const auto& w : workers) {
            for (const auto& record : w.found) {
                const Key key{record.identity.device, record.identity.inode};
                if (linkedKeys.contains(key)) {
                    seen.insert(key);
                }
            }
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

// Largest first by counted bytes, then by logical size (so that files which
// take the same room read biggest first), then by path. Keys are sorted, not
// the records: a record moves once. Equal sizes (most files, with every file
// listed; sparse files all count 0) are told apart by sixteen bytes of their paths kept in the
// key, then each run that still ties by the next sixteen, and so on: the
// paths are read once a window each, never compared whole at every step
// (reading them scattered through memory was most of the sort).
struct SortKey {
    std::int64_t bytes;
    std::int64_t logical;
    std::uint64_t head;
    std::uint64_t next;
    std::size_t index;
};

std::uint64_t eightBytes(const std::string& path, std::size_t from) {
    std::uint64_t out = 0;
    for (std::size_t at = from; at < from + 8; ++at) {
        out = out << 8 | (at < path.size() ? static_cast<unsigned char>(path[at]) : 0U);
    }
    return out;
}

void fillWindow(SortKey& key, const std::vector<FileRecord>& files, std::size_t offset) {
    const std::string& path = files[key.index].url.native();
    key.head = eightBytes(path, offset);
    key.next = eightBytes(path, offset + 8);
}

bool sameWindow(const SortKey& a, const SortKey& b) {
    return a.bytes == b.bytes && a.logical == b.logical && a.head == b.head && a.next == b.next;
}

// The sort's own lists come from the kernel's pages and go straight back:
// from malloc, freeing blocks this large raises the size below which it keeps
// blocks in its arenas, and the lists made after the scan would then stay
// resident there.
using SortKeys = std::vector<SortKey, PageAllocator<SortKey>>;

// Sorts the runs of [from, to) that tie on their window, by the window after
// it. Paths that tie on a window ending in a zero byte have both ended: no two
// listed paths are the same, so such runs never occur.
void refineTies(SortKeys& keys, const std::vector<FileRecord>& files, std::size_t from,
                std::size_t to, std::size_t offset) {
    for (std::size_t first = from; first < to;) {
        std::size_t end = first + 1;
        while (end < to && sameWindow(keys[first], keys[end])) {
            ++end;
        }
        if (end - first > 1 && (keys[first].next & 0xFF) != 0) {
            for (std::size_t i = first; i < end; ++i) {
                fillWindow(keys[i], files, offset + 16);
            }
            std::sort(keys.begin() + static_cast<std::ptrdiff_t>(first),
                      keys.begin() + static_cast<std::ptrdiff_t>(end),
                      [](const SortKey& a, const SortKey& b) {
                          return a.head != b.head ? a.head < b.head : a.next < b.next;
                      });
            refineTies(keys, files, first, end, offset + 16);
        }
        first = end;
    }
}

bool largerOrFirst(const SortKey& a, const SortKey& b) {
    if (a.bytes != b.bytes) {
        return a.bytes > b.bytes;
    }
    if (a.logical != b.logical) {
        return a.logical > b.logical;
    }
    return a.head != b.head ? a.head < b.head : a.next < b.next;
}

// Runs work(0) ... work(parts - 1) at once, the first on this thread.
template <class Work>
void inParts(unsigned parts, const Work& work) {
    std::vector<std::jthread> threads;
    for (unsigned part = 1; part < parts; ++part) {
        threads.emplace_back([&work, part] { work(part); });
    }
    work(0);
}

// With every file listed the sort is the scan's last stretch on one thread
// while the walkers are done: a large list is keyed (each path read where it
// lies) and its ties refined in slices on up to eight threads, the slices of
// ties beginning at a run's start; the order is the same.
void sortLargestFirst(std::vector<FileRecord>& files, std::size_t rootLength) {
    const std::size_t count = files.size();
    const unsigned parts =
        count >= (std::size_t{1} << 16) ? std::clamp(platform::usableProcessors(), 1u, 8u) : 1;
    std::vector<std::size_t> bounds(parts + 1);
    for (unsigned part = 0; part <= parts; ++part) {
        bounds[part] = count * part / parts;
    }
    SortKeys keys(count);
    const auto at = [&keys](std::size_t i) {
        return keys.begin() + static_cast<std::ptrdiff_t>(i);
    };
    inParts(parts, [&](unsigned part) {
        for (std::size_t i = bounds[part]; i < bounds[part + 1]; ++i) {
            keys[i] = SortKey{files[i].countedBytes(), files[i].bytes, 0, 0, i};
            fillWindow(keys[i], files, rootLength);
        }
    });
    // One sort of the keys alone (a tenth of the work): merging sorted slices
    // would take a buffer of half the keys.
    std::sort(at(0), at(count), largerOrFirst);
    // Slices for the ties that begin at a run's start, so no run is split.
    std::vector<std::size_t> runs(bounds);
    for (unsigned part = 1; part < parts; ++part) {
        runs[part] = std::max(runs[part], runs[part - 1]);
        while (runs[part] < count && runs[part] > 0 &&
               sameWindow(keys[runs[part] - 1], keys[runs[part]])) {
            ++runs[part];
        }
    }
    inParts(parts, [&](unsigned part) {
        refineTies(keys, files, runs[part], std::max(runs[part], runs[part + 1]), rootLength);
    });
    // The order applied in place, cycle by cycle: no second list of records.
    std::vector<std::size_t, PageAllocator<std::size_t>> from(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        from[i] = keys[i].index;
    }
    keys = {};
    for (std::size_t start = 0; start < from.size(); ++start) {
        if (from[start] == start) {
            continue;
        }
        FileRecord held = std::move(files[start]);
        std::size_t at = start;
        while (from[at] != start) {
            const std::size_t next = from[at];
            files[at] = std::move(files[next]);
            from[at] = at;
            at = next;
        }
        files[at] = std::move(held);
        from[at] = at;
    }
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
    // Every listed path is this one with names appended, never standardized
    // again.
    const std::optional<CleanPath> checkedRoot =
        CleanPath::from(p.root.is_absolute() ? p.root.native() : fs::absolute(p.root).native());
    if (!checkedRoot) {
        throw DornaveError::unsafePath(
            "This folder couldn\u2019t be read. Check its permissions in your file manager.");
    }
    const CleanPath& rootPath = *checkedRoot;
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
    sortLargestFirst(files, rootPath.native().size());
    result.elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - walk.start()).count();

    std::vector<FolderUsage>& folders = result.folders.edit();
    folders.push_back(FolderUsage{p.root.native(), root.bytes, root.fileCount});
    for (auto& w : walk.workers()) {
        for (auto& folder : w.folders) {
            folders.push_back(FolderUsage{std::move(folder.path), folder.bytes, folder.fileCount});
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
