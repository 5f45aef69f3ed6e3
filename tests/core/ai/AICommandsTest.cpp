#include "ai/AICommands.h"
#include "base/Cancellation.h"
#include "base/DornaveError.h"
#include "support/FakeProgram.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::writeScript;

std::string runIn(const fs::path& folder, const fs::path& program,
                  std::vector<std::string> arguments = {},
                  std::map<std::string, std::string> overrides = {}) {
    return AICommands::live()(
        AICommand{program, std::move(arguments), std::move(overrides), folder}, {});
}

TEST(AICommands, CandidateTablesInOrder) {
    const fs::path home = "/home/someone";
    const std::vector<fs::path> codex = {
        home / ".local/bin/codex", home / ".npm-global/bin/codex",
        home / ".bun/bin/codex",   "/home/linuxbrew/.linuxbrew/bin/codex",
        "/usr/local/bin/codex",    "/usr/bin/codex",
    };
    const std::vector<fs::path> openCode = {
        home / ".opencode/bin/opencode",
        home / ".local/bin/opencode",
        home / ".npm-global/bin/opencode",
        home / ".bun/bin/opencode",
        "/home/linuxbrew/.linuxbrew/bin/opencode",
        "/usr/local/bin/opencode",
        "/usr/bin/opencode",
    };
    const std::vector<fs::path> git = {"/usr/bin/git", "/usr/local/bin/git"};
    EXPECT_EQ(AICommands::candidates("Codex", home), codex);
    EXPECT_EQ(AICommands::candidates("OpenCode", home), openCode);
    EXPECT_EQ(AICommands::candidates("Git", home), git);
    for (const char* other : {"codex", "opencode", "git", "GIT", "Ollama", "", "Claude"}) {
        EXPECT_TRUE(AICommands::candidates(other, home).empty()) << other;
        EXPECT_EQ(AICommands::executable(other, home), std::nullopt) << other;
    }
}

TEST(AICommands, ExecutableSkipsWhatTheUserCannotRunAndFolders) {
    testing::TempHome t;
    const fs::path home = t.home();
    // Earlier rows that are not runnable programs: no execute bit, a folder.
    const fs::path first = writeScript(home / ".opencode/bin/opencode", "exit 0");
    ::chmod(first.c_str(), 0644);
    fs::create_directories(home / ".local/bin/opencode");
    const fs::path third = writeScript(home / ".npm-global/bin/opencode", "exit 0");
    EXPECT_EQ(AICommands::executable("OpenCode", home), third);

    // A link to a program counts (npm installs links into its bin folder).
    fs::remove(third);
    const fs::path target = writeScript(t.path() / "real-opencode", "exit 0");
    fs::create_directories(home / ".bun/bin");
    fs::create_symlink(target, home / ".bun/bin/opencode");
    EXPECT_EQ(AICommands::executable("OpenCode", home), home / ".bun/bin/opencode");
}

TEST(AICommands, ExecutableFindsNothingWhenNoCandidateRuns) {
    testing::TempHome t;
    for (const fs::path& system : AICommands::candidates("Codex", "/nonexistent")) {
        if (!system.string().starts_with("/nonexistent") && fs::exists(system)) {
            GTEST_SKIP() << system << " is installed on this machine";
        }
    }
    const fs::path script = writeScript(t.home() / ".local/bin/codex", "exit 0");
    ::chmod(script.c_str(), 0600);
    EXPECT_EQ(AICommands::executable("Codex", t.home()), std::nullopt);
    try {
        AICommands::requireExecutable("Codex", t.home());
        ADD_FAILURE() << "found a program";
    } catch (const DornaveError& e) {
        EXPECT_EQ(e.kind(), DornaveError::Kind::unsafePath);
        EXPECT_STREQ(e.what(), "Install Codex's command-line tool before cleaning its data.");
    }
}

TEST(AICommands, HelpArgumentAloneJoinsStandardError) {
    testing::TempHome t;
    const fs::path tool = writeScript(t.path() / "tool", "printf out; printf err >&2");
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"--help"}, "outerr"},
        {{"session", "delete", "--help"}, "outerr"},
        {{}, "out"},
        {{"-h"}, "out"},
        {{"x--help"}, "out"},
        {{"--help=all"}, "out"},
        {{"--HELP"}, "out"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runIn(t.path(), tool, c.arguments), c.expected)
            << ::testing::PrintToString(c.arguments);
    }
}

TEST(AICommands, EnvironmentHasTheFixedValuesUnlessOverridden) {
    testing::TempHome t;
    const fs::path tool =
        writeScript(t.path() / "tool", "printf '%s|%s|%s' \"$PATH\" \"$NO_COLOR\" \"$EXTRA\"");
    EXPECT_EQ(runIn(t.path(), tool),
              "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin|1|");
    EXPECT_EQ(runIn(t.path(), tool, {}, {{"PATH", "/only"}, {"NO_COLOR", "0"}, {"EXTRA", "x"}}),
              "/only|0|x");
}

TEST(AICommands, GitRunsWithoutTheInheritedGitVariables) {
    testing::TempHome t;
    t.setEnv("GIT_DIR", "/elsewhere/.git");
    t.setEnv("GIT_CONFIG_GLOBAL", "/elsewhere/config");
    t.setEnv("GITHUB_TOKEN_NOT_GIT", "kept");
    const std::string body = "printf '%s|%s|%s|%s' \"$GIT_DIR\" \"$GIT_CONFIG_GLOBAL\" "
                             "\"$GIT_ATTR_NOSYSTEM\" \"$GITHUB_TOKEN_NOT_GIT\"";
    const fs::path git = writeScript(t.path() / "bin/git", body);
    const fs::path other = writeScript(t.path() / "bin/codex", body);
    EXPECT_EQ(runIn(t.path(), git, {}, {{"GIT_ATTR_NOSYSTEM", "1"}}), "||1|kept");
    EXPECT_EQ(runIn(t.path(), git, {}, {{"GIT_DIR", "/chosen"}}), "/chosen|||kept");
    EXPECT_EQ(runIn(t.path(), other), "/elsewhere/.git|/elsewhere/config||kept");
}

TEST(AICommands, RunsInTheGivenFolder) {
    testing::TempHome t;
    const fs::path tool = writeScript(t.path() / "tool", "pwd");
    EXPECT_EQ(runIn(t.home(), tool), t.home().string() + "\n");
}

TEST(AICommands, FailedExitBecomesTheProcessSentence) {
    testing::TempHome t;
    struct Case {
        std::string body;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"exit 3", "exit code 3"},
        {"printf '  curl: (7) Failed to connect\\n' >&2; exit 7", "curl: (7) Failed to connect"},
    };
    for (const Case& c : cases) {
        const fs::path tool = writeScript(t.path() / "tool", c.body);
        try {
            runIn(t.path(), tool);
            ADD_FAILURE() << c.body;
        } catch (const DornaveError& e) {
            EXPECT_EQ(e.kind(), DornaveError::Kind::process);
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST(AICommands, CancelledBeforeTheStartRunsNothing) {
    testing::TempHome t;
    const fs::path marker = t.path() / "started";
    const fs::path tool = writeScript(t.path() / "tool", "touch \"$1\"");
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(
        AICommands::live()(AICommand{tool, {marker.string()}, {}, t.path()}, source.get_token()),
        Cancelled);
    EXPECT_FALSE(fs::exists(marker));
}

TEST(AICommands, MissingProgramIsTheLaunchError) {
    testing::TempHome t;
    EXPECT_THROW(runIn(t.path(), t.path() / "absent"), std::filesystem::filesystem_error);
}

TEST(AICommands, EmptyRunnerMeansTheLiveOne) {
    const AICommandRunner none;
    EXPECT_EQ(&AICommands::orLive(none), &AICommands::live());
    const AICommandRunner mine = [](const AICommand&, std::stop_token) { return std::string(); };
    EXPECT_EQ(&AICommands::orLive(mine), &mine);
}

} // namespace
} // namespace dornave
