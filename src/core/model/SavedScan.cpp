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

// A file's size as a scan counts it; a folder's total already is one.
std::int64_t sizeOf(const FileRecord& file) {
    return file.countedBytes();
}
std::int64_t sizeOf(const FolderUsage& folder) {
    return folder.bytes;
}

// One hash table over the older entries (the first occurrence of a path
// gives its size), one pass over the newer ones, one stable sort.
template <class Entry, class PathOf>
std::vector<ScanChange> changes(const std::vector<Entry>& older, const std::vector<Entry>& newer,
                                PathOf pathOf) {
    std::unordered_map<std::string, std::int64_t> before;
    before.reserve(older.size());
    for (const auto& entry : older) {
        before.emplace(pathOf(entry), sizeOf(entry));
    }
    std::vector<ScanChange> out;
    for (const auto& entry : newer) {
        std::string path(pathOf(entry));
        const auto it = before.find(path);
        const std::int64_t was = it == before.end() ? 0 : it->second;
        const std::int64_t now = sizeOf(entry);
        if (was == now) {
            continue;
        }
        out.push_back(ScanChange{std::move(path), was, now, it == before.end()});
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
