// A real scan of a real tree with the whole test pinned to one processor, as
// `taskset -c 0` leaves the application: the main thread still gets its
// turn while the walk runs, so a stop pressed during the walk ends it.

#include "app/store/StoreFakes.h"
#include "app/support/EventLoop.h"

#include "storage/FileScanner.h"
#include "store/AppStore.h"
#include "support/CleanPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;

// Every thread of this process, now and (by inheritance) later, on one
// processor; the mask it had comes back at the end.
class OneProcessor {
public:
    OneProcessor() {
        CPU_ZERO(&before_);
        ::sched_getaffinity(0, sizeof(before_), &before_);
        int first = 0;
        while (first < CPU_SETSIZE && !CPU_ISSET(first, &before_)) {
            ++first;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        apply(one);
    }
    ~OneProcessor() { apply(before_); }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

private:
    static void apply(const cpu_set_t& set) {
        for (const auto& task : fs::directory_iterator("/proc/self/task")) {
            ::sched_setaffinity(std::stoi(task.path().filename().string()), sizeof(set), &set);
        }
    }
    cpu_set_t before_;
};

double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// What a window does between its events: some milliseconds of work on the
// main thread.
void busy(double seconds) {
    const double until = threadCpuSeconds() + seconds;
    volatile unsigned sink = 0;
    while (threadCpuSeconds() < until) {
        for (int i = 0; i < 1000; ++i) {
            sink = sink + static_cast<unsigned>(i);
        }
    }
}

TEST(ScanUnderOneProcessor, AStopDuringTheWalkEndsItWithThePartialResults) {
    TempHome home;
    const fs::path root = home.mkdir("home/tree");
    constexpr int kFolders = 120;
    constexpr int kFiles = 200;
    for (int d = 0; d < kFolders; ++d) {
        const fs::path folder = root / ("d" + std::to_string(d));
        fs::create_directory(folder);
        for (int f = 0; f < kFiles; ++f) {
            const std::string path = (folder / std::to_string(f)).native();
            ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        }
    }
    const std::int64_t entries = kFolders * (kFiles + 1);

    OneProcessor pinned;
    StoreServices services = realScanServices(home);
    AppStore store(
        services,
        StoreOptions{.storageDirectory = home.path() / "data", .demo = false, .loadScans = false});
    store.session().setRoot(cleanPath(root));
    store.scan();
    ASSERT_TRUE(store.session().isScanning());
    // The main thread works as a window does until it has had 20 ms of
    // the processor, then the user stops. Walkers that share the processor
    // with it as equals let it have those only after the walk is over.
    for (int slice = 0; slice < 20 && store.session().isScanning(); ++slice) {
        busy(0.001);
        QCoreApplication::processEvents();
    }
    store.cancelScan();
    ASSERT_TRUE(waitFor(
        [&] { return store.session().scanTask() && store.session().scanTask()->isFinished(); }));

    ASSERT_TRUE(store.session().snapshot().has_value());
    EXPECT_TRUE(store.session().snapshot()->native.cancelled) << "the walk ended before the stop";
    EXPECT_LT(store.session().snapshot()->native.visited, entries);
    EXPECT_EQ(store.messages().notice(),
              QStringLiteral("Scan stopped. Partial results have been kept."));
}

} // namespace
} // namespace dornave::testing
