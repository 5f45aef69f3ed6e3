/*
 * Turns a program's arguments into flags, values and toolkit options by a table the program
 * supplies, and prints the usage, the version or a refusal. parseCommandLine walks the arguments
 * once, looks names up through findOption and stops at the first help, version or error.
 * answerCommandLine then prints and gives an exit status, or returns -1 so that the program runs.
 * canonicalArguments turns a parsed line back into arguments.
 */
#include "platform/CommandLine.h"

#include "platform/ProgramVersion.h"

#include <unistd.h>

#include <algorithm>

namespace dornave::platform {

namespace {

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        // Output is best effort: a failed write drops the rest of the text, and the exit status
        // stays what answerCommandLine chose.
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string hint(const CommandLineSyntax& syntax) {
    return " (see '" + std::string(syntax.program) + " --help')";
}

} // namespace

const char* programVersion() {
    return DORNAVE_PROGRAM_VERSION;
}

// Each match overwrites the one before, so the last wins. A toolkit flag such as "-reverse" is
// stored without a value and gives nullopt as well, so this cannot tell whether a flag was given.
std::optional<std::string> ParsedCommandLine::passedValue(std::string_view name) const {
    std::optional<std::string> found;
    for (const PassedOption& option : passed) {
        if (option.name == name) {
            found = option.value;
        }
    }
    return found;
}

// The option `name` stands for: the program's own, else the toolkit's under
// its one-dash name (`passedName`); none for an unknown name.
struct FoundOption {
    // Points into the syntax's own table, so that table must outlive the result; null means the
    // name is unknown.
    const CommandOption* option = nullptr;
    // Empty for the program's own options; parseCommandLine uses that to choose between `flags` or
    // `values` and `passed`.
    std::string passedName;
};

FoundOption findOption(const CommandLineSyntax& syntax, const std::string& name) {
    const auto named = [](std::span<const CommandOption> options, std::string_view wanted) {
        const auto found = std::find_if(options.begin(), options.end(),
                                        [&](const CommandOption& o) { return o.name == wanted; });
        return found == options.end() ? nullptr : &*found;
    };
    // The program's own options are matched first and exactly, so one of them hides a toolkit
    // option of the same name.
    if (const CommandOption* own = named(syntax.options, name)) {
        return {own, {}};
    }
    // The toolkit's options are named with one dash; the toolkit takes
    // "--style" for "-style" too.
    if (name.size() > 1 && name[0] == '-' && name != "--") {
        std::string passedName = name.starts_with("--") ? name.substr(1) : name;
        if (const CommandOption* toolkit = named(syntax.passed, passedName)) {
            return {toolkit, std::move(passedName)};
        }
    }
    return {};
}

ParsedCommandLine parseCommandLine(const CommandLineSyntax& syntax,
                                   const std::vector<std::string>& arguments) {
    ParsedCommandLine parsed;
    // Starts from an empty result, so a refused line carries none of the options read before the
    // error.
    const auto refuse = [&](std::string error) {
        parsed = ParsedCommandLine{};
        parsed.action = ParsedCommandLine::Action::refuse;
        parsed.error = std::string(syntax.program) + ": " + std::move(error) + hint(syntax);
        return parsed;
    };
    // Cleared by the first "--". A closing "--" is therefore accepted, while a second one counts
    // as an operand and is refused.
    bool options = true;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        // After "--" every argument is an operand, even one that looks like
        // an option; none of the programs takes one.
        if (!options || argument == "--") {
            if (options) {
                options = false;
                continue;
            }
            return refuse("unexpected argument '" + argument + "'");
        }
        // "--name=value", the GNU form of "--name value".
        const auto equals = argument.starts_with('-') ? argument.find('=') : std::string::npos;
        const std::string name = argument.substr(0, equals);
        if (equals == std::string::npos && (name == "--help" || name == "-h")) {
            parsed.action = ParsedCommandLine::Action::help;
            return parsed;
        }
        if (equals == std::string::npos && name == "--version") {
            parsed.action = ParsedCommandLine::Action::version;
            return parsed;
        }
        const auto [option, passedName] = findOption(syntax, name);
        if (option == nullptr) {
            // The bare forms have returned above, so only a joined one such as "--help=x" gets
            // here.
            if (name == "--help" || name == "-h" || name == "--version") {
                return refuse("option '" + name + "' takes no value");
            }
            // Quoted, so that an empty or odd argument is still visible.
            return refuse(argument.starts_with('-') ? "unknown option '" + name + "'"
                                                    : "unexpected argument '" + argument + "'");
        }
        // An empty value name in the table marks a flag. Even "--name=" with nothing after it is
        // refused for a flag, since the "=" alone counts as giving a value.
        if (option->value.empty()) {
            if (equals != std::string::npos) {
                return refuse("option '" + name + "' takes no value");
            }
            if (passedName.empty()) {
                parsed.flags.insert(name);
            } else {
                parsed.passed.push_back({passedName, std::nullopt});
            }
            continue;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (at + 1 < arguments.size()) {
            // The next argument is the value whatever it looks like: in "--scan --help" the folder
            // is "--help" and no help is shown. Moving `at` on keeps the loop from reading it
            // again as an option.
            value = arguments[++at];
        } else {
            return refuse("option '" + name + "' needs a " + std::string(option->value));
        }
        // An empty value names nothing; taken, it would stand for a default
        // the user did not choose (the current folder, the usual platform).
        if (value.empty()) {
            return refuse("option '" + name + "' needs a " + std::string(option->value) +
                          ", not an empty value");
        }
        if (passedName.empty()) {
            // A repeat replaces the earlier value here, while the toolkit's options below are
            // appended, repeats and order kept.
            parsed.values.insert_or_assign(name, std::move(value));
        } else {
            parsed.passed.push_back({passedName, std::move(value)});
        }
    }
    return parsed;
}

std::vector<std::string> canonicalArguments(const CommandLineSyntax& syntax,
                                            const ParsedCommandLine& parsed) {
    std::vector<std::string> arguments;
    // Walks the table and not the parsed line, so the result does not depend on the order typed,
    // and a repeated option appears once: "--scan=/a --scan /b" becomes "--scan", "/b". The
    // toolkit's options are left out; they stay in `passed`.
    for (const CommandOption& option : syntax.options) {
        const std::string name(option.name);
        if (parsed.flags.contains(name)) {
            arguments.push_back(name);
        } else if (const auto value = parsed.values.find(name); value != parsed.values.end()) {
            arguments.push_back(name);
            arguments.push_back(value->second);
        }
    }
    return arguments;
}

std::string usageText(const CommandLineSyntax& syntax) {
    std::string text = "Usage: " + std::string(syntax.program);
    // Appended piece by piece: GCC 12's optimizer misreads `"x" + string`
    // as an overlapping copy (-Wrestrict).
    if (!syntax.synopsis.empty()) {
        text.append(" ").append(syntax.synopsis);
    }
    text.append("\n").append(syntax.summary).append("\n\nOptions:\n");
    std::vector<std::pair<std::string, std::string_view>> rows;
    for (const CommandOption& option : syntax.options) {
        std::string left(option.name);
        if (!option.value.empty()) {
            left.append(" ").append(option.value);
        }
        rows.emplace_back(std::move(left), option.help);
    }
    rows.emplace_back("-h, --help", "show this help and exit");
    rows.emplace_back("--version", "show the version and exit");
    // The widest left column sets where the help starts. As no row is wider, the subtraction below
    // cannot wrap around: beside "-h, --help" (10 characters), "--version" (9) gets 10 - 9 + 2 = 3
    // spaces.
    std::size_t width = 0;
    for (const auto& row : rows) {
        width = std::max(width, row.first.size());
    }
    for (const auto& [left, help] : rows) {
        text += "  " + left + std::string(width - left.size() + 2, ' ') + std::string(help) + "\n";
    }
    if (!syntax.passed.empty()) {
        text.append("\n").append(syntax.passedHeading).append("\n");
        // Filled to 78 columns, each option with its value on one line.
        std::string line = " ";
        for (const CommandOption& option : syntax.passed) {
            std::string entry(option.name);
            if (!option.value.empty()) {
                entry.append(" ").append(option.value);
            }
            // A line of 60 characters still takes an entry of 16 (60 + 2 + 16 = 78) but breaks
            // before one of 17.
            if (line.size() + 2 + entry.size() > 78) {
                text.append(line).append("\n");
                line.resize(1); // the leading space stays
            }
            // The kept space and this one give each line the two-space indent of the rows above.
            line.append(" ").append(entry);
        }
        text.append(line).append("\n");
    }
    return text;
}

std::string versionText(const CommandLineSyntax& syntax) {
    return std::string(syntax.program) + " " + programVersion() + "\n";
}

int answerCommandLine(const CommandLineSyntax& syntax, const ParsedCommandLine& parsed) {
    switch (parsed.action) {
    case ParsedCommandLine::Action::run:
        // Not an exit status: the caller must test for it before passing the result on.
        return -1;
    case ParsedCommandLine::Action::help:
        writeAll(STDOUT_FILENO, usageText(syntax));
        return 0;
    case ParsedCommandLine::Action::version:
        writeAll(STDOUT_FILENO, versionText(syntax));
        return 0;
    case ParsedCommandLine::Action::refuse:
        writeAll(STDERR_FILENO, parsed.error + "\n");
        return kUsageExitStatus;
    }
    // Reached only if `action` holds none of the enumerators; it is then treated as a refusal.
    return kUsageExitStatus;
}

} // namespace dornave::platform
