#pragma once

// A subcommand of dornave-bench registers itself with a static
// BenchCommand object, so each benchmark lives in a file of its own.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace dornave::bench {

using BenchMain = std::function<int(const std::vector<std::string>& args)>;

struct BenchCommand {
    BenchCommand(std::string name, std::string usage, BenchMain run);
};

// Peak resident set size of this process so far, in bytes (VmHWM).
long long peakRssBytes();
// Seconds of a monotonic clock, for elapsed times.
double monotonicSeconds();
// `text` as a JSON string literal.
std::string jsonString(const std::string& text);
// A new, empty folder "dornave-<name>-XXXXXX" under $TMPDIR (or /tmp).
std::filesystem::path temporaryFolder(const std::string& name);

} // namespace dornave::bench
