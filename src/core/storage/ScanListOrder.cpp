#include "storage/ScanListOrder.h"

#include "base/InParts.h"
#include "base/PageAllocator.h"
#include "platform/Processors.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <ranges>
#include <set>
#include <string_view>
#include <utility>

namespace dornave::FileScanner::detail {

namespace {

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
void sortOneLargestFirst(FoundFiles& files, std::size_t rootLength, SortScratch& scratch) {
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

// How many folders ahead the folder sort asks for the next ones.
constexpr std::size_t kFoldersAhead = 16;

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

} // namespace

unsigned helperThreads() {
    return std::clamp(platform::usableProcessors(), 1u, 8u);
}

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

void sortLargestFirst(const std::vector<FoundFiles*>& lists, std::size_t rootLength) {
    forEachList<SortScratch>(lists, [rootLength](FoundFiles& list, SortScratch& scratch) {
        sortOneLargestFirst(list, rootLength, scratch);
    });
}

void mergeInto(HandedOrder& order, const std::vector<FoundFiles*>& lists, std::size_t total,
               std::size_t rootLength) {
    mergeLargestFirst<Unused>(
        lists, total, rootLength,
        [&order](const FoundFile& file, std::size_t at, Unused&) { order[at] = file.handed; });
}

void mergeInto(std::vector<FileRecord>& files, const std::vector<FoundFiles*>& lists,
               std::size_t total, std::size_t rootLength) {
    // Each slice makes its records' texts one after another, in the list's
    // order, with no allocator between them.
    mergeLargestFirst<TextPages>(lists, total, rootLength,
                                 [&files](const FoundFile& file, std::size_t at, TextPages& texts) {
                                     files[at] = file.record(texts);
                                 });
}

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

} // namespace dornave::FileScanner::detail
