#include "platform/AtomicFile.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().native());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What a start finds in its data folder, and what the sweep leaves of it.
TEST(TemporarySweep, RemovesOnlyLeftOverTemporaryFilesOfItsOwnName) {
    TempHome t;
    const fs::path folder = t.mkdir("data");
    // A write killed half-way, by a process that is gone.
    const pid_t child = ::fork();
    if (child == 0) {
        platform::writeFileAtomically(folder / "activity.json", [](const auto& put) {
            put("[{\"id\":");
            ::raise(SIGKILL);
        });
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    TempHome::writeAt(folder / ".dornave-0A1B.tmp", "left by an older build");
    TempHome::writeAt(folder / "notes.tmp", "the user's");
    TempHome::writeAt(folder / ".dornave-.tmp", "not a name of ours");
    TempHome::writeAt(folder / "review.json", "[]");
    fs::create_directory(folder / ".dornave-folder.tmp");
    fs::create_symlink(folder / "review.json", folder / ".dornave-link.tmp");
    // Held by a writer that is alive: its lock keeps it.
    TempHome::writeAt(folder / ".dornave-live.tmp", "being written");
    const int live = ::open((folder / ".dornave-live.tmp").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    EXPECT_EQ(platform::sweepTemporaryFiles(folder), 2);

    EXPECT_EQ(namesIn(folder),
              (std::vector<std::string>{".dornave-.tmp", ".dornave-folder.tmp", ".dornave-link.tmp",
                                        ".dornave-live.tmp", "notes.tmp", "review.json"}));
    ::close(live);
    EXPECT_EQ(platform::sweepTemporaryFiles(folder), 1) << "once its writer is gone";
    EXPECT_EQ(platform::sweepTemporaryFiles(t.path() / "missing"), 0);
}

// A sweep that runs while a save is under way (another process starting on
// the same Trash, say) leaves that save's file alone, and the save ends well.
TEST(TemporarySweep, ASaveUnderWayKeepsItsFile) {
    TempHome t;
    const fs::path folder = t.mkdir("data");
    int swept = -1;
    std::vector<std::string> during;
    platform::writeFileAtomically(folder / "activity.json", [&](const auto& put) {
        put("[]");
        swept = platform::sweepTemporaryFiles(folder);
        during = namesIn(folder);
    });
    EXPECT_EQ(swept, 0);
    ASSERT_EQ(during.size(), 1U);
    EXPECT_TRUE(during.front().starts_with(".dornave-")) << during.front();
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"activity.json"});
    EXPECT_EQ(testing::readFile(folder / "activity.json"), "[]");
}

} // namespace
} // namespace dornave
