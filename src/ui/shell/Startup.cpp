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

// Qt's standard options as QGuiApplication and QApplication document them,
// with the X11 ones; each is handed to Qt, which reads what its platform
// knows and leaves the rest alone.
constexpr platform::CommandOption kQtOptions[] = {
    {"-platform", "PLATFORM", ""},
    {"-platformpluginpath", "FOLDER", ""},
    {"-platformtheme", "THEME", ""},
    {"-plugin", "PLUGIN", ""},
    {"-qmljsdebugger", "PORT", ""},
    {"-qwindowgeometry", "GEOMETRY", ""},
    {"-qwindowicon", "ICON", ""},
    {"-qwindowtitle", "TITLE", ""},
    {"-reverse", "", ""},
    {"-session", "SESSION", ""},
    {"-style", "STYLE", ""},
    {"-stylesheet", "FILE", ""},
    {"-widgetcount", "", ""},
    {"-display", "DISPLAY", ""},
    {"-geometry", "GEOMETRY", ""},
    {"-title", "TITLE", ""},
    {"-icon", "ICON", ""},
    {"-name", "NAME", ""},
    {"-visual", "VISUAL", ""},
    {"-ncols", "COUNT", ""},
    {"-cmap", "", ""},
    {"-nograb", "", ""},
    {"-dograb", "", ""},
    {"-sync", "", ""},
};

constexpr platform::CommandLineSyntax kSyntax{
    "dornave",
    "[--demo] [--data-directory FOLDER] [--scan FOLDER]",
    "Scan your disk, review large files and clean up safely through the Trash.",
    kOptions,
    kQtOptions,
    "Qt's standard options are accepted too, with one dash or two, and handed to Qt:"};

std::optional<std::string> environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

const platform::CommandLineSyntax& commandLine() {
    return kSyntax;
}

Variables qtEnvironment(const platform::ParsedCommandLine& command, Variables environment) {
    return [command, environment = std::move(environment)](const char* name) {
        const std::string_view variable(name);
        const char* option = variable == "QT_QPA_PLATFORM" ? "-platform"
                             : variable == "DISPLAY"       ? "-display"
                                                           : nullptr;
        if (option != nullptr) {
            if (auto given = command.passedValue(option)) {
                return given;
            }
        }
        return environment(name);
    };
}

Variables systemEnvironment() {
    return environmentVariable;
}

QtArguments::QtArguments(std::string program, const platform::ParsedCommandLine& command) {
    words_.push_back(std::move(program));
    for (const platform::PassedOption& option : command.passed) {
        words_.push_back(option.name);
        if (option.value) {
            words_.push_back(*option.value);
        }
    }
    for (std::string& word : words_) {
        pointers_.push_back(word.data());
    }
    pointers_.push_back(nullptr);
    count_ = static_cast<int>(words_.size());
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
    if (!hasDisplay(qtEnvironment(start.command, environmentVariable))) {
        const std::string line = std::string(kNoDisplay) + "\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
        start.exit = 1;
    }
    return start;
}

} // namespace dornave::ui
