// A list shared by the copies of a scan: one copy changed never changes the
// others, and the sole holder changes its list in place.
#include "base/SharedList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dornave {
namespace {

TEST(SharedList, ACopySharesItsListUntilOneOfThemIsChanged) {
    SharedList<std::string> shown(std::vector<std::string>{"a", "b"});
    SharedList<std::string> saved = shown;
    EXPECT_TRUE(saved.shares(shown));
    EXPECT_EQ(&saved[0], &shown[0]) << "no record was copied";

    saved.push_back("c");
    EXPECT_FALSE(saved.shares(shown));
    EXPECT_EQ(shown, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(saved, (std::vector<std::string>{"a", "b", "c"}));

    shown.edit()[0] = "z";
    EXPECT_EQ(saved[0], "a") << "the copy made for the change is the changed one's own";
}

TEST(SharedList, TheSoleHolderChangesItsListInPlace) {
    SharedList<int> list(std::vector<int>{1, 2, 3});
    const int* before = list.vector().data();
    list.edit()[1] = 5;
    EXPECT_EQ(list.vector().data(), before);
    EXPECT_EQ(list, (std::vector<int>{1, 5, 3}));

    SharedList<int> none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.begin(), none.end());
    none.push_back(1);
    EXPECT_EQ(none.size(), 1U);
}

} // namespace
} // namespace dornave
