#include "storage/StorageMap.h"

#include "base/CleanPath.h"
#include "base/FilePath.h"
#include "base/Saturating.h"
#include "base/Text.h"
#include "model/Format.h"

#include <algorithm>
#include <utility>

namespace dornave {

namespace {

using OrderedFolders = std::map<std::string, std::vector<FolderUsage>>;
using FilesByFolder = std::map<std::string, std::vector<const FileRecord*>>;

constexpr const char* kOtherFiles = "Other files";
constexpr const char* kMoreFoldersAndFiles = "More folders and files";

// Ties are broken by the id's canonically normalised text in code point
// order (UTF-8 bytes sort that way), then by the raw bytes, so the order is
// total even for names that are not UTF-8.
struct Entry {
    StorageMapNode node;
    std::string key;
};

Entry entry(std::string id, std::string name, std::int64_t bytes, std::filesystem::path url,
            StorageMapNode::Kind kind) {
    std::string key = text::isValidUtf8(id) ? text::nfc(id) : id;
    return Entry{StorageMapNode{std::move(id), std::move(name), bytes, std::move(url), kind, {}},
                 std::move(key)};
}

bool before(const Entry& a, const Entry& b) {
    if (a.node.bytes != b.node.bytes) {
        return a.node.bytes > b.node.bytes;
    }
    if (a.key != b.key) {
        return a.key < b.key;
    }
    return a.node.id < b.node.id;
}

std::int64_t sumOf(const std::vector<Entry>& entries, std::size_t from) {
    std::int64_t sum = 0;
    for (std::size_t i = from; i < entries.size(); ++i) {
        sum = saturatingAdd(sum, entries[i].node.bytes);
    }
    return sum;
}

template <class Folders>
StorageMapNode nodeOf(const FolderUsage& folder, int depth, const Folders& folders,
                      const FilesByFolder& files) {
    const std::string path = CleanPath::lexical(folder.url);
    std::vector<FolderUsage> subfolders;
    if (const auto found = folders.find(path); found != folders.end()) {
        std::copy_if(found->second.begin(), found->second.end(), std::back_inserter(subfolders),
                     [](const FolderUsage& f) { return f.bytes > 0; });
    }
    std::vector<Entry> entries;
    for (const auto& sub : subfolders) {
        entries.push_back(entry(sub.url, lastPathComponent(sub.url), sub.bytes, sub.url,
                                StorageMapNode::Kind::folder));
    }
    if (const auto found = files.find(path); found != files.end()) {
        for (const FileRecord* file : found->second) {
            // Weighed as the folder totals are: by what the file takes on disk.
            if (const std::int64_t bytes = file->countedBytes(); bytes > 0) {
                entries.push_back(entry(file->url.native(), lastPathComponent(file->url.native()),
                                        bytes, file->url, StorageMapNode::Kind::file));
            }
        }
    }
    const std::int64_t listed = sumOf(entries, 0);
    if (const std::int64_t rest = saturatingSub(folder.bytes, listed); rest > 0) {
        entries.push_back(
            entry(path + "#files", kOtherFiles, rest, folder.url, StorageMapNode::Kind::group));
    }
    std::stable_sort(entries.begin(), entries.end(), before);
    if (entries.size() > StorageMapNode::kMaxChildren) {
        const std::int64_t more = sumOf(entries, StorageMapNode::kShownBeforeMore);
        entries.resize(StorageMapNode::kShownBeforeMore);
        entries.push_back(entry(path + "#more", kMoreFoldersAndFiles, more, folder.url,
                                StorageMapNode::Kind::group));
    }
    if (depth <= StorageMapNode::kDeepestExpandedDepth) {
        for (auto& e : entries) {
            if (e.node.kind != StorageMapNode::Kind::folder) {
                continue;
            }
            const auto sub = std::find_if(subfolders.begin(), subfolders.end(),
                                          [&](const FolderUsage& f) { return f.url == e.node.id; });
            if (sub != subfolders.end()) {
                e.node = nodeOf(*sub, depth + 1, folders, files);
            }
        }
    }
    StorageMapNode node{path,       Format::location(folder.url), 0,
                        folder.url, StorageMapNode::Kind::folder, {}};
    node.bytes = std::max(folder.bytes, sumOf(entries, 0));
    node.children.reserve(entries.size());
    for (auto& e : entries) {
        node.children.push_back(std::move(e.node));
    }
    return node;
}

template <class Folders>
StorageMapNode buildOver(const FolderUsage& root, const Folders& folders,
                         const std::vector<FileRecord>& files) {
    FilesByFolder byFolder;
    for (const auto& file : files) {
        byFolder[CleanPath::lexical(file.url.parent_path().native())].push_back(&file);
    }
    return nodeOf(root, 0, folders, byFolder);
}

} // namespace

StorageMapNode StorageMapNode::build(const FolderUsage& root, const OrderedFolders& folders,
                                     const std::vector<FileRecord>& files) {
    return buildOver(root, folders, files);
}

StorageMapNode StorageMapNode::buildHashed(const FolderUsage& root, const HashedFolders& folders,
                                           const std::vector<FileRecord>& files) {
    return buildOver(root, folders, files);
}

} // namespace dornave
