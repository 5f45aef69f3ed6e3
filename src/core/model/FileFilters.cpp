#include "model/FileFilters.h"

#include "model/Saturating.h"
#include "model/Text.h"

#include <algorithm>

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

bool FileFilters::admits(const FileRecord& file, const FileRules& rules, Date now) const {
    // A size beyond the 64-bit range saturates: it admits nothing smaller.
    const std::int64_t minimumBytes = saturatingMul(minimumMB, 1'000'000);
    // The name or the path: the name ends the path, and folding never joins
    // characters across the "/" before it, so the path alone decides.
    if (!query.empty() && !text::localizedCaseInsensitiveContains(file.url.native(), query)) {
        return false;
    }
    if (kind && *kind != file.kind) {
        return false;
    }
    if (file.bytes < minimumBytes || file.ageDays(now) < olderDays) {
        return false;
    }
    if (!location.empty() && !text::localizedCaseInsensitiveContains(file.url.native(), location)) {
        return false;
    }
    if (protection == FileProtection::removableOnly && protectedByRules(file, rules)) {
        return false;
    }
    if (protection == FileProtection::protectedOnly && !protectedByRules(file, rules)) {
        return false;
    }
    if (reason && SuggestionReasons::reason(file, now) != reason) {
        return false;
    }
    return true;
}

void FileFilters::order(std::vector<FileRecord>& files) const {
    // The records are sorted through their positions and keys read once
    // each (a name's collation key, not a collator call per comparison),
    // then moved into place, never copied.
    const std::size_t count = files.size();
    std::vector<std::uint32_t> positions(count);
    for (std::size_t i = 0; i < count; ++i) {
        positions[i] = static_cast<std::uint32_t>(i);
    }
    // Plain byte order for ASCII paths, which composedLess gives them too;
    // whether a path is ASCII is read once, not at every comparison.
    std::vector<char> ascii(count);
    for (std::size_t i = 0; i < count; ++i) {
        ascii[i] = text::isAscii(files[i].url.native()) ? 1 : 0;
    }
    const auto byPath = [&](std::uint32_t a, std::uint32_t b) {
        const std::string& left = files[a].url.native();
        const std::string& right = files[b].url.native();
        return ascii[a] != 0 && ascii[b] != 0 ? left < right : text::composedLess(left, right);
    };
    if (sort == FileSort::name) {
        std::vector<std::string> keys(count);
        for (std::size_t i = 0; i < count; ++i) {
            keys[i] = text::localizedStandardSortKey(files[i].name());
        }
        std::stable_sort(positions.begin(), positions.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    } else if (sort == FileSort::oldestFirst) {
        std::stable_sort(positions.begin(), positions.end(), [&](std::uint32_t a, std::uint32_t b) {
            if (files[a].modified != files[b].modified) {
                return files[a].modified < files[b].modified;
            }
            return byPath(a, b);
        });
    } else if (sort == FileSort::onDisk) {
        std::stable_sort(positions.begin(), positions.end(), [&](std::uint32_t a, std::uint32_t b) {
            if (files[a].allocatedBytes != files[b].allocatedBytes) {
                return files[a].allocatedBytes > files[b].allocatedBytes;
            }
            return byPath(a, b);
        });
    } else if (sort == FileSort::largestFirst) {
        std::stable_sort(positions.begin(), positions.end(), [&](std::uint32_t a, std::uint32_t b) {
            if (files[a].bytes != files[b].bytes) {
                return files[a].bytes > files[b].bytes;
            }
            return byPath(a, b);
        });
    } else {
        std::stable_sort(positions.begin(), positions.end(), byPath);
    }
    std::vector<FileRecord> sorted;
    sorted.reserve(count);
    for (const std::uint32_t at : positions) {
        sorted.push_back(std::move(files[at]));
    }
    files = std::move(sorted);
}

bool FileFilters::isOrdered(const std::vector<FileRecord>& files) const {
    // Pairwise: each file must not come after its successor. Names are
    // compared through the collator, so that sort is never taken as given.
    if (sort == FileSort::name) {
        return files.size() < 2;
    }
    const auto after = [&](const FileRecord& a, const FileRecord& b) {
        if (sort == FileSort::oldestFirst && a.modified != b.modified) {
            return a.modified > b.modified;
        }
        if (sort == FileSort::onDisk && a.allocatedBytes != b.allocatedBytes) {
            return a.allocatedBytes < b.allocatedBytes;
        }
        if (sort == FileSort::largestFirst && a.bytes != b.bytes) {
            return a.bytes < b.bytes;
        }
        return text::composedLess(b.url.native(), a.url.native());
    };
    for (std::size_t i = 1; i < files.size(); ++i) {
        if (after(files[i - 1], files[i])) {
            return false;
        }
    }
    return true;
}

std::vector<FileRecord> FileFilters::apply(const std::vector<FileRecord>& files,
                                           const FileRules& rules, Date now) const {
    std::vector<FileRecord> kept;
    for (const auto& file : files) {
        if (admits(file, rules, now)) {
            kept.push_back(file);
        }
    }
    order(kept);
    return kept;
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
