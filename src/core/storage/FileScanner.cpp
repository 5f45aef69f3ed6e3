#include "storage/FileScanner.h"

#include "storage/ScanListOrder.h"
#include "storage/ScanWalk.h"

#include "base/CleanPath.h"
#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "base/InParts.h"
#include "base/Prefault.h"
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
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <future>
#include <limits>
#include <ranges>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace dornave::FileScanner {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

using detail::Ending;
using detail::Folder;
using detail::FoundFile;
using detail::FoundFiles;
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

// Every folder the walkers entered, the root aside.
std::vector<Folder*> foldersOf(std::deque<Worker>& workers) {
    std::size_t count = 0;
    for (const auto& w : workers) {
        count += w.folders.size();
    }
    std::vector<Folder*> all;
    all.reserve(count);
    for (auto& w : workers) {
        for (auto& folder : w.folders) {
            all.push_back(&folder);
        }
    }
    return all;
}

// Adds every folder's total into its parent's, deepest folders first. A
// folder without a table entry of its own still passes its total up. The
// folders are put in order of depth by counting them at each depth: a sort
// of tens of thousands of folders by depth alone was most of the roll-up.
void rollUp(Folder& root, const std::vector<Folder*>& all) {
    std::uint32_t deepest = 0;
    for (const Folder* folder : all) {
        deepest = std::max(deepest, folder->depth);
    }
    // starts[d]: where the folders of depth d begin, the deepest first.
    std::vector<std::size_t> starts(std::size_t{deepest} + 2, 0);
    for (const Folder* folder : all) {
        ++starts[deepest - folder->depth + 1];
    }
    for (std::size_t d = 1; d < starts.size(); ++d) {
        starts[d] += starts[d - 1];
    }
    std::vector<Folder*> deepestFirst(all.size());
    for (Folder* folder : all) {
        deepestFirst[starts[deepest - folder->depth]++] = folder;
    }
    for (Folder* folder : deepestFirst) {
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

namespace {

// The root as the walk starts from it: checked, its identity read, opened.
struct CheckedRoot {
    CleanPath path;
    struct stat metadata {};
    UniqueFd fd;
    std::set<std::uint64_t> allowedDevices;
};

// The root's checks in their order: scope, Trash, a folder, local, then
// opened as the same folder that was read. The root comes standardized (a
// root given as "DIR/" is "DIR", as its files are "DIR/a"), so a ".." after
// a link cannot lead the kernel somewhere else, and every listed path is it
// with names appended, never standardized again.
CheckedRoot checkRoot(const ScanParameters& p) {
    CheckedRoot root;
    root.path = p.root;
    PathRules::validateScanScope(root.path);
    PathRules::rejectTrashFolder(root.path.path());
    root.metadata = rootMetadata(root.path.path());
    if (!platform::cloudStatus(root.path.path()).isLocal()) {
        throw DornaveError::unsafePath(
            "Download this cloud folder in your file manager before scanning it.");
    }
    const std::set<std::uint64_t> dataDevices =
        root.path == "/" ? startupDataDevices() : std::set<std::uint64_t>{};
    root.allowedDevices = allowedDeviceIDs(
        root.path.path(), static_cast<std::uint64_t>(root.metadata.st_dev), dataDevices);
    root.fd = UniqueFd(::open(root.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.fd) {
        throw DornaveError::unsafePath(
            "This folder couldn\u2019t be read. Check its permissions in your file manager.");
    }
    struct stat opened {};
    if (::fstat(root.fd.get(), &opened) != 0 || opened.st_dev != root.metadata.st_dev ||
        opened.st_ino != root.metadata.st_ino) {
        throw DornaveError::unsafePath("The scanned directory changed.");
    }
    return root;
}

// How far a walk of this coverage goes unless told.
struct Limits {
    ScanCoverage coverage;
    std::int64_t entries;
    double seconds;
};

Limits limitsOf(const ScanParameters& p, const CleanPath& root) {
    const ScanCoverage coverage = p.coverage ? *p.coverage : ScanCoverages::forRoot(root.path());
    const bool folderCoverage = coverage == ScanCoverage::folder;
    const std::int64_t entries =
        p.maxFiles
            ? *p.maxFiles
            : (folderCoverage ? kFolderEntryLimit : std::numeric_limits<std::int64_t>::max());
    const double seconds =
        p.timeLimit ? *p.timeLimit
                    : (folderCoverage ? kFolderTimeLimit : std::numeric_limits<double>::infinity());
    return Limits{coverage, entries, seconds};
}

// Walks from the checked root; `top` becomes the root's folder, its totals
// those of the whole tree once rolled up.
void walkFrom(Walk& walk, Folder& top, CheckedRoot& root, const ScanParameters& p) {
    walk.leaveOut(platform::Trash::trashFoldersFor(root.path.path()));
    top.path = root.path;
    top.device = root.metadata.st_dev;
    top.inode = root.metadata.st_ino;
    top.inDownloads = hasDownloadsComponent(root.path);
    top.rulesInside =
        !p.rules.excluded.empty() && (p.rules.excludes(root.path) || walk.ruleInside(root.path));
    walk.run(top, std::move(root.fd), threadCount(p.threads));
}

// The walkers' lists of files, and the kept names of hard-linked files in a
// list of their own, the first.
struct FoundLists {
    FoundFiles kept;
    std::vector<FoundFiles*> lists{&kept};
    std::size_t listed = 0;

    FoundLists() = default;
    FoundLists(const FoundLists&) = delete;
    FoundLists& operator=(const FoundLists&) = delete;
};

// Gathers the walkers' counts into `result` and their lists into `found`,
// and hands on the files not handed yet, each numbered by its place among
// the handed ones.
void gather(Walk& walk, const BatchCallback& batch, FileScan& result, FoundLists& found) {
    std::vector<FoundFile> linked;
    std::vector<FileRecord> lastBatch;
    for (auto& w : walk.workers()) {
        found.lists.push_back(&w.found);
        found.listed += w.found.size();
        result.visited += w.visited;
        result.skipped += w.skipped;
        result.unreadable += w.unreadable;
        if (batch) {
            w.found.recordsFrom(w.handedOff, lastBatch);
            walk.numberHanded(w.found, w.handedOff, w.found.size());
        }
        linked.insert(linked.end(), w.linked.begin(), w.linked.end());
    }
    for (const FoundFile& file : detail::resolveLinked(std::move(linked), found.lists)) {
        found.kept.push_back(file);
    }
    found.listed += found.kept.size();
    if (batch) {
        found.kept.recordsFrom(0, lastBatch);
        walk.numberHanded(found.kept, 0, found.kept.size());
        walk.handOff(std::move(lastBatch));
    }
}

// The final list, largest first: the records themselves, or for a caller
// that keeps the handed records (`handedOrder`), their order alone. Its
// places are made while the walkers' lists are sorted.
void assembleList(FoundLists& found, std::size_t rootLength, std::launch apart,
                  HandedOrder* handedOrder, FileScan& result) {
    std::vector<FileRecord>* const files = handedOrder ? nullptr : &result.files.edit();
    const std::size_t listed = found.listed;
    std::future<void> placesMade = std::async(apart, [files, handedOrder, listed] {
        if (handedOrder) {
            handedOrder->assign(listed, 0);
            return;
        }
        resizePrefaulted(*files, listed);
    });
    detail::sortLargestFirst(found.lists, rootLength);
    placesMade.get();
    if (handedOrder) {
        detail::mergeInto(*handedOrder, found.lists, listed, rootLength);
    } else {
        detail::mergeInto(*files, found.lists, listed, rootLength);
    }
    for (FoundFiles* list : found.lists) {
        list->clear();
    }
}

// How many folders ahead the folder list asks for the next ones.
constexpr std::size_t kFoldersAhead = 16;
// Folders this many or more are listed on several threads.
constexpr std::size_t kManyFolders = std::size_t{1} << 13;

// Lists the ordered folders and the root's own entry, in slices on several
// threads when they are many.
//
// Exactly as many places as folders: the list is kept as long as the scan is
// shown. Each walker's path is copied out as it is listed and its own block
// let go at once, so that no folder's text is held twice; the blocks go back
// to the walkers' malloc arenas, which the next scan's walkers take up again.
void listFolders(const std::vector<Folder*>& folderOrder, FolderUsage rootUsage,
                 std::vector<FolderUsage>& folders) {
    // The root goes where the order puts it: first, unless a folder counts
    // more than the whole tree.
    const auto goesBefore = [](const FolderUsage& a, const Folder& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.url < b.path.native();
    };
    const std::size_t rootAt = static_cast<std::size_t>(
        std::ranges::partition_point(
            folderOrder, [&](const Folder* folder) { return !goesBefore(rootUsage, *folder); }) -
        folderOrder.begin());
    folders.resize(folderOrder.size() + 1);
    const std::size_t count = folderOrder.size();
    const unsigned parts = count >= kManyFolders ? detail::helperThreads() : 1;
    inParts(parts, [&](unsigned part) {
        const std::size_t end = count * (part + 1) / parts;
        for (std::size_t at = count * part / parts; at < end; ++at) {
            // Read in the order of their sizes, far apart in memory.
            if (at + kFoldersAhead < end) {
                __builtin_prefetch(folderOrder[at + kFoldersAhead]);
            }
            Folder& folder = *folderOrder[at];
            folders[at < rootAt ? at : at + 1] = FolderUsage{
                CleanPath::released(std::move(folder.path)), folder.bytes, folder.fileCount};
            // The descriptor blocks are freed here, on several threads, not
            // one by one as the walk is taken apart.
            folder.fd.reset();
        }
    });
    folders[rootAt] = std::move(rootUsage);
}

} // namespace

FileScan scan(const ScanParameters& p, const BatchCallback& batch, const ProgressCallback& progress,
              std::stop_token stop) {
    CheckedRoot root = checkRoot(p);
    const Limits limits = limitsOf(p, root.path);
    Walk walk(p, limits.coverage, limits.entries, limits.seconds, std::move(root.allowedDevices),
              batch, progress, std::move(stop));
    Folder top;
    walkFrom(walk, top, root, p);

    FileScan result;
    result.coverage = limits.coverage;
    FoundLists found;
    gather(walk, batch, result, found);
    const std::vector<Folder*> allFolders = foldersOf(walk.workers());
    rollUp(top, allFolders);
    // With every file listed, the folders are put in order, by reading their
    // paths alone, while the files are: each is a stretch of one thread that
    // changes nothing the other reads.
    const std::launch apart =
        found.listed >= detail::kLargeList ? std::launch::async : std::launch::deferred;
    const std::size_t rootLength = root.path.native().size();
    std::vector<Folder*> folderOrder;
    std::future<void> foldersOrdered = std::async(
        apart, [&] { folderOrder = detail::largestFoldersFirst(allFolders, rootLength); });
    assembleList(found, rootLength, apart, batch ? p.handedOrder : nullptr, result);
    result.elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - walk.start()).count();
    foldersOrdered.get();
    listFolders(folderOrder, FolderUsage{std::string(root.path.str()), top.bytes, top.fileCount},
                result.folders.edit());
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