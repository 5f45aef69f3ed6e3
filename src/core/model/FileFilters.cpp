#include "model/FileFilters.h"

#include "model/Saturating.h"
#include "model/Text.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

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

    // A file with whether its path is plain ASCII and its sort key, found
    // once rather than at every comparison of a sort (and read without
    // reaching into the record).
    struct Entry {
        const FileRecord* file;
        bool ascii;
        double modified;
        std::int64_t size;
    };
    Entry entry(const FileRecord& file, bool ascii) const {
        return {&file, ascii, file.modified.secondsSinceReference,
                mode_ == Mode::onDisk ? file.allocatedBytes.value_or(file.bytes)
                                      : file.countedBytes()};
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

void FileFilters::merge(std::vector<FileRecord>& shown, std::vector<FileRecord> added) const {
    const auto middle = static_cast<std::ptrdiff_t>(shown.size());
    shown.insert(shown.end(), std::make_move_iterator(added.begin()),
                 std::make_move_iterator(added.end()));
    // Stable: of two equal files the earlier one stays first, as in a
    // stable sort of the whole list.
    std::inplace_merge(shown.begin(), shown.begin() + middle, shown.end(), Before(sort));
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

    bool operator()(const FileRecord& file, bool ascii) const {
        const std::string& path = file.url.native();
        // An ASCII path ends in the file's name, so the path holds whatever
        // the name does.
        if (searching_ && !byQuery_.foundIn(path, ascii) &&
            (ascii || !byQuery_.foundIn(file.name()))) {
            return false;
        }
        if (filters_.kind && *filters_.kind != file.kind) {
            return false;
        }
        if (file.countedBytes() < minimumBytes_ || file.ageDays(now_) < filters_.olderDays) {
            return false;
        }
        if (!filters_.location.empty() && !byLocation_.foundIn(path, ascii)) {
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

std::size_t sliceCount(std::size_t count) {
    return count < kSlicedFrom ? 1
                               : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

// Runs work(slice, begin, end) over the sliceCount(count) slices of
// [0, count), on a thread each, and returns once every slice is done; the
// first failure of a slice is thrown here.
void inSlices(std::size_t count,
              const std::function<void(std::size_t, std::size_t, std::size_t)>& work) {
    const std::size_t slices = sliceCount(count);
    const std::size_t step = slices == 1 ? count : (count + slices - 1) / slices;
    const auto run = [&](std::size_t slice) {
        work(slice, std::min(count, slice * step), std::min(count, (slice + 1) * step));
    };
    if (slices == 1) {
        run(0);
        return;
    }
    std::vector<std::exception_ptr> failures(slices);
    std::vector<std::thread> workers;
    for (std::size_t slice = 1; slice < slices; ++slice) {
        workers.emplace_back([&, slice] {
            try {
                run(slice);
            } catch (...) {
                failures[slice] = std::current_exception();
            }
        });
    }
    try {
        run(0);
    } catch (...) {
        failures[0] = std::current_exception();
    }
    for (auto& worker : workers) {
        worker.join();
    }
    for (const auto& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

// A stable sort of `items` by `less`: its slices sorted on several threads
// at once, then merged, a neighbour with its neighbour, so that of two
// equal items the earlier stays first, as in one stable sort.
template <class T, class Less>
void stableSortInSlices(std::vector<T>& items, Less less) {
    const std::size_t count = items.size();
    const std::size_t slices = sliceCount(count);
    if (slices == 1) {
        std::stable_sort(items.begin(), items.end(), less);
        return;
    }
    const auto at = [&](std::size_t position) {
        return items.begin() + static_cast<std::ptrdiff_t>(std::min(count, position));
    };
    inSlices(count, [&](std::size_t, std::size_t begin, std::size_t end) {
        std::stable_sort(at(begin), at(end), less);
    });
    for (std::size_t width = (count + slices - 1) / slices; width < count; width *= 2) {
        for (std::size_t begin = 0; begin + width < count; begin += 2 * width) {
            std::inplace_merge(at(begin), at(begin + width), at(begin + 2 * width), less);
        }
    }
}

// The files that pass, with their sort keys, in the files' order; read in
// slices on several threads.
std::vector<Before::Entry> passing(const std::vector<FileRecord>& files, const Passes& passes,
                                   const Before& before) {
    std::vector<std::vector<Before::Entry>> slices(sliceCount(files.size()));
    inSlices(files.size(), [&](std::size_t slice, std::size_t begin, std::size_t end) {
        for (std::size_t at = begin; at < end; ++at) {
            const FileRecord& file = files[at];
            const bool ascii = text::isAscii(file.url.native());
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

// Copies of the records, in this order; made in slices on several threads.
std::vector<FileRecord> copied(const std::vector<const FileRecord*>& order) {
    std::vector<FileRecord> out(order.size());
    inSlices(order.size(), [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t at = begin; at < end; ++at) {
            out[at] = *order[at];
        }
    });
    return out;
}

} // namespace

bool FileFilters::narrows(const FileFilters& wider) const {
    FileFilters same = wider;
    same.query = query;
    return same == *this && text::isAscii(query) && text::isAscii(wider.query) &&
           query.find(wider.query) != std::string::npos;
}

std::vector<FileRecord> FileFilters::narrow(const std::vector<FileRecord>& shown,
                                            const FileRules& rules, Date now) const {
    const std::vector<Before::Entry> kept = passing(shown, Passes(*this, rules, now), Before(sort));
    std::vector<const FileRecord*> order;
    order.reserve(kept.size());
    for (const auto& entry : kept) {
        order.push_back(entry.file);
    }
    return copied(order);
}

std::vector<FileRecord> FileFilters::apply(const std::vector<FileRecord>& files,
                                           const FileRules& rules, Date now) const {
    const Before before(sort);
    // The files that pass are sorted as pointers and copied once, in order.
    std::vector<Before::Entry> kept = passing(files, Passes(*this, rules, now), before);
    std::vector<const FileRecord*> order;
    order.reserve(kept.size());
    if (sort == FileSort::name) {
        // Each name's collation key is made once, not at every comparison
        // of the sort, and the keys in slices on several threads (each
        // with a collator of its own): a whole home folder's files sort in
        // a moment.
        std::vector<std::string> keys(kept.size());
        inSlices(kept.size(), [&](std::size_t, std::size_t begin, std::size_t end) {
            for (std::size_t at = begin; at < end; ++at) {
                keys[at] = text::localizedStandardSortKey(kept[at].file->name());
            }
        });
        // A key's first eight bytes as a number decide most comparisons
        // without reading the key (a collation key holds no NUL byte, so the
        // padding of a short one orders as its end does).
        struct Keyed {
            std::uint64_t head;
            const std::string* key;
            const FileRecord* file;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            std::uint64_t head = 0;
            for (std::size_t b = 0; b < 8; ++b) {
                head = (head << 8) |
                       (b < keys[i].size() ? static_cast<unsigned char>(keys[i][b]) : 0U);
            }
            keyed.push_back({head, &keys[i], kept[i].file});
        }
        // Equal names keep the order they came in; the sort moves pointers,
        // not the keys.
        stableSortInSlices(keyed, [](const Keyed& a, const Keyed& b) {
            return a.head != b.head ? a.head < b.head : *a.key < *b.key;
        });
        for (const Keyed& entry : keyed) {
            order.push_back(entry.file);
        }
        return copied(order);
    }
    // A list already in order (the scan's own order is largest first) is
    // not sorted again.
    if (!std::is_sorted(kept.begin(), kept.end(), before)) {
        stableSortInSlices(kept, before);
    }
    for (const auto& entry : kept) {
        order.push_back(entry.file);
    }
    return copied(order);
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
