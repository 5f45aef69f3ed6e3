#pragma once

// The user-facing sentence of a failure that reached the store: every error
// of the core carries its sentence as what().

#include <QString>

#include <exception>

namespace dornave {

QString failureText(const std::exception& failure);
// For the failure being handled in a catch block.
QString currentFailureText();

} // namespace dornave
