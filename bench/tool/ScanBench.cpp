// dornave-bench scan ROOT [--minimum-mb N] [--threads N] [--print-folders] [--print-files]
//                   [--free-result]
//
// Runs the native scanner as the application does (its coverage for the
// root, the user's minimum size), with limits high enough that the walk is
// never cut short, and prints one JSON line of figures (among them the
// largest count the walk reported while running, which must not pass the
// entries it visited); with the flags, one
// line per folder or per listed file follows, for checks against other tools.
//
// The scan's result is left to the end of the process, as the window keeps
// the list a scan made: ending half a million records one by one, their
// paths made on sixty threads and freed on one, took a third as long as the
// scan itself, and is no part of it. --free-result ends it before the
// process ends, and prints how long that took.

#include "BenchCommand.h"

#include "base/Saturating.h"
#include "storage/FileScanner.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

namespace dornave::bench {
namespace {

std::int64_t parseCount(const std::string& text, const std::string& option) {
    std::size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || value < 0) {
        throw std::invalid_argument(option + " needs a whole number, not \"" + text + "\"");
    }
    return value;
}

int runScan(const std::vector<std::string>& args) {
    std::string root;
    std::int64_t minimumMB = 100;
    unsigned threads = 0;
    bool printFolders = false;
    bool printFiles = false;
    bool freeResult = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if ((arg == "--minimum-mb" || arg == "--threads") && i + 1 < args.size()) {
            const std::int64_t value = parseCount(args[++i], arg);
            if (arg == "--threads") {
                threads = static_cast<unsigned>(std::min<std::int64_t>(value, 256));
            } else {
                minimumMB = value;
            }
        } else if (arg == "--print-folders") {
            printFolders = true;
        } else if (arg == "--print-files") {
            printFiles = true;
        } else if (arg == "--free-result") {
            freeResult = true;
        } else if (root.empty() && !arg.starts_with("--")) {
            root = arg;
        } else {
            throw std::invalid_argument("unexpected argument \"" + arg + "\"");
        }
    }
    if (root.empty()) {
        throw std::invalid_argument("scan needs a ROOT folder");
    }

    FileScanner::ScanParameters parameters;
    const std::optional<CleanPath> checked =
        CleanPath::from(std::filesystem::absolute(root).native());
    if (!checked) {
        throw std::invalid_argument("scan needs a ROOT folder");
    }
    parameters.root = *checked;
    parameters.minimumBytes = saturatingMul(minimumMB, 1'000'000);
    parameters.maxFiles = std::numeric_limits<std::int64_t>::max();
    parameters.timeLimit = std::numeric_limits<double>::infinity();
    parameters.now = Date::now();
    parameters.threads = threads;

    std::int64_t largestLiveCount = 0;
    const double start = monotonicSeconds();
    auto kept = std::make_unique<FileScan>(
        FileScanner::scan(parameters, FileScanner::BatchCallback{},
                          [&largestLiveCount](std::int64_t visited, const std::filesystem::path&) {
                              largestLiveCount = std::max(largestLiveCount, visited);
                          }));
    const FileScan& result = *kept;
    const double seconds = monotonicSeconds() - start;

    std::cout << "{\"visited\":" << result.visited << ",\"largestLiveCount\":" << largestLiveCount
              << ",\"files\":" << result.files.size() << ",\"folders\":" << result.folders.size()
              << ",\"seconds\":" << seconds << ",\"peakRssBytes\":" << peakRssBytes() << "}\n";
    if (printFolders) {
        for (const auto& folder : result.folders) {
            std::cout << "{\"path\":" << jsonString(folder.url) << ",\"bytes\":" << folder.bytes
                      << ",\"fileCount\":" << folder.fileCount << "}\n";
        }
    }
    if (printFiles) {
        for (const auto& file : result.files) {
            std::cout << "{\"path\":" << jsonString(std::string(file.url.native()))
                      << ",\"bytes\":" << file.bytes
                      << ",\"allocatedBytes\":" << file.allocatedBytes.value_or(file.bytes)
                      << "}\n";
        }
    }
    if (freeResult) {
        const double freeing = monotonicSeconds();
        kept.reset();
        std::cout << "{\"freeSeconds\":" << monotonicSeconds() - freeing << "}\n";
    } else {
        // Still reachable, so no leak checker counts it: the process's end
        // gives it back.
        static const FileScan* const toTheEnd = kept.release();
        static_cast<void>(toTheEnd);
    }
    return 0;
}

const BenchCommand command("scan",
                           "ROOT [--minimum-mb N] [--threads N] [--print-folders] [--print-files] "
                           "[--free-result]",
                           runScan);

} // namespace
} // namespace dornave::bench
