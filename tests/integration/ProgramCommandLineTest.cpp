// The three programs' command lines, run as a user or a packager would run
// them: --help and --version answer without a display, a socket or a scan,
// and an unknown option is refused in one line before anything starts.

#include "support/ChildProcess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::TempHome;

struct Program {
    const char* name;
    const char* path;
};

std::vector<Program> programs() {
    std::vector<Program> found;
#ifdef DORNAVE_UI_BINARY
    found.push_back({"dornave", DORNAVE_UI_BINARY});
#endif
#ifdef DORNAVE_MCP_BINARY
    found.push_back({"DornaveMCP", DORNAVE_MCP_BINARY});
#endif
#ifdef DORNAVE_MEMORY_HELPER
    found.push_back({"DornaveMemoryHelper", DORNAVE_MEMORY_HELPER});
#endif
    return found;
}

struct Outcome {
    int status;
    std::string output;
    std::string error;
};

// No display of any kind, so that only a program that needs none answers.
// Standard input is `input`, a file: a program that starts serving reads it
// and answers, one that exits at once leaves it unread.
Outcome runProgram(const std::string& path, std::vector<std::string> arguments,
                   const std::optional<fs::path>& input = std::nullopt) {
    ChildProcess::Options options;
    options.argv = {path};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    const int fd = ::open(input.value_or("/dev/null").c_str(), O_RDONLY | O_CLOEXEC);
    options.input = fd;
    ChildProcess child(std::move(options));
    ::close(fd);
    Outcome result;
    result.output = child.readOutput(std::chrono::seconds(60));
    result.error = child.readError();
    result.status = child.wait(std::chrono::seconds(60));
    return result;
}

// What a server would answer if the program started serving.
const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
    "\n";

TEST(ProgramCommandLine, HelpVersionAndAnUnknownOptionForEachProgram) {
    ASSERT_EQ(programs().size(), 3u) << "all three programs are part of this build";
    for (const Program& program : programs()) {
        TempHome home;
        const fs::path input = home.write("initialize.jsonl", kInitialize);
        const std::string name = program.name;
        SCOPED_TRACE(name);

        for (const char* help : {"--help", "-h"}) {
            const Outcome usage = runProgram(program.path, {help}, input);
            EXPECT_EQ(usage.status, 0);
            EXPECT_TRUE(usage.output.starts_with("Usage: " + name + " ")) << usage.output;
            EXPECT_NE(usage.output.find("--version"), std::string::npos) << usage.output;
            EXPECT_EQ(usage.error, "");
        }

        const Outcome version = runProgram(program.path, {"--version"}, input);
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.output, name + " " DORNAVE_PROJECT_VERSION "\n");
        EXPECT_EQ(version.error, "");
        if (name == "DornaveMCP") {
            // The server names to its client the version it prints.
            const Outcome served = runProgram(program.path, {}, input);
            EXPECT_EQ(served.status, 0) << served.error;
            EXPECT_NE(served.output.find(R"("serverInfo":{"name":"Dornave","version":")" +
                                         std::string(DORNAVE_PROJECT_VERSION) + R"("})"),
                      std::string::npos)
                << served.output;
        }

        // One line naming the option and where the usage is; nothing served.
        const Outcome unknown = runProgram(program.path, {"--bogus"}, input);
        EXPECT_EQ(unknown.status, 2);
        EXPECT_EQ(unknown.output, "");
        EXPECT_EQ(unknown.error, name + ": unknown option '--bogus' (see '" + name + " --help')\n");

        // An option of the program itself does not make a wrong one right.
        const Outcome late = runProgram(program.path, {"--self-check", "--bogus"}, input);
        EXPECT_EQ(late.status, 2);
        EXPECT_EQ(late.output, "");

        // Nothing of the user's was created or read into being.
        EXPECT_FALSE(fs::exists(home.dataHome() / "Dornave"));
        EXPECT_FALSE(fs::exists(home.configHome() / "org.dornave.app"));
    }
}

TEST(ProgramCommandLine, DornaveRefusesAnOptionWithoutItsValueAndStartsNoScan) {
#ifndef DORNAVE_UI_BINARY
    GTEST_SKIP() << "the dornave program is not part of this build";
#else
    TempHome home;
    const Outcome bare = runProgram(DORNAVE_UI_BINARY, {"--scan"});
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.error, "dornave: option '--scan' needs a FOLDER (see 'dornave --help')\n");
    const Outcome stray = runProgram(DORNAVE_UI_BINARY, {"--demo", "Downloads"});
    EXPECT_EQ(stray.status, 2);
    EXPECT_EQ(stray.error, "dornave: unexpected argument 'Downloads' (see 'dornave --help')\n");
    EXPECT_FALSE(fs::exists(home.dataHome() / "Dornave"));
#endif
}

// "--name=value" and "--" as GNU programs take them, in every program: a line
// each accepts runs as far as it can here (no display, no team), and an
// option after "--" is an operand none of them takes.
TEST(ProgramCommandLine, EachProgramTakesTheGnuForms) {
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        int status;
        std::string error;
    };
    const std::string noDisplay = "no display: run it in a desktop session or set DISPLAY\n";
    const std::vector<Case> cases{
#ifdef DORNAVE_UI_BINARY
        {DORNAVE_UI_BINARY,
         {"--scan=/nowhere", "--data-directory=/nowhere/data", "--"},
         1,
         noDisplay},
        {DORNAVE_UI_BINARY,
         {"--demo", "--", "--scan=/nowhere"},
         2,
         "dornave: unexpected argument '--scan=/nowhere' (see 'dornave --help')\n"},
        {DORNAVE_UI_BINARY,
         {"--demo=yes"},
         2,
         "dornave: option '--demo' takes no value (see 'dornave --help')\n"},
        // Qt's options in either form pass the line; only the display is
        // missing here.
        {DORNAVE_UI_BINARY,
         {"-style", "Fusion", "--reverse", "-qwindowgeometry", "900x700", "--session=s1"},
         1,
         noDisplay},
        {DORNAVE_UI_BINARY,
         {"--scan=/nowhere", "--scan", "/nowhere/again", "-style", "A", "--style=B"},
         1,
         noDisplay},
        {DORNAVE_UI_BINARY,
         {"-qwindowgeometry"},
         2,
         "dornave: option '-qwindowgeometry' needs a GEOMETRY (see 'dornave --help')\n"},
        {DORNAVE_UI_BINARY,
         {"--reverse=yes"},
         2,
         "dornave: option '--reverse' takes no value (see 'dornave --help')\n"},
        {DORNAVE_UI_BINARY,
         {"-platformx", "offscreen"},
         2,
         "dornave: unknown option '-platformx' (see 'dornave --help')\n"},
        // An empty value names nothing, whichever option and form.
        {DORNAVE_UI_BINARY,
         {"--scan="},
         2,
         "dornave: option '--scan' needs a FOLDER, not an empty value (see 'dornave --help')\n"},
        {DORNAVE_UI_BINARY,
         {"--data-directory", ""},
         2,
         "dornave: option '--data-directory' needs a FOLDER, not an empty value (see 'dornave "
         "--help')\n"},
        {DORNAVE_UI_BINARY,
         {"--platform="},
         2,
         "dornave: option '--platform' needs a PLATFORM, not an empty value (see 'dornave "
         "--help')\n"},
#endif
#ifdef DORNAVE_MCP_BINARY
        {DORNAVE_MCP_BINARY, {"--self-check", "--"}, 0, ""},
        // Qt's options are the application's alone.
        {DORNAVE_MCP_BINARY,
         {"-platform", "offscreen"},
         2,
         "DornaveMCP: unknown option '-platform' (see 'DornaveMCP --help')\n"},
        {DORNAVE_MCP_BINARY,
         {"--", "--self-check"},
         2,
         "DornaveMCP: unexpected argument '--self-check' (see 'DornaveMCP --help')\n"},
#endif
#ifdef DORNAVE_MEMORY_HELPER
        // The build tree's helper has no team: the self-check runs and says so.
        {DORNAVE_MEMORY_HELPER,
         {"--self-check", "--"},
         78,
         "DornaveMemoryHelper found no trusted signing-team file beside it; install Dornave "
         "system-wide with a team identifier.\n"},
        {DORNAVE_MEMORY_HELPER,
         {"--", "--self-check"},
         2,
         "DornaveMemoryHelper: unexpected argument '--self-check' (see 'DornaveMemoryHelper "
         "--help')\n"},
#endif
    };
    for (const Case& c : cases) {
        std::string line = c.program;
        for (const auto& argument : c.arguments) {
            line += " " + argument;
        }
        SCOPED_TRACE(line);
        TempHome home;
        const Outcome outcome = runProgram(c.program, c.arguments);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_FALSE(fs::exists("/nowhere"));
    }
}

TEST(ProgramCommandLine, DornaveWithoutADisplaySaysSoInsteadOfAborting) {
#ifndef DORNAVE_UI_BINARY
    GTEST_SKIP() << "the dornave program is not part of this build";
#else
    TempHome home;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"--demo"}}) {
        const Outcome headless = runProgram(DORNAVE_UI_BINARY, arguments);
        EXPECT_EQ(headless.status, 1);
        EXPECT_EQ(headless.output, "");
        EXPECT_EQ(headless.error, "no display: run it in a desktop session or set DISPLAY\n");
    }
    EXPECT_FALSE(fs::exists(home.dataHome() / "Dornave"));
#endif
}

} // namespace
} // namespace dornave
