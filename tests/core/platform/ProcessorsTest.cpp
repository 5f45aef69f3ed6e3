// What the process may use of the machine: the cgroup quota's text and the
// affinity mask as taskset leaves it.

#include "platform/Processors.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

namespace dornave::platform {
namespace {

TEST(Processors, ACgroupQuotaAllowsWholeProcessorsRoundedUp) {
    const struct {
        const char* text;
        std::optional<unsigned> processors;
    } cases[] = {
        {"max 100000\n", std::nullopt}, {"100000 100000\n", 1u},    {"50000 100000", 1u},
        {"150000 100000\n", 2u},        {"1500000 100000", 15u},    {"0 100000", std::nullopt},
        {"-1 100000", std::nullopt},    {"", std::nullopt},         {"100000", std::nullopt},
        {"abc 100000", std::nullopt},   {"200000 0", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cpuMaxProcessors(c.text), c.processors) << '"' << c.text << '"';
    }
}

TEST(Processors, TheAffinityMaskBoundsTheCount) {
    cpu_set_t before;
    CPU_ZERO(&before);
    ASSERT_EQ(::sched_getaffinity(0, sizeof(before), &before), 0);
    const unsigned all = usableProcessors();
    EXPECT_GE(all, 1u);
    EXPECT_LE(all, static_cast<unsigned>(CPU_COUNT(&before)));

    // As `taskset -c N` leaves a program: one processor of those it had.
    int first = 0;
    while (!CPU_ISSET(first, &before)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
    const unsigned pinned = usableProcessors();
    ::sched_setaffinity(0, sizeof(before), &before);
    EXPECT_EQ(pinned, 1u);
    if (CPU_COUNT(&before) > 1 && std::thread::hardware_concurrency() > 1) {
        EXPECT_LT(pinned, std::thread::hardware_concurrency())
            << "the machine's count is not what the process may use";
    }
}

} // namespace
} // namespace dornave::platform
