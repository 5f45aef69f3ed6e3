#include "base/SharedText.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace dornave {
namespace {

// Whether the page that holds `address` is still mapped into the process.
bool isMapped(const void* address) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~(page - 1));
    unsigned char resident = 0;
    return ::mincore(start, 1, &resident) == 0;
}

TEST(TextPages, MakesTextsOneAfterAnotherThatOutliveTheMaker) {
    std::vector<SharedText> made;
    const void* first = nullptr;
    {
        TextPages texts;
        for (int i = 0; i < 1'000; ++i) {
            made.push_back(texts.made("/home/me/folder/file-" + std::to_string(i) + ".txt"));
        }
        first = made.front().block();
        EXPECT_LT(made[0].block(), made[1].block()) << "laid out in the order they were made";
        // Longer than a whole run of pages: a block of its own.
        std::string deep = "/deep";
        while (deep.size() < 600'000) {
            deep += "/a-folder-name";
        }
        const SharedText long_ = texts.made(deep);
        EXPECT_EQ(long_.view(), deep);
        EXPECT_TRUE(made.front().inPages());
        EXPECT_FALSE(long_.inPages());
        EXPECT_EQ(texts.made("/after/the/long/one").view(), "/after/the/long/one");
    }
    for (int i = 0; i < 1'000; ++i) {
        const std::string expected = "/home/me/folder/file-" + std::to_string(i) + ".txt";
        ASSERT_EQ(made[i].view(), expected) << "the maker gone, every text stays";
        ASSERT_EQ(std::strlen(made[i].c_str()), expected.size()) << "and ends in a NUL";
    }
    const SharedText copy = made[500];
    made.clear();
    EXPECT_EQ(copy.view(), "/home/me/folder/file-500.txt") << "a copy holds its run";
    EXPECT_TRUE(isMapped(first));
}

TEST(TextPages, ARunGoesBackOnceTheMakerAndEveryTextHaveLetGo) {
    std::vector<SharedText> made;
    TextPages texts;
    made.push_back(texts.made("/a/first/text"));
    const void* first = made.front().block();
    made.clear();
    EXPECT_TRUE(isMapped(first)) << "the maker still makes in it";

    // Enough texts to fill several runs, each text with a copy, let go of on
    // other threads at once. Every text and copy is made, and every thread
    // started, before the first is let go: nothing is mapped while the runs
    // go back, so no other mapping can take the first run's place before it
    // is looked at.
    constexpr int kThreads = 4;
    std::vector<std::vector<SharedText>> batches(kThreads);
    std::vector<std::vector<SharedText>> copies(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < 20'000; ++i) {
            batches[t].push_back(
                texts.made("/a/b/c/d/thread-" + std::to_string(t) + "/text-" + std::to_string(i)));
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
    const SharedText last = texts.made("/the/last/one");
    const void* lastRun = last.block();
    texts = TextPages();
    EXPECT_TRUE(isMapped(lastRun)) << "the last text still holds its run";
}

} // namespace
} // namespace dornave
