#include "base/CleanPath.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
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
    EXPECT_TRUE(CleanPath::unpacked("/").isRoot());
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

// Whether the page that holds `address` is still mapped into the process.
bool isMapped(const void* address) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~(page - 1));
    unsigned char resident = 0;
    return ::mincore(start, 1, &resident) == 0;
}

TEST(PathTexts, MakesTextsOneAfterAnotherThatOutliveTheMaker) {
    std::vector<CleanPath> made;
    const void* first = nullptr;
    {
        PathTexts texts;
        for (int i = 0; i < 1'000; ++i) {
            made.push_back(texts.unpacked("/home/me/folder/file-" + std::to_string(i) + ".txt"));
        }
        first = made.front().block();
        EXPECT_LT(made[0].block(), made[1].block()) << "laid out in the order they were made";
        EXPECT_TRUE(texts.unpacked("/").isRoot());
        // Longer than a whole run of pages: a block of its own.
        std::string deep = "/deep";
        while (deep.size() < 600'000) {
            deep += "/a-folder-name";
        }
        const CleanPath long_ = texts.unpacked(deep);
        EXPECT_EQ(long_.str(), deep);
        EXPECT_TRUE(made.front().inPages());
        EXPECT_FALSE(long_.inPages());
        EXPECT_EQ(texts.unpacked("/after/the/long/one").str(), "/after/the/long/one");
    }
    for (int i = 0; i < 1'000; ++i) {
        const std::string expected = "/home/me/folder/file-" + std::to_string(i) + ".txt";
        ASSERT_EQ(made[i].str(), expected) << "the maker gone, every text stays";
        ASSERT_EQ(std::strlen(made[i].c_str()), expected.size()) << "and ends in a NUL";
        ASSERT_EQ(made[i], *CleanPath::from(expected)) << "one path with a text made apart";
    }
    const CleanPath copy = made[500];
    made.clear();
    EXPECT_EQ(copy.str(), "/home/me/folder/file-500.txt") << "a copy holds its run";
    EXPECT_TRUE(isMapped(first));
}

// A child made in a run is the same path as one made in a block of its own,
// under the root too, and one too long for a run still gets its text.
TEST(PathTexts, MakesAChildAsCleanPathDoes) {
    std::string deep = "/deep";
    while (deep.size() < 600'000) {
        deep += "/a-folder-name";
    }
    const struct {
        std::string parent;
        std::string name;
    } cases[] = {{"/", "etc"}, {"/home/me", "notes.txt"}, {"/home/me", "\xfe name"}, {deep, "x"}};
    PathTexts texts;
    for (const auto& c : cases) {
        const CleanPath parent = *CleanPath::from(c.parent);
        const CleanPath made = texts.child(parent, c.name);
        const CleanPath expected = CleanPath::child(parent, c.name);
        EXPECT_EQ(made, expected) << c.parent.substr(0, 20) << " + " << c.name;
        EXPECT_EQ(std::strlen(made.c_str()), expected.str().size()) << "ends in a NUL";
        EXPECT_EQ(made.inPages(), c.parent != deep) << c.parent.substr(0, 20);
    }
}

TEST(PathTexts, ARunGoesBackOnceTheMakerAndEveryTextHaveLetGo) {
    std::vector<CleanPath> made;
    PathTexts texts;
    made.push_back(texts.unpacked("/a/first/text"));
    const void* first = made.front().block();
    made.clear();
    EXPECT_TRUE(isMapped(first)) << "the maker still makes in it";

    // Enough texts to fill several runs, each text with a copy, let go of on
    // other threads at once. Every text and copy is made, and every thread
    // started, before the first is let go: nothing is mapped while the runs
    // go back, so no other mapping can take the first run's place before it
    // is looked at.
    constexpr int kThreads = 4;
    std::vector<std::vector<CleanPath>> batches(kThreads);
    std::vector<std::vector<CleanPath>> copies(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < 20'000; ++i) {
            batches[t].push_back(texts.unpacked("/a/b/c/d/thread-" + std::to_string(t) + "/text-" +
                                                std::to_string(i)));
        }
        copies[t] = batches[t];
    }
    std::latch go(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            go.wait();
            batches[t].clear();
            copies[t].clear();
        });
    }
    EXPECT_TRUE(isMapped(first)) << "copies of its texts still hold it";
    go.count_down();
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(isMapped(first)) << "its texts gone and the maker on in another run";
    const CleanPath last = texts.unpacked("/the/last/one");
    const void* lastRun = last.block();
    texts = PathTexts();
    EXPECT_TRUE(isMapped(lastRun)) << "the last text still holds its run";
}

} // namespace
} // namespace dornave
