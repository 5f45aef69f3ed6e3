#pragma once

// The Exec key of a desktop entry, read the one way every caller needs it.

#include <string>
#include <string_view>
#include <vector>

namespace dornave::DesktopExec {

// The program and its arguments: words separated by spaces or tabs outside
// double quotes, a backslash taking the next character as it is, a quoted
// empty word kept, field codes ("%U", "%f") dropped and "%%" read as "%".
std::vector<std::string> arguments(std::string_view exec);

// The program the line starts: its first word, or the first after an "env"
// and that command's options and variable assignments. Empty for none.
std::string program(std::string_view exec);

} // namespace dornave::DesktopExec
