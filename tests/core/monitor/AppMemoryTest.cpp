/*
 * Checks how the memory of processes is added up under chosen root processes. The first test gives
 * the pure aggregation ready-made process lists. The next ones run sample() on a made-up /proc
 * tree in a temporary folder, where each process belongs to a chosen user and has only the memory
 * files the test wants, and the last ones run it on live processes. A sampler remembers precise
 * readings between calls, so in the tests that sample repeatedly the order of the steps, and the
 * time between them, decides the result.
 */
#include "monitor/AppMemory.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace dornave {
namespace {

using testing::TempHome;

// The start time is 1000 plus the pid, so it differs between processes and is not zero, which
// would count as unknown. Empty bytes stand for a process whose memory could not be measured.
ProcessMemory proc(std::int32_t pid, std::int32_t parent, std::optional<std::int64_t> bytes,
                   std::uint64_t start = 1000) {
    return {.pid = pid,
            .parent = parent,
            .startTime = start + static_cast<std::uint64_t>(pid),
            .bytes = bytes};
}

// Repeats the start time that proc() gives the same pid by default; the two have to be changed
// together.
AppMemoryUsage usage(std::int32_t pid, std::int64_t bytes, std::int64_t processes) {
    return {.pid = pid,
            .startTime = 1000 + static_cast<std::uint64_t>(pid),
            .bytes = bytes,
            .processes = processes};
}

TEST(AppMemorySampler, AggregateOverProcessForests) {
    struct Case {
        const char* name;
        std::vector<ProcessMemory> processes;
        std::vector<std::int32_t> roots;
        std::vector<AppMemoryUsage> expected;
    };
    // Each process is followed up its parent links to the nearest root and counted there. With
    // roots 10 and 20, process 21 goes to 20 (50 + 5 = 55) and not on to 10 (100 + 1 = 101). A
    // chain that ends or loops before it meets a root adds nothing. In the last case the root 1 is
    // itself listed and measured, yet the walk stops before counting it, so its entry shows 0
    // bytes and 0 processes.
    const Case cases[] = {
        {"no roots", {proc(10, 1, 5)}, {}, {}},
        {"a child and a grandchild join their root",
         {proc(10, 1, 100), proc(11, 10, 20), proc(12, 11, 3)},
         {10},
         {usage(10, 123, 3)}},
        {"a nested root keeps its own children",
         {proc(10, 1, 100), proc(20, 10, 50), proc(21, 20, 5), proc(11, 10, 1)},
         {10, 20},
         {usage(10, 101, 2), usage(20, 55, 2)}},
        {"roots keep their given order",
         {proc(10, 1, 1), proc(20, 1, 2)},
         {20, 10},
         {usage(20, 2, 1), usage(10, 1, 1)}},
        {"a parent outside the listing (another user's) cuts the link",
         {proc(10, 1, 100), proc(30, 99, 7), proc(31, 30, 8)},
         {10},
         {usage(10, 100, 1)}},
        {"parent links in a loop count nowhere",
         {proc(10, 1, 100), proc(40, 41, 6), proc(41, 40, 6)},
         {10},
         {usage(10, 100, 1)}},
        {"an unmeasured process still links its child",
         {proc(10, 1, 100), proc(11, 10, std::nullopt), proc(12, 11, 4)},
         {10},
         {usage(10, 104, 2)}},
        {"zero bytes count as a process",
         {proc(10, 1, 100), proc(11, 10, 0)},
         {10},
         {usage(10, 100, 2)}},
        {"totals saturate",
         {proc(10, 1, INT64_MAX), proc(11, 10, INT64_MAX)},
         {10},
         {usage(10, INT64_MAX, 2)}},
        {"an unmeasured root gets no entry, even with measured children",
         {proc(10, 1, std::nullopt), proc(11, 10, 40), proc(20, 1, 3)},
         {10, 20},
         {usage(20, 3, 1)}},
        {"a root without a start time gets no entry",
         {ProcessMemory{.pid = 10, .parent = 1, .startTime = 0, .bytes = 5}, proc(20, 1, 3)},
         {10, 20},
         {usage(20, 3, 1)}},
        {"a root that is not listed (gone, another user's) gets no entry",
         {proc(20, 1, 3)},
         {10, 20},
         {usage(20, 3, 1)}},
        // Each listed entry is walked, with the parent links of the later one.
        {"a process listed twice links through its later entry",
         {proc(10, 1, 100), proc(11, 1, 9), proc(11, 10, 9)},
         {10},
         {usage(10, 118, 3)}},
        {"the walk stops at init",
         {proc(1, 0, 1000), proc(10, 1, 5)},
         {1, 10},
         {usage(1, 0, 0), usage(10, 5, 1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppMemorySampler::aggregate(c.processes, c.roots), c.expected);
    }
}

// A /proc entry: stat with the given name, status with the uid, memory files.
void writeProcess(TempHome& root, std::int32_t pid, std::int32_t parent, const std::string& name,
                  uid_t uid, std::optional<std::string> rollupKB, std::optional<std::string> statm,
                  std::uint64_t start) {
    const std::string folder = "proc/" + std::to_string(pid) + "/";
    std::string stat = std::to_string(pid) + " (" + name + ") S " + std::to_string(parent);
    // The pid, name, state and parent are fields 1 to 4 of stat. Zeros fill 5 to 21, so that the
    // start time lands in field 22, where Linux puts it.
    for (int field = 5; field <= 21; ++field) {
        stat += " 0";
    }
    stat += " " + std::to_string(start) + " 1000 200\n";
    root.write(folder + "stat", stat);
    const std::string id = std::to_string(uid);
    // Linux lists four user ids here (real, effective, saved and file system); the fixture makes
    // them equal.
    root.write(folder + "status", "Name:\tx\nPPid:\t" + std::to_string(parent) + "\nUid:\t" + id +
                                      "\t" + id + "\t" + id + "\t" + id + "\n");
    // Rss carries a different number than Pss, so a reader that took the wrong line would be
    // noticed. With neither this file nor statm, the process cannot be measured.
    if (rollupKB) {
        root.write(folder + "smaps_rollup",
                   "00400000-7fff [rollup]\nRss: 999 kB\nPss:  " + *rollupKB + " kB\n");
    }
    if (statm) {
        root.write(folder + "statm", *statm);
    }
}

TEST(AppMemorySampler, ReadsTheUsersProcessesFromAFixtureTree) {
    TempHome root;
    const uid_t me = 1000;
    const std::int64_t page = ::sysconf(_SC_PAGESIZE);
    writeProcess(root, 10, 1, "Editor", me, "100", std::nullopt, 5000);
    // Names may hold spaces and parentheses; the fields start after the last ")".
    writeProcess(root, 11, 10, "Web Content (x) ) S 99", me, std::nullopt, "50 3 1 0 0 0 0\n",
                 5001);
    writeProcess(root, 12, 11, "helper", 0, "70", std::nullopt, 5002); // another user's
    writeProcess(root, 13, 12, "grandchild", me, "1", std::nullopt, 5003);
    writeProcess(root, 14, 10, "unmeasurable", me, std::nullopt, std::nullopt, 5004);
    root.write("proc/15/stat", "15 (broken"); // malformed: left out
    // A folder whose name is not a number is no process.
    root.write("proc/self/stat", "not a process");

    AppMemorySampler sampler(root.path(), me);
    // Process 10 gives its 100 kB of Pss. Process 11 has no rollup, so the resident pages in the
    // second column of statm count: 3 pages. Process 14 has neither file and is not counted, which
    // leaves 2 processes. Process 13 hangs below 12, which belongs to another user, so its chain
    // is cut. Roots 12 and 99 get no entry.
    EXPECT_EQ(sampler.sample({10, 12, 99}),
              (std::vector<AppMemoryUsage>{
                  {.pid = 10, .startTime = 5000, .bytes = 100 * 1024 + 3 * page, .processes = 2}}));
    EXPECT_TRUE(sampler.sample({}).empty());
    EXPECT_EQ(AppMemorySampler::startTime(11, root.path()), 5001u);
    // A malformed entry and an absent one both give no start time, not an error.
    EXPECT_FALSE(AppMemorySampler::startTime(15, root.path()));
    EXPECT_FALSE(AppMemorySampler::startTime(77, root.path()));

    const auto entry = ProcessTable::read(root.path(), 11, true, false);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "Web Content (x) ) S 99");
    // The name contains ") S 99", which looks like the end of a name followed by a state and a
    // parent. Reading from an earlier parenthesis would give 99 here.
    EXPECT_EQ(entry->memory.parent, 10);

    TempHome empty;
    // A tree without any proc folder yields an empty result.
    EXPECT_TRUE(AppMemorySampler(empty.path() / "none", me).sample({10}).empty());
}

TEST(AppMemorySampler, APreciseFigureIsReusedWhileTheResidentSizeHoldsStill) {
    TempHome root;
    const uid_t me = 1000;
    // Rewrites stat and statm but leaves the rollup file to pss(), so the cheap figure and the
    // precise one can be changed separately.
    const auto figure = [&](const char* statm, std::uint64_t start = 5000) {
        writeProcess(root, 10, 1, "Editor", me, std::nullopt, statm, start);
    };
    const auto pss = [&](const char* kB) {
        root.write("proc/10/smaps_rollup", std::string("Rss: 1 kB\nPss: ") + kB + " kB\n");
    };
    struct Step {
        const char* what;
        const char* statm; // resident pages in the second column
        // What a precise reading would find at this step. It differs in each step, so the expected
        // figure tells whether the file was read or the earlier reading used.
        const char* pssKB;
        std::uint64_t start;
        int secondsLater; // since the step before
        std::int64_t expectedKB;
    };
    const std::int64_t pageKB = ::sysconf(_SC_PAGESIZE) / 1024;
    // The first reading is taken at 10000 pages, so 10100 is exactly 1 % and keeps 100 kB, while
    // 10202 is beyond it and is read again. From then on 10202 pages and 4000 kB are the base:
    // with 4 kB pages, 10404 gives 4000 + 808 = 4808 kB and 10000 gives 3192 kB. Time counts from
    // the precise reading, not from the last sample: 10 + 10 + 11 = 31 seconds bring the next one.
    // In the last step only the start time changes, and that alone discards the reading.
    const std::vector<Step> steps{
        {"first reading", "0 10000 0\n", "100", 5000, 0, 100},
        {"steady: the earlier figure", "0 10000 0\n", "200", 5000, 31, 100},
        {"within 1 %", "0 10100 0\n", "300", 5000, 31, 100},
        {"beyond 1 %, long after the reading", "0 10202 0\n", "4000", 5000, 31, 4000},
        // Still moving soon after: the precise figure plus the pages it
        // gained or lost since, not read again.
        {"beyond 1 % again, soon after", "0 10404 0\n", "450", 5000, 10, 4000 + 202 * pageKB},
        {"and smaller", "0 10000 0\n", "460", 5000, 10, 4000 - 202 * pageKB},
        {"then long after the reading", "0 10404 0\n", "470", 5000, 11, 470},
        {"a new process under the same id", "0 10404 0\n", "500", 6000, 1, 500},
    };
    auto now = std::chrono::steady_clock::now();
    // The clock refers to the local variable, so the test moves time forward without sleeping.
    AppMemorySampler sampler(root.path(), me, [&now] { return now; });
    for (const auto& step : steps) {
        // Time and files must be in place before the sample, which reads both.
        now += std::chrono::seconds(step.secondsLater);
        figure(step.statm, step.start);
        pss(step.pssKB);
        const auto sampled = sampler.sample({10});
        ASSERT_EQ(sampled.size(), 1u) << step.what;
        EXPECT_EQ(sampled[0].bytes, step.expectedKB * 1024) << step.what;
    }
    // A process that left is forgotten: its identifier comes back unknown.
    std::filesystem::remove_all(root.path() / "proc/10");
    EXPECT_TRUE(sampler.sample({10}).empty());
    // The start time is again 6000 and no time has passed, so a remembered reading would give 500
    // kB less 202 pages. Getting 600 shows that the empty sample dropped it.
    figure("0 10202 0\n", 6000);
    pss("600");
    EXPECT_EQ(sampler.sample({10}).at(0).bytes, 600 * 1024);
}

// A live child that holds `megabytes` of touched anonymous memory and grows
// by the amount written to its pipe.
class GrowingChild {
public:
    // Returns only once the child has touched its first block, so a sample taken right afterwards
    // finds the memory in use.
    explicit GrowingChild(std::size_t megabytes) {
        int toChild[2];
        int fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) {
            throw std::runtime_error("pipe");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            std::size_t more = megabytes;
            // Earlier blocks are not unmapped, so each round adds to what the child holds. It
            // leaves the loop only through _exit, which skips the exit handlers and destructors
            // copied from the test process.
            do {
                void* block = ::mmap(nullptr, more << 20, PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (block == MAP_FAILED) {
                    ::_exit(1);
                }
                // Anonymous pages take no memory until they are written, so mapping the block
                // alone would not show in the figures.
                std::memset(block, 1, more << 20);
                const char done = 'x';
                if (::write(fromChild[1], &done, 1) != 1) {
                    ::_exit(1);
                }
                unsigned char next = 0;
                // The read ends without a byte once the parent closes its end. That works only
                // because the child closed its own copy of the writing end above; otherwise it
                // would wait for itself.
                if (::read(toChild[0], &next, 1) != 1) {
                    ::_exit(0);
                }
                more = next;
            } while (true);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        to_ = toChild[1];
        from_ = fromChild[0];
        wait();
    }
    // The pipe is closed before waiting: the end of input is what makes the child exit, and
    // waiting first would block forever.
    ~GrowingChild() {
        ::close(to_);
        ::close(from_);
        ::waitpid(pid_, nullptr, 0);
    }
    std::int32_t pid() const { return static_cast<std::int32_t>(pid_); }
    // The amount travels as one byte, so a step is at most 255 MB. Zero makes the child's mmap
    // fail, and wait() then throws.
    void grow(unsigned char megabytes) {
        if (::write(to_, &megabytes, 1) != 1) {
            throw std::runtime_error("write");
        }
        wait();
    }

private:
    // Blocks until the child reports a finished block. If the child has exited, the pipe is at its
    // end and the read returns no byte, so the test fails instead of hanging.
    void wait() {
        char done = 0;
        if (::read(from_, &done, 1) != 1) {
            throw std::runtime_error("the child failed");
        }
    }
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

TEST(AppMemorySampler, RepeatedSamplesOfLiveProcessesFollowTheirGrowth) {
    GrowingChild child(32);
    constexpr std::int64_t kMB = 1 << 20;
    AppMemorySampler sampler;
    const auto first = sampler.sample({child.pid()});
    ASSERT_EQ(first.size(), 1u);
    // The child also carries what it shares of this process (more under a
    // sanitizer), so its growth is what is measured exactly.
    EXPECT_GE(first[0].bytes, 32 * kMB);
    // Unchanged: the same figure as a fresh sampler reads.
    const auto again = sampler.sample({child.pid()});
    // A new sampler has no earlier reading to reuse, so it gives the figure to compare with. The
    // tolerance of 1 % is also the change within which the first sampler keeps its reading.
    const auto fresh = AppMemorySampler().sample({child.pid()});
    ASSERT_EQ(again.size(), 1u);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_NEAR(static_cast<double>(again[0].bytes), static_cast<double>(fresh[0].bytes),
                0.01 * static_cast<double>(fresh[0].bytes));
    child.grow(64);
    const auto grown = sampler.sample({child.pid()});
    ASSERT_EQ(grown.size(), 1u);
    // 64 MB more, give or take the pages the kernel accounts a moment later.
    EXPECT_GE(grown[0].bytes - first[0].bytes, 56 * kMB);
    // The bounds allow 8 MB either way around the 64 MB that were added.
    EXPECT_LT(grown[0].bytes - first[0].bytes, 72 * kMB);
}

TEST(AppMemorySampler, StartTimeOfLiveProcesses) {
    const auto pid = static_cast<std::int32_t>(::getpid());
    const auto first = AppMemorySampler::startTime(pid);
    ASSERT_TRUE(first);
    EXPECT_EQ(AppMemorySampler::startTime(pid), first);
    // Zero and negative numbers name no single process, so there is no start time to find.
    EXPECT_FALSE(AppMemorySampler::startTime(0));
    EXPECT_FALSE(AppMemorySampler::startTime(-4));

    AppMemorySampler sampler;
    const auto own = sampler.sample({pid});
    ASSERT_EQ(own.size(), 1u);
    // The usage carries the same start time as the direct query, so a caller can tell a process
    // from a later one that got its pid.
    EXPECT_EQ(own[0].startTime, *first);
    EXPECT_GT(own[0].bytes, 0);
    EXPECT_GE(own[0].processes, 1);
}

} // namespace
} // namespace dornave
