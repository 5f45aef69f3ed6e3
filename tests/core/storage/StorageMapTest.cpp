/*
 * Checks how a folder's usage, an index of subfolders by parent path and a list of files become
 * the tree that a storage map shows. Each level merges subfolders and files, adds what they leave
 * unexplained as "Other files", drops empty entries and sorts the rest by falling size, then by
 * id. Levels with more than twelve entries fold their tail into one group. The tests compare ids
 * and byte counts, which fix both the order and the arithmetic.
 */
#include "storage/StorageMap.h"
#include "support/CleanPaths.h"

#include "base/Saturating.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dornave {
namespace {

using Kind = StorageMapNode::Kind;
using Folders = std::map<std::string, std::vector<FolderUsage>>;

FolderUsage folder(const std::string& path, std::int64_t bytes) {
    return FolderUsage{path, bytes, 1};
}

FileRecord file(const std::string& path, std::int64_t bytes) {
    FileRecord record;
    record.url = cleanPath(path);
    record.bytes = bytes;
    return record;
}

// Writes each child as "id=bytes", so that one comparison covers order, identity and size.
std::vector<std::string> ids(const StorageMapNode& node) {
    std::vector<std::string> out;
    for (const auto& child : node.children) {
        out.push_back(child.id + "=" + std::to_string(child.bytes));
    }
    return out;
}

TEST(StorageMapTest, WhatAFolderHoldsBeyondItsChildrenIsOtherFiles) {
    const auto alone = StorageMapNode::build(folder("/a", 500), {}, {});
    ASSERT_EQ(alone.children.size(), 1u);
    EXPECT_EQ(alone.children[0],
              (StorageMapNode{"/a#files", "Other files", 500, "/a", Kind::group, {}}));
    EXPECT_EQ(alone.name, "a");
    EXPECT_EQ(alone.bytes, 500);

    EXPECT_TRUE(StorageMapNode::build(folder("/a", 0), {}, {}).children.empty());
    // The root path has no last component to take a name from, so it gets a fixed one.
    EXPECT_EQ(StorageMapNode::build(folder("/", 10), {}, {}).name, "Startup disk");
}

TEST(StorageMapTest, EntriesAreOrderedBySizeThenIdAndEmptyOnesLeftOut) {
    const Folders folders = {{"/a", {folder("/a/b", 10), folder("/a/z", 0)}}};
    const auto node = StorageMapNode::build(folder("/a", 40), folders,
                                            {file("/a/c", 10), file("/a/d", 0), file("/a/e", 15)});
    // The remainder is 40 - 10 - 10 - 15 = 5. "/a/z" and "/a/d" hold 0 bytes and vanish, and the
    // tie at 10 between "/a/b" and "/a/c" is settled by id.
    EXPECT_EQ(ids(node), (std::vector<std::string>{"/a/e=15", "/a/b=10", "/a/c=10", "/a#files=5"}));
    EXPECT_EQ(node.children[1].kind, Kind::folder);
    EXPECT_EQ(node.children[2].kind, Kind::file);

    // "Other files" sorts by its id among entries of equal size.
    const auto tie =
        StorageMapNode::build(folder("/a", 30), {}, {file("/a/x", 10), file("/a/0", 10)});
    // The remainder is 30 - 20 = 10, a three-way tie. '#' comes before '/' in ASCII, so "/a#files"
    // precedes both files.
    EXPECT_EQ(ids(tie), (std::vector<std::string>{"/a#files=10", "/a/0=10", "/a/x=10"}));
}

TEST(StorageMapTest, MoreThanTwelveEntriesFoldIntoAGroup) {
    std::vector<FileRecord> twelve;
    for (int i = 1; i <= 12; ++i) {
        // Sizes run from 101 to 112, all different, so the order depends on size alone.
        twelve.push_back(file("/a/f" + std::to_string(100 + i), 100 + i));
    }
    // Twelve entries still fit without a group. The folder's own size of 0 leaves no remainder,
    // which would have been a thirteenth entry.
    EXPECT_EQ(StorageMapNode::build(folder("/a", 0), {}, twelve).children.size(), 12u);

    auto thirteen = twelve;
    thirteen.push_back(file("/a/f100", 100));
    const auto node = StorageMapNode::build(folder("/a", 0), {}, thirteen);
    // The group itself takes one of the twelve places, so eleven files stay (112 down to 102) and
    // the two smallest fold: 101 + 100 = 201.
    ASSERT_EQ(node.children.size(), 12u);
    EXPECT_EQ(node.children[10].id, "/a/f102");
    EXPECT_EQ(node.children[11],
              (StorageMapNode{"/a#more", "More folders and files", 201, "/a", Kind::group, {}}));
}

TEST(StorageMapTest, ChildrenThatAddUpToMoreThanTheFolderSetItsSize) {
    const auto node =
        StorageMapNode::build(folder("/a", 5), {}, {file("/a/x", 7), file("/a/y", 3)});
    // 7 + 3 = 10 exceeds the stated 5, so the sum wins and no "Other files" entry with a negative
    // size appears.
    EXPECT_EQ(node.bytes, 10);
    EXPECT_EQ(node.children.size(), 2u);

    const auto huge = StorageMapNode::build(folder("/a", 1), {},
                                            {file("/a/x", kInt64Max), file("/a/y", kInt64Max)});
    // The sum must stop at the largest value, since signed overflow is undefined behaviour in C++.
    EXPECT_EQ(huge.bytes, kInt64Max);
}

TEST(StorageMapTest, ThreeLevelsBelowTheRootAndNoExpansionInsideMore) {
    Folders folders = {
        {"/r", {folder("/r/a", 100)}},
        {"/r/a", {folder("/r/a/b", 100)}},
        {"/r/a/b", {folder("/r/a/b/c", 100)}},
        {"/r/a/b/c", {folder("/r/a/b/c/d", 100)}},
    };
    const auto node = StorageMapNode::build(folder("/r", 100), folders, {});
    const auto& a = node.children.at(0);
    const auto& b = a.children.at(0);
    const auto& c = b.children.at(0);
    EXPECT_EQ(c.id, "/r/a/b/c");
    EXPECT_EQ(c.kind, Kind::folder);
    // The index does list "/r/a/b/c/d", but a, b and c already use up the three levels, so c stays
    // a leaf.
    EXPECT_TRUE(c.children.empty());

    // Thirteen subfolders: the smallest two go into the group unexpanded.
    Folders wide;
    for (int i = 0; i < 13; ++i) {
        // Starting at 10 keeps the names two digits long; the sizes fall from 100 to 88.
        const std::string path = "/w/s" + std::to_string(10 + i);
        wide["/w"].push_back(folder(path, 100 - i));
        wide[path] = {folder(path + "/inner", 50)};
    }
    const auto top = StorageMapNode::build(folder("/w", 0), wide, {});
    ASSERT_EQ(top.children.size(), 12u);
    // The largest subfolder holds 100 bytes, 50 of them in "inner", which leaves 50 for the second
    // child.
    EXPECT_EQ(top.children[0].children.size(), 2u); // "inner" and "Other files"
    EXPECT_EQ(top.children[11].bytes, 89 + 88);
    EXPECT_TRUE(top.children[11].children.empty());
}

TEST(StorageMapTest, TheHashIndexGivesTheSameTreeAsTheOrderedOne) {
    Folders ordered;
    for (int i = 0; i < 15; ++i) {
        const std::string child = "/r/c" + std::to_string(i);
        ordered["/r"].push_back(folder(child, 1000 + i));
        for (int j = 0; j < 3; ++j) {
            const std::string grandchild = child + "/g" + std::to_string(j);
            ordered[child].push_back(folder(grandchild, 300 + j));
            ordered[grandchild].push_back(folder(grandchild + "/leaf", 100));
        }
    }
    // Built from the same entries, so a difference between the trees could come only from the kind
    // of index. Fifteen subfolders, each with two further levels, make the comparison cover
    // folding and expansion as well.
    const StorageMapNode::HashedFolders hashed(ordered.begin(), ordered.end());
    const std::vector<FileRecord> files = {file("/r/c3/big", 900), file("/r/loose", 5)};
    const auto fromHash = StorageMapNode::build(folder("/r", 20'000), hashed, files);
    EXPECT_EQ(fromHash, StorageMapNode::build(folder("/r", 20'000), ordered, files));
    EXPECT_EQ(fromHash.children.size(), 12u);
}

} // namespace
} // namespace dornave
