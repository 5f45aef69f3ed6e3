// DornaveMemoryHelper: the privileged daemon that clears the system's cached
// memory when the installed Dornave asks over the socket systemd passes it.
#include "MemoryHelperDaemon.h"

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // A peer that hangs up early must not end the daemon.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return dornave::runMemoryHelper(arguments, std::cout, std::cerr,
                                    dornave::systemHelperEnvironment());
}
