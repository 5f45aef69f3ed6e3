#pragma once

// The tree the storage map draws for one folder, built from a scan's results without reading
// the disk.

#include "model/FileRecord.h"
#include "model/FileScan.h"

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace dornave {

// The storage map's tree of one folder: at most 12 children a node (the 11
// largest and a "More folders and files" group when there are more), what a
// folder holds beyond its listed children as "Other files", and three levels
// below the folder shown. Built from a scan's results; reads no disk.
struct StorageMapNode {
    enum class Kind { folder, file, group };

    static constexpr std::size_t kMaxChildren = 12;
    static constexpr std::size_t kShownBeforeMore = 11;
    static constexpr int kDeepestExpandedDepth = 1;

    std::string id;
    std::string name;
    std::int64_t bytes = 0;
    std::filesystem::path url;
    Kind kind = Kind::folder;
    std::vector<StorageMapNode> children;

    // `folders` maps a folder's path to its direct subfolders' totals; `files`
    // are the scan's candidate files.
    static StorageMapNode build(const FolderUsage& root,
                                const std::map<std::string, std::vector<FolderUsage>>& folders,
                                const std::vector<FileRecord>& files);
    // The same over a hash index (the store's), read in place. A template,
    // so that a braced `{}` still means the ordered map.
    using HashedFolders = std::unordered_map<std::string, std::vector<FolderUsage>>;
    template <class Index>
    requires std::same_as<Index, HashedFolders>
    static StorageMapNode build(const FolderUsage& root, const Index& folders,
                                const std::vector<FileRecord>& files) {
        return buildHashed(root, folders, files);
    }

    bool operator==(const StorageMapNode&) const = default;

private:
    static StorageMapNode buildHashed(const FolderUsage& root, const HashedFolders& folders,
                                      const std::vector<FileRecord>& files);
};

// What a build of one folder's map needs, copied while the scan's results
// stay put so that the build can run on another thread: the folder lists that
// the tree can read (the folder's, and those of the subfolders large enough
// to be shown on the two levels below) and the files that lie in those
// folders.
struct StorageMapInput {
    FolderUsage root;
    StorageMapNode::HashedFolders folders;
    std::vector<FileRecord> files;

    static StorageMapInput capture(const FolderUsage& root,
                                   const StorageMapNode::HashedFolders& index,
                                   const std::vector<FileRecord>& files);
    StorageMapNode build() const;
};

} // namespace dornave
