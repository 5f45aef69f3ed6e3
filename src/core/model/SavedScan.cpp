#include "model/SavedScan.h"

#include "base/Saturating.h"
#include "base/Text.h"

#include <algorithm>
#include <unordered_map>

namespace dornave {

namespace {

// A root's path as a URL reports it: without trailing slashes ("/" stays).
std::string rootPath(const std::filesystem::path& root) {
    std::string path = root.native();
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::set<std::string> composed(const std::set<std::string>& paths) {
    std::set<std::string> out;
    for (const auto& path : paths) {
        out.insert(text::nfc(path));
    }
    return out;
}

// A file's size as a scan counts it, and its length; a folder's total
// already is a counted one.
struct Sizes {
    std::int64_t counted = 0;
    std::int64_t logical = 0;

    std::optional<std::int64_t> logicalWhereOther() const {
        return logical == counted ? std::nullopt : std::optional<std::int64_t>(logical);
    }
};
Sizes sizeOf(const FileRecord& file) {
    return {file.countedBytes(), file.bytes};
}
Sizes sizeOf(const FolderUsage& folder) {
    return {folder.bytes, folder.bytes};
}

// One hash table over the older entries (the first occurrence of a path
// gives its size), one pass over the newer ones, one stable sort.
template <class Entry, class PathOf>
std::vector<ScanChange> changes(const std::vector<Entry>& older, const std::vector<Entry>& newer,
                                PathOf pathOf) {
    std::unordered_map<std::string, Sizes> before;
    before.reserve(older.size());
    for (const auto& entry : older) {
        before.emplace(pathOf(entry), sizeOf(entry));
    }
    std::vector<ScanChange> out;
    for (const auto& entry : newer) {
        std::string path(pathOf(entry));
        const auto it = before.find(path);
        const Sizes was = it == before.end() ? Sizes{} : it->second;
        const Sizes now = sizeOf(entry);
        if (was.counted == now.counted) {
            continue;
        }
        out.push_back(ScanChange{.path = std::move(path),
                                 .before = was.counted,
                                 .after = now.counted,
                                 .isNew = it == before.end(),
                                 .logicalBefore = was.logicalWhereOther(),
                                 .logicalAfter = now.logicalWhereOther()});
    }
    std::stable_sort(out.begin(), out.end(), [](const ScanChange& a, const ScanChange& b) {
        return a.delta() > b.delta();
    });
    return out;
}

} // namespace

std::string SavedScan::id() const {
    return rootPath(snapshot.root);
}

bool SavedScan::comparable(const SavedScan& other) const {
    // Paths and path sets compare up to canonical equivalence, as the rules
    // that the exclusions come from do.
    return text::canonicallyEqual(id(), other.id()) && minimumMB == other.minimumMB &&
           (exclusions == other.exclusions || composed(exclusions) == composed(other.exclusions)) &&
           snapshot.native.coverage == other.snapshot.native.coverage;
}

std::int64_t ScanChange::delta() const {
    return saturatingSub(after, before);
}

std::int64_t ScanChange::logicalDelta() const {
    return saturatingSub(logicalAfter.value_or(after), logicalBefore.value_or(before));
}

std::vector<ScanChange> ScanChange::files(const SavedScan& older, const SavedScan& newer) {
    if (!older.comparable(newer)) {
        return {};
    }
    return changes(older.snapshot.native.files.vector(), newer.snapshot.native.files.vector(),
                   [](const FileRecord& file) { return file.url.native(); });
}

std::vector<ScanChange> ScanChange::folders(const SavedScan& older, const SavedScan& newer) {
    if (!older.comparable(newer)) {
        return {};
    }
    return changes(older.snapshot.native.folders.vector(), newer.snapshot.native.folders.vector(),
                   [](const FolderUsage& folder) { return rootPath(folder.url); });
}

stored::Fields<SavedScan> storedFields(stored::Of<SavedScan>) {
    static constexpr stored::Field<SavedScan> fields[] = {
        stored::field<&SavedScan::snapshot>("snapshot"),
        stored::field<&SavedScan::minimumMB>("minimumMB"),
        stored::field<&SavedScan::exclusions, stored::PathTextSet>("exclusions"),
    };
    return fields;
}

} // namespace dornave
