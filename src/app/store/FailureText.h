#pragma once

// The user-facing sentence of a failure that reached the store: every error
// of the core carries its sentence as what().

#include <QString>

#include <exception>

namespace dornave {

QString failureText(const std::exception& failure);
// For the failure being handled in a catch block.
QString currentFailureText();
// The same for a failed save of the app's own data file: a disk with no room
// is said by that cause alone ("The disk is full."), as the record of a move
// says it, never by the data file's path.
QString currentSaveFailureText();

} // namespace dornave
