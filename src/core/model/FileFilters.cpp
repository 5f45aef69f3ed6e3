#include "model/FileFilters.h"

#include "model/Saturating.h"
#include "model/Text.h"

#include <algorithm>
#include <optional>
#include <string_view>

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

bool FileFilters::keepsAsIs(const std::vector<FileRecord>& files) const {
    const bool restricts = !query.empty() || kind || minimumMB > 0 || olderDays > 0 ||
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

std::vector<FileRecord> FileFilters::apply(const std::vector<FileRecord>& files,
                                           const FileRules& rules, Date now) const {
    // A size beyond the 64-bit range saturates: it admits nothing smaller.
    const std::int64_t minimumBytes = saturatingMul(minimumMB, 1'000'000);
    const text::CaseInsensitiveQuery byQuery(query);
    const text::CaseInsensitiveQuery byLocation(location);
    const Before before(sort);
    // The files that pass are sorted as pointers and copied once, in order.
    std::vector<Before::Entry> kept;
    for (const auto& file : files) {
        const std::string& path = file.url.native();
        const bool ascii = text::isAscii(path);
        // An ASCII path ends in the file's name, so the path holds whatever
        // the name does.
        if (!query.empty() && !byQuery.foundIn(path, ascii) &&
            (ascii || !byQuery.foundIn(file.name()))) {
            continue;
        }
        if (kind && *kind != file.kind) {
            continue;
        }
        if (file.countedBytes() < minimumBytes || file.ageDays(now) < olderDays) {
            continue;
        }
        if (!location.empty() && !byLocation.foundIn(path, ascii)) {
            continue;
        }
        if (protection == FileProtection::removableOnly && protectedByRules(file, rules)) {
            continue;
        }
        if (protection == FileProtection::protectedOnly && !protectedByRules(file, rules)) {
            continue;
        }
        if (reason && SuggestionReasons::reason(file, now) != reason) {
            continue;
        }
        kept.push_back(before.entry(file, ascii));
    }
    if (sort == FileSort::name) {
        // Each name's collation key is made once, not at every comparison
        // of the sort: a whole home folder's files sort in a moment.
        std::vector<std::string> keys;
        keys.reserve(kept.size());
        std::vector<std::pair<const std::string*, const FileRecord*>> keyed;
        keyed.reserve(kept.size());
        for (const auto& entry : kept) {
            keys.push_back(text::localizedStandardSortKey(entry.file->name()));
        }
        for (std::size_t i = 0; i < kept.size(); ++i) {
            keyed.emplace_back(&keys[i], kept[i].file);
        }
        // Equal names keep the order they came in; the sort moves pointers,
        // not the keys.
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return *a.first < *b.first; });
        std::vector<FileRecord> out;
        out.reserve(keyed.size());
        for (const auto& [key, file] : keyed) {
            out.push_back(*file);
        }
        return out;
    }
    // A list already in order (the scan's own order is largest first) is
    // not sorted again.
    if (!std::is_sorted(kept.begin(), kept.end(), before)) {
        std::stable_sort(kept.begin(), kept.end(), before);
    }
    std::vector<FileRecord> out;
    out.reserve(kept.size());
    for (const auto& entry : kept) {
        out.push_back(*entry.file);
    }
    return out;
}

Json toJson(const FileFilters& filters) {
    Json j = Json::object();
    stored::put(j, "query", filters.query);
    stored::putIfPresent(j, "kind", filters.kind);
    stored::put(j, "minimumMB", filters.minimumMB);
    stored::put(j, "olderDays", filters.olderDays);
    stored::put(j, "location", filters.location);
    stored::put(j, "protection", filters.protection);
    stored::put(j, "sort", filters.sort);
    stored::putIfPresent(j, "reason", filters.reason);
    return j;
}

void fromJson(const Json& j, FileFilters& filters) {
    filters.query = stored::required<std::string>(j, "query");
    filters.kind = stored::optional<FileKind>(j, "kind");
    filters.minimumMB = stored::required<std::int64_t>(j, "minimumMB");
    filters.olderDays = stored::required<std::int64_t>(j, "olderDays");
    filters.location = stored::required<std::string>(j, "location");
    filters.protection = stored::required<std::string>(j, "protection");
    filters.sort = stored::required<std::string>(j, "sort");
    filters.reason = stored::optional<SuggestionReason>(j, "reason");
}

} // namespace dornave
