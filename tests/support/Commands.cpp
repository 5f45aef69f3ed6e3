/*
 * Runs a shell command through popen and gathers its standard output to the end; the exit status
 * is dropped, so a failing command still returns what it printed.
 */
#include "support/Commands.h"

#include <cstdio>

namespace dornave::testing {

std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    ::pclose(pipe);
    return out;
}

} // namespace dornave::testing
