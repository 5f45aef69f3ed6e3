#pragma once

// A start-up refusal said in a window as well: a desktop user who opened
// Dornave from a menu never sees standard error. The sentence printed there
// is the dialog's text, with what to do below it; the exit status stays.

#include "shell/SingleInstance.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QMessageBox;

namespace dornave::ui {

inline constexpr const char* kStartRefusalTitle = "Dornave could not start";

// The dialog for `refusal`, not yet shown.
std::unique_ptr<QMessageBox> startRefusalBox(const StartRefusal& refusal);

// Whether a window would reach a person: a display, and not a platform that
// draws nowhere ("offscreen", "minimal"), as tests and scripts use.
bool windowsReachAUser(const std::function<std::optional<std::string>(const char*)>& variable);

// Shows the dialog and waits until it is closed, when windows reach a user;
// makes the program's QApplication for it, with Qt's options of `command`.
// Returns `status`.
int sayStartRefusal(const char* program, const platform::ParsedCommandLine& command,
                    const StartRefusal& refusal, int status);

} // namespace dornave::ui
