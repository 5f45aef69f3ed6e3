// Stands in for the installed application in the memory helper's daemon test:
// it talks to the helper through the application's own client code.
//   HelperProbe ping <socket>   prints the helper's ping answer, or "none"
//   HelperProbe clear <socket>  prints "true", or the client's failure sentence
//   HelperProbe ping <socket> <file>  maps <file> executable first, as a
//                                     program that loaded another's code
//   HelperProbe ping <socket> dumpable        makes itself dumpable again
//   HelperProbe ping <socket> anonymous-code  maps anonymous executable memory
//   HelperProbe ping <socket> dirty-text      writes a byte of its own code
//                                             through /proc/self/mem first
//   HelperProbe ping <socket> bare            writes the ping itself, without
//                                             the pidfd the client sends
//   HelperProbe wait                          sleeps until it is ended
// Like the application, it first makes itself non-dumpable when installed.
#include "HelperConnection.h"
#include "MemoryHelperController.h"
#include "ProcessProtection.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>

namespace {
// What a debugger's breakpoint does: the same byte written back into the
// program's own text, which makes the page a private copy.
bool writeOwnText() {
    const int mem = ::open("/proc/self/mem", O_RDWR | O_CLOEXEC);
    if (mem < 0) {
        return false;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(&writeOwnText);
    unsigned char byte = 0;
    const bool written = ::pread(mem, &byte, 1, static_cast<off_t>(address)) == 1 &&
                         ::pwrite(mem, &byte, 1, static_cast<off_t>(address)) == 1;
    ::close(mem);
    return written;
}
// The ping as a program that is not the application's client writes it: one
// plain write, with the kernel's stamp but no descriptor. The answer line, or
// "none".
std::string barePing(const std::filesystem::path& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    const int on = 1;
    const char request[] = "{\"method\":\"ping\"}\n";
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) != sizeof request - 1) {
        return "none";
    }
    std::string reply;
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') {
        reply.push_back(c);
    }
    ::close(fd);
    return reply.empty() ? "none" : reply;
}
} // namespace

int main(int argc, char** argv) {
    using namespace dornave;
    // Written before the program protects itself, as code placed by someone
    // who got there first; once it is not dumpable, its own user cannot open
    // its memory at all.
    if (argc == 4 && std::string(argv[3]) == "dirty-text" && !writeOwnText()) {
        std::cout << "cannot write\n";
        return 3;
    }
    protectInstalledProcess();
    if (argc == 2 && std::string(argv[1]) == "wait") {
        for (int i = 0; i < 60; ++i) {
            ::sleep(1);
        }
        return 0;
    }
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: HelperProbe ping|clear <socket> [<file to map>]\n";
        return 2;
    }
    const std::string mode = argv[1];
    const std::filesystem::path socket = argv[2];
    const std::string change = argc == 4 ? argv[3] : "";
    if (change == "dumpable") {
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    } else if (change == "anonymous-code") {
        if (::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) ==
            MAP_FAILED) {
            return 2;
        }
    } else if (change == "bare") {
        std::cout << barePing(socket) << "\n";
        return 0;
    } else if (change == "dirty-text") {
        // Written above.
    } else if (argc == 4) {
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
