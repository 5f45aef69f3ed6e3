#include "CachePurge.h"
#include "HelperFixtures.h"
#include "MemoryHelperDaemon.h"
#include "base/DornaveError.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <thread>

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

// A tracer in a process of its own holds the purge child: SIGTERM only stops
// it, and once SIGKILL ends it the child cannot be reaped until the tracer
// lets go, as with a child stuck in the kernel on a hung file system.
TEST(CachePurge, NoSecondChildWhileAnEndedOneIsStillAlive) {
    testing::TempHome home;
    const auto fifo = home.path() / "stuck";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto drop = home.write("drop_caches", "");
    // A child an earlier test ended may still be on its way to being reaped.
    ASSERT_TRUE(testing::eventually([] { return !purgeChild().has_value(); }));

    std::optional<DornaveError::Kind> ended;
    std::thread first([&] {
        try {
            purgeCachedMemory(fifo, 1s);
        } catch (const DornaveError& error) {
            ended = error.kind();
        }
    });
    ASSERT_TRUE(testing::eventually([] { return purgeChild().has_value(); }));
    const pid_t child = *purgeChild();

    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    const pid_t tracer = ::fork();
    if (tracer == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        const char attached = ::ptrace(PTRACE_SEIZE, child, nullptr, nullptr) == 0 ? 'y' : 'n';
        [[maybe_unused]] ssize_t n = ::write(ready[1], &attached, 1);
        char go = 0;
        n = ::read(release[0], &go, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char attached = 'n';
    ASSERT_EQ(::read(ready[0], &attached, 1), 1);
    ::close(ready[0]);
    const auto letGo = [&] {
        ::close(release[1]);
        ::waitpid(tracer, nullptr, 0);
    };
    if (attached != 'y') {
        letGo();
        first.join();
        GTEST_SKIP() << "this machine does not allow tracing the purge child";
    }
    first.join();
    EXPECT_EQ(ended, DornaveError::Kind::timedOut);
    EXPECT_EQ(purgeChild(), child) << "ended but not yet reaped";

    // Neither the next purge nor the service starts another child.
    EXPECT_THROW(purgeCachedMemory(drop, 20s), PurgeStillRunning);
    MemoryService service([&] { purgeCachedMemory(drop, 20s); }, testing::steppingClock());
    std::promise<MemoryHelperProtocol::ClearReply> answered;
    service.clearCachedMemory([&](const auto& reply) { answered.set_value(reply); });
    EXPECT_EQ(answered.get_future().get(),
              (MemoryHelperProtocol::ClearReply{
                  .success = false,
                  .message = "The last memory cleanup is still running. Please try again when "
                             "the computer is less busy."}));
    EXPECT_EQ(purgeChild(), child);
    EXPECT_EQ(testing::readFile(drop), "");

    letGo();
    ASSERT_TRUE(testing::eventually([] { return !purgeChild().has_value(); }));
    purgeCachedMemory(drop, 20s);
    EXPECT_EQ(testing::readFile(drop), "1");
}

} // namespace
} // namespace dornave
