// A list grown on the kernel's pages keeps its items through every growth,
// from malloc's small blocks to pages of its own and back when it shrinks.
#include "base/PageAllocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dornave {
namespace {

TEST(PageAllocator, AListKeepsItsItemsAcrossTheSizeWherePagesTakeOver) {
    std::vector<std::string, PageAllocator<std::string>> list;
    // Paths long enough to live outside the string, as a scan's do.
    const auto item = [](int i) { return "/home/someone/Documents/report-" + std::to_string(i); };
    for (int i = 0; i < 50'000; ++i) {
        list.push_back(item(i));
    }
    ASSERT_GE(list.capacity() * sizeof(std::string), 64U * 1024U) << "the list reached pages";
    for (int i : {0, 1'000, 49'999}) {
        EXPECT_EQ(list[static_cast<std::size_t>(i)], item(i));
    }

    list.resize(10);
    list.shrink_to_fit();
    EXPECT_LT(list.capacity() * sizeof(std::string), 64U * 1024U) << "back to a small block";
    EXPECT_EQ(list.back(), item(9));

    const std::vector<std::string> moved(std::make_move_iterator(list.begin()),
                                         std::make_move_iterator(list.end()));
    list = {};
    EXPECT_EQ(moved.size(), 10U);
    EXPECT_EQ(moved.front(), item(0));
}

} // namespace
} // namespace dornave
