#include "storage/DuplicateIndex.h"
#include "storage/DuplicateScan.h"

#include "core/storage/DuplicateIndexFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <latch>
#include <optional>
#include <string>
#include <vector>

// How the duplicate index stores and reads the files it walks: on the
// calling thread or on a pool, relative to the folders it holds open, and
// none left out past the sizes it remembers.

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::bigContent;
using testing::names;

class DuplicateIndexReadingTest : public testing::DuplicateIndexFolder {
protected:
    DuplicateIndex scan() { return DuplicateIndex::scan(root(), FileRules{}, {}); }
};

// On one processor the scan reads on the calling thread alone; on more, on
// a pool beside it. Either way the index is the same, to its group keys.
TEST_F(DuplicateIndexReadingTest, ReadingOnTheCallingThreadOrOnAPoolGivesTheSameIndex) {
    for (int i = 0; i < 6; ++i) {
        write("d" + std::to_string(i % 3) + "/f" + std::to_string(i),
              bigContent('m') + (i % 2 == 0 ? "even" : "odd!"));
    }
    for (int i = 0; i < 200; ++i) {
        write("many/" + std::to_string(i), "n" + std::to_string(1000 + i % 150));
    }
    write("alone", bigContent('w', 30'000));
    fs::create_hard_link(root() / "alone", root() / "alone-link");
    fs::create_hard_link(root() / "d0" / "f0", root() / "f0-link");
    struct Seen {
        std::vector<std::vector<std::string>> groups;
        std::vector<std::optional<std::int64_t>> keys;
        std::int64_t files = 0;
        std::int64_t skipped = 0;
    };
    const auto seen = [&](std::optional<unsigned> threads) {
        DuplicateIndex::readOnThreads(threads);
        const DuplicateIndex index = scan();
        DuplicateIndex::readOnThreads(std::nullopt);
        Seen out{{}, {}, index.files(), index.skipped()};
        for (std::int64_t offset = 0;; offset += 100) {
            const std::vector<DuplicateGroup> page = index.page(offset, 100);
            if (page.empty()) {
                break;
            }
            for (const auto& group : page) {
                out.groups.push_back(names(group));
                out.keys.push_back(group.indexKey);
            }
        }
        return out;
    };
    const Seen alone = seen(0u);
    EXPECT_EQ(alone.files, 207);
    EXPECT_EQ(alone.skipped, 0);
    ASSERT_EQ(alone.groups.size(), 52U);
    // Keepers and copies by path: d0/f0, d1/f4, d2/f2; d0/f3, d1/f1, d2/f5.
    EXPECT_EQ(alone.groups[0], (std::vector<std::string>{"f0", "f4", "f2"}));
    EXPECT_EQ(alone.groups[1], (std::vector<std::string>{"f3", "f1", "f5"}));
    for (const unsigned threads : {1u, 3u}) {
        const Seen pooled = seen(threads);
        EXPECT_EQ(pooled.groups, alone.groups) << threads;
        EXPECT_EQ(pooled.keys, alone.keys) << threads;
        EXPECT_EQ(pooled.files, alone.files) << threads;
        EXPECT_EQ(pooled.skipped, alone.skipped) << threads;
    }
}

// The first bytes are read relative to folders held open name by name, the
// names the next folder shares with the last one kept: files in sibling,
// deeper and shallower folders are each read in their own folder.
TEST_F(DuplicateIndexReadingTest, FilesAreReadInTheirOwnFoldersAtEveryDepth) {
    const std::vector<std::string> places = {"a/x", "a/y/deep", "a", "b/x", "b", "c/d/e/f", "c/d"};
    for (std::size_t i = 0; i < places.size(); ++i) {
        write(places[i] + "/same" + std::to_string(i), "same contents");
        write(places[i] + "/only" + std::to_string(i), "unique " + std::to_string(i) + "!!!!!");
    }
    for (const unsigned threads : {0u, 2u}) {
        DuplicateIndex::readOnThreads(threads);
        const DuplicateIndex index = scan();
        DuplicateIndex::readOnThreads(std::nullopt);
        EXPECT_EQ(index.files(), 14) << threads;
        EXPECT_EQ(index.skipped(), 0) << threads;
        EXPECT_EQ(groups(index),
                  (std::vector<std::vector<std::string>>{
                      {"same2", "same0", "same1", "same4", "same3", "same5", "same6"}}))
            << threads;
    }
}

// Past the sizes it remembers as stored, the walk holds no file back: a
// third file of a size it did not remember, held back like a first one,
// would never be stored, and its group would lack it. With room for one
// size, one of the two sizes of three files is not remembered.
TEST_F(DuplicateIndexReadingTest, EveryCopyIsGroupedPastTheSizesRemembered) {
    for (int i = 0; i < 3; ++i) {
        write("a" + std::to_string(i), "three of a kind");
        write("b" + std::to_string(i), "three of another size");
    }
    for (const std::size_t remembered : {std::size_t{1}, std::size_t{0}}) {
        DuplicateIndex::rememberStoredSizes(remembered);
        const DuplicateIndex index = scan();
        DuplicateIndex::rememberStoredSizes(std::nullopt);
        EXPECT_EQ(index.files(), 6) << remembered;
        EXPECT_EQ(groups(index),
                  (std::vector<std::vector<std::string>>{{"b0", "b1", "b2"}, {"a0", "a1", "a2"}}))
            << remembered;
    }
}

// A reading thread with a table of its own holds nothing the process had
// open when it started: a pipe the process closes reaches its end at once,
// not when the scan's threads end.
TEST(DuplicateWorkPool, AThreadWithItsOwnTableKeepsNoDescriptorOfTheProcessOpen) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    std::stop_source caller;
    duplicates::WorkPool pool(2, caller.get_token(), true);
    // Both threads have taken their tables once each has run a task: each
    // task waits for the other, so no one thread runs both.
    std::latch running(2);
    auto first = pool.submit([&running] {
        running.arrive_and_wait();
        return 1;
    });
    auto second = pool.submit([&running] {
        running.arrive_and_wait();
        return 2;
    });
    EXPECT_EQ(first.get() + second.get(), 3);
    ::close(ends[1]);
    char byte = 0;
    EXPECT_EQ(::read(ends[0], &byte, 1), 0) << "the write end is still open on a pool thread";
    ::close(ends[0]);
}

} // namespace
} // namespace dornave
