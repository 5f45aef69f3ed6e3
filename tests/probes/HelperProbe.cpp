// Stands in for the installed application in the memory helper's daemon test:
// it talks to the helper through the application's own client code.
//   HelperProbe ping <socket>   prints the helper's ping answer, or "none"
//   HelperProbe clear <socket>  prints "true", or the client's failure sentence
#include "HelperConnection.h"
#include "MemoryHelperController.h"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    using namespace dornave;
    if (argc != 3) {
        std::cerr << "usage: HelperProbe ping|clear <socket>\n";
        return 2;
    }
    const std::string mode = argv[1];
    const std::filesystem::path socket = argv[2];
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
