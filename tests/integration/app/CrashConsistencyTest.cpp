// The store's Trash move, restore and Developer & AI removal, each killed
// with SIGKILL at chosen points of its file-system steps and started again:
// after every round the next start's reconciliation has left nothing out of
// step. The kill points are steps counted by a preloaded library
// (probes/CrashPoint.c), chosen by a fixed seed among all the steps of an
// unkilled run, so every round is the same on every machine.

#include "core/cleanup/CleanupMoveSupport.h"
#include "data/StoredForm.h"
#include "safety/TrashService.h"
#include "support/ChildProcess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

constexpr int kPointsPerOperation = 22;
constexpr int kKilled = 128 + 9;

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

#if defined(DORNAVE_CRASH_ROUND) && defined(DORNAVE_CRASH_POINT)

struct Outcome {
    int status;
    std::string output;
    std::string error;
};

// The probe on `data`, killed at `step` (none: counted only).
Outcome probe(const fs::path& data, std::vector<std::string> arguments, std::optional<long> step) {
    std::vector<std::string> argv{DORNAVE_CRASH_ROUND, data.native()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    std::map<std::string, std::string> environment{
        {"LD_PRELOAD", DORNAVE_CRASH_POINT},
        // A sanitizer build would refuse a library loaded ahead of its own.
        {"ASAN_OPTIONS",
         (sanitizer == nullptr || *sanitizer == '\0' ? std::string()
                                                     : std::string(sanitizer) + ":") +
             "verify_asan_link_order=0"}};
    if (step) {
        environment.emplace("DORNAVE_CRASH_STEP", std::to_string(*step));
    }
    testing::ChildProcess child({.argv = argv,
                                 .environment = environment,
                                 .workingFolder = std::nullopt,
                                 .input = -1,
                                 .outputClosed = false});
    Outcome run;
    run.output = child.readOutput(std::chrono::seconds(60));
    run.error = child.readError();
    run.status = child.wait(std::chrono::seconds(60));
    return run;
}

long stepsOf(const Outcome& run) {
    long steps = 0;
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(std::sscanf(run.output.c_str(), "steps %ld", &steps), 1) << run.output;
    return steps;
}

// Fixed points among 1…steps: the first and the last, the rest drawn.
std::vector<long> killPoints(long steps, unsigned seed) {
    std::set<long> points{1, steps};
    std::mt19937 draw(seed);
    std::uniform_int_distribution<long> any(1, steps);
    while (static_cast<long>(points.size()) < std::min<long>(kPointsPerOperation, steps)) {
        points.insert(any(draw));
    }
    return {points.begin(), points.end()};
}

// One round's home: the data folder, the Trash and what the round moves.
struct Round {
    TempHome home;
    fs::path data = home.path() / "data";
    fs::path trash = home.dataHome() / "Trash";

    std::vector<TrashReceipt> receipts() const {
        return stored::decode<std::vector<TrashReceipt>>(readText(data / "activity.json"));
    }
};

// What must hold after every round, whatever step the kill hit.
void checkInvariants(const Round& r) {
    // No .trashinfo without its item, and no item without its .trashinfo.
    std::set<std::string> items;
    std::set<std::string> infos;
    // A kill before the Trash was first made leaves none.
    std::error_code none;
    for (const auto& e : fs::directory_iterator(r.trash / "files", none)) {
        items.insert(e.path().filename().native());
    }
    for (const auto& e : fs::directory_iterator(r.trash / "info", none)) {
        const std::string name = e.path().filename().native();
        ASSERT_TRUE(name.ends_with(".trashinfo")) << "left in info: " << name;
        infos.insert(name.substr(0, name.size() - std::string_view(".trashinfo").size()));
    }
    EXPECT_EQ(items, infos) << "the Trash's items and .trashinfo files are out of step";
    // No temporary file left anywhere in the home.
    for (const auto& e : fs::recursive_directory_iterator(r.home.path())) {
        const std::string name = e.path().filename().native();
        EXPECT_FALSE(name.starts_with(".dornave-") && name.ends_with(".tmp"))
            << "left: " << e.path();
    }
    // Every record is settled, and every data file parses.
    const fs::path pending = r.data / "pending-moves";
    EXPECT_TRUE(!fs::exists(pending) || fs::is_empty(pending)) << "a record is left";
    for (const auto& e : fs::directory_iterator(r.data, none)) {
        if (e.path().extension() == ".json") {
            EXPECT_NO_THROW(stored::parse(readText(e.path()))) << e.path();
        }
    }
    if (fs::exists(r.data / "activity.json")) {
        EXPECT_NO_THROW(r.receipts());
    }
}

// The item is in exactly one place; in the Trash it has exactly one receipt
// that is not restored, at home none that is not, and `restoredAtHome`
// receipts marked restored.
void checkItem(const Round& r, const fs::path& original, const std::string& name,
               std::size_t restoredAtHome) {
    const fs::path trashed = r.trash / "files" / name;
    const bool home = fs::exists(fs::symlink_status(original));
    const bool inTrash = fs::exists(fs::symlink_status(trashed));
    ASSERT_NE(home, inTrash) << "at home: " << home << ", in the Trash: " << inTrash;
    const auto receipts =
        fs::exists(r.data / "activity.json") ? r.receipts() : std::vector<TrashReceipt>{};
    const auto open = std::count_if(receipts.begin(), receipts.end(), [&](const auto& receipt) {
        return receipt.trashPath == trashed.native() && !receipt.restoredAt;
    });
    const auto restored = std::count_if(receipts.begin(), receipts.end(),
                                        [](const auto& receipt) { return receipt.restoredAt; });
    if (inTrash) {
        EXPECT_EQ(open, 1) << "an item in the Trash has exactly one receipt";
        EXPECT_TRUE(fs::exists(r.trash / "info" / (name + ".trashinfo")));
    } else {
        EXPECT_EQ(open, 0) << "an item at home has no open receipt";
        EXPECT_EQ(static_cast<std::size_t>(restored), restoredAtHome);
    }
    for (const auto& receipt : receipts) {
        EXPECT_EQ(receipt.originalPath, original.native());
    }
}

struct Tally {
    int rounds = 0;
    int killed = 0;
    int inTrash = 0;
};

void report(const char* operation, long steps, const Tally& tally) {
    std::printf("[ crash    ] %s: %ld steps, %d rounds, %d killed, %d ended in the Trash\n",
                operation, steps, tally.rounds, tally.killed, tally.inTrash);
}

TEST(CrashConsistency, AMoveToTheTrashKilledAtAnyStep) {
    const auto prepare = [](Round& r) {
        return r.home.write("home/Downloads/big.iso", "iso data");
    };
    long steps = 0;
    {
        Round r;
        steps = stepsOf(probe(r.data, {"move", prepare(r).native()}, std::nullopt));
    }
    ASSERT_GT(steps, kPointsPerOperation);
    Tally tally;
    for (const long point : killPoints(steps, 5501)) {
        SCOPED_TRACE("killed at step " + std::to_string(point));
        Round r;
        const fs::path file = prepare(r);
        const Outcome run = probe(r.data, {"move", file.native()}, point);
        ASSERT_TRUE(run.status == kKilled || run.status == 0) << run.status << run.error;
        const Outcome start = probe(r.data, {"start"}, std::nullopt);
        ASSERT_EQ(start.status, 0) << start.error;
        checkInvariants(r);
        checkItem(r, file, "big.iso", 0);
        const fs::path landed = fs::exists(file) ? file : r.trash / "files/big.iso";
        EXPECT_EQ(readText(landed), "iso data");
        ++tally.rounds;
        tally.killed += run.status == kKilled;
        tally.inTrash += !fs::exists(file);
    }
    report("move", steps, tally);
    EXPECT_GE(tally.rounds, 20);
}

TEST(CrashConsistency, ARestoreKilledAtAnyStep) {
    const auto prepare = [](Round& r) {
        const fs::path file = r.home.write("home/Documents/report.pdf", "pdf data");
        const Outcome moved = probe(r.data, {"move", file.native()}, std::nullopt);
        EXPECT_EQ(moved.status, 0) << moved.error;
        return file;
    };
    long steps = 0;
    {
        Round r;
        prepare(r);
        steps = stepsOf(probe(r.data, {"restore"}, std::nullopt));
    }
    ASSERT_GT(steps, kPointsPerOperation);
    Tally tally;
    for (const long point : killPoints(steps, 5502)) {
        SCOPED_TRACE("killed at step " + std::to_string(point));
        Round r;
        const fs::path file = prepare(r);
        const Outcome run = probe(r.data, {"restore"}, point);
        ASSERT_TRUE(run.status == kKilled || run.status == 0) << run.status << run.error;
        const Outcome start = probe(r.data, {"start"}, std::nullopt);
        ASSERT_EQ(start.status, 0) << start.error;
        checkInvariants(r);
        checkItem(r, file, "report.pdf", 1);
        EXPECT_EQ(r.receipts().size(), 1U) << "a restore adds no receipt";
        ++tally.rounds;
        tally.killed += run.status == kKilled;
        tally.inTrash += !fs::exists(file);
    }
    report("restore", steps, tally);
    EXPECT_GE(tally.rounds, 20);
}

TEST(CrashConsistency, ADeveloperAndAIRemovalKilledAtAnyStep) {
    const auto prepare = [](Round& r) {
        const fs::path project = r.home.mkdir("home/Projects/app");
        TempHome::writeAt(project / "package.json", "{}");
        return testing::generateTree(project / "node_modules");
    };
    long steps = 0;
    {
        Round r;
        steps = stepsOf(probe(r.data, {"remove", prepare(r).native()}, std::nullopt));
    }
    ASSERT_GT(steps, kPointsPerOperation);
    Tally tally;
    for (const long point : killPoints(steps, 5503)) {
        SCOPED_TRACE("killed at step " + std::to_string(point));
        Round r;
        const fs::path folder = prepare(r);
        const auto before = testing::listTree(folder);
        const Outcome run = probe(r.data, {"remove", folder.native()}, point);
        ASSERT_TRUE(run.status == kKilled || run.status == 0) << run.status << run.error;
        const Outcome start = probe(r.data, {"start"}, std::nullopt);
        ASSERT_EQ(start.status, 0) << start.error;
        checkInvariants(r);
        checkItem(r, folder, "node_modules", 0);
        const fs::path landed = fs::exists(folder) ? folder : r.trash / "files/node_modules";
        EXPECT_EQ(testing::listTree(landed), before) << "the same tree, byte for byte";
        if (!fs::exists(folder)) {
            EXPECT_TRUE(r.receipts().front().cleanup) << "the receipt can restore it";
        }
        ++tally.rounds;
        tally.killed += run.status == kKilled;
        tally.inTrash += !fs::exists(folder);
    }
    report("Developer & AI removal", steps, tally);
    EXPECT_GE(tally.rounds, 20);
}

#else

TEST(CrashConsistency, NeedsTheProbeAndTheCrashPoint) {
    GTEST_SKIP() << "the crash-round probe or its preloaded crash point is not part of this build";
}

#endif

} // namespace
} // namespace dornave
