/*
 * Checks how SystemdHelperRegistry turns systemctl's answers into a HelperRegistration and which
 * command lines it issues to register, remove and approve, then tries the real runCommand against
 * /bin/sh. The registry gets a recording runner in place of one that starts processes: it looks up
 * the argument vector in a table of prepared answers, and the tests compare the recorded calls or
 * the text of the exception. The fixture builds an installation tree owned by the running user,
 * whose ID the registry is given as well.
 */
#include "HelperRegistry.h"
#include "CommandRunner.h"
#include "HelperFixtures.h"
#include "base/DornaveError.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <system_error>

namespace dornave {
namespace {

using namespace std::chrono_literals;
using Argv = std::vector<std::string>;

// Answers by the command line; records every call.
struct FakeRunner {
    // Keyed by the whole argument vector: one differing argument misses the entry and gets
    // `fallback` instead.
    std::map<Argv, CommandResult> answers;
    std::vector<Argv> calls;
    CommandResult fallback{.exitStatus = 0};

    // The callable keeps `this`, so the runner must stay in place as long as the registry uses it.
    // In return, answers changed after the hand-over count from the next call on. The time limit
    // is ignored.
    CommandRunner function() {
        return [this](const Argv& argv, std::chrono::seconds) {
            calls.push_back(argv);
            const auto found = answers.find(argv);
            return found == answers.end() ? fallback : found->second;
        };
    }
};

const Argv kIsEnabled{"/usr/bin/systemctl", "is-enabled", "org.dornave.memory-helper.socket"};
const Argv kIsActive{"/usr/bin/systemctl", "is-active", "org.dornave.memory-helper.socket"};

class Registry : public ::testing::Test {
protected:
    // A unit that systemd knows but has not enabled, the starting point for registering. Without
    // this entry the query would get the fallback, status 0 with no output.
    Registry() { runner.answers[kIsEnabled] = {.exitStatus = 1, .output = "disabled\n"}; }
    // The order of these members matters: the tree is written inside `home`, and the registry
    // takes the tree's folder and a callable into `runner`, so both must exist before it.
    testing::TempHome home;
    testing::InstallTree tree{home};
    FakeRunner runner;
    SystemdHelperRegistry registry{tree.folder, runner.function(), ::getuid()};
};

TEST_F(Registry, StatusFromTheSocketUnit) {
    struct Case {
        std::string enabled;
        int enabledStatus;
        std::string active;
        HelperRegistration expected;
    };
    // For an enabled unit the second word makes the difference: "enabled" with "active" is
    // enabled, with "failed" it is requiresApproval. Empty output reads as notFound although its
    // exit status 1 is also that of "disabled", so the status alone does not settle the result.
    const std::vector<Case> cases{
        {"enabled\n", 0, "active\n", HelperRegistration::enabled},
        {"enabled-runtime\n", 0, "active\n", HelperRegistration::enabled},
        {"enabled\n", 0, "inactive\n", HelperRegistration::requiresApproval},
        {"enabled\n", 0, "failed\n", HelperRegistration::requiresApproval},
        {"disabled\n", 1, "inactive\n", HelperRegistration::notRegistered},
        {"linked\n", 1, "inactive\n", HelperRegistration::notRegistered},
        {"masked\n", 1, "inactive\n", HelperRegistration::notRegistered},
        {"not-found\n", 4, "inactive\n", HelperRegistration::notFound},
        {"", 1, "", HelperRegistration::notFound},
    };
    for (const auto& c : cases) {
        runner.answers[kIsEnabled] = {.exitStatus = c.enabledStatus, .output = c.enabled};
        // The status stays 0 even for "inactive" and "failed", so the expected results can come
        // only from the printed word.
        runner.answers[kIsActive] = {.exitStatus = 0, .output = c.active};
        EXPECT_EQ(registry.status(), c.expected) << c.enabled << c.active;
    }
}

TEST_F(Registry, AServiceManagerThatCannotBeAskedReadsAsNotFound) {
    // The exception must end inside status() and come out as a value, so that callers asking for
    // the status need not handle a command that overran.
    SystemdHelperRegistry failing(
        tree.folder,
        [](const Argv&, std::chrono::seconds) -> CommandResult { throw DornaveError::timedOut(); });
    EXPECT_EQ(failing.status(), HelperRegistration::notFound);
}

// By name, so that systemd links its own folder's units and no path of the
// installation ends up in /etc.
TEST_F(Registry, RegisteringEnablesAndStartsTheSocketByNameThroughPkexec) {
    registry.registerHelper();
    // The first call asks whether systemd knows the unit, the second changes it. This is an ASSERT
    // because the indexing below needs both entries.
    ASSERT_EQ(runner.calls.size(), 2u);
    EXPECT_EQ(runner.calls[0], kIsEnabled);
    EXPECT_EQ(runner.calls[1], (Argv{"/usr/bin/pkexec", "/usr/bin/systemctl", "enable", "--now",
                                     "org.dornave.memory-helper.socket"}));
}

// Neither operation asks is-enabled first, so two calls are all there is. Removal names the
// service besides the socket, because --now stops just the units it is given and a helper already
// started would otherwise go on running.
TEST_F(Registry, RemovingDisablesAndApprovingStartsTheUnits) {
    registry.unregisterHelper();
    registry.approve();
    ASSERT_EQ(runner.calls.size(), 2u);
    EXPECT_EQ(runner.calls[0],
              (Argv{"/usr/bin/pkexec", "/usr/bin/systemctl", "disable", "--now",
                    "org.dornave.memory-helper.socket", "org.dornave.memory-helper.service"}));
    EXPECT_EQ(runner.calls[1], (Argv{"/usr/bin/pkexec", "/usr/bin/systemctl", "start",
                                     "org.dornave.memory-helper.socket"}));
}

TEST_F(Registry, AdministratorFailuresReadAsSentences) {
    struct Case {
        CommandResult result;
        std::string sentence;
    };
    // pkexec itself ends with 126 or 127, which get fixed sentences. Other statuses are taken as
    // systemctl's: its error text without the line feed if there is some, otherwise the number, as
    // with 5 in the last row.
    const std::vector<Case> cases{
        {{.exitStatus = 126}, "The administrator authentication was dismissed."},
        {{.exitStatus = 127}, "The administrator authentication failed."},
        {{.exitStatus = 1, .errorText = "Failed to enable unit: Access denied\n"},
         "Failed to enable unit: Access denied"},
        {{.exitStatus = 5}, "systemctl ended with exit code 5."},
    };
    for (const auto& c : cases) {
        // The is-enabled query has its own entry in `answers`, so this result reaches the pkexec
        // call and not the check before it.
        runner.fallback = c.result;
        try {
            registry.registerHelper();
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.sentence);
        }
    }
}

TEST_F(Registry, AnInstallationOthersCouldChangeOrUnitsSystemdLacksAreNeverRegistered) {
    using testing::chmodOrFail;
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::function<void()> undo;
    };
    const std::vector<Case> cases{
        {"writable installation folder", [&] { chmodOrFail(tree.folder, 0777); },
         [&] { chmodOrFail(tree.folder, 0755); }},
        // A build run from its tree, or a copy without the package's units.
        {"units systemd does not know",
         [&] { runner.answers[kIsEnabled] = {.exitStatus = 4, .output = "not-found\n"}; },
         [&] { runner.answers[kIsEnabled] = {.exitStatus = 1, .output = "disabled\n"}; }},
    };
    for (const auto& c : cases) {
        c.spoil();
        try {
            registry.registerHelper();
            ADD_FAILURE() << "registered: " << c.name;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "The helper\u2019s service files aren\u2019t installed with Dornave. "
                      "Reinstall Dornave and try again.")
                << c.name;
        }
        // Without this the second case would still fail because of the folder's mode, and would
        // show nothing about the units.
        c.undo();
    }
    // Covers the calls of both cases: asking is-enabled is allowed, but the refusal must come
    // before administrator rights are requested.
    for (const Argv& call : runner.calls) {
        EXPECT_NE(call.front(), "/usr/bin/pkexec");
    }
}

TEST(CommandRunnerTest, CapturesBothOutputsAndTheExitStatus) {
    // The two streams are kept apart and their line feeds are preserved; a nonzero exit is a
    // result here, not an exception.
    const auto result =
        runCommand({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, std::chrono::seconds(20));
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.output, "out\n");
    EXPECT_EQ(result.errorText, "err\n");
}

TEST(CommandRunnerTest, AnOverrunningCommandIsEndedAndReportedAsTimedOut) {
    // The shell ignores SIGTERM; SIGKILL a second later ends it anyway.
    try {
        // A signal ignored through trap stays ignored in the commands the shell starts, so the
        // sleeps outlast SIGTERM too. With a bound of 1 second against sleeps of 30, an early end
        // has to be a forced one.
        runCommand({"/bin/sh", "-c", "trap '' TERM; sleep 30 & wait; sleep 30"},
                   std::chrono::seconds(1));
        FAIL() << "no failure";
    } catch (const DornaveError& error) {
        EXPECT_EQ(error.kind(), DornaveError::Kind::timedOut);
    }
}

TEST(CommandRunnerTest, ACommandThatCannotStartThrows) {
    // A full path that names no file gets past the argument check and fails in the system. The
    // bare name below is refused as an argument, so PATH has no say in what runs.
    EXPECT_THROW(runCommand({"/nonexistent/systemctl"}, std::chrono::seconds(5)),
                 std::system_error);
    EXPECT_THROW(runCommand({"systemctl"}, std::chrono::seconds(5)), std::invalid_argument);
}

} // namespace
} // namespace dornave
