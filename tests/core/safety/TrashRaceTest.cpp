// Another program changes the disk while a file is moved to the Trash or put
// back: a thread swaps two items with renameat2(RENAME_EXCHANGE) in a loop
// for the whole of each call. Whatever the interleaving, only the scanned file
// may reach the Trash, a restore may land only in the folder that was
// checked, and every receipt names exactly what moved.
#include "safety/TrashService.h"

#include "support/SafetyFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::outcomeOf;
using testing::readFile;
using testing::recordFor;
using testing::TempHome;

constexpr int kRounds = 300;

std::uint64_t inodeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

bool exchange(const fs::path& a, const fs::path& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Swaps `a` and `b` over and over until it goes away; the constructor returns
// once the first swap happened, so the call under test meets a busy attacker.
class Exchanger {
public:
    Exchanger(fs::path a, fs::path b)
        : a_(std::move(a))
        , b_(std::move(b))
        , thread_([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                if (exchange(a_, b_)) {
                    swaps_.fetch_add(1, std::memory_order_relaxed);
                }
            }
        }) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (swaps_.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    }
    ~Exchanger() { stop(); }

    // Stops the thread and undoes an odd number of swaps, so `a` holds the
    // item with inode `originalA` again.
    void stop(std::uint64_t originalA = 0) {
        thread_.request_stop();
        if (thread_.joinable()) {
            thread_.join();
        }
        if (originalA != 0 && inodeOf(a_) != originalA) {
            exchange(a_, b_);
        }
    }
    long swaps() const { return swaps_.load(); }

private:
    fs::path a_;
    fs::path b_;
    std::atomic<long> swaps_{0};
    std::jthread thread_;
};

// The inodes in the Trash's "files" folder.
std::set<std::uint64_t> trashedInodes(const TempHome& t) {
    std::set<std::uint64_t> inodes;
    const fs::path files = t.dataHome() / "Trash/files";
    if (fs::exists(files)) {
        for (const auto& entry : fs::directory_iterator(files)) {
            inodes.insert(inodeOf(entry.path()));
        }
    }
    return inodes;
}

// One way of swapping: the scanned file and a look-alike (same size and
// modification time, another inode) are made for each round, then `a` and
// `b` are exchanged while the file is moved.
struct Swap {
    const char* name;
    // Creates the round's files; returns {scanned file, look-alike}.
    std::function<std::pair<fs::path, fs::path>(TempHome&, int round)> makeFiles;
    // The two paths the attacker exchanges in that round.
    std::function<std::pair<fs::path, fs::path>(TempHome&, int round)> swapped;
};

fs::path lookAlike(const fs::path& path, const fs::path& of) {
    TempHome::writeAt(path, "OUTSIDE!");
    testing::setModified(path, FileIdentity::read(of).modified.unixSeconds());
    return path;
}

std::pair<fs::path, fs::path> scannedAndLookAlike(const fs::path& scanned, const fs::path& other) {
    TempHome::writeAt(scanned, "scanned!");
    return {scanned, lookAlike(other, scanned)};
}

std::string roundName(int round) {
    return "f" + std::to_string(round) + ".txt";
}

TEST(TrashRace, MoveTakesOnlyTheScannedFileWhateverIsSwappedMeanwhile) {
    const Swap swaps[] = {
        {"a folder on the path and a link to a folder outside the scan",
         [](TempHome& t, int round) {
             if (round == 0) {
                 t.mkdir("home/Scan/sub");
                 t.mkdir("home/Outside");
                 fs::create_directory_symlink(t.home() / "Outside", t.home() / "Scan/alt");
             }
             return scannedAndLookAlike(t.home() / "Scan/sub" / roundName(round),
                                        t.home() / "Outside" / roundName(round));
         },
         [](TempHome& t, int) {
             return std::pair{t.home() / "Scan/sub", t.home() / "Scan/alt"};
         }},
        {"two folders holding files of the same name",
         [](TempHome& t, int round) {
             return scannedAndLookAlike(t.home() / "Scan/sub" / roundName(round),
                                        t.home() / "Scan/other" / roundName(round));
         },
         [](TempHome& t, int) {
             return std::pair{t.home() / "Scan/sub", t.home() / "Scan/other"};
         }},
        {"the file and a look-alike",
         [](TempHome& t, int round) {
             return scannedAndLookAlike(t.home() / "Scan" / roundName(round),
                                        t.home() / "Scan" / ("other-" + roundName(round)));
         },
         [](TempHome& t, int round) {
             return std::pair{t.home() / "Scan" / roundName(round),
                              t.home() / "Scan" / ("other-" + roundName(round))};
         }},
    };
    for (const auto& swap : swaps) {
        SCOPED_TRACE(swap.name);
        TempHome t;
        const fs::path root = t.mkdir("home/Scan");
        std::set<std::uint64_t> moved;
        std::map<std::string, int> outcomes;
        for (int round = 0; round < kRounds; ++round) {
            const auto [scanned, other] = swap.makeFiles(t, round);
            const FileRecord record = recordFor(scanned);
            const std::uint64_t otherInode = inodeOf(other);
            const auto [a, b] = swap.swapped(t, round);
            const std::uint64_t originalA = inodeOf(a);

            std::optional<TrashReceipt> receipt;
            Exchanger attacker(a, b);
            const std::string outcome = outcomeOf([&] {
                receipt = TrashService::move(record, cleanPath(root), FileRules{}, std::nullopt);
            });
            attacker.stop(originalA);
            ++outcomes[outcome];

            if (receipt) {
                ASSERT_TRUE(receipt->identity);
                EXPECT_EQ(*receipt->identity, record.identity) << "round " << round;
                EXPECT_EQ(receipt->originalPath, scanned.string());
                EXPECT_EQ(inodeOf(receipt->trashPath.text()), record.identity.inode);
                EXPECT_EQ(readFile(receipt->trashPath.text()), "scanned!");
                moved.insert(record.identity.inode);
            } else {
                EXPECT_EQ(inodeOf(scanned), record.identity.inode) << outcome;
            }
            ASSERT_EQ(inodeOf(other), otherInode) << "round " << round << ": " << outcome;
        }
        EXPECT_EQ(trashedInodes(t), moved);
        std::string summary;
        for (const auto& [outcome, count] : outcomes) {
            summary += outcome + " \u00d7" + std::to_string(count) + "; ";
        }
        ::testing::Test::RecordProperty(swap.name, summary);
    }
}

TEST(TrashRace, RestoreLandsOnlyInTheCheckedFolderWhileItIsSwappedForALink) {
    TempHome t;
    const fs::path root = t.mkdir("home/Scan");
    const fs::path dest = t.mkdir("home/Scan/dest");
    const fs::path outside = t.mkdir("home/Outside");
    fs::create_directory_symlink(outside, t.home() / "Scan/decoy");
    const std::uint64_t destInode = inodeOf(dest);
    int restored = 0;
    for (int round = 0; round < kRounds; ++round) {
        const fs::path file = TempHome::writeAt(dest / roundName(round), "scanned!");
        const TrashReceipt receipt =
            TrashService::move(recordFor(file), cleanPath(root), FileRules{}, std::nullopt);
        ASSERT_TRUE(receipt.identity);

        Exchanger attacker(dest, t.home() / "Scan/decoy");
        const std::string outcome = outcomeOf([&] { TrashService::restore(receipt); });
        attacker.stop(destInode);

        ASSERT_TRUE(fs::is_empty(outside)) << "round " << round << " restored through the link";
        if (outcome == testing::kOk) {
            ++restored;
            EXPECT_EQ(inodeOf(file), receipt.identity->inode);
            EXPECT_FALSE(fs::exists(receipt.trashPath.text()));
        } else {
            EXPECT_EQ(inodeOf(receipt.trashPath.text()), receipt.identity->inode) << outcome;
            EXPECT_FALSE(fs::exists(file)) << outcome;
        }
    }
    ::testing::Test::RecordProperty("restored", restored);
}

} // namespace
} // namespace dornave
