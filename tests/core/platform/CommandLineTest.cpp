// The programs' command lines read as GNU programs read theirs: "--name
// value" and "--name=value" alike, "--" ending the options, and every line
// that is not understood refused whole, in one line that says why.
#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace dornave::platform {
namespace {

constexpr CommandOption kOptions[] = {
    {"--demo", "", "sample data"},
    {"--scan", "FOLDER", "scan FOLDER"},
};
constexpr CommandLineSyntax kSyntax{"dornave", "[--demo] [--scan FOLDER]", "A program.", kOptions};

using Action = ParsedCommandLine::Action;

struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::set<std::string> flags;
    std::map<std::string, std::string> values;
    std::string error;
};

TEST(CommandLine, ReadsBothValueFormsAndTheEndOfOptions) {
    const std::string hint = " (see 'dornave --help')";
    const std::vector<Case> cases{
        {{"--scan", "/data"}, Action::run, {}, {{"--scan", "/data"}}, ""},
        {{"--scan=/data"}, Action::run, {}, {{"--scan", "/data"}}, ""},
        // Only the first "=" joins; the value keeps the rest.
        {{"--scan=/a=b"}, Action::run, {}, {{"--scan", "/a=b"}}, ""},
        {{"--scan="}, Action::run, {}, {{"--scan", ""}}, ""},
        // The first value given wins, whatever its form.
        {{"--scan=/one", "--scan", "/two"}, Action::run, {}, {{"--scan", "/one"}}, ""},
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
    }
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
