#include "shell/Startup.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace dornave::ui {

namespace {

constexpr platform::CommandOption kOptions[] = {
    {"--demo", "", "show sample data; scans, removals and saved changes are off"},
    {"--data-directory", "FOLDER",
     "keep the data files in FOLDER (settings are then neither read nor written)"},
    {"--scan", "FOLDER", "scan FOLDER (in the Dornave already running, if there is one)"},
};

constexpr platform::CommandLineSyntax kSyntax{
    "dornave", "[--demo] [--data-directory FOLDER] [--scan FOLDER]",
    "Scan your disk, review large files and clean up safely through the Trash.", kOptions};

std::optional<std::string> environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

const platform::CommandLineSyntax& commandLine() {
    return kSyntax;
}

bool hasDisplay(const std::function<std::optional<std::string>(const char*)>& variable) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (const auto value = variable(name); value && !value->empty()) {
            return true;
        }
    }
    return false;
}

Start settleStart(const std::vector<std::string>& arguments) {
    Start start{.exit = std::nullopt, .command = platform::parseCommandLine(kSyntax, arguments)};
    if (const int status = platform::answerCommandLine(kSyntax, start.command); status >= 0) {
        start.exit = status;
        return start;
    }
    if (!hasDisplay(environmentVariable)) {
        const std::string line = std::string(kNoDisplay) + "\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
        start.exit = 1;
    }
    return start;
}

} // namespace dornave::ui
