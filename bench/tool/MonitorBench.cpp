// dornave-bench monitor [RUNS] [--processes N]: the work the system monitor
// repeats while a monitoring surface is visible, timed on the live system:
// one full system reading (every 2 s) and one app-memory sample of all the
// user's processes (every third reading while the dashboard shows), after
// starting N processes of its own (default 300, each holding a different
// amount of touched memory; they end with the benchmark). The sampler keeps
// its precise figures between samples as the monitor's does; the first
// sample reads every one, and a sample without kept figures is timed too.
// Prints one JSON line with the median and the slowest run of each, in
// milliseconds.

#include "BenchCommand.h"

#include "monitor/AppMemory.h"
#include "monitor/SystemMetrics.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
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

// Processes that each hold some touched memory until the pipe they read
// from closes.
class Sleepers {
public:
    explicit Sleepers(int count) {
        int fds[2];
        if (::pipe(fds) != 0) {
            return;
        }
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(fds[1]);
                const std::size_t bytes = (1 + static_cast<std::size_t>(i % 8)) << 20;
                void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (block != MAP_FAILED) {
                    std::memset(block, 1, bytes);
                }
                char byte = 0;
                while (::read(fds[0], &byte, 1) > 0) {
                }
                ::_exit(0);
            }
            if (pid > 0) {
                pids_.push_back(pid);
            }
        }
        ::close(fds[0]);
        writeEnd_ = fds[1];
        ::usleep(300'000); // every child has touched its memory
    }
    ~Sleepers() {
        if (writeEnd_ >= 0) {
            ::close(writeEnd_);
        }
        for (const pid_t pid : pids_) {
            ::waitpid(pid, nullptr, 0);
        }
    }
    std::size_t size() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
    int writeEnd_ = -1;
};

int run(const std::vector<std::string>& args) {
    int runs = 51;
    int started = 300;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--processes" && i + 1 < args.size()) {
            started = std::max(0, std::stoi(args[++i]));
        } else {
            runs = std::max(1, std::stoi(args[i]));
        }
    }
    const Sleepers sleepers(started);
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
    // What AppMemorySampler::sample does, with its kept figures in sight.
    FootprintCache kept;
    const auto sample = [&] {
        std::vector<ProcessMemory> memories;
        for (auto& entry : ProcessTable::userProcesses("/", ::getuid(), false, &kept)) {
            memories.push_back(entry.memory);
        }
        kept.endRound();
        AppMemorySampler::aggregate(memories, roots);
    };
    const Timing first = time(1, sample);
    const std::uint64_t readsBefore = kept.preciseReads();
    const Timing memory = time(runs, sample);
    const double preciseReads =
        static_cast<double>(kept.preciseReads() - readsBefore) / static_cast<double>(runs);
    const Timing unkept = time(std::max(1, runs / 5), [&] { AppMemorySampler().sample(roots); });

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
              << ",\"appMemoryFirstSampleMs\":" << first.median
              << ",\"preciseReadsPerSample\":" << preciseReads
              << ",\"appMemorySampleWithoutKeptFiguresMedianMs\":" << unkept.median
              << ",\"listingWithoutMemoryMedianMs\":" << listing.median
              << ",\"userProcesses\":" << processes << ",\"started\":" << sleepers.size() << "}\n";
    return 0;
}

const BenchCommand
    command("monitor", "[RUNS] [--processes N]  one system reading and one app-memory sample", run);

} // namespace
} // namespace dornave::bench
