#pragma once

// What `dornave` settles before it makes its QApplication: the command line
// (--help, --version and an unknown option answer at once and start
// nothing) and whether there is a display to show a window on, since Qt
// aborts without one.

#include "platform/CommandLine.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dornave::ui {

inline constexpr const char* kNoDisplay = "no display: run it in a desktop session or set DISPLAY";

const platform::CommandLineSyntax& commandLine();

using Variables = std::function<std::optional<std::string>(const char*)>;

// The environment as Qt sees it once it has read its options: "-platform"
// and "-display" on the command line stand for QT_QPA_PLATFORM and DISPLAY.
Variables qtEnvironment(const platform::ParsedCommandLine& command, Variables environment);
Variables systemEnvironment();

// What QApplication is given to read: the program's name and Qt's options
// in the form Qt reads them, and nothing of Dornave's own, so that the value
// of "--scan -reverse" is a folder and never an option of Qt's. Kept for as
// long as the application lives, as Qt asks.
class QtArguments {
public:
    QtArguments(std::string program, const platform::ParsedCommandLine& command);
    QtArguments(const QtArguments&) = delete;
    QtArguments& operator=(const QtArguments&) = delete;

    int& argc() { return count_; }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
    int count_ = 0;
};

// Whether Qt has somewhere to show a window: an X11 display, a Wayland one,
// or a platform chosen explicitly (QT_QPA_PLATFORM, such as "offscreen").
bool hasDisplay(const std::function<std::optional<std::string>(const char*)>& variable);

struct Start {
    // The exit status when the program ends here, having said why.
    std::optional<int> exit;
    platform::ParsedCommandLine command;
};
// Reads the command line and the environment; prints the usage, the
// version, the refusal or the missing display as the case may be.
Start settleStart(const std::vector<std::string>& arguments);

} // namespace dornave::ui
