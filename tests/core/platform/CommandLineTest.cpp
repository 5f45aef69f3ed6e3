// The programs' command lines read as GNU programs read theirs: "--name
// value" and "--name=value" alike, "--" ending the options, and every line
// that is not understood refused whole, in one line that says why.
#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dornave::platform {
namespace {

constexpr CommandOption kOptions[] = {
    {"--demo", "", "sample data"},
    {"--scan", "FOLDER", "scan FOLDER"},
};
// A toolkit's options, as Qt's are handed on.
constexpr CommandOption kToolkit[] = {
    {"-style", "STYLE", ""},
    {"-reverse", "", ""},
    {"-plugin", "PLUGIN", ""},
};
constexpr CommandLineSyntax kSyntax{"dornave", "[--demo] [--scan FOLDER]", "A program.", kOptions,
                                    kToolkit,  "Toolkit options:"};

using Action = ParsedCommandLine::Action;

struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::set<std::string> flags;
    std::map<std::string, std::string> values;
    std::string error;
    std::vector<PassedOption> passed = {};
};

TEST(CommandLine, ReadsBothValueFormsAndTheEndOfOptions) {
    const std::string hint = " (see 'dornave --help')";
    const std::vector<Case> cases{
        {{"--scan", "/data"}, Action::run, {}, {{"--scan", "/data"}}, ""},
        {{"--scan=/data"}, Action::run, {}, {{"--scan", "/data"}}, ""},
        // Only the first "=" joins; the value keeps the rest.
        {{"--scan=/a=b"}, Action::run, {}, {{"--scan", "/a=b"}}, ""},
        // An empty value names nothing, in either form.
        {{"--scan="},
         Action::refuse,
         {},
         {},
         "dornave: option '--scan' needs a FOLDER, not an empty value" + hint},
        {{"--scan", ""},
         Action::refuse,
         {},
         {},
         "dornave: option '--scan' needs a FOLDER, not an empty value" + hint},
        {{"-style="},
         Action::refuse,
         {},
         {},
         "dornave: option '-style' needs a STYLE, not an empty value" + hint},
        // The last value given wins, whatever its form; a flag twice is one.
        {{"--scan=/one", "--scan", "/two"}, Action::run, {}, {{"--scan", "/two"}}, ""},
        {{"--scan", "/one", "--scan=/two", "--demo", "--demo"},
         Action::run,
         {"--demo"},
         {{"--scan", "/two"}},
         ""},
        {{"--demo", "--"}, Action::run, {"--demo"}, {}, ""},
        {{"--"}, Action::run, {}, {}, ""},
        // A separate value is taken as it stands, even "--".
        {{"--scan", "--"}, Action::run, {}, {{"--scan", "--"}}, ""},
        {{"--", "--demo"}, Action::refuse, {}, {}, "dornave: unexpected argument '--demo'" + hint},
        {{"--", "--help"}, Action::refuse, {}, {}, "dornave: unexpected argument '--help'" + hint},
        {{"--", "--"}, Action::refuse, {}, {}, "dornave: unexpected argument '--'" + hint},
        {{"--demo=yes"}, Action::refuse, {}, {}, "dornave: option '--demo' takes no value" + hint},
        {{"--help=me"}, Action::refuse, {}, {}, "dornave: option '--help' takes no value" + hint},
        {{"--bogus=1"}, Action::refuse, {}, {}, "dornave: unknown option '--bogus'" + hint},
        {{"--scan"}, Action::refuse, {}, {}, "dornave: option '--scan' needs a FOLDER" + hint},
        {{"--demo", "--help"}, Action::help, {"--demo"}, {}, ""},
        {{"--version", "--bogus"}, Action::version, {}, {}, ""},
        // The toolkit's options with one dash or two, the value following or
        // joined, each kept in order as the toolkit names it.
        {{"-style", "Fusion", "--scan", "/a", "--reverse"},
         Action::run,
         {},
         {{"--scan", "/a"}},
         "",
         {{"-style", "Fusion"}, {"-reverse", std::nullopt}}},
        {{"--style=Fusion", "-reverse", "-plugin", "a", "--plugin=b"},
         Action::run,
         {},
         {},
         "",
         {{"-style", "Fusion"}, {"-reverse", std::nullopt}, {"-plugin", "a"}, {"-plugin", "b"}}},
        // A value that looks like an option stays a value, for either kind.
        {{"--scan", "-reverse", "-style", "--demo"},
         Action::run,
         {},
         {{"--scan", "-reverse"}},
         "",
         {{"-style", "--demo"}}},
        {{"-style"}, Action::refuse, {}, {}, "dornave: option '-style' needs a STYLE" + hint},
        {{"--reverse=yes"},
         Action::refuse,
         {},
         {},
         "dornave: option '--reverse' takes no value" + hint},
        // Only the toolkit's own names pass; the program's own take two dashes.
        {{"-demo"}, Action::refuse, {}, {}, "dornave: unknown option '-demo'" + hint},
        {{"--styles", "x"}, Action::refuse, {}, {}, "dornave: unknown option '--styles'" + hint},
        {{"-"}, Action::refuse, {}, {}, "dornave: unknown option '-'" + hint},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& argument : c.arguments) {
            line += "[" + argument + "]";
        }
        SCOPED_TRACE(line);
        const ParsedCommandLine parsed = parseCommandLine(kSyntax, c.arguments);
        EXPECT_EQ(parsed.action, c.action);
        EXPECT_EQ(parsed.flags, c.flags);
        EXPECT_EQ(parsed.values, c.values);
        EXPECT_EQ(parsed.error, c.error);
        EXPECT_EQ(parsed.passed, c.passed);
    }
}

TEST(CommandLine, TheToolkitsValueIsTheLastGivenAndItsOptionsAreListedInTheUsage) {
    const ParsedCommandLine parsed =
        parseCommandLine(kSyntax, {"-style", "Windows", "--style=Fusion", "--reverse"});
    EXPECT_EQ(parsed.passedValue("-style"), "Fusion");
    EXPECT_EQ(parsed.passedValue("-reverse"), std::nullopt);
    EXPECT_EQ(parsed.passedValue("-plugin"), std::nullopt);
    const std::string usage = usageText(kSyntax);
    EXPECT_NE(usage.find("\nToolkit options:\n  -style STYLE -reverse -plugin PLUGIN\n"),
              std::string::npos)
        << usage;
}

TEST(CommandLine, GivesTheOptionsInOneSpellingForLaterReaders) {
    const ParsedCommandLine parsed = parseCommandLine(kSyntax, {"--scan=/data", "--demo", "--"});
    EXPECT_EQ(canonicalArguments(kSyntax, parsed),
              (std::vector<std::string>{"--demo", "--scan", "/data"}));
    // A value that looks like an option stays a value.
    const ParsedCommandLine odd = parseCommandLine(kSyntax, {"--scan", "--demo"});
    EXPECT_EQ(canonicalArguments(kSyntax, odd), (std::vector<std::string>{"--scan", "--demo"}));
}

} // namespace
} // namespace dornave::platform
