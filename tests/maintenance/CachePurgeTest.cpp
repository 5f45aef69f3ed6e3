#include "CachePurge.h"
#include "HelperFixtures.h"
#include "model/DornaveError.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace dornave {
namespace {

using namespace std::chrono_literals;

TEST(CachePurge, WritesOneToTheDropFile) {
    testing::TempHome home;
    const auto drop = home.write("drop_caches", "");
    purgeCachedMemory(drop, 20s);
    EXPECT_EQ(testing::readFile(drop), "1");
}

TEST(CachePurge, AFailedWriteIsAProcessFailureWithTheSystemsSentence) {
    testing::TempHome home;
    try {
        purgeCachedMemory(home.path() / "missing/drop_caches", 20s);
        FAIL() << "no failure";
    } catch (const DornaveError& error) {
        EXPECT_EQ(error.kind(), DornaveError::Kind::process);
        EXPECT_EQ(error.message(), "No such file or directory");
    }
}

TEST(CachePurge, ALinkIsNotFollowed) {
    testing::TempHome home;
    const auto target = home.write("target", "");
    std::filesystem::create_symlink(target, home.path() / "drop_caches");
    EXPECT_THROW(purgeCachedMemory(home.path() / "drop_caches", 20s), DornaveError);
    EXPECT_EQ(testing::readFile(target), "");
}

TEST(CachePurge, AStuckDropIsEndedAtTheLimit) {
    testing::TempHome home;
    // Opening a FIFO that nobody reads blocks until the child is ended.
    const auto fifo = home.path() / "drop_caches";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    try {
        purgeCachedMemory(fifo, 200ms);
        FAIL() << "no failure";
    } catch (const DornaveError& error) {
        EXPECT_EQ(error.kind(), DornaveError::Kind::timedOut);
    }
}

} // namespace
} // namespace dornave
