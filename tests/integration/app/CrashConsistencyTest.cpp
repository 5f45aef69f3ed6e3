// The store's Trash moves (one file, a batch, one over a long history), its
// restore and its Developer & AI removals (a small tree, a folder of a few
// thousand files), each stopped at every one of its file-system steps in
// turn, by SIGKILL (a power cut, the OOM killer) and by SIGTERM (a logout),
// and started again: after every round the next start's reconciliation has
// left nothing out of step and nothing of the user's lost. The steps are the
// calls that change the file system, counted by a preloaded library
// (probes/CrashPoint.c) in a run that is not stopped; every round is the
// same on every machine.

#include "core/cleanup/CleanupMoveSupport.h"
#include "data/StoredForm.h"
#include "safety/TrashService.h"
#include "support/ChildProcess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

constexpr int kKilled = 128 + 9;

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

#if defined(DORNAVE_CRASH_ROUND) && defined(DORNAVE_CRASH_POINT)

enum class Stop { kill, terminate };

const char* nameOf(Stop stop) {
    return stop == Stop::kill ? "SIGKILL" : "SIGTERM";
}

struct Outcome {
    int status;
    std::string output;
    std::string error;
};

// The probe on `data`, stopped at `step` (none: counted only).
Outcome probe(const fs::path& data, std::vector<std::string> arguments, std::optional<long> step,
              Stop stop = Stop::kill) {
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
        if (stop == Stop::terminate) {
            environment.emplace("DORNAVE_CRASH_SIGNAL", "TERM");
        }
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

// One round's home: the data folder, the Trash and what the round moves.
struct Round {
    TempHome home;
    fs::path data = home.path() / "data";
    fs::path trash = home.dataHome() / "Trash";
    // What a removal's folder held before the round.
    std::map<std::string, std::string> before;

    std::vector<TrashReceipt> receipts() const {
        return fs::exists(data / "activity.json")
                   ? stored::decode<std::vector<TrashReceipt>>(readText(data / "activity.json"))
                   : std::vector<TrashReceipt>{};
    }
};

// What must hold after every round, whatever step the stop hit.
void checkInvariants(const Round& r) {
    // No .trashinfo without its item, and no item without its .trashinfo.
    std::set<std::string> items;
    std::set<std::string> infos;
    // A stop before the Trash was first made leaves none.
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
    EXPECT_NO_THROW(r.receipts());
}

// The item is in exactly one place; in the Trash it has exactly one receipt
// that is not restored, at home none that is not, and `restoredAtHome`
// receipts marked restored. Returns whether it is in the Trash.
bool checkItem(const Round& r, const fs::path& original, std::size_t restoredAtHome) {
    const std::string name = original.filename().native();
    const fs::path trashed = r.trash / "files" / name;
    const bool home = fs::exists(fs::symlink_status(original));
    const bool inTrash = fs::exists(fs::symlink_status(trashed));
    EXPECT_NE(home, inTrash) << name << " at home: " << home << ", in the Trash: " << inTrash;
    const auto receipts = r.receipts();
    const auto mine = [&](const TrashReceipt& receipt) {
        return receipt.originalPath == original.native();
    };
    const auto open = std::count_if(receipts.begin(), receipts.end(), [&](const auto& receipt) {
        return mine(receipt) && receipt.trashPath == trashed.native() && !receipt.restoredAt;
    });
    const auto restored = std::count_if(receipts.begin(), receipts.end(), [&](const auto& receipt) {
        return mine(receipt) && receipt.restoredAt;
    });
    if (inTrash) {
        EXPECT_EQ(open, 1) << name << " in the Trash has exactly one receipt";
        EXPECT_TRUE(fs::exists(r.trash / "info" / (name + ".trashinfo")));
    } else {
        EXPECT_EQ(open, 0) << name << " at home has no open receipt";
        EXPECT_EQ(static_cast<std::size_t>(restored), restoredAtHome) << name;
    }
    return inTrash;
}

// One operation as a user starts it: `prepare` makes its items in a fresh
// round and gives the probe's arguments; `check` looks at the round once
// the next start has run.
struct Scenario {
    const char* name;
    std::function<std::vector<std::string>(Round&)> prepare;
    std::function<void(Round&)> check;
    // Whether a SIGTERM lets the operation end by itself (a move or a
    // removal: the item in progress and its receipt are finished), so that
    // nothing is left for the next start to reconcile.
    bool endsByItself = true;
};

struct Tally {
    long steps = 0;
    int rounds = 0;
    int stopped = 0;
};

// Every step of the scenario in turn, then the next start. Only writes into
// files count, so a run takes as many steps as another; should a thread's
// timing still add one, the rounds go up to the most steps of three runs,
// and a round whose run ended before its step is one with nothing stopped.
Tally everyStep(const Scenario& scenario, Stop stop) {
    Tally tally;
    for (int count = 0; count < 3; ++count) {
        Round r;
        tally.steps = std::max(tally.steps, stepsOf(probe(r.data, scenario.prepare(r), {})));
    }
    EXPECT_GT(tally.steps, 10) << "the library counted the steps";
    for (long step = 1; step <= tally.steps; ++step) {
        SCOPED_TRACE(std::string(nameOf(stop)) + " at step " + std::to_string(step));
        Round r;
        const std::vector<std::string> arguments = scenario.prepare(r);
        const Outcome run = probe(r.data, arguments, step, stop);
        const bool terminated = run.status == 0 && run.output.starts_with("terminated\n");
        const bool stopped = stop == Stop::kill ? run.status == kKilled : terminated;
        if (!stopped) {
            long taken = 0;
            EXPECT_EQ(run.status, 0) << run.error;
            EXPECT_EQ(std::sscanf(run.output.c_str(), "steps %ld", &taken), 1) << run.output;
            EXPECT_LT(taken, step) << "the step came, and nothing stopped the run";
        }
        if (terminated) {
            if (scenario.endsByItself) {
                SCOPED_TRACE("before the next start");
                checkInvariants(r);
                scenario.check(r);
            }
        }
        const Outcome start = probe(r.data, {"start"}, std::nullopt);
        EXPECT_EQ(start.status, 0) << start.error;
        checkInvariants(r);
        scenario.check(r);
        ++tally.rounds;
        tally.stopped += stopped;
        if (::testing::Test::HasFailure()) {
            break; // one round's failures say enough
        }
    }
    std::printf("[ crash    ] %s, %s: %ld steps, %d rounds, %d stopped\n", scenario.name,
                nameOf(stop), tally.steps, tally.rounds, tally.stopped);
    EXPECT_EQ(tally.rounds, tally.steps) << "every step";
    EXPECT_GE(tally.stopped, tally.rounds - 3) << "runs differ by a few steps at most";
    return tally;
}

// A file moved alone, with its bytes wherever it lies.
Scenario oneFile() {
    return {"a move of one file",
            [](Round& r) {
                return std::vector<std::string>{
                    "move", r.home.write("home/Downloads/big.iso", "iso data").native()};
            },
            [](Round& r) {
                const fs::path file = r.home.path() / "home/Downloads/big.iso";
                const bool inTrash = checkItem(r, file, 0);
                EXPECT_EQ(readText(inTrash ? r.trash / "files/big.iso" : file), "iso data");
            }};
}

constexpr int kBatch = 3;

// Several files confirmed at once; a SIGTERM leaves the ones not yet moved
// where they are.
Scenario aBatch() {
    return {"a move of a batch of files",
            [](Round& r) {
                std::vector<std::string> arguments{"move"};
                for (int i = 0; i < kBatch; ++i) {
                    arguments.push_back(r.home
                                            .write("home/Downloads/part" + std::to_string(i),
                                                   "part " + std::to_string(i))
                                            .native());
                }
                return arguments;
            },
            [](Round& r) {
                for (int i = 0; i < kBatch; ++i) {
                    const std::string name = "part" + std::to_string(i);
                    const fs::path file = r.home.path() / "home/Downloads" / name;
                    const bool inTrash = checkItem(r, file, 0);
                    EXPECT_EQ(readText(inTrash ? r.trash / "files" / name : file),
                              "part " + std::to_string(i));
                }
            }};
}

constexpr int kEarlierReceipts = 1500;

// A move whose receipt is saved into a long activity history: a stop in
// the middle of writing it loses none of the receipts already there.
Scenario aLongHistory() {
    return {"a move saved into a history of 1,500 receipts",
            [](Round& r) {
                std::vector<TrashReceipt> earlier;
                for (int i = 0; i < kEarlierReceipts; ++i) {
                    earlier.push_back(TrashReceipt::make(
                        (r.home.path() / "home/old" / std::to_string(i)).native(),
                        (r.trash / "files" / ("gone" + std::to_string(i))).native(), 4096 + i,
                        std::nullopt));
                }
                fs::create_directories(r.data);
                std::ofstream(r.data / "activity.json", std::ios::binary)
                    << stored::encode(earlier);
                return std::vector<std::string>{
                    "move", r.home.write("home/Downloads/new.iso", "new data").native()};
            },
            [](Round& r) {
                checkItem(r, r.home.path() / "home/Downloads/new.iso", 0);
                const auto receipts = r.receipts();
                const auto earlier =
                    std::count_if(receipts.begin(), receipts.end(), [](const auto& receipt) {
                        return receipt.originalPath.text().find("/home/old/") != std::string::npos;
                    });
                EXPECT_EQ(earlier, kEarlierReceipts) << "no earlier receipt is lost";
            }};
}

// The newest receipt put back; a SIGTERM ends the program at once, so the
// next start finishes what the restore began.
Scenario aRestore() {
    Scenario restore{"a restore",
                     [](Round& r) {
                         const fs::path file = r.home.write("home/Documents/report.pdf", "pdf");
                         const Outcome moved = probe(r.data, {"move", file.native()}, std::nullopt);
                         EXPECT_EQ(moved.status, 0) << moved.error;
                         return std::vector<std::string>{"restore"};
                     },
                     [](Round& r) {
                         const fs::path file = r.home.path() / "home/Documents/report.pdf";
                         const bool inTrash = checkItem(r, file, 1);
                         EXPECT_EQ(readText(inTrash ? r.trash / "files/report.pdf" : file), "pdf");
                         EXPECT_EQ(r.receipts().size(), 1U) << "a restore adds no receipt";
                     }};
    restore.endsByItself = false;
    return restore;
}

// A Developer & AI removal of a build folder, byte for byte wherever it lies.
Scenario aRemoval(const char* name, int extraFiles) {
    return {name,
            [extraFiles](Round& r) {
                const fs::path project = r.home.mkdir("home/Projects/app");
                TempHome::writeAt(project / "package.json", "{}");
                const fs::path folder = project / "node_modules";
                for (int i = 0; i < extraFiles; ++i) {
                    TempHome::writeAt(folder / ("pkg" + std::to_string(i / 100)) /
                                          ("file" + std::to_string(i) + ".js"),
                                      std::to_string(i));
                }
                testing::generateTree(folder);
                r.before = testing::listTree(folder);
                return std::vector<std::string>{"remove", folder.native()};
            },
            [](Round& r) {
                const fs::path folder = r.home.path() / "home/Projects/app/node_modules";
                const bool inTrash = checkItem(r, folder, 0);
                EXPECT_EQ(testing::listTree(inTrash ? r.trash / "files/node_modules" : folder),
                          r.before)
                    << "the same tree, byte for byte";
                if (inTrash) {
                    EXPECT_TRUE(r.receipts().front().cleanup) << "the receipt can restore it";
                }
            }};
}

class CrashConsistency : public ::testing::TestWithParam<Stop> {};

TEST_P(CrashConsistency, AMoveOfOneFileStoppedAtEveryStep) {
    everyStep(oneFile(), GetParam());
}

TEST_P(CrashConsistency, AMoveOfABatchStoppedAtEveryStep) {
    everyStep(aBatch(), GetParam());
}

TEST_P(CrashConsistency, ASaveOfALongHistoryStoppedAtEveryStep) {
    everyStep(aLongHistory(), GetParam());
}

TEST_P(CrashConsistency, ARestoreStoppedAtEveryStep) {
    everyStep(aRestore(), GetParam());
}

TEST_P(CrashConsistency, ADeveloperAndAIRemovalStoppedAtEveryStep) {
    everyStep(aRemoval("a Developer & AI removal", 0), GetParam());
}

TEST_P(CrashConsistency, ARemovalOfAFolderOfThousandsOfFilesStoppedAtEveryStep) {
    everyStep(aRemoval("a removal of 3,000 files", 3000), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashConsistency, ::testing::Values(Stop::kill, Stop::terminate),
                         [](const ::testing::TestParamInfo<Stop>& info) {
                             return std::string(info.param == Stop::kill ? "Kill" : "Term");
                         });

#else

TEST(CrashConsistency, NeedsTheProbeAndTheCrashPoint) {
    GTEST_SKIP() << "the crash-round probe or its preloaded crash point is not part of this build";
}

#endif

} // namespace
} // namespace dornave
