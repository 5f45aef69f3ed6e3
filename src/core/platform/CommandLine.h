#pragma once

// The command lines of the three programs: each answers --help and --version
// without starting anything, and refuses an option it does not know before
// it reads, writes or serves anything.

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dornave::platform {

// The project's version, the same for every program of one build.
const char* programVersion();

struct CommandOption {
    std::string_view name; // "--scan"
    // The value's name in the usage ("FOLDER"); empty for a plain flag.
    std::string_view value;
    std::string_view help;
};

struct CommandLineSyntax {
    std::string_view program;  // as the user types it: "dornave"
    std::string_view synopsis; // what follows the program name in the usage
    std::string_view summary;  // one sentence on what the program is
    std::span<const CommandOption> options;
    // A toolkit's own options the program hands on to it (Qt's "-platform"),
    // named with one dash and taken with one or two; the usage lists their
    // names after `passedHeading`. Their `help` is unused.
    std::span<const CommandOption> passed = {};
    std::string_view passedHeading = {};
};

// One of the toolkit's options as given, named with one dash: "-style" and
// its value "Fusion", or "-reverse" without one.
struct PassedOption {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const PassedOption&) const = default;
};

struct ParsedCommandLine {
    enum class Action { run, help, version, refuse };
    Action action = Action::run;
    // The flags given, and the value of each option that takes one: the
    // last one given wins, as in most GNU programs.
    std::set<std::string> flags;
    std::map<std::string, std::string> values;
    // The toolkit's options in the order given, repeats kept: the toolkit
    // reads them as it reads its own command line.
    std::vector<PassedOption> passed;
    // For `refuse`: the one line to print on standard error.
    std::string error;

    // The value of the toolkit's option `name` ("-platform") as the toolkit
    // takes it, the last one given; nullopt when it was not given.
    std::optional<std::string> passedValue(std::string_view name) const;
};

inline constexpr int kUsageExitStatus = 2;

// Reads `arguments` (without the program's own name), as GNU programs do: an
// option's value follows it ("--scan FOLDER") or is joined to it by "="
// ("--scan=FOLDER"), and "--" ends the options. The toolkit's options read
// the same way with one dash or two ("-style Fusion", "--style=Fusion").
// "--help" or "-h" and "--version" win over everything after them; the first
// argument that is no known option, an option without its value or with an
// empty one, a flag given a value or any argument after "--" refuses the
// whole line.
ParsedCommandLine parseCommandLine(const CommandLineSyntax& syntax,
                                   const std::vector<std::string>& arguments);

std::string usageText(const CommandLineSyntax& syntax);
std::string versionText(const CommandLineSyntax& syntax);

// What main does with a line that is not a run: prints the usage or the
// version on standard output (0) or the refusal on standard error (2).
// Returns the exit status, or -1 for a line that runs the program.
int answerCommandLine(const CommandLineSyntax& syntax, const ParsedCommandLine& parsed);

// The options of a run line in the one spelling every later reader expects:
// each flag, then each option and its value as two arguments, in the
// order of `syntax`.
std::vector<std::string> canonicalArguments(const CommandLineSyntax& syntax,
                                            const ParsedCommandLine& parsed);

} // namespace dornave::platform
