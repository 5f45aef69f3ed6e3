// dornave-bench monitor [RUNS]: the work the system monitor repeats while a
// monitoring surface is visible, timed on the live system: one full system
// reading (every 2 s) and one app-memory sample of all the user's processes
// (every third reading while the dashboard shows). Prints one JSON line with
// the median and the slowest run of each, in milliseconds.

#include "BenchCommand.h"

#include "monitor/AppMemory.h"
#include "monitor/SystemMetrics.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace dornave::bench {
namespace {

struct Timing {
    double median = 0;
    double slowest = 0;
};

template <class F>
Timing time(int runs, F&& work) {
    std::vector<double> millis;
    for (int n = 0; n < runs; ++n) {
        const double start = monotonicSeconds();
        work();
        millis.push_back((monotonicSeconds() - start) * 1000);
    }
    std::sort(millis.begin(), millis.end());
    return {millis[millis.size() / 2], millis.back()};
}

int run(const std::vector<std::string>& args) {
    const int runs = args.empty() ? 51 : std::max(1, std::stoi(args[0]));
    SystemSampler sampler;
    sampler.sample(); // the baseline, as the monitor's first reading
    const Timing system = time(runs, [&] { sampler.sample(); });

    // Every top-level process of the user is a root, so every process is
    // read, measured and walked.
    std::vector<std::int32_t> roots;
    std::size_t processes = 0;
    for (const auto& entry : ProcessTable::userProcesses("/", ::getuid(), false)) {
        ++processes;
        roots.push_back(entry.memory.pid);
    }
    AppMemorySampler apps;
    const Timing memory = time(runs, [&] { apps.sample(roots); });

    // The same listing without the memory figures: what the Pss reads cost.
    const Timing listing = time(runs, [&] {
        for (const std::int32_t pid : ProcessTable::pids("/")) {
            ProcessTable::read("/", pid, false, false);
        }
    });

    std::cout << "{\"bench\":\"monitor\",\"runs\":" << runs
              << ",\"systemSampleMedianMs\":" << system.median
              << ",\"systemSampleSlowestMs\":" << system.slowest
              << ",\"appMemorySampleMedianMs\":" << memory.median
              << ",\"appMemorySampleSlowestMs\":" << memory.slowest
              << ",\"listingWithoutMemoryMedianMs\":" << listing.median
              << ",\"userProcesses\":" << processes << "}\n";
    return 0;
}

const BenchCommand command("monitor", "[RUNS]  one system reading and one app-memory sample", run);

} // namespace
} // namespace dornave::bench
