#pragma once

#include <filesystem>
#include <string_view>

namespace dornave::testing {

// Writes an executable shell script (mode 0755) whose body follows a
// "#!/bin/sh" line, creating its folder; returns its path. The file is written
// through a close-on-exec descriptor, so a program started meanwhile by
// another thread cannot hold it open for writing (which would make starting
// the script fail with "Text file busy").
std::filesystem::path writeScript(const std::filesystem::path& path, std::string_view body);

// Whether the process is gone: never existed, reaped, or a zombie waiting for
// a parent that is not this test.
bool processEnded(int pid);

} // namespace dornave::testing
