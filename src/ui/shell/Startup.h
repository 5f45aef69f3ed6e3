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
