#include "base/CleanPath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>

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

} // namespace
} // namespace dornave
