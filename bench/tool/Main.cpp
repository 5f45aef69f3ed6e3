/*
 * Turns the first command-line argument into a benchmark run. Static BenchCommand objects in the
 * other files fill the registry before main starts; main looks the name up, hands over the
 * remaining arguments and returns the benchmark's result as the exit status. An unknown or absent
 * name lists the registered commands and exits with 2, while an exception from a benchmark becomes
 * one line on standard error and exit status 1.
 */
#include "BenchCommand.h"

#include "platform/OpenFiles.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

namespace dornave::bench {

namespace {
struct Entry {
    std::string usage;
    BenchMain run;
};
// A function-local static is built on first use, so a BenchCommand can register whichever file's
// static objects are constructed first.
std::map<std::string, Entry>& registry() {
    static std::map<std::string, Entry> commands;
    return commands;
}
} // namespace

BenchCommand::BenchCommand(std::string name, std::string usage, BenchMain run) {
    // emplace keeps the entry already there, so a second command of the same name is dropped
    // silently.
    registry().emplace(std::move(name), Entry{std::move(usage), std::move(run)});
}

long long peakRssBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long long kib = 0;
            status >> kib;
            // The kernel reports kB of 1024 bytes: 2048 becomes 2097152.
            return kib * 1024;
        }
    }
    return -1;
}

double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::filesystem::path temporaryFolder(const std::string& name) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = base != nullptr && *base != '\0' ? base : "/tmp";
    pattern.append("/dornave-").append(name).append("-XXXXXX");
    // mkdtemp overwrites the X's in place, so pattern then holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    return pattern;
}

std::string jsonString(const std::string& text) {
    // With replace, bytes that are not valid UTF-8, possible in Linux file names, become U+FFFD
    // instead of making dump throw.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace dornave::bench

int main(int argc, char** argv) {
    using namespace dornave::bench;
    // As the application does at start-up, so the walks measured are its walks
    // and the memory measured is what it holds.
    dornave::platform::raiseOpenFileLimit();
    if (argc < 2 || !registry().contains(argv[1])) {
        std::cerr << "usage: " << std::filesystem::path(argv[0]).filename().string()
                  << " COMMAND ...\n";
        for (const auto& [name, entry] : registry()) {
            std::cerr << "  " << name << " " << entry.usage << "\n";
        }
        return 2;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    try {
        return registry().at(argv[1]).run(args);
    } catch (const std::exception& error) {
        std::cerr << std::filesystem::path(argv[0]).filename().string() << ": " << error.what()
                  << "\n";
        return 1;
    }
}
