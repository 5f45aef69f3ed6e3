/*
 * Builds a size tree for one folder: subfolders and files become children, and group nodes stand
 * for what is not shown singly. Files are first grouped by parent folder; a recursive step then
 * looks up each folder's list and files by standardized path, sorts and trims them, and expands
 * the folders that remain. The same tree can be made in two steps, by copying the lists and files
 * the recursion may look up and building from that copy later. The copying step must therefore
 * reach as deep as the recursion and follow every folder it could expand.
 */
#include "storage/StorageMap.h"

#include "base/CleanPath.h"
#include "base/FilePath.h"
#include "base/Saturating.h"
#include "base/Text.h"
#include "model/Format.h"

#include <algorithm>
#include <functional>
#include <unordered_set>
#include <utility>

namespace dornave {

namespace {

// The standardized parent of a file's path, as the tree groups files. A
// scan's paths are standardized already, so the text before the last "/"
// is taken as it is when it needs no work, which keeps a pass over a large
// scan's files short.
std::string parentOf(std::string_view path) {
    const auto slash = path.find_last_of('/');
    // Cutting at the slash suits only a clean absolute path: "/a/b.txt" gives "/a". For "/b.txt"
    // the slash is at 0 and the cut would leave an empty string, so it takes the longer way too.
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size() ||
        path.find("//") != std::string::npos || path.find("/./") != std::string::npos ||
        path.find("/../") != std::string::npos || path.ends_with("/.") || path.ends_with("/..") ||
        path.front() != '/') {
        return CleanPath::lexical(std::filesystem::path(path).parent_path().native());
    }
    return std::string(path.substr(0, slash));
}

// The folders among `list` that can be shown: those of more than 0 bytes
// that are not smaller than the twelfth largest (ties kept).
std::vector<const FolderUsage*> largest(const std::vector<FolderUsage>& list) {
    std::vector<const FolderUsage*> sized;
    for (const auto& folder : list) {
        if (folder.bytes > 0) {
            sized.push_back(&folder);
        }
    }
    if (sized.size() <= StorageMapNode::kMaxChildren) {
        return sized;
    }
    std::vector<std::int64_t> sizes;
    sizes.reserve(sized.size());
    for (const auto* folder : sized) {
        sizes.push_back(folder->bytes);
    }
    // With thirteen folders, one of 9 bytes and twelve of 5, the cut falls on 5 and all thirteen
    // stay. Ties are settled by id only later, in before(), so dropping one here could lose a
    // folder that nodeOf shows.
    const auto cut = sizes.begin() + static_cast<std::ptrdiff_t>(StorageMapNode::kMaxChildren - 1);
    std::nth_element(sizes.begin(), cut, sizes.end(), std::greater<>());
    const std::int64_t smallest = *cut;
    std::erase_if(sized, [&](const FolderUsage* folder) { return folder->bytes < smallest; });
    return sized;
}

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

// The key has to be made before the id is moved into the node.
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

// Depth is 0 at the root. A folder one level past kDeepestExpandedDepth still gets its children,
// but the folders among them stay without children of their own. `Folders` may be the ordered or
// the hashed index, as only a lookup by path is needed.
template <class Folders>
StorageMapNode nodeOf(const FolderUsage& folder, int depth, const Folders& folders,
                      const FilesByFolder& files) {
    // A folder's url is plain text, not a checked path: the index is keyed
    // by its standardized form.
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
                entries.push_back(entry(std::string(file->url.native()),
                                        lastPathComponent(file->url.native()), bytes,
                                        file->url.path(), StorageMapNode::Kind::file));
            }
        }
    }
    const std::int64_t listed = sumOf(entries, 0);
    // What no entry accounts for becomes one group: a folder of 100 bytes with subfolders of 60
    // and files of 25 gets a group of 15. When the entries reach or exceed the folder's total,
    // there is no group.
    if (const std::int64_t rest = saturatingSub(folder.bytes, listed); rest > 0) {
        entries.push_back(
            entry(path + "#files", kOtherFiles, rest, folder.url, StorageMapNode::Kind::group));
    }
    std::stable_sort(entries.begin(), entries.end(), before);
    if (entries.size() > StorageMapNode::kMaxChildren) {
        // The sum must be taken before resize drops the entries it covers. The group is added
        // after sorting, so it stays last even when it outweighs the entries before it.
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
            // The entry's id is still the url as listed, so it can be matched here; the node that
            // replaces it has the standardized path as its id.
            const auto sub = std::find_if(subfolders.begin(), subfolders.end(),
                                          [&](const FolderUsage& f) { return f.url == e.node.id; });
            if (sub != subfolders.end()) {
                e.node = nodeOf(*sub, depth + 1, folders, files);
            }
        }
    }
    StorageMapNode node{path,       Format::location(folder.url), 0,
                        folder.url, StorageMapNode::Kind::folder, {}};
    // Expanded children may come back larger than they were listed, so they are added up again: a
    // folder of 100 whose children now make 110 counts as 110.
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
    // Holds pointers into `files`, which must stay unchanged until nodeOf returns.
    FilesByFolder byFolder;
    for (const auto& file : files) {
        byFolder[std::string(file.url.parent().str())].push_back(&file);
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

StorageMapInput StorageMapInput::capture(const FolderUsage& root,
                                         const StorageMapNode::HashedFolders& index,
                                         const std::vector<FileRecord>& files) {
    StorageMapInput input{root, {}, {}};
    std::unordered_set<std::string> read;
    std::vector<std::string> level{CleanPath::lexical(root.url)};
    // The folder's own list and the lists of the two levels below it.
    for (int depth = 0; depth <= StorageMapNode::kDeepestExpandedDepth + 1; ++depth) {
        std::vector<std::string> next;
        for (const auto& path : level) {
            // Noted even when the index has no list for the path, so that the files directly in it
            // are still captured.
            read.insert(path);
            const auto found = index.find(path);
            if (found == index.end()) {
                continue;
            }
            // The whole list is kept, small folders included, because nodeOf needs their bytes for
            // its group sums.
            const auto& list = input.folders.emplace(path, found->second).first->second;
            // The last level's lists are copied but not followed, as nodeOf does not expand the
            // folders in them.
            if (depth <= StorageMapNode::kDeepestExpandedDepth) {
                for (const FolderUsage* sub : largest(list)) {
                    next.push_back(CleanPath::lexical(sub->url));
                }
            }
        }
        level = std::move(next);
    }
    for (const auto& file : files) {
        // nodeOf looks up files only under the folders it visits, so files elsewhere can be left
        // behind.
        if (read.contains(parentOf(file.url.native()))) {
            input.files.push_back(file);
        }
    }
    return input;
}

StorageMapNode StorageMapInput::build() const {
    return StorageMapNode::build(root, folders, files);
}

} // namespace dornave
