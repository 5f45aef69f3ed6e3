// dornave-bench duplicates ROOT [--print-groups]
// Builds the duplicate index of ROOT as the application does (no rules),
// reads every page and every copy, and prints one JSON line; with
// --print-groups, one line per group follows (keeper first); with --progress
// the index's reports go to standard error, timed.

#include "BenchCommand.h"

#include "model/FileRules.h"
#include "storage/DuplicateIndex.h"

#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace dornave::bench {
namespace {

// Bytes this process read through read(2) and friends, from the page cache
// or the disk alike (rchar of /proc/self/io).
long long bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return -1;
}

std::vector<DuplicateGroup> everyGroup(const DuplicateIndex& index) {
    std::vector<DuplicateGroup> out;
    for (std::int64_t offset = 0;; offset += 100) {
        std::vector<DuplicateGroup> page = index.page(offset, 100);
        if (page.empty()) {
            return out;
        }
        for (auto& group : page) {
            while (group.hasMoreCopies) {
                const auto have = static_cast<std::int64_t>(group.files.size()) - 1;
                DuplicateGroup more = index.copies(*group.indexKey, have, 100);
                if (more.files.size() <= 1) {
                    break;
                }
                group.files.insert(group.files.end(), more.files.begin() + 1, more.files.end());
                group.hasMoreCopies = more.hasMoreCopies;
            }
            out.push_back(std::move(group));
        }
    }
}

int run(std::vector<std::string> args) {
    bool printGroups = false;
    bool showProgress = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        printGroups = printGroups || args[i] == "--print-groups";
        showProgress = showProgress || args[i] == "--progress";
        if (args[i] != "--print-groups" && args[i] != "--progress") {
            args.clear();
        }
    }
    if (args.empty()) {
        std::cerr << "usage: dornave-bench duplicates ROOT [--print-groups] [--progress]\n";
        return 2;
    }
    const long long readBefore = bytesRead();
    const double started = monotonicSeconds();
    // With --progress, every report goes to standard error with its time.
    DuplicateIndex::Progress progress;
    if (showProgress) {
        progress = [started](const std::string& text) {
            std::cerr << monotonicSeconds() - started << " " << text << "\n";
        };
    }
    const DuplicateIndex index = DuplicateIndex::scan(args[0], FileRules{}, progress);
    const std::vector<DuplicateGroup> groups = everyGroup(index);
    const double seconds = monotonicSeconds() - started;
    std::cout << "{\"files\":" << index.files() << ",\"groups\":" << groups.size()
              << ",\"skipped\":" << index.skipped() << ",\"bytesRead\":" << bytesRead() - readBefore
              << ",\"seconds\":" << seconds << ",\"peakRssBytes\":" << peakRssBytes() << "}\n";
    if (printGroups) {
        for (const auto& group : groups) {
            std::ostringstream line;
            line << "{\"bytes\":" << group.files.front().bytes << ",\"paths\":[";
            for (std::size_t i = 0; i < group.files.size(); ++i) {
                line << (i == 0 ? "" : ",") << jsonString(std::string(group.files[i].url.native()));
            }
            line << "]}";
            std::cout << line.str() << "\n";
        }
    }
    return 0;
}

const BenchCommand command("duplicates", "ROOT [--print-groups] [--progress]", run);

} // namespace
} // namespace dornave::bench
