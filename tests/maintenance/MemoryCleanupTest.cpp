/*
 * Follows a memory cleanup from the request to the sentence it leaves in result() or error(). A
 * run takes one reading, calls the clear function and, if that succeeds, takes a second reading;
 * summary() words the difference. The fixture joins a real MemoryHelperController on a settable
 * registry with a sampler fed from a queue and a clear function that can be held at a gate.
 * Outcomes are tested through run(), which finishes on the calling thread, while requestCleanup()
 * either opens the setup or runs in the background, where the tests wait with eventually().
 */
#include "MemoryCleanup.h"
#include "HelperFixtures.h"
#include "base/Cancellation.h"
#include "support/SettableRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

namespace dornave {
namespace {

using State = MemoryHelperController::State;
// A 64-bit value, since 3 * GiB would not fit a 32-bit int.
constexpr std::int64_t GiB = 1LL << 30;

TEST(MemoryCleanupSummary, ReportsTheDecreaseAndBothReadings) {
    EXPECT_EQ(MemoryCleanup::summary(3 * GiB, 2 * GiB),
              "Cached memory decreased by 1 GiB (3 GiB \u2192 2 GiB).");
    EXPECT_EQ(MemoryCleanup::summary(2 * GiB, 2 * GiB),
              "Cache clearing completed. No net reduction was observed; the system can refill "
              "its cache immediately.");
    // Growth is worded like no change: 1 GiB before and 2 GiB after gives the same sentence as 1
    // and 1, not a negative decrease.
    EXPECT_EQ(MemoryCleanup::summary(GiB, 2 * GiB), MemoryCleanup::summary(GiB, GiB));
    // One missing reading on either side drops the figures, as a difference needs both.
    EXPECT_EQ(MemoryCleanup::summary(std::nullopt, GiB),
              "Cached memory cleared. Current memory readings are unavailable.");
    EXPECT_EQ(MemoryCleanup::summary(GiB, std::nullopt),
              "Cached memory cleared. Current memory readings are unavailable.");
}

class Cleanup : public ::testing::Test {
protected:
    // The team and the installed helper are fixed here, so `registry->current` alone decides
    // whether the controller becomes ready.
    std::unique_ptr<MemoryHelperController> controller() {
        return std::make_unique<MemoryHelperController>(MemoryHelperController::Environment{
            .currentTeam = [] { return std::optional<std::string>("ABCDE12345"); },
            .helperInstalled = [] { return true; },
            .registry = registry,
        });
    }

    MemoryCleanup::Sample sampler() {
        return [this]() -> std::optional<std::int64_t> {
            // A background run samples on another thread, so the queue and the count are changed
            // under the lock.
            std::scoped_lock guard(lock);
            ++samples;
            // An exhausted queue reads as "no measurement". The call is still counted, so
            // `samples` tells how often a run asked, not how many values it got.
            if (readings.empty()) {
                return std::nullopt;
            }
            const auto value = readings.front();
            readings.pop_front();
            return value;
        };
    }

    std::shared_ptr<testing::SettableRegistry> registry =
        std::make_shared<testing::SettableRegistry>(HelperRegistration::enabled);
    std::mutex lock;
    // Enough for one successful run: 3 GiB before, 2 GiB after, reported as a decrease of 1 GiB.
    std::deque<std::optional<std::int64_t>> readings{3 * GiB, 2 * GiB};
    int samples = 0;
    std::atomic<int> clears{0};
    std::function<bool()> clearOutcome = [] { return true; };
    testing::Gate gate;
    std::atomic<bool> hold{false};
    // Declared last because its callables use the members above: they are built before it and
    // destroyed after it.
    MemoryCleanup cleanup{controller(),
                          [this](std::stop_token) {
                              // Counted before the gate, so a test can see that a run has reached
                              // the clear while it is still held there.
                              ++clears;
                              if (hold) {
                                  gate.wait();
                              }
                              return clearOutcome();
                          },
                          sampler()};
};

TEST_F(Cleanup, ARunReportsTheDecrease) {
    cleanup.run();
    EXPECT_EQ(cleanup.result(), "Cached memory decreased by 1 GiB (3 GiB \u2192 2 GiB).");
    EXPECT_FALSE(cleanup.error());
    EXPECT_FALSE(cleanup.isRunning());
    EXPECT_EQ(samples, 2);
}

TEST_F(Cleanup, AClearThatReportsNoSuccessIsCancelledWithoutASecondReading) {
    clearOutcome = [] { return false; };
    cleanup.run();
    EXPECT_EQ(cleanup.result(), "Memory cleanup cancelled.");
    EXPECT_FALSE(cleanup.error());
    // The one reading is that from before the clear; a clear that returns false ends the run
    // before the second is taken.
    EXPECT_EQ(samples, 1);
}

TEST_F(Cleanup, CancellationIsANoteAndFailuresAreErrors) {
    // A thrown Cancelled ends in the same note as a clear that returned false, and in result(),
    // not error(). The HelperFailure further down goes the other way: its text arrives in error()
    // unchanged.
    clearOutcome = []() -> bool { throw Cancelled(); };
    cleanup.run();
    EXPECT_EQ(cleanup.result(), "Memory cleanup cancelled.");
    EXPECT_FALSE(cleanup.error());

    clearOutcome = []() -> bool { throw HelperFailure("The memory helper is unavailable."); };
    cleanup.run();
    EXPECT_EQ(cleanup.error(), "The memory helper is unavailable.");
    EXPECT_FALSE(cleanup.result()) << "a new run clears the last result";
    EXPECT_FALSE(cleanup.isRunning());
}

TEST_F(Cleanup, ARequestWhileTheHelperIsNotReadyOpensTheSetup) {
    for (const auto registration :
         {HelperRegistration::requiresApproval, HelperRegistration::notRegistered}) {
        registry->current = registration;
        // Closes the setup that the previous pass opened, so that each pass shows the effect of
        // its own request.
        cleanup.helper().setShowSetup(false);
        cleanup.requestCleanup();
        EXPECT_TRUE(cleanup.helper().showSetup());
    }
    EXPECT_EQ(clears, 0);
    EXPECT_FALSE(cleanup.isRunning());
    EXPECT_FALSE(cleanup.result());
}

TEST(MemoryCleanupSetup, AnUnsignedBuildOpensTheSetupToo) {
    auto registry = std::make_shared<testing::SettableRegistry>(HelperRegistration::enabled);
    std::atomic<int> clears{0};
    MemoryCleanup cleanup(
        std::make_unique<MemoryHelperController>(MemoryHelperController::Environment{
            .currentTeam = [] { return std::optional<std::string>(); },
            .helperInstalled = [] { return true; },
            .registry = registry,
        }),
        [&](std::stop_token) { return ++clears > 0; },
        [] { return std::optional<std::int64_t>(); });
    // The registry says enabled, but the missing team outweighs that: the state becomes
    // unavailable and the request ends at the setup without a clear.
    cleanup.requestCleanup();
    EXPECT_EQ(cleanup.helper().state(), State::unavailable);
    EXPECT_TRUE(cleanup.helper().showSetup());
    EXPECT_EQ(clears, 0);
}

TEST_F(Cleanup, ARequestWhenReadyRunsInTheBackground) {
    std::atomic<int> changes{0};
    cleanup.setOnChange([&] { ++changes; });
    cleanup.requestCleanup();
    // The request may return before the run is over, so the result has to be waited for.
    ASSERT_TRUE(testing::eventually([&] { return cleanup.result().has_value(); }));
    EXPECT_EQ(cleanup.result(), "Cached memory decreased by 1 GiB (3 GiB \u2192 2 GiB).");
    EXPECT_EQ(cleanup.helper().state(), State::ready);
    EXPECT_GE(changes, 2);
}

TEST_F(Cleanup, TwoQuickRequestsProduceOneRun) {
    // Set before the first request, so that the run is sure to stop at the gate while the others
    // arrive.
    hold = true;
    cleanup.requestCleanup();
    cleanup.requestCleanup();
    // The two requests above may both come before the clear has begun; from here on a run is
    // certainly in progress, which the next request and run() must notice.
    ASSERT_TRUE(testing::eventually([&] { return clears == 1; }));
    cleanup.requestCleanup();
    std::thread second([&] { cleanup.run(); }); // returns at once: one runs
    // The gate is still closed here. If run() waited for the current run instead of returning,
    // this join would hang.
    second.join();
    gate.open();
    ASSERT_TRUE(testing::eventually([&] { return cleanup.result().has_value(); }));
    EXPECT_EQ(clears, 1);
}

} // namespace
} // namespace dornave
