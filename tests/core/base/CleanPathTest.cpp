#include "base/CleanPath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace dornave {
namespace {

using namespace std::string_literals;

// A checked path becomes a plain one only when asked (path()): a silent
// conversion would let a call check and standardize it again unseen.
static_assert(!std::is_convertible_v<CleanPath, std::filesystem::path>);
static_assert(!std::is_convertible_v<const CleanPath&, std::filesystem::path>);

TEST(CleanPath, IsMadeOnlyFromAnAbsolutePathWithoutNul) {
    const struct {
        std::string text;
        std::optional<std::string> made;
        bool utf8;
    } cases[] = {
        {"/", "/", true},
        {"//", "/", true},
        {"/..", "/", true},
        {"/a/b/", "/a/b", true},
        {"//a//b", "/a/b", true},
        {"/a/./b/../c", "/a/c", true},
        {"/../a/..", "/", true},
        {"/a/..b/...", "/a/..b/...", true},
        {"/home/me/caf\u00e9", "/home/me/caf\u00e9", true},
        // Kept and told: the rules refuse to move it with their own sentence.
        {"/home/me/caf\xe9", "/home/me/caf\xe9", false},
        {"", std::nullopt, true},
        {"a/b", std::nullopt, true},
        {"../a", std::nullopt, true},
        {".", std::nullopt, true},
        {"/a\0b"s, std::nullopt, true},
        {"/a/b\0"s, std::nullopt, true},
    };
    for (const auto& c : cases) {
        const std::optional<CleanPath> made = CleanPath::from(c.text);
        ASSERT_EQ(made.has_value(), c.made.has_value()) << c.text;
        if (made) {
            EXPECT_EQ(made->str(), *c.made) << c.text;
            EXPECT_EQ(made->isValidUtf8(), c.utf8) << c.text;
            // Standardized once: making it again changes nothing.
            EXPECT_EQ(CleanPath::from(made->str()), made) << c.text;
        }
    }
}

TEST(CleanPath, ParentAndInsideAgreeAtTheRoot) {
    const CleanPath root;
    EXPECT_EQ(root.str(), "/");
    EXPECT_TRUE(root.isRoot());
    EXPECT_EQ(root.parent(), root);

    const CleanPath top = *CleanPath::from("/home");
    const CleanPath file = *CleanPath::from("/home//a b.txt/");
    EXPECT_EQ(file.str(), "/home/a b.txt");
    EXPECT_EQ(file.parent(), top);
    EXPECT_EQ(top.parent(), root);

    EXPECT_TRUE(file.isInside(top));
    EXPECT_TRUE(file.isInside(root));
    EXPECT_FALSE(top.isInside(top));
    EXPECT_FALSE(root.isInside(root));
    // A sibling that shares the text's beginning is not inside.
    EXPECT_FALSE(CleanPath::from("/homework")->isInside(top));
}

TEST(CleanPath, CopiesShareOneTextThatOutlivesEveryOtherCopy) {
    std::optional<CleanPath> original = CleanPath::from("/home/me/a b.txt");
    CleanPath copy = *original;
    EXPECT_EQ(copy.block(), original->block());
    EXPECT_EQ(std::strlen(copy.c_str()), copy.str().size()) << "the text ends in a NUL";

    CleanPath moved = std::move(*original);
    EXPECT_EQ(moved.block(), copy.block());
    EXPECT_TRUE(original->isRoot()) << "a moved-from path is \"/\"";
    EXPECT_EQ(original->str(), "/");
    original.reset();

    // The last copy but one goes; the text stays for the last.
    moved = CleanPath();
    EXPECT_EQ(copy.str(), "/home/me/a b.txt");
    const CleanPath& alias = copy;
    copy = alias;
    EXPECT_EQ(copy.str(), "/home/me/a b.txt") << "assigned to itself";

    // The same text made twice is two blocks, yet one path.
    const CleanPath again = *CleanPath::from("/home/me/a b.txt");
    EXPECT_NE(again.block(), copy.block());
    EXPECT_EQ(again, copy);
    EXPECT_EQ(std::hash<CleanPath>{}(again), std::hash<CleanPath>{}(copy));
    EXPECT_LT(*CleanPath::from("/home/me/a"), copy);

    EXPECT_EQ(CleanPath::child(CleanPath(), "a").str(), "/a");
    EXPECT_EQ(CleanPath::child(copy, "b").str(), "/home/me/a b.txt/b");
    EXPECT_TRUE(CleanPath::from("/")->isRoot());
    EXPECT_EQ(CleanPath().block(), nullptr) << "the root takes no block";
    EXPECT_EQ(CleanPath::released(std::move(copy)), "/home/me/a b.txt");
    EXPECT_TRUE(copy.isRoot());
}

TEST(CleanPath, CopiesMadeAndDroppedOnManyThreadsLeaveTheTextWhole) {
    const CleanPath shared = *CleanPath::from("/home/me/shared/by/every/thread.txt");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&shared] {
            std::vector<CleanPath> held;
            for (int i = 0; i < 20'000; ++i) {
                held.push_back(shared);
                if (held.size() > 16) {
                    held.erase(held.begin(), held.begin() + 8);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(shared.str(), "/home/me/shared/by/every/thread.txt");
    const CleanPath last = shared;
    EXPECT_EQ(last.block(), shared.block());
}

// A child made in a run is the same path as one made in a block of its own,
// under the root too, and one too long for a run still gets its text.
TEST(CleanPath, AChildMadeInTextPagesIsTheSamePath) {
    std::string deep = "/deep";
    while (deep.size() < 600'000) {
        deep += "/a-folder-name";
    }
    const struct {
        std::string parent;
        std::string name;
    } cases[] = {{"/", "etc"}, {"/home/me", "notes.txt"}, {"/home/me", "\xfe name"}, {deep, "x"}};
    TextPages texts;
    for (const auto& c : cases) {
        const CleanPath parent = *CleanPath::from(c.parent);
        const CleanPath made = CleanPath::child(parent, c.name, texts);
        const CleanPath expected = CleanPath::child(parent, c.name);
        EXPECT_EQ(made, expected) << c.parent.substr(0, 20) << " + " << c.name;
        EXPECT_EQ(std::strlen(made.c_str()), expected.str().size()) << "ends in a NUL";
        EXPECT_EQ(made.inPages(), c.parent != deep) << c.parent.substr(0, 20);
    }
}

} // namespace
} // namespace dornave
