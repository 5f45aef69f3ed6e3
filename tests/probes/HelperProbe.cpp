// Stands in for the installed application in the memory helper's daemon test:
// it talks to the helper through the application's own client code.
//   HelperProbe ping <socket>   prints the helper's ping answer, or "none"
//   HelperProbe clear <socket>  prints "true", or the client's failure sentence
//   HelperProbe ping <socket> <file>  maps <file> executable first, as a
//                                     program that loaded another's code
#include "HelperConnection.h"
#include "MemoryHelperController.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    using namespace dornave;
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: HelperProbe ping|clear <socket> [<file to map>]\n";
        return 2;
    }
    const std::string mode = argv[1];
    const std::filesystem::path socket = argv[2];
    if (argc == 4) {
        const int fd = ::open(argv[3], O_RDONLY | O_CLOEXEC);
        if (fd < 0 ||
            ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0) == MAP_FAILED) {
            std::cerr << "cannot map " << argv[3] << "\n";
            return 2;
        }
        ::close(fd);
    }
    if (mode == "ping") {
        const auto answer = pingHelper(socket);
        std::cout << (answer ? std::to_string(*answer) : "none") << "\n";
        return 0;
    }
    if (mode == "clear") {
        MemoryHelperController::ClearEnvironment environment{
            .status = [] { return HelperRegistration::enabled; },
            .currentTeam = [] { return std::optional<std::string>("ABCDE12345"); },
            .connect = socketConnector(socket),
            .schedule =
                [](std::chrono::milliseconds after, std::function<void()> action) {
                    DeadlineTimer::shared().schedule(after, std::move(action));
                },
        };
        try {
            std::cout << (MemoryHelperController::clearCache({}, environment) ? "true" : "false")
                      << "\n";
        } catch (const std::exception& failure) {
            std::cout << failure.what() << "\n";
        }
        return 0;
    }
    return 2;
}
