/*
 * Runs small shell scripts as real child processes and checks what comes back to the caller. Two
 * ways in are used: runProcess returns the status and both streams for the caller to judge, while
 * MoleClient::run gives the output as text and turns a failed child into a DornaveError with one
 * sentence. A program that cannot be started ends in a std::system_error, and a requested stop in
 * Cancelled. Scripts and marker files live in a temporary home, and the tests with a time check
 * compare it with a far longer timeout, so that a slow machine does not decide the result.
 */
#include "platform/ProcessRunner.h"
#include "base/Cancellation.h"
#include "base/DornaveError.h"
#include "support/FakeProgram.h"
#include "support/MountNamespace.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::writeScript;

// Long enough that a busy machine does not reach it. The endless-output test counts on it being
// well above its own bound of 30 seconds.
constexpr double kGenerousTimeout = 60;

// Runs a script with no working folder chosen and a stop token that can never be triggered, so
// what is left to vary is the arguments and the handling of standard error.
std::string runScript(const fs::path& script, std::vector<std::string> arguments = {},
                      bool includeStandardError = false) {
    return MoleClient::run(script, arguments, kGenerousTimeout, {}, std::nullopt,
                           includeStandardError, {});
}

// The process sentence a failing child produces, or "ok: <output>".
std::string outcome(const fs::path& script) {
    // Only a DornaveError becomes text; another kind of exception escapes and fails the test that
    // called.
    try {
        return "ok: " + runScript(script);
    } catch (const DornaveError& e) {
        return e.what();
    }
}

TEST(ProcessRunner, PassesArgumentsUnchangedAndReturnsStandardOutput) {
    testing::TempHome t;
    // printf repeats its format for each argument, so the brackets show where each one begins and
    // ends, and an empty argument appears as []. The star and $HOME would come out expanded if a
    // shell stood between the runner and the program.
    const fs::path script = writeScript(t.path() / "args", "printf '[%s]' \"$@\"");
    EXPECT_EQ(runScript(script, {"one", "two words", "", "*", "$HOME", "\"q\""}),
              "[one][two words][][*][$HOME][\"q\"]");
}

TEST(ProcessRunner, StandardInputIsAtEndOfFile) {
    testing::TempHome t;
    // cat returns only at the end of its input, so an input left open would hold the script until
    // the timeout, and "done" alone shows that nothing was read.
    const fs::path script = writeScript(t.path() / "reader", "cat; echo done");
    EXPECT_EQ(runScript(script), "done\n");
}

TEST(ProcessRunner, StandardInputStaysEmptyWhenTheNullDeviceIsNot) {
    testing::TempHome t;
    const fs::path script = writeScript(t.path() / "reader", "cat; echo done");
    const fs::path leftover = t.write("leftover", "someone else's bytes\n");
    // A root process that replaced /dev/null with a file must not feed the
    // child what others wrote there.
    const std::string message = testing::runInMountNamespace([&]() -> std::string {
        // The mount is made inside a mount namespace, which keeps the replaced /dev/null away from
        // the rest of the system. Where it is not permitted the test is skipped, not failed.
        if (::mount(leftover.c_str(), "/dev/null", nullptr, MS_BIND, nullptr) != 0) {
            return "skip: cannot bind a file over /dev/null here";
        }
        // Were the child's input taken from /dev/null by name alone, the leftover's line would be
        // printed before "done".
        const std::string out = runScript(script);
        return out == "done\n" ? "" : "read: " + out;
    });
    if (message.starts_with("skip:")) {
        GTEST_SKIP() << message;
    }
    EXPECT_EQ(message, "");
}

TEST(ProcessRunner, TurnsExitStatusAndStandardErrorIntoTheProcessSentence) {
    testing::TempHome t;
    // The long-error script prints a newline and two spaces before its text. Of the first 2048
    // bytes those three are trimmed away, which leaves 2045 letters in the sentence.
    const std::string longError(5000, 'e');
    // The sentence carries the trimmed standard error, or the exit code if that is blank. A byte
    // that is not UTF-8 turns into the replacement character, and for a child killed by a signal
    // the signal's number stands where the exit code would. On success standard error is dropped.
    struct Case {
        const char* name;
        std::string body;
        std::string sentence;
    } cases[] = {
        {"blank-error", "printf '  \\n\\t \\n' >&2; exit 1", "Mole could not finish: exit code 1"},
        {"silent", "exit 42", "Mole could not finish: exit code 42"},
        {"one-line", "echo 'fatal: not a git repository' >&2; exit 128",
         "Mole could not finish: fatal: not a git repository"},
        {"long-error", "printf '\\n  %s\\n' \"$(head -c 5000 /dev/zero | tr '\\0' e)\" >&2; exit 3",
         "Mole could not finish: " + longError.substr(0, 2048 - 3)},
        {"not-utf8", "printf 'bad \\377 byte\\n' >&2; exit 2",
         "Mole could not finish: bad \xEF\xBF\xBD byte"},
        // A child killed by a signal has failed, whatever it printed before.
        {"signalled", "echo 'all fine'; kill -9 $$", "Mole could not finish: exit code 9"},
        {"success", "echo out; echo err >&2", "ok: out\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(writeScript(t.path() / c.name, c.body)), c.sentence);
    }
}

TEST(ProcessRunner, KeepsStandardErrorAfterStandardOutputOnlyWhenAsked) {
    testing::TempHome t;
    // The errors are written first and come to 100000 bytes, of which 65536 are kept. The output
    // still has to arrive, so what exceeds the kept part must not hold the child up.
    const fs::path script =
        writeScript(t.path() / "noisy", "head -c 100000 /dev/zero | tr '\\0' e >&2; printf out");
    EXPECT_EQ(runScript(script, {}, false), "out");
    EXPECT_EQ(runScript(script, {}, true), "out" + std::string(65536, 'e'));
}

TEST(ProcessRunner, ResultKeepsStatusAndBothStreamsForCallersThatJudgeThemselves) {
    testing::TempHome t;
    // The same exit status through MoleClient::run would throw; here nothing is thrown and the
    // caller finds exit code 1 with both streams apart.
    ProcessRequest request;
    request.executable = writeScript(t.path() / "mixed", "echo out; echo err >&2; exit 1");
    request.timeout = kGenerousTimeout;
    const ProcessResult result = runProcess(request, {});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.signal, 0);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.output, "out\n");
    EXPECT_EQ(result.errors, "err\n");
}

TEST(ProcessRunner, OutputCapAllowsExactlyThirtyTwoMebibytes) {
    testing::TempHome t;
    // 32 * 1024 * 1024 is 33554432: output of that size passes whole, and one byte more is an
    // error, not a shortened result.
    const fs::path exact = writeScript(t.path() / "exact", "head -c 33554432 /dev/zero");
    EXPECT_EQ(runScript(exact).size(), 33554432U);

    const fs::path over = writeScript(t.path() / "over", "head -c 33554433 /dev/zero");
    try {
        runScript(over);
        FAIL() << "one byte over the cap succeeded";
    } catch (const DornaveError& e) {
        EXPECT_EQ(e.kind(), DornaveError::Kind::outputLimit);
    }
}

TEST(ProcessRunner, OutputCapStopsAChildThatNeverStopsPrinting) {
    testing::TempHome t;
    ProcessRequest request;
    // exec turns the shell into cat, so the process the runner started is the very one that
    // prints.
    request.executable = writeScript(t.path() / "endless", "exec cat /dev/zero");
    request.timeout = kGenerousTimeout;
    // A limit set on the request takes the place of the 32 MiB one, and is reached almost at once.
    request.outputLimit = 1'000'000;
    const auto start = std::chrono::steady_clock::now();
    try {
        runProcess(request, {});
        FAIL() << "endless output succeeded";
    } catch (const DornaveError& e) {
        EXPECT_EQ(e.kind(), DornaveError::Kind::outputLimit);
    }
    // Stopped by the cap, not by the deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(ProcessRunner, EnvironmentHasTheFixedValuesAndOverridesWin) {
    testing::TempHome t;
    // Two of these must get through unchanged, DORNAVE_INHERITED and GIT_DIR; PATH and NO_COLOR
    // must give way to the runner's fixed values, so they are set here to something else.
    t.setEnv("DORNAVE_INHERITED", "kept");
    t.setEnv("GIT_DIR", "/elsewhere");
    t.setEnv("PATH", "/somewhere/else");
    t.setEnv("NO_COLOR", "0");
    // ${GIT_DIR-unset} prints "unset" only if the variable is absent; one that is merely empty
    // would print nothing.
    const fs::path script = writeScript(
        t.path() / "env", "printf '%s|%s|%s|%s' \"$PATH\" \"$NO_COLOR\" \"$DORNAVE_INHERITED\" "
                          "\"${GIT_DIR-unset}\"");
    ProcessRequest request;
    request.executable = script;
    request.timeout = kGenerousTimeout;
    EXPECT_EQ(MoleClient::run(request, false, {}),
              std::string(ProcessLimits::searchPath) + "|1|kept|/elsewhere");

    // Overrides come after the fixed values, so both are replaced. The prefix GIT_ takes out the
    // inherited GIT_DIR, while a variable that matches neither is kept.
    request.environmentOverrides = {{"PATH", "/only/here"}, {"NO_COLOR", "yes"}};
    request.removedVariablePrefixes = {"GIT_"};
    EXPECT_EQ(MoleClient::run(request, false, {}), "/only/here|yes|kept|unset");
}

TEST(ProcessRunner, RunsInTheGivenWorkingFolder) {
    testing::TempHome t;
    // The space in the name shows that the folder is passed on whole.
    const fs::path folder = t.mkdir("work place");
    const fs::path script = writeScript(t.path() / "where", "pwd");
    EXPECT_EQ(MoleClient::run(script, {}, kGenerousTimeout, {}, folder, false, {}),
              folder.string() + "\n");
}

TEST(ProcessRunner, LaunchFailuresAreThePlatformsErrors) {
    testing::TempHome t;
    // This script can be started, so in the case that pairs it with a missing folder ENOENT can
    // only be about the folder.
    const fs::path script = writeScript(t.path() / "fine", "exit 0");
    // The contents are a valid script; what it lacks is the execute permission, which is why
    // EACCES is expected.
    const fs::path plain = t.write("plain", "#!/bin/sh\nexit 0\n");
    ::chmod(plain.c_str(), 0644);
    struct Case {
        const char* name;
        fs::path executable;
        std::optional<fs::path> directory;
        int error;
    } cases[] = {
        {"missing program", t.path() / "absent", std::nullopt, ENOENT},
        {"not executable", plain, std::nullopt, EACCES},
        {"missing folder", script, t.path() / "no-such-folder", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            MoleClient::run(c.executable, {}, kGenerousTimeout, {}, c.directory, false, {});
            ADD_FAILURE() << "started";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.error);
        }
    }
}

TEST(ProcessRunner, CancellationBeforeTheLaunchStartsNothing) {
    testing::TempHome t;
    // The script would create this file, so its absence shows that the child never ran.
    const fs::path marker = t.path() / "started";
    const fs::path script = writeScript(t.path() / "touch", "touch \"$1\"");
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(MoleClient::run(script, {marker.string()}, kGenerousTimeout, {}, std::nullopt,
                                 false, source.get_token()),
                 Cancelled);
    EXPECT_FALSE(fs::exists(marker));
}

TEST(ProcessRunner, CancellationStopsARunningChildEvenWhenItThenExitsCleanly) {
    testing::TempHome t;
    // The script sets its trap before it creates the marker. Once the file exists, a request to
    // stop is sure to meet the trap and end in exit code 0.
    const fs::path marker = t.path() / "started";
    // Exits 0 when asked to stop: the call still ends as cancelled.
    const fs::path script = writeScript(
        t.path() / "long", "trap 'exit 0' TERM; touch \"$1\"; while :; do sleep 0.05; done");
    std::stop_source source;
    // Declared after the marker and the source it uses, so it is joined before they are destroyed.
    std::jthread canceller([&] {
        // Waits at most 6000 times 10 ms, about a minute, and then requests the stop anyway, so a
        // script that never starts cannot keep the test waiting.
        for (int i = 0; i < 6000 && !fs::exists(marker); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        source.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    // The timeout of 600 lies far beyond the 120 seconds checked below, so an end within them
    // comes from the stop and not from the deadline.
    EXPECT_THROW(MoleClient::run(script, {marker.string()}, 600, {}, std::nullopt, false,
                                 source.get_token()),
                 Cancelled);
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
}

} // namespace
} // namespace dornave
