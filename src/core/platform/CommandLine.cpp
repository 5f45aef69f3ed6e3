#include "platform/CommandLine.h"

#include "platform/ProgramVersion.h"

#include <unistd.h>

#include <algorithm>

namespace dornave::platform {

namespace {

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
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

ParsedCommandLine parseCommandLine(const CommandLineSyntax& syntax,
                                   const std::vector<std::string>& arguments) {
    ParsedCommandLine parsed;
    const auto refuse = [&](std::string error) {
        parsed = ParsedCommandLine{};
        parsed.action = ParsedCommandLine::Action::refuse;
        parsed.error = std::string(syntax.program) + ": " + std::move(error) + hint(syntax);
        return parsed;
    };
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        if (argument == "--help" || argument == "-h") {
            parsed.action = ParsedCommandLine::Action::help;
            return parsed;
        }
        if (argument == "--version") {
            parsed.action = ParsedCommandLine::Action::version;
            return parsed;
        }
        const auto known = std::find_if(syntax.options.begin(), syntax.options.end(),
                                        [&](const CommandOption& o) { return o.name == argument; });
        if (known == syntax.options.end()) {
            // Quoted, so that an empty or odd argument is still visible.
            return refuse(argument.starts_with('-') ? "unknown option '" + argument + "'"
                                                    : "unexpected argument '" + argument + "'");
        }
        if (known->value.empty()) {
            parsed.flags.insert(argument);
            continue;
        }
        if (at + 1 >= arguments.size()) {
            return refuse("option '" + argument + "' needs a " + std::string(known->value));
        }
        parsed.values.emplace(argument, arguments[++at]);
    }
    return parsed;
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
    std::size_t width = 0;
    for (const auto& row : rows) {
        width = std::max(width, row.first.size());
    }
    for (const auto& [left, help] : rows) {
        text += "  " + left + std::string(width - left.size() + 2, ' ') + std::string(help) + "\n";
    }
    return text;
}

std::string versionText(const CommandLineSyntax& syntax) {
    return std::string(syntax.program) + " " + programVersion() + "\n";
}

int answerCommandLine(const CommandLineSyntax& syntax, const ParsedCommandLine& parsed) {
    switch (parsed.action) {
    case ParsedCommandLine::Action::run:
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
    return kUsageExitStatus;
}

} // namespace dornave::platform
