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

namespace {

// The order of FileFilters::apply: by `sort`, then by plain path.
struct Before {
    const std::string& sort;
    bool operator()(const FileRecord& a, const FileRecord& b) const {
        if (sort == FileSort::oldestFirst && a.modified != b.modified) {
            return a.modified < b.modified;
        }
        if (sort == FileSort::name) {
            return text::localizedStandardCompare(a.name(), b.name()) < 0;
        }
        if (sort == FileSort::onDisk && a.allocatedBytes != b.allocatedBytes) {
            return a.allocatedBytes > b.allocatedBytes;
        }
        if (sort == FileSort::largestFirst && a.bytes != b.bytes) {
            return a.bytes > b.bytes;
        }
        return text::composedLess(a.url.native(), b.url.native());
    }
};

} // namespace

bool FileFilters::keepsAsIs(const std::vector<FileRecord>& files) const {
    const bool restricts = !query.empty() || kind || minimumMB > 0 || olderDays > 0 ||
                           !location.empty() || protection == FileProtection::removableOnly ||
                           protection == FileProtection::protectedOnly || reason;
    return !restricts && std::is_sorted(files.begin(), files.end(), Before{sort});
}

std::vector<FileRecord> FileFilters::apply(const std::vector<FileRecord>& files,
                                           const FileRules& rules, Date now) const {
    // A size beyond the 64-bit range saturates: it admits nothing smaller.
    const std::int64_t minimumBytes = saturatingMul(minimumMB, 1'000'000);
    std::vector<FileRecord> kept;
    for (const auto& file : files) {
        if (!query.empty() && !text::localizedCaseInsensitiveContains(file.name(), query) &&
            !text::localizedCaseInsensitiveContains(file.url.native(), query)) {
            continue;
        }
        if (kind && *kind != file.kind) {
            continue;
        }
        if (file.bytes < minimumBytes || file.ageDays(now) < olderDays) {
            continue;
        }
        if (!location.empty() &&
            !text::localizedCaseInsensitiveContains(file.url.native(), location)) {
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
        kept.push_back(file);
    }
    // A list already in order (the scan's own order is largest first) is
    // not sorted again.
    const Before before{sort};
    if (!std::is_sorted(kept.begin(), kept.end(), before)) {
        std::stable_sort(kept.begin(), kept.end(), before);
    }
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
