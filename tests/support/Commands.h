#pragma once

// What a fixed shell command line of a test prints (support/ChildProcess.h
// runs programs without a shell).

#include <string>

namespace dornave::testing {

// What `command` (run by the shell) prints on standard output; empty when it
// cannot be started.
std::string commandOutput(const std::string& command);

} // namespace dornave::testing
