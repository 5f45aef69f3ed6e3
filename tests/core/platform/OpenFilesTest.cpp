/*
 * Checks that the soft limit of open files is raised all the way to the hard limit, which itself
 * stays put. The work is done in a child process, so the lowered and raised limits do not reach
 * the other tests.
 */
#include "platform/OpenFiles.h"

#include "support/ForkedChild.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>

namespace dornave {
namespace {

TEST(OpenFiles, TheSoftLimitIsRaisedToTheHardLimit) {
    const std::string result = testing::runInChild([]() -> std::string {
        struct rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        // With a hard limit of 64 there is nothing to raise, and below that a soft limit of 64
        // would be refused.
        if (limit.rlim_max <= 64) {
            return "skip: the hard limit is already low";
        }
        limit.rlim_cur = 64;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return "skip: cannot lower the limit of open files";
        }
        if (platform::openFileLimit() != 64) {
            return "the lowered limit reads " + std::to_string(platform::openFileLimit());
        }
        platform::raiseOpenFileLimit();
        struct rlimit raised {};
        ::getrlimit(RLIMIT_NOFILE, &raised);
        if (raised.rlim_cur != limit.rlim_max || raised.rlim_max != limit.rlim_max) {
            return "soft limit " + std::to_string(raised.rlim_cur) + ", hard " +
                   std::to_string(raised.rlim_max);
        }
        // Empty text means success; anything else is a reason to skip or the failure itself.
        return {};
    });
    if (result.starts_with("skip:")) {
        GTEST_SKIP() << result;
    }
    EXPECT_EQ(result, "");
}

} // namespace
} // namespace dornave
