// How the runner stops children that do not stop by themselves. Timing is
// asserted only as ordering and lower bounds that the code guarantees, with
// upper bounds generous enough for a loaded machine under sanitizers.
#include "base/Cancellation.h"
#include "base/DornaveError.h"
#include "platform/ProcessRunner.h"
#include "support/FakeProgram.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing::writeScript;

// An empty text gives 0, which is no child's pid, so callers can poll for a value other than 0 or
// assert one above it. std::stoi stops at the newline that echo adds and throws on text that is
// not a number.
int readPid(const fs::path& file) {
    const std::string text = testing::readFile(file);
    return text.empty() ? 0 : std::stoi(text);
}

// Polls up to 2000 times with 10 ms between, so it gives up after 20 s at the earliest. The end of
// a process may become visible only a moment after the run returns.
bool waitUntilEnded(int pid) {
    for (int i = 0; i < 2000; ++i) {
        if (testing::processEnded(pid)) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The empty stop token can never be triggered, so a run here ends by itself or through the
// runner's own limits. An exception other than DornaveError passes through to the test.
DornaveError::Kind failureKind(const ProcessRequest& request) {
    try {
        MoleClient::run(request, false, {});
    } catch (const DornaveError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "the run succeeded";
    // A value must be returned. No test here expects this kind, so the caller's comparison fails
    // as well.
    return DornaveError::Kind::changedFile;
}

TEST(ProcessRunnerStop, DeadlineSendsTermAndThenKillsAChildThatTrapsIt) {
    testing::TempHome t;
    // SIGKILL cannot be trapped, so this file can exist only if SIGTERM came first. The shell runs
    // its trap between commands, and the short sleeps let it do so well before the kill.
    const fs::path marker = t.path() / "got-term";
    ProcessRequest request;
    // The trap keeps the shell alive after SIGTERM; only SIGKILL ends it.
    request.executable = writeScript(
        t.path() / "stubborn", "trap 'echo term >> \"$1\"' TERM\nwhile :; do sleep 0.05; done");
    request.arguments = {marker.string()};
    request.timeout = 0.3;
    const auto start = Clock::now();
    EXPECT_EQ(failureKind(request), DornaveError::Kind::timedOut);
    // The lower bound below is the 0.3 s deadline plus the second between the two signals: 1300
    // ms.
    const auto elapsed = Clock::now() - start;
    EXPECT_TRUE(fs::exists(marker)) << "SIGTERM was never delivered";
    // SIGKILL follows SIGTERM only after more than a second.
    EXPECT_GE(elapsed, 1300ms);
    EXPECT_LT(elapsed, 60s);
}

TEST(ProcessRunnerStop, DeadlineEndsWhatTheChildStarted) {
    testing::TempHome t;
    const fs::path pidFile = t.path() / "grandchild";
    ProcessRequest request;
    // $! is the pid of the background sleep. The wait keeps the parent alive, so the deadline
    // meets both processes running.
    request.executable = writeScript(t.path() / "parent", "sleep 600 &\necho $! > \"$1\"\nwait");
    request.arguments = {pidFile.string()};
    request.timeout = 0.5;
    EXPECT_EQ(failureKind(request), DornaveError::Kind::timedOut);
    const int grandchild = readPid(pidFile);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(waitUntilEnded(grandchild));
}

TEST(ProcessRunnerStop, OutputHeldOpenAfterTheExitTimesOutAndEndsTheHolder) {
    testing::TempHome t;
    const fs::path pidFile = t.path() / "holder";
    struct Case {
        const char* name;
        const char* holder;
    } cases[] = {
        {"leaves output open", "sleep 600"},
        // A holder that ignores SIGTERM is killed a second later.
        {"and ignores SIGTERM", "trap '' TERM; while :; do sleep 0.05; done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the second case could read the pid left by the first.
        fs::remove(pidFile);
        ProcessRequest request;
        request.executable = writeScript(t.path() / "quick", std::string("(") + c.holder +
                                                                 ") &\necho $! > \"$1\"\nexit 0");
        request.arguments = {pidFile.string()};
        // Far above the 120 s allowed below, so timedOut must come from the wait for the output
        // after the child's exit, not from this deadline.
        request.timeout = 600;
        const auto start = Clock::now();
        EXPECT_EQ(failureKind(request), DornaveError::Kind::timedOut);
        const auto elapsed = Clock::now() - start;
        EXPECT_GE(elapsed, 2s);
        EXPECT_LT(elapsed, 120s);
        const int holder = readPid(pidFile);
        ASSERT_GT(holder, 0);
        EXPECT_TRUE(waitUntilEnded(holder));
    }
}

// A grandchild that leaves the child's process group (setsid gives it a
// session and group of its own) is ended all the same: at the deadline, on
// cancellation, and when the child exits leaving it running without our
// pipes.
TEST(ProcessRunnerStop, WhatLeavesTheChildsGroupIsEndedToo) {
    testing::TempHome t;
    if (!fs::exists("/usr/bin/setsid") && !fs::exists("/bin/setsid")) {
        GTEST_SKIP() << "setsid is not installed";
    }
    const fs::path pidFile = t.path() / "escaped";
    struct Case {
        const char* name;
        // The inner sh writes its own pid and exec keeps it, so the file names the sleep that must
        // end. The last body redirects the grandchild's streams, so it holds no pipe open, and
        // waits for a non-empty file, so the grandchild exists before the child exits.
        const char* body;
        double timeout;
        bool cancel;
        std::optional<DornaveError::Kind> failure; // none: the run succeeds
    } cases[] = {
        {"at the deadline", "setsid sh -c 'echo $$ > \"$1\"; exec sleep 600' sh \"$1\" &\nwait", 1,
         false, DornaveError::Kind::timedOut},
        {"on cancellation", "setsid sh -c 'echo $$ > \"$1\"; exec sleep 600' sh \"$1\" &\nwait",
         600, true, std::nullopt},
        {"after a clean exit",
         "setsid sh -c 'echo $$ > \"$1\"; exec sleep 600' sh \"$1\" </dev/null >/dev/null "
         "2>&1 &\nwhile [ ! -s \"$1\" ]; do sleep 0.05; done\nexit 0",
         600, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(pidFile);
        ProcessRequest request;
        request.executable = writeScript(t.path() / "escaping", c.body);
        request.arguments = {pidFile.string()};
        request.timeout = c.timeout;
        std::stop_source source;
        // Declared after the source, so it is destroyed first: its destructor joins the thread
        // while the source still exists.
        std::jthread canceller;
        if (c.cancel) {
            canceller = std::jthread([&] {
                // Stopping only once the pid is written makes sure there is a grandchild to end.
                // After about 60 s the stop is requested anyway, so the run cannot hang on a
                // script that never got that far.
                for (int i = 0; i < 6000 && readPid(pidFile) == 0; ++i) {
                    std::this_thread::sleep_for(10ms);
                }
                source.request_stop();
            });
        }
        const auto start = Clock::now();
        std::optional<DornaveError::Kind> failure;
        // Kept apart from the failure kind, since the cancelled case expects no kind, just as the
        // clean exit does.
        bool cancelled = false;
        try {
            MoleClient::run(request, false, source.get_token());
        } catch (const DornaveError& e) {
            failure = e.kind();
        } catch (const Cancelled&) {
            cancelled = true;
        }
        const auto elapsed = Clock::now() - start;
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(cancelled, c.cancel);
        EXPECT_LT(elapsed, 60s);
        const int escaped = readPid(pidFile);
        ASSERT_GT(escaped, 0);
        EXPECT_TRUE(waitUntilEnded(escaped)) << "the grandchild outlived the run";
        // After a failed expectation this keeps the sleep from outliving the test by up to ten
        // minutes.
        if (!testing::processEnded(escaped)) {
            ::kill(escaped, SIGKILL);
        }
    }
}

TEST(ProcessRunnerStop, CancellationEndsAChildThatTrapsTerm) {
    testing::TempHome t;
    const fs::path marker = t.path() / "started";
    // The trap is set before the marker is touched, so once the marker exists SIGTERM is already
    // ignored and the endless loop can be ended only by SIGKILL.
    const fs::path script = writeScript(t.path() / "stubborn",
                                        "trap '' TERM\ntouch \"$1\"\nwhile :; do sleep 0.05; done");
    std::stop_source source;
    std::jthread canceller([&] {
        for (int i = 0; i < 6000 && !fs::exists(marker); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        source.request_stop();
    });
    // Reaching the 600 s deadline instead would raise a DornaveError and fail the expectation.
    EXPECT_THROW(MoleClient::run(script, {marker.string()}, 600, {}, std::nullopt, false,
                                 source.get_token()),
                 Cancelled);
}

} // namespace
} // namespace dornave
