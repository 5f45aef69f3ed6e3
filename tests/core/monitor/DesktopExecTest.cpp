/*
 * Runs one table of desktop entry Exec lines through two calls: one splits a line into words,
 * undoing quotes and dropping field codes, the other picks the word that names the program
 * started.
 */
#include "monitor/DesktopExec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dornave {
namespace {

using Words = std::vector<std::string>;

TEST(DesktopExec, ReadsTheProgramAndItsArguments) {
    struct Case {
        const char* exec;
        Words arguments;
        const char* program;
    };
    // A leading env is not the program: its assignments and options stay among the words but are
    // passed over, so env LANG=C FOO=1 -i /usr/bin/app gives /usr/bin/app, and env with nothing
    // after it gives an empty program.
    const Case cases[] = {
        {"gnome-system-monitor", {"gnome-system-monitor"}, "gnome-system-monitor"},
        {"firefox %u", {"firefox"}, "firefox"},
        {"code --new-window %F", {"code", "--new-window"}, "code"},
        {"  spaced\tout  ", {"spaced", "out"}, "spaced"},
        {"\"/opt/My App/run\" --flag", {"/opt/My App/run", "--flag"}, "/opt/My App/run"},
        {"tool \"\" last", {"tool", "", "last"}, "tool"},
        {"sh -c \"echo \\\"hi\\\" \\\\ done\"", {"sh", "-c", "echo \"hi\" \\ done"}, "sh"},
        {"printf 100%%", {"printf", "100%"}, "printf"},
        // Only a whole word is a field code.
        {"app --geometry=%i x%c", {"app", "--geometry=%i", "x%c"}, "app"},
        {"env LANG=C FOO=1 -i /usr/bin/app %U",
         {"env", "LANG=C", "FOO=1", "-i", "/usr/bin/app"},
         "/usr/bin/app"},
        {"/usr/bin/env", {"/usr/bin/env"}, ""},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DesktopExec::arguments(c.exec), c.arguments) << c.exec;
        EXPECT_EQ(DesktopExec::program(c.exec), c.program) << c.exec;
    }
}

} // namespace
} // namespace dornave
