/*
 * Checks the path helpers that work on text alone: tidying a path, splitting it, and asking
 * whether it has a component or lies below a folder. Tables of short paths pair each input with
 * its answer, with weight on the root, the empty text and doubled slashes. The component search is
 * compared with the splitter, so the two can't drift apart.
 */
#include "base/FilePath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace dornave {
namespace {

TEST(FilePath, StandardizedPathResolvesDotsWithoutTouchingTheDisk) {
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/", "/"},
        {"", ""},
        {"//", "/"},
        {"/a/b/", "/a/b"},
        {"/a//b", "/a/b"},
        {"/a/./b/.", "/a/b"},
        {"/a/../b", "/b"},
        {"/a/b/..", "/a"},
        {"/..", "/"},
        {"/../../a", "/a"},
        {"/a/...", "/a/..."},
        {"/a/.hidden/..x", "/a/.hidden/..x"},
        {"/a b/c\u00e9", "/a b/c\u00e9"},
        {"a/b/../c", "a/c"},
        {"a/../..", ".."},
        {"../a", "../a"},
        {"./a", "a"},
        {".", "."},
    };
    // Absolute and relative paths part at the top: "/.." stays at "/", while in "a/../.." the
    // first ".." removes a and the second has nothing left to remove, so it is kept.
    for (const auto& c : cases) {
        EXPECT_EQ(standardizedPath(c.path), c.expected) << c.path;
    }
}

TEST(FilePath, ComponentsLastComponentAndExtension) {
    // The root counts as a component of its own, so "/a//b/" gives three parts while "a/b" gives
    // two.
    EXPECT_EQ(pathComponents("/a//b/"), (std::vector<std::string>{"/", "a", "b"}));
    EXPECT_EQ(pathComponents("a/b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(pathComponents("/"), std::vector<std::string>{"/"});
    EXPECT_EQ(lastPathComponent("/a/b.txt"), "b.txt");
    EXPECT_EQ(lastPathComponent("/a/b/"), "b");
    EXPECT_EQ(lastPathComponent("/"), "/");
    EXPECT_EQ(lastPathComponent(""), "");
    EXPECT_EQ(pathExtension("backup.tar.gz"), "gz");
    EXPECT_EQ(pathExtension("README"), "");
    // A dot with nothing after it gives no extension.
    EXPECT_EQ(pathExtension("name."), "");
}

TEST(FilePath, HasPathComponentAgreesWithTheComponents) {
    const std::vector<std::string> paths{"/home/u/Downloads/a.dmg",
                                         "/home/u/Downloads",
                                         "Downloads/x",
                                         "/home/u/MyDownloads/a",
                                         "/home/u/Downloads2/a",
                                         "/a//Downloads//b",
                                         "/home/u/downloads/a",
                                         "/",
                                         "",
                                         "a/DownloadsDownloads/b",
                                         "/x/Downloads.old/Downloads"};
    for (const auto& path : paths) {
        const auto components = pathComponents(path);
        for (const char* name : {"Downloads", "/", "", "a", "u/Downloads"}) {
            // The slow way serves as the reference: split, then compare whole parts. "MyDownloads"
            // and "Downloads2" thus don't match "Downloads", and "u/Downloads" matches nowhere
            // because it spans two parts.
            const bool expected =
                std::find(components.begin(), components.end(), name) != components.end();
            EXPECT_EQ(hasPathComponent(path, name), expected) << path << " / " << name;
        }
    }
}

TEST(FilePath, InsideMeansBelowTheFolderNeverTheFolderItself) {
    const struct {
        const char* path;
        const char* root;
        bool inside;
    } cases[] = {
        {"/a/b", "/a", true},  {"/a/b/c", "/a", true},
        {"/a", "/a", false},   {"/ab", "/a", false},
        {"/a", "/a/b", false}, {"/a", "/", true},
        {"/", "/", false},     {"/Users/me/Projects2", "/Users/me/Projects", false},
        {"/A/b", "/a", false},
    };
    for (const auto& c : cases) {
        // A bare prefix test would fail here: "/ab" begins with "/a" but is its sibling. The root
        // needs care too, since "/" already ends in the slash that other folders need added.
        EXPECT_EQ(isStrictlyInside(c.path, c.root), c.inside) << c.path << " in " << c.root;
    }
}

} // namespace
} // namespace dornave
