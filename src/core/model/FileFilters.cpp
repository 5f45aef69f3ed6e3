#include "model/FileFilters.h"

#include "base/InParts.h"
#include "base/PageAllocator.h"
#include "base/Saturating.h"
#include "base/Text.h"
#include "platform/Processors.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace dornave {

int FileFilters::activeCount() const {
    return (kind ? 1 : 0) + (minimumMB > 0 ? 1 : 0) + (olderDays > 0 ? 1 : 0) +
           (location.empty() ? 0 : 1) + (protection != FileProtection::all ? 1 : 0);
}

namespace {

bool protectedByRules(const FileRecord& file, const FileRules& rules) {
    return file.isProtected() || rules.keeps(file.url) || rules.excludes(file.url);
}

} // namespace

namespace {

// The order of FileFilters::apply: by `sort`, then by plain path.
class Before {
public:
    explicit Before(std::string_view sort)
        : mode_(sort == FileSort::oldestFirst    ? Mode::oldest
                : sort == FileSort::name         ? Mode::name
                : sort == FileSort::onDisk       ? Mode::onDisk
                : sort == FileSort::largestFirst ? Mode::largest
                                                 : Mode::path) {}

    bool operator()(const FileRecord& a, const FileRecord& b) const {
        if (const auto decided = byKey(a, b)) {
            return *decided;
        }
        return text::composedLess(a.url.native(), b.url.native());
    }

    // A file with its sort key, found once rather than at every comparison
    // of a sort (and read without reaching into the record), and whether
    // its path is known to be plain ASCII (false: not known).
    struct Entry {
        const FileRecord* file;
        bool ascii;
        double modified;
        std::int64_t size;
        std::int64_t logical;
    };
    Entry entry(const FileRecord& file, bool ascii) const {
        return {&file, ascii, file.modified.secondsSinceReference,
                mode_ == Mode::onDisk ? file.allocatedBytes.value_or(file.bytes)
                                      : file.countedBytes(),
                file.bytes};
    }
    bool operator()(const Entry& a, const Entry& b) const {
        switch (mode_) {
        case Mode::oldest:
            if (a.modified != b.modified) {
                return a.modified < b.modified;
            }
            break;
        case Mode::onDisk:
        case Mode::largest:
            if (a.size != b.size) {
                return a.size > b.size;
            }
            // Equal counted bytes (sparse files that take none) read biggest first.
            if (mode_ == Mode::largest && a.logical != b.logical) {
                return a.logical > b.logical;
            }
            break;
        case Mode::name:
            return text::localizedStandardCompare(a.file->name(), b.file->name()) < 0;
        case Mode::path:
            break;
        }
        if (a.ascii && b.ascii) {
            return a.file->url.native() < b.file->url.native();
        }
        return text::composedLess(a.file->url.native(), b.file->url.native());
    }

    // Whether every comparison reads the paths, so that knowing which are
    // ASCII beforehand pays; in the other orders paths only break ties.
    bool comparesPaths() const { return mode_ == Mode::path; }

    // Whether the order is that of key() first (then the path).
    bool keyed() const {
        return mode_ == Mode::oldest || mode_ == Mode::onDisk || mode_ == Mode::largest;
    }
    // A number whose unsigned order is the order of the entries' keys.
    std::uint64_t key(const Entry& entry) const {
        constexpr std::uint64_t sign = std::uint64_t{1} << 63;
        if (mode_ == Mode::oldest) {
            // Zero and minus zero are one date.
            const double seconds = entry.modified == 0 ? 0.0 : entry.modified;
            const auto bits = std::bit_cast<std::uint64_t>(seconds);
            return (bits & sign) != 0 ? ~bits : bits | sign;
        }
        // Largest first.
        return ~(static_cast<std::uint64_t>(entry.size) ^ sign);
    }

private:
    enum class Mode { oldest, name, onDisk, largest, path };

    std::optional<bool> byKey(const FileRecord& a, const FileRecord& b) const {
        switch (mode_) {
        case Mode::oldest:
            if (a.modified != b.modified) {
                return a.modified < b.modified;
            }
            break;
        case Mode::name:
            return text::localizedStandardCompare(a.name(), b.name()) < 0;
        case Mode::onDisk:
            if (a.allocatedBytes.value_or(a.bytes) != b.allocatedBytes.value_or(b.bytes)) {
                return a.allocatedBytes.value_or(a.bytes) > b.allocatedBytes.value_or(b.bytes);
            }
            break;
        case Mode::largest:
            if (a.countedBytes() != b.countedBytes()) {
                return a.countedBytes() > b.countedBytes();
            }
            if (a.bytes != b.bytes) {
                return a.bytes > b.bytes;
            }
            break;
        case Mode::path:
            break;
        }
        return std::nullopt;
    }

    Mode mode_;
};

} // namespace

bool FileFilters::searches() const {
    return std::any_of(query.begin(), query.end(), [](char c) {
        return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v';
    });
}

bool FileFilters::keepsAsIs(const std::vector<FileRecord>& files) const {
    const bool restricts = searches() || kind || minimumMB > 0 || olderDays > 0 ||
                           !location.empty() || protection == FileProtection::removableOnly ||
                           protection == FileProtection::protectedOnly || reason;
    return !restricts && std::is_sorted(files.begin(), files.end(), Before(sort));
}

namespace {

// Whether a file passes every filter of `filters`, the queries prepared once.
class Passes {
public:
    Passes(const FileFilters& filters, const FileRules& rules, Date now)
        : filters_(filters)
        , rules_(rules)
        , now_(now)
        // A size beyond the 64-bit range saturates: it admits nothing smaller.
        , minimumBytes_(saturatingMul(filters.minimumMB, 1'000'000))
        , searching_(filters.searches())
        , byQuery_(filters.query)
        , byLocation_(filters.location) {}

    // Whether a file's path is read, so that knowing whether it is ASCII pays.
    bool readsPaths() const { return searching_ || !filters_.location.empty(); }

    // A path's text is read only by the filters that need it: its length
    // lies with the text, away from the record, and reading it for every
    // file would wait on memory at each.
    bool operator()(const FileRecord& file, bool ascii) const {
        // An ASCII path ends in the file's name, so the path holds whatever
        // the name does.
        if (searching_ && !byQuery_.foundIn(file.url.native(), ascii) &&
            (ascii || !byQuery_.foundIn(file.name()))) {
            return false;
        }
        if (filters_.kind && *filters_.kind != file.kind) {
            return false;
        }
        if (file.countedBytes() < minimumBytes_ || file.ageDays(now_) < filters_.olderDays) {
            return false;
        }
        if (!filters_.location.empty() && !byLocation_.foundIn(file.url.native(), ascii)) {
            return false;
        }
        if (filters_.protection == FileProtection::removableOnly &&
            protectedByRules(file, rules_)) {
            return false;
        }
        if (filters_.protection == FileProtection::protectedOnly &&
            !protectedByRules(file, rules_)) {
            return false;
        }
        return !filters_.reason || SuggestionReasons::reason(file, now_) == filters_.reason;
    }

private:
    const FileFilters& filters_;
    const FileRules& rules_;
    Date now_;
    std::int64_t minimumBytes_;
    bool searching_;
    text::CaseInsensitiveQuery byQuery_;
    text::CaseInsensitiveQuery byLocation_;
};

} // namespace

namespace {

// Below this many files one thread does the work sooner than several start.
constexpr std::size_t kSlicedFrom = 20'000;

constexpr std::size_t kMostThreads = 8;

std::size_t sliceCount(std::size_t count, std::size_t threads) {
    // Read once: the processors the process may use (its affinity and its
    // cgroup's quota), not the machine's, which under a quota would run
    // more slices than there are processors to run them.
    static const std::size_t usable = platform::usableProcessors();
    return count < kSlicedFrom ? 1 : std::clamp<std::size_t>(usable, 1, threads);
}

// Runs work(slice, begin, end) over the sliceCount(count, threads) slices
// of [0, count), on a thread each, and returns once every slice is done; the
// first failure of a slice is thrown here.
void inSlices(std::size_t count,
              const std::function<void(std::size_t, std::size_t, std::size_t)>& work,
              std::size_t threads = kMostThreads) {
    const std::size_t slices = sliceCount(count, threads);
    const std::size_t step = slices == 1 ? count : (count + slices - 1) / slices;
    inParts(static_cast<unsigned>(slices), [&](unsigned slice) {
        work(slice, std::min(count, slice * step), std::min(count, (slice + 1) * step));
    });
}

// A sort of `items` by `less`: its slices sorted on several threads at
// once, then merged, a neighbour with its neighbour. Stable when `stable`:
// of two equal items the earlier stays first, as in one stable sort.
template <class Items, class Less>
void sortInSlices(Items& items, Less less, std::size_t threads = kMostThreads,
                  bool stable = false) {
    const std::size_t count = items.size();
    const std::size_t slices = sliceCount(count, threads);
    const auto sortRange = [&](auto begin, auto end) {
        if (stable) {
            std::stable_sort(begin, end, less);
        } else {
            std::sort(begin, end, less);
        }
    };
    if (slices == 1) {
        sortRange(items.begin(), items.end());
        return;
    }
    const auto at = [&](std::size_t position) {
        return items.begin() + static_cast<std::ptrdiff_t>(std::min(count, position));
    };
    inSlices(
        count,
        [&](std::size_t, std::size_t begin, std::size_t end) { sortRange(at(begin), at(end)); },
        threads);
    // Each merge moves its left run aside and merges it back with the right
    // one, as std::inplace_merge does, but aside into the kernel's pages:
    // inplace_merge's room came from malloc and stayed resident in the
    // arena of the thread that sorted (about 12 MB after the name ranking of
    // 2,000,000 files).
    using Item = typename Items::value_type;
    std::vector<Item, PageAllocator<Item>> aside;
    for (std::size_t width = (count + slices - 1) / slices; width < count; width *= 2) {
        for (std::size_t begin = 0; begin + width < count; begin += 2 * width) {
            const auto left = at(begin);
            const auto right = at(begin + width);
            const auto end = at(begin + 2 * width);
            aside.assign(std::make_move_iterator(left), std::make_move_iterator(right));
            auto out = left;
            auto next = right;
            auto kept = aside.begin();
            // Of two equal items the left one goes first.
            while (kept != aside.end() && next != end) {
                *out++ = less(*next, *kept) ? std::move(*next++) : std::move(*kept++);
            }
            std::move(kept, aside.end(), out);
        }
    }
}

template <class T, class Less>
void stableSortInSlices(std::vector<T>& items, Less less, std::size_t threads = kMostThreads) {
    sortInSlices(items, less, threads, true);
}

// How many files ahead of the one read the memory of a path is asked for.
constexpr std::size_t kReadAhead = 16;

// Asks for the memory of a file's path before it is read: the paths of a
// long list lie apart on the heap, and reading them one after another would
// wait on memory at each (most of a search's or a ranking's time).
// The text's block is asked for without reading its length, which would
// wait on that memory: its first line, and the next for a text that runs on.
void readAhead(const FileRecord& file) {
    if (const void* block = file.url.block()) {
        __builtin_prefetch(block);
        __builtin_prefetch(static_cast<const char*>(block) + 63);
    }
}

// The files that pass, with their sort keys, in the order of `fileAt`'s
// positions 0 to `count`; read in slices on several threads.
template <class FileAt>
std::vector<Before::Entry> passing(std::size_t count, const FileAt& fileAt, const Passes& passes,
                                   const Before& before) {
    std::vector<std::vector<Before::Entry>> slices(sliceCount(count, kMostThreads));
    const bool knowsAscii = passes.readsPaths() || before.comparesPaths();
    inSlices(count, [&](std::size_t slice, std::size_t begin, std::size_t end) {
        for (std::size_t at = begin; at < end; ++at) {
            if (knowsAscii && at + kReadAhead < end) {
                readAhead(fileAt(at + kReadAhead));
            }
            const FileRecord& file = fileAt(at);
            const bool ascii = knowsAscii && text::isAscii(file.url.native());
            if (passes(file, ascii)) {
                slices[slice].push_back(before.entry(file, ascii));
            }
        }
    });
    if (slices.size() == 1) {
        return std::move(slices.front());
    }
    std::size_t total = 0;
    for (const auto& slice : slices) {
        total += slice.size();
    }
    std::vector<Before::Entry> kept;
    kept.reserve(total);
    for (const auto& slice : slices) {
        kept.insert(kept.end(), slice.begin(), slice.end());
    }
    return kept;
}

// The positions in `files` of `kept` in the order of `before`, a keyed
// one: the keys with the positions sorted by radix (stable, a byte a pass, a
// pass skipped where every key has the same byte), then each run of equal
// keys by path. No record is compared and no path read outside such a run.
std::vector<std::uint32_t> sortedByKey(std::span<const FileRecord> files,
                                       const std::vector<Before::Entry>& kept,
                                       const Before& before) {
    struct Keyed {
        std::uint64_t key;
        std::uint32_t at;
    };
    const std::size_t count = kept.size();
    std::vector<Keyed> keyed(count);
    std::array<std::array<std::uint32_t, 256>, 8> counts{};
    for (std::size_t at = 0; at < count; ++at) {
        const std::uint64_t key = before.key(kept[at]);
        keyed[at] = {key, static_cast<std::uint32_t>(kept[at].file - files.data())};
        for (std::size_t digit = 0; digit < 8; ++digit) {
            ++counts[digit][(key >> (8 * digit)) & 0xFF];
        }
    }
    std::vector<Keyed> other;
    for (std::size_t digit = 0; digit < 8; ++digit) {
        auto& start = counts[digit];
        if (std::find(start.begin(), start.end(), count) != start.end()) {
            continue;
        }
        other.resize(count);
        std::uint32_t sum = 0;
        for (std::uint32_t& bucket : start) {
            sum += std::exchange(bucket, sum);
        }
        for (const Keyed& item : keyed) {
            other[start[(item.key >> (8 * digit)) & 0xFF]++] = item;
        }
        keyed.swap(other);
    }
    std::vector<std::uint32_t> order;
    order.reserve(count);
    for (std::size_t begin = 0; begin < count;) {
        std::size_t end = begin + 1;
        while (end < count && keyed[end].key == keyed[begin].key) {
            ++end;
        }
        const auto first = static_cast<std::ptrdiff_t>(order.size());
        for (std::size_t at = begin; at < end; ++at) {
            order.push_back(keyed[at].at);
        }
        if (end - begin > 1) {
            std::stable_sort(
                order.begin() + first, order.end(),
                [&](std::uint32_t a, std::uint32_t b) { return before(files[a], files[b]); });
        }
        begin = end;
    }
    return order;
}

// Every 4,096 names a slice looks whether it is still wanted.
constexpr std::size_t kStopCheckEvery = 4096;

// A file's name as it stands in its path (FileRecord::name() without the
// copy): half a million names are read for each ranking.
std::string_view nameOf(const FileRecord& file) {
    std::string_view path = file.url.native();
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    if (path == "/") {
        return path;
    }
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The ranks of nameRanks() for the names of fileAt(0) to fileAt(count - 1),
// made on up to `threads` threads.
template <class FileAt>
std::vector<std::uint32_t> ranksOf(std::size_t count, const FileAt& fileAt,
                                   const std::stop_token& stop, std::size_t threads) {
    // A key's first 24 bytes as three numbers decide most comparisons
    // without reading the key, which lies elsewhere in memory: a letter
    // takes three bytes, so "file-" alone takes fifteen and a number after
    // it the next few. A collation key holds no NUL byte, so the padding of
    // a short one orders as its end does.
    struct Keyed {
        std::array<std::uint64_t, 3> head;
        const char* rest;
        std::uint32_t restSize;
        std::uint32_t at;
    };
    constexpr std::size_t kHead = 3 * 8;
    // Each name's collation key is made once, not at every comparison of
    // the sort, in slices on several threads (each with a collator of its
    // own), into one buffer per slice rather than a string per name. What is
    // made here is let go of at the end: held by malloc, it would stay
    // resident in the arenas of the threads that made it.
    std::vector<Keyed, PageAllocator<Keyed>> keyed(count);
    std::vector<text::LargeText> buffers(sliceCount(count, threads));
    std::vector<std::uint32_t, PageAllocator<std::uint32_t>> ends(count);
    inSlices(
        count,
        [&](std::size_t slice, std::size_t begin, std::size_t end) {
            text::LargeText& buffer = buffers[slice];
            buffer.reserve((end - begin) * 40);
            const text::SortKeyWriter keys;
            for (std::size_t at = begin; at < end; ++at) {
                if ((at - begin) % kStopCheckEvery == 0 && stop.stop_requested()) {
                    return;
                }
                if (at + kReadAhead < end) {
                    readAhead(fileAt(at + kReadAhead));
                }
                keys.append(nameOf(fileAt(at)), buffer);
                ends[at] = static_cast<std::uint32_t>(buffer.size());
            }
            // The buffer is whole: its keys stay where they are.
            std::size_t from = 0;
            for (std::size_t at = begin; at < end; ++at) {
                const char* key = buffer.data() + from;
                const std::size_t size = ends[at] - from;
                Keyed& item = keyed[at];
                for (std::size_t word = 0; word < item.head.size(); ++word) {
                    std::uint64_t value = 0;
                    for (std::size_t b = word * 8; b < word * 8 + 8; ++b) {
                        value = (value << 8) | (b < size ? static_cast<unsigned char>(key[b]) : 0U);
                    }
                    item.head[word] = value;
                }
                item.rest = key + std::min(size, kHead);
                item.restSize = static_cast<std::uint32_t>(size - std::min(size, kHead));
                item.at = static_cast<std::uint32_t>(at);
                from = ends[at];
            }
        },
        threads);
    if (stop.stop_requested()) {
        return {};
    }
    const auto less = [](const Keyed& a, const Keyed& b) {
        if (a.head != b.head) {
            return a.head < b.head;
        }
        const int rest = std::memcmp(a.rest, b.rest, std::min(a.restSize, b.restSize));
        return rest != 0 ? rest < 0 : a.restSize < b.restSize;
    };
    // Equal names share a rank whatever their order, so the sort need not
    // be stable.
    sortInSlices(keyed, less, threads);
    std::vector<std::uint32_t> ranks(count);
    std::uint32_t rank = 0;
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        if (i > 0 && less(keyed[i - 1], keyed[i])) {
            ++rank;
        }
        ranks[keyed[i].at] = rank;
    }
    return ranks;
}

// `items` in the order of rankOf(item) (each below `ranks`), equal ranks in
// the order they came: a counting sort, one pass to count and one to place.
template <class Item, class RankOf>
std::vector<Item> byRank(const std::vector<Item>& items, std::size_t ranks, const RankOf& rankOf) {
    std::vector<std::uint32_t> start(ranks + 1, 0);
    for (const Item& item : items) {
        ++start[rankOf(item) + 1];
    }
    for (std::size_t rank = 1; rank <= ranks; ++rank) {
        start[rank] += start[rank - 1];
    }
    std::vector<Item> out(items.size());
    for (const Item& item : items) {
        out[start[rankOf(item)]++] = item;
    }
    return out;
}

std::vector<FileRecord> copied(std::span<const FileRecord> files,
                               const std::vector<std::uint32_t>& order) {
    std::vector<FileRecord> out;
    out.reserve(order.size());
    for (const std::uint32_t at : order) {
        out.push_back(files[at]);
    }
    return out;
}

} // namespace

bool FileFilters::narrows(const FileFilters& wider) const {
    FileFilters same = wider;
    same.query = query;
    return same == *this && text::isAscii(query) && text::isAscii(wider.query) &&
           query.find(wider.query) != std::string::npos;
}

std::vector<std::uint32_t> FileFilters::narrow(const std::vector<FileRecord>& files,
                                               const std::vector<std::uint32_t>& shown,
                                               const FileRules& rules, Date now) const {
    const std::vector<Before::Entry> kept = passing(
        shown.size(), [&](std::size_t at) -> const FileRecord& { return files[shown[at]]; },
        Passes(*this, rules, now), Before(sort));
    std::vector<std::uint32_t> out;
    out.reserve(kept.size());
    for (const auto& entry : kept) {
        out.push_back(static_cast<std::uint32_t>(entry.file - files.data()));
    }
    return out;
}

std::vector<FileRecord> FileFilters::narrow(const std::vector<FileRecord>& shown,
                                            const FileRules& rules, Date now) const {
    std::vector<std::uint32_t> all(shown.size());
    for (std::size_t at = 0; at < all.size(); ++at) {
        all[at] = static_cast<std::uint32_t>(at);
    }
    return copied(shown, narrow(shown, all, rules, now));
}

void FileFilters::merge(const std::vector<FileRecord>& files, std::vector<std::uint32_t>& shown,
                        const std::vector<std::uint32_t>& added) const {
    const auto middle = static_cast<std::ptrdiff_t>(shown.size());
    shown.insert(shown.end(), added.begin(), added.end());
    // Stable: of two equal files the earlier one stays first, as in a
    // stable sort of the whole list.
    const Before before(sort);
    std::inplace_merge(
        shown.begin(), shown.begin() + middle, shown.end(),
        [&](std::uint32_t a, std::uint32_t b) { return before(files[a], files[b]); });
}

// The ranking of a scan's names runs beside what the user does: on a few
// threads, so that it is ready within a moment of the scan's arrival,
// not on every processor, which a search or a sort may want at the same time.
constexpr std::size_t kRankingThreads = 4;

std::vector<std::uint32_t> nameRanks(const std::vector<FileRecord>& files,
                                     const std::stop_token& stop) {
    return ranksOf(
        files.size(), [&](std::size_t at) -> const FileRecord& { return files[at]; }, stop,
        kRankingThreads);
}

std::vector<std::uint32_t> FileFilters::positions(std::span<const FileRecord> files,
                                                  const FileRules& rules, Date now,
                                                  const std::vector<std::uint32_t>* ranks) const {
    const Before before(sort);
    // The files that pass are sorted as small entries, never as records.
    std::vector<Before::Entry> kept = passing(
        files.size(), [&](std::size_t at) -> const FileRecord& { return files[at]; },
        Passes(*this, rules, now), before);
    const auto positionOf = [&](const Before::Entry& entry) {
        return static_cast<std::uint32_t>(entry.file - files.data());
    };
    std::vector<std::uint32_t> order;
    order.reserve(kept.size());
    if (sort == FileSort::name) {
        // Equal names keep the order they came in.
        if (ranks != nullptr && ranks->size() == files.size()) {
            for (const Before::Entry& entry : byRank(kept, files.size(), [&](const auto& entry) {
                     return (*ranks)[positionOf(entry)];
                 })) {
                order.push_back(positionOf(entry));
            }
            return order;
        }
        const std::vector<std::uint32_t> own = ranksOf(
            kept.size(), [&](std::size_t at) -> const FileRecord& { return *kept[at].file; }, {},
            kMostThreads);
        std::vector<std::uint32_t> indices(kept.size());
        for (std::size_t at = 0; at < indices.size(); ++at) {
            indices[at] = static_cast<std::uint32_t>(at);
        }
        for (const std::uint32_t at :
             byRank(indices, kept.size(), [&](std::uint32_t at) { return own[at]; })) {
            order.push_back(positionOf(kept[at]));
        }
        return order;
    }
    // A list already in order (the scan's own order is largest first) is
    // not sorted again.
    if (!std::is_sorted(kept.begin(), kept.end(), before)) {
        if (before.keyed()) {
            return sortedByKey(files, kept, before);
        }
        stableSortInSlices(kept, before);
    }
    for (const auto& entry : kept) {
        order.push_back(positionOf(entry));
    }
    return order;
}

std::vector<FileRecord> FileFilters::apply(const std::vector<FileRecord>& files,
                                           const FileRules& rules, Date now) const {
    return copied(files, positions(files, rules, now));
}

stored::Fields<FileFilters> storedFields(stored::Of<FileFilters>) {
    static constexpr stored::Field<FileFilters> fields[] = {
        stored::field<&FileFilters::query>("query"),
        stored::field<&FileFilters::kind>("kind"),
        stored::field<&FileFilters::minimumMB>("minimumMB"),
        stored::field<&FileFilters::olderDays>("olderDays"),
        stored::field<&FileFilters::location>("location"),
        stored::field<&FileFilters::protection>("protection"),
        stored::field<&FileFilters::sort>("sort"),
        stored::field<&FileFilters::reason>("reason"),
    };
    return fields;
}

} // namespace dornave
