#include "storage/FileScanner.h"

#include "storage/ScanWalk.h"

#include "base/CleanPath.h"
#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "base/InParts.h"
#include "base/PageAllocator.h"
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
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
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

// Largest first by counted bytes, then by logical size (so that files which
// take the same room read biggest first), then by path. Each walker's list is
// sorted on its own, many at once, and the sorted lists are then merged
// into the final one, slices of it at once: each record moves into its
// place once, and no thread is left with the whole list to itself (the
// single sort of every record, and the gathering before it, had been the
// scan's last tenth of a second with every file listed).
//
// A list is sorted by keys, not records, so that a record moves once. Equal
// sizes (most files, with every file listed; sparse files all count 0) are
// told apart by sixteen bytes of their paths kept in the key, then each run
// that still ties by the next sixteen, and so on: the paths are read once a
// window each, never compared whole at every step (reading them scattered
// through memory was most of the sort).
struct SortKey {
    std::int64_t bytes;
    std::int64_t logical;
    std::uint64_t head;
    std::uint64_t next;
    std::size_t index;
};

// Eight bytes of a text from `from`, zeros past its end.
std::uint64_t eightBytes(std::string_view text, std::size_t from) {
    std::uint64_t out = 0;
    for (std::size_t at = from; at < from + 8; ++at) {
        out = out << 8 | (at < text.size() ? static_cast<unsigned char>(text[at]) : 0U);
    }
    return out;
}

// Eight bytes of the path from `from`, zeros past its end.
std::uint64_t eightBytes(const FoundFile& file, std::size_t from) {
    std::uint64_t out = 0;
    const std::string_view head = file.folderText();
    if (from + 8 <= head.size()) {
        for (std::size_t at = from; at < from + 8; ++at) {
            out = out << 8 | static_cast<unsigned char>(head[at]);
        }
        return out;
    }
    const std::size_t size = file.pathSize();
    for (std::size_t at = from; at < from + 8; ++at) {
        out = out << 8 | (at < size ? file.byteAt(at) : 0U);
    }
    return out;
}

void fillWindow(SortKey& key, std::string_view text, std::size_t offset) {
    key.head = eightBytes(text, offset);
    key.next = eightBytes(text, offset + 8);
}

void fillWindow(SortKey& key, const FoundFile& file, std::size_t offset) {
    key.head = eightBytes(file, offset);
    key.next = eightBytes(file, offset + 8);
}

SortKey keyOf(const FoundFile& file, std::size_t index, std::size_t rootLength) {
    SortKey key{file.countedBytes(), file.bytes, 0, 0, index};
    fillWindow(key, file, rootLength);
    return key;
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
// it, which fill(key, offset) puts in a key. Paths that tie on a window ending
// in a zero byte have both ended: no two listed paths are the same, so such
// runs never occur.
template <class Fill>
void refineTies(SortKeys& keys, std::size_t from, std::size_t to, std::size_t offset,
                const Fill& fill) {
    for (std::size_t first = from; first < to;) {
        std::size_t end = first + 1;
        while (end < to && sameWindow(keys[first], keys[end])) {
            ++end;
        }
        if (end - first > 1 && (keys[first].next & 0xFF) != 0) {
            for (std::size_t i = first; i < end; ++i) {
                fill(keys[i], offset + 16);
            }
            std::sort(keys.begin() + static_cast<std::ptrdiff_t>(first),
                      keys.begin() + static_cast<std::ptrdiff_t>(end),
                      [](const SortKey& a, const SortKey& b) {
                          return a.head != b.head ? a.head < b.head : a.next < b.next;
                      });
            refineTies(keys, first, end, offset + 16, fill);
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

// What sorting a list needs besides the list, kept from one list to the
// next: the largest lists are sorted first, so a thread takes its memory once.
struct SortScratch {
    SortKeys keys;
    std::vector<std::size_t, PageAllocator<std::size_t>> from;
};

// Sorts one list in place: the keys, their ties, then the order applied
// cycle by cycle, with no second list of files.
void sortLargestFirst(FoundFiles& files, std::size_t rootLength, SortScratch& scratch) {
    const std::size_t count = files.size();
    if (count < 2) {
        return;
    }
    SortKeys& keys = scratch.keys;
    keys.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        keys[i] = keyOf(files[i], i, rootLength);
    }
    const auto end = keys.begin() + static_cast<std::ptrdiff_t>(count);
    std::sort(keys.begin(), end, largerOrFirst);
    refineTies(keys, 0, count, rootLength, [&files](SortKey& key, std::size_t offset) {
        fillWindow(key, files[key.index], offset);
    });
    auto& from = scratch.from;
    from.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        from[i] = keys[i].index;
    }
    for (std::size_t start = 0; start < count; ++start) {
        if (from[start] == start) {
            continue;
        }
        const FoundFile held = files[start];
        std::size_t at = start;
        while (from[at] != start) {
            const std::size_t next = from[at];
            files[at] = files[next];
            from[at] = at;
            at = next;
        }
        files[at] = held;
        from[at] = at;
    }
}

// A final list this long is sorted and merged on several threads; a shorter
// one costs less than starting them.
constexpr std::size_t kLargeList = std::size_t{1} << 16;
// How many folders ahead the folder list asks for the next ones.
constexpr std::size_t kFoldersAhead = 16;
// Folders this many or more are listed on several threads.
constexpr std::size_t kManyFolders = std::size_t{1} << 13;

unsigned helperThreads() {
    return std::clamp(platform::usableProcessors(), 1u, 8u);
}

// Runs work(list, state) for every list, on up to eight threads when they are
// long, the longest lists first; each thread has a State of its own.
template <class State, class Work>
void forEachList(const std::vector<FoundFiles*>& lists, const Work& work) {
    std::vector<FoundFiles*> order(lists);
    std::sort(order.begin(), order.end(),
              [](const FoundFiles* a, const FoundFiles* b) { return a->size() > b->size(); });
    std::size_t total = 0;
    for (const FoundFiles* list : lists) {
        total += list->size();
    }
    const unsigned parts = total >= kLargeList ? helperThreads() : 1;
    std::atomic<std::size_t> next{0};
    inParts(parts, [&](unsigned) {
        State state;
        for (std::size_t i = next.fetch_add(1); i < order.size(); i = next.fetch_add(1)) {
            work(*order[i], state);
        }
    });
}

// Every listed name of a hard-linked file but the smallest is left out, and
// so is any name of a file already listed under a single name (a name made
// while the walk went on).
std::vector<FoundFile> resolveLinked(std::vector<FoundFile> linked,
                                     const std::vector<FoundFiles*>& lists) {
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    // Only the listed files that share an identity with a further name
    // matter: a set of every listed file would be built for a few of them.
    std::vector<Key> linkedKeys;
    for (const auto& file : linked) {
        linkedKeys.emplace_back(file.device, file.inode);
    }
    std::sort(linkedKeys.begin(), linkedKeys.end());
    std::set<Key> seen;
    if (!linkedKeys.empty()) {
        std::mutex seenMutex;
        forEachList<std::vector<Key>>(lists, [&](FoundFiles& list, std::vector<Key>& met) {
            met.clear();
            for (std::size_t i = 0; i < list.size(); ++i) {
                const Key key{list[i].device, list[i].inode};
                if (std::binary_search(linkedKeys.begin(), linkedKeys.end(), key)) {
                    met.push_back(key);
                }
            }
            if (!met.empty()) {
                std::lock_guard lock(seenMutex);
                seen.insert(met.begin(), met.end());
            }
        });
    }
    std::sort(linked.begin(), linked.end(),
              [](const FoundFile& a, const FoundFile& b) { return comparePaths(a, b) < 0; });
    std::vector<FoundFile> kept;
    for (const auto& file : linked) {
        if (seen.emplace(file.device, file.inode).second) {
            kept.push_back(file);
        }
    }
    return kept;
}

// The order of the final list, record by record.
bool comesFirst(const FoundFile& a, const FoundFile& b) {
    const std::int64_t countedA = a.countedBytes();
    const std::int64_t countedB = b.countedBytes();
    if (countedA != countedB) {
        return countedA > countedB;
    }
    if (a.bytes != b.bytes) {
        return a.bytes > b.bytes;
    }
    return comparePaths(a, b) < 0;
}

// The part of one sorted list that one slice of the final list takes.
struct Run {
    FoundFiles* list = nullptr;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Merges sorted runs into consecutive places of the final list through a
// tree of winners: a file meets the log2 of the runs' count others, by what
// the runs' heads keep of their files (both sizes and sixteen bytes of the
// path), and by whole paths only when those tie. Each file's record, its
// path's text with it, is made in its place.
class Merge {
public:
    Merge(std::vector<Run> runs, std::size_t rootLength)
        : runs_(std::move(runs))
        , rootLength_(rootLength)
        , heads_(runs_.size()) {
        while (width_ < runs_.size()) {
            width_ *= 2;
        }
        tree_.assign(2 * width_, none());
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            loadHead(i);
            tree_[width_ + i] = i;
        }
        for (std::size_t node = width_ - 1; node >= 1; --node) {
            tree_[node] = winner(tree_[2 * node], tree_[2 * node + 1]);
        }
    }

    // Hands the runs' files, in order, to place(file, at), place(file,
    // at + 1), ...
    template <class Place>
    void into(const Place& place, std::size_t at) {
        for (std::size_t run = tree_[1]; run != none(); run = tree_[1]) {
            place((*runs_[run].list)[runs_[run].begin], at++);
            ++runs_[run].begin;
            loadHead(run);
            for (std::size_t node = (width_ + run) / 2; node >= 1; node /= 2) {
                tree_[node] = winner(tree_[2 * node], tree_[2 * node + 1]);
            }
        }
    }

private:
    struct Head {
        std::int64_t counted = 0;
        std::int64_t bytes = 0;
        std::uint64_t window = 0;
        std::uint64_t next = 0;
        const FoundFile* file = nullptr; // null once the run is done
    };

    std::size_t none() const { return runs_.size(); }

    // Many runs read in turn are more streams than the processor follows on
    // its own: every file would be a wait on memory. A file a few places
    // ahead is asked for now, and the name of a nearer one, whose file is in
    // the cache by then.
    void loadHead(std::size_t run) {
        Run& r = runs_[run];
        if (r.begin == r.end) {
            heads_[run].file = nullptr;
            return;
        }
        const FoundFiles& files = *r.list;
        if (r.begin + kFilesAhead < r.end) {
            __builtin_prefetch(&files[r.begin + kFilesAhead]);
        }
        if (r.begin + kNamesAhead < r.end) {
            const FoundFile& near = files[r.begin + kNamesAhead];
            __builtin_prefetch(near.name);
            __builtin_prefetch(near.folder);
        }
        if (r.begin + 1 < r.end) {
            __builtin_prefetch(files[r.begin + 1].folder->path.native().data());
        }
        const FoundFile& file = files[r.begin];
        heads_[run] = Head{file.countedBytes(), file.bytes, eightBytes(file, rootLength_),
                           eightBytes(file, rootLength_ + 8), &file};
    }

    std::size_t winner(std::size_t a, std::size_t b) const {
        if (a == none() || heads_[a].file == nullptr) {
            return b == none() || heads_[b].file == nullptr ? none() : b;
        }
        if (b == none() || heads_[b].file == nullptr) {
            return a;
        }
        const Head& ha = heads_[a];
        const Head& hb = heads_[b];
        if (ha.counted != hb.counted) {
            return ha.counted > hb.counted ? a : b;
        }
        if (ha.bytes != hb.bytes) {
            return ha.bytes > hb.bytes ? a : b;
        }
        if (ha.window != hb.window) {
            return ha.window < hb.window ? a : b;
        }
        if (ha.next != hb.next) {
            return ha.next < hb.next ? a : b;
        }
        return comparePaths(*ha.file, *hb.file) < 0 ? a : b;
    }

    static constexpr std::size_t kFilesAhead = 4;
    static constexpr std::size_t kNamesAhead = 2;

    std::vector<Run> runs_;
    std::size_t rootLength_;
    std::vector<Head> heads_;
    std::size_t width_ = 2; // the root is never a leaf
    std::vector<std::size_t> tree_;
};

// What a slice of the merge keeps for itself when it needs nothing.
struct Unused {};

// Hands every file of the sorted lists, `total` in all, to place(file, at,
// state) with its place `at` in their merged order. A large list is cut into
// slices by files sampled from every list, each slice taking from each list
// the files between two samples, and the slices are merged at once on up to
// eight threads, each into its own places with a State of its own.
template <class State, class Place>
void mergeLargestFirst(const std::vector<FoundFiles*>& lists, std::size_t total,
                       std::size_t rootLength, const Place& place) {
    const unsigned parts = total >= kLargeList ? helperThreads() : 1;
    std::vector<const FoundFile*> bounds; // parts - 1 files, each the first of its slice
    if (parts > 1) {
        const std::size_t stride = std::max<std::size_t>(1, total / (std::size_t{parts} * 64));
        std::vector<const FoundFile*> samples;
        for (const FoundFiles* list : lists) {
            for (std::size_t i = stride / 2; i < list->size(); i += stride) {
                samples.push_back(&(*list)[i]);
            }
        }
        std::sort(samples.begin(), samples.end(),
                  [](const FoundFile* a, const FoundFile* b) { return comesFirst(*a, *b); });
        for (unsigned part = 1; part < parts && !samples.empty(); ++part) {
            bounds.push_back(samples[samples.size() * part / parts]);
        }
    }
    // cuts[list][slice]: where the slice begins in that list.
    const std::size_t slices = bounds.size() + 1;
    std::vector<std::vector<std::size_t>> cuts(lists.size());
    for (std::size_t l = 0; l < lists.size(); ++l) {
        FoundFiles& list = *lists[l];
        cuts[l].assign(slices + 1, list.size());
        cuts[l][0] = 0;
        for (std::size_t slice = 1; slice < slices; ++slice) {
            const FoundFile& bound = *bounds[slice - 1];
            cuts[l][slice] = *std::ranges::partition_point(
                std::views::iota(cuts[l][slice - 1], list.size()),
                [&](std::size_t i) { return comesFirst(list[i], bound); });
        }
    }
    std::vector<std::size_t> starts(slices + 1, 0);
    for (std::size_t slice = 0; slice < slices; ++slice) {
        starts[slice + 1] = starts[slice];
        for (std::size_t l = 0; l < lists.size(); ++l) {
            starts[slice + 1] += cuts[l][slice + 1] - cuts[l][slice];
        }
    }
    inParts(static_cast<unsigned>(slices), [&](unsigned slice) {
        std::vector<Run> runs;
        for (std::size_t l = 0; l < lists.size(); ++l) {
            if (cuts[l][slice] < cuts[l][slice + 1]) {
                runs.push_back(Run{lists[l], cuts[l][slice], cuts[l][slice + 1]});
            }
        }
        State state;
        Merge(std::move(runs), rootLength)
            .into([&](const FoundFile& file, std::size_t at) { place(file, at, state); },
                  starts[slice]);
    });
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

// The folders largest first, then by path, sorted by keys as the files are:
// with many folders of one size (a few small files each) nearly every
// comparison was a wait on two paths' texts far apart in memory.
std::vector<Folder*> largestFoldersFirst(const std::vector<Folder*>& all, std::size_t rootLength) {
    SortKeys keys(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i + kFoldersAhead < all.size()) {
            __builtin_prefetch(all[i + kFoldersAhead]->path.native().data());
        }
        keys[i] = SortKey{all[i]->bytes, 0, 0, 0, i};
        fillWindow(keys[i], all[i]->path.native(), rootLength);
    }
    std::sort(keys.begin(), keys.end(), largerOrFirst);
    refineTies(keys, 0, keys.size(), rootLength, [&all](SortKey& key, std::size_t offset) {
        fillWindow(key, all[key.index]->path.native(), offset);
    });
    std::vector<Folder*> order(all.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        order[i] = all[keys[i].index];
    }
    return order;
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
    // The folder the scope check approves is the checked path made here, once:
    // the standardized path, so that a ".." after a link cannot lead the
    // kernel somewhere else. Every listed path is this one with names
    // appended, never standardized again. A relative root is checked as it
    // was given, then made absolute.
    std::optional<CleanPath> checkedRoot =
        p.root.is_absolute() ? CleanPath::from(p.root.native()) : std::nullopt;
    if (checkedRoot) {
        PathRules::validateScanScope(*checkedRoot);
        PathRules::rejectTrashFolder(checkedRoot->path());
    } else {
        PathRules::validateScanScope(p.root);
        PathRules::rejectTrashFolder(p.root);
        checkedRoot = CleanPath::from(fs::absolute(p.root).native());
    }
    const ScanCoverage coverage = p.coverage ? *p.coverage : ScanCoverages::forRoot(p.root);
    const bool folderCoverage = coverage == ScanCoverage::folder;
    const std::int64_t entryLimit =
        p.maxFiles
            ? *p.maxFiles
            : (folderCoverage ? kFolderEntryLimit : std::numeric_limits<std::int64_t>::max());
    const double timeLimit =
        p.timeLimit ? *p.timeLimit
                    : (folderCoverage ? kFolderTimeLimit : std::numeric_limits<double>::infinity());

    if (!checkedRoot) {
        throw DornaveError::unsafePath(
            "This folder couldn\u2019t be read. Check its permissions in your file manager.");
    }
    const CleanPath& rootPath = *checkedRoot;
    const struct stat rootStat = rootMetadata(rootPath.path());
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
    walk.leaveOut(platform::Trash::trashFoldersFor(rootPath.path()));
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
    std::vector<FoundFile> linked;
    std::vector<FileRecord> lastBatch;
    FoundFiles keptFiles;
    std::vector<FoundFiles*> lists{&keptFiles};
    std::size_t listed = 0;
    for (auto& w : walk.workers()) {
        lists.push_back(&w.found);
        listed += w.found.size();
        result.visited += w.visited;
        result.skipped += w.skipped;
        result.unreadable += w.unreadable;
        if (batch) {
            w.found.recordsFrom(w.handedOff, lastBatch);
            walk.numberHanded(w.found, w.handedOff, w.found.size());
        }
        linked.insert(linked.end(), w.linked.begin(), w.linked.end());
    }
    for (const FoundFile& file : resolveLinked(std::move(linked), lists)) {
        keptFiles.push_back(file);
    }
    listed += keptFiles.size();
    if (batch) {
        keptFiles.recordsFrom(0, lastBatch);
        walk.numberHanded(keptFiles, 0, keptFiles.size());
        walk.handOff(std::move(lastBatch));
    }

    const std::vector<Folder*> allFolders = foldersOf(walk.workers());
    rollUp(root, allFolders);
    // With every file listed, the final list's places are made, and the
    // folders listed, while the walkers' lists are sorted: each is a stretch
    // of one thread that changes nothing the sort reads.
    const std::launch apart = listed >= kLargeList ? std::launch::async : std::launch::deferred;
    // A caller that keeps the handed records is given their order alone.
    HandedOrder* const handedOrder = batch ? p.handedOrder : nullptr;
    std::vector<FileRecord>* const files = handedOrder ? nullptr : &result.files.edit();
    std::future<void> placesMade = std::async(apart, [files, handedOrder, listed] {
        if (handedOrder) {
            handedOrder->assign(listed, 0);
            return;
        }
        resizePrefaulted(*files, listed);
    });
    // The folders are put in order meanwhile too, by reading their paths
    // alone; the paths are handed on to the list once the final list's
    // paths, made from them, are all made.
    const std::size_t rootLength = rootPath.native().size();
    std::vector<Folder*> folderOrder;
    std::future<void> foldersOrdered =
        std::async(apart, [&] { folderOrder = largestFoldersFirst(allFolders, rootLength); });
    forEachList<SortScratch>(lists, [rootLength](FoundFiles& list, SortScratch& scratch) {
        sortLargestFirst(list, rootLength, scratch);
    });
    placesMade.get();
    if (handedOrder) {
        mergeLargestFirst<Unused>(lists, listed, rootLength,
                                  [handedOrder](const FoundFile& file, std::size_t at, Unused&) {
                                      (*handedOrder)[at] = file.handed;
                                  });
    } else {
        // Each slice makes its records' texts one after another, in the
        // list's order, with no allocator between them.
        mergeLargestFirst<PathTexts>(
            lists, listed, rootLength,
            [files](const FoundFile& file, std::size_t at, PathTexts& texts) {
                (*files)[at] = file.record(texts);
            });
    }
    for (FoundFiles* list : lists) {
        list->clear();
    }
    result.elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - walk.start()).count();
    foldersOrdered.get();
    // Exactly as many places as folders: the list is kept as long as the
    // scan is shown, and a list grown by doubling may leave up to as many
    // places again unused. Each walker's path is copied out as it is listed
    // and its own block let go at once, so that no folder's text is held
    // twice; the blocks go back to the walkers' malloc arenas, which the
    // next scan's walkers take up again. Many folders are listed in slices
    // on several threads, each folder's text read far from the last.
    std::vector<FolderUsage>& folders = result.folders.edit();
    // The root's own entry goes where the order puts it: first, unless a
    // folder counts more than the whole tree.
    FolderUsage rootUsage{p.root.native(), root.bytes, root.fileCount};
    const auto goesBefore = [](const FolderUsage& a, const Folder& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.url < b.path.native();
    };
    const std::size_t rootAt = static_cast<std::size_t>(
        std::ranges::partition_point(
            folderOrder, [&](const Folder* folder) { return !goesBefore(rootUsage, *folder); }) -
        folderOrder.begin());
    folders.resize(folderOrder.size() + 1);
    const std::size_t count = folderOrder.size();
    const unsigned parts = count >= kManyFolders ? helperThreads() : 1;
    inParts(parts, [&](unsigned part) {
        const std::size_t end = count * (part + 1) / parts;
        for (std::size_t at = count * part / parts; at < end; ++at) {
            // The folders are read in the order of their sizes, far apart in
            // memory: each is asked for a few folders ahead.
            if (at + kFoldersAhead < end) {
                __builtin_prefetch(folderOrder[at + kFoldersAhead]);
            }
            Folder& folder = *folderOrder[at];
            folders[at < rootAt ? at : at + 1] = FolderUsage{
                CleanPath::released(std::move(folder.path)), folder.bytes, folder.fileCount};
            // The last hold on its descriptor's block goes here too, so that
            // those blocks are freed on several threads, not one by one on
            // the scan's thread as the walk ends.
            folder.fd.reset();
        }
    });
    folders[rootAt] = std::move(rootUsage);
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
