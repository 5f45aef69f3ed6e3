#pragma once

// The process's limit of open files, raised at start because the walks hold many folders open.

#include <cstdint>

namespace dornave::platform {

// Raises this process's soft limit of open files to its hard limit. A walk
// holds a descriptor per folder it still has to come back to, and the usual
// soft limit of 1,024 is far below what the system allows a process.
// Failure leaves the limit as it was; the walks cope with a low one.
void raiseOpenFileLimit();

// The soft limit of open files; a large number when there is none.
std::uint64_t openFileLimit();

} // namespace dornave::platform
