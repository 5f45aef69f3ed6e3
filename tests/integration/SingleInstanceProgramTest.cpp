// The real `dornave` against a data folder that another process holds: when
// the holder cannot be reached the program says so, exits non-zero and
// leaves every data file as it was; a preview never meets the holder.

#include "platform/SingleInstance.h"
#include "support/ChildProcess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::TempHome;

// What one path in a folder looked like. The modification time counts as well as the bytes, so a
// file rewritten with the same contents still compares unequal.
struct Entry {
    std::string contents;
    fs::file_time_type modified;
    bool operator==(const Entry&) const = default;
};

// Walks the tree below the folder and keys each entry by its path relative to it, so two calls can
// be compared with ==. A directory is recorded with empty contents but with its time. The folder
// itself is not in the map, though a file added to it shows up as a new key.
std::map<std::string, Entry> entries(const fs::path& folder) {
    std::map<std::string, Entry> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        found[fs::relative(entry.path(), folder)] = {
            entry.is_regular_file() ? testing::readFile(entry.path()) : std::string(),
            entry.last_write_time()};
    }
    return found;
}

ChildProcess::Options offscreen(std::vector<std::string> argv,
                                std::map<std::string, std::string> environment = {}) {
    ChildProcess::Options options;
    options.argv = std::move(argv);
    options.environment = std::move(environment);
    // emplace leaves an existing key alone, so a caller that passes its own QT_QPA_PLATFORM keeps
    // it.
    options.environment.emplace("QT_QPA_PLATFORM", "offscreen");
    return options;
}

// Four launches against a folder this test has locked. Each must exit with 1, print one line with
// the expected reason and leave the folder's entries equal to those recorded before the first
// launch.
TEST(SingleInstanceProgram, ASecondProcessThatCannotReachTheHolderWritesNothing) {
#ifndef DORNAVE_UI_BINARY
    GTEST_SKIP() << "the dornave program is not part of this build";
#else
    TempHome home;
    const fs::path runtime = home.mkdir("run");
    // Owner-only access, as a runtime folder must have, so that the first three cases fail at the
    // socket and not already at the folder.
    fs::permissions(runtime, fs::perms::owner_all);
    const fs::path data = home.dataHome() / "Dornave";
    // Existing data files, in the folder that `data` names, give the comparison something that a
    // launch could alter.
    home.write("home/.local/share/Dornave/activity.json", "[]");
    home.write("home/.local/share/Dornave/rules.json", R"({"kept":[],"excluded":[]})");
    // Held here, by a process that does not listen.
    platform::InstanceLock lock = platform::lockDataFolder(data);
    ASSERT_EQ(lock.state, platform::InstanceLock::State::held) << lock.problem;
    // Recorded after the lock is taken, because locking puts the lock file into this folder; an
    // earlier record would differ from the later ones by that file.
    const auto before = entries(data);

    struct Case {
        const char* name;
        std::vector<std::string> argv;
        // The value for XDG_RUNTIME_DIR; empty stands for a session without a runtime folder.
        std::string runtime;
        // How the text after the prefix must begin. The socket cases give only the first words,
        // the last case gives the whole sentence with its newline.
        std::string reason;
    };
    const std::string prefix = "Dornave is already running with the data folder " + data.native() +
                               ", but it could not be reached: ";
    const std::vector<Case> cases{
        {"no one listens", {DORNAVE_UI_BINARY}, runtime.native(), "its socket "},
        {"a scan to hand over",
         {DORNAVE_UI_BINARY, "--scan", home.home().native()},
         runtime.native(),
         "its socket "},
        {"the folder given by name",
         {DORNAVE_UI_BINARY, "--data-directory", data.native()},
         runtime.native(),
         "its socket "},
        {"no private runtime folder",
         {DORNAVE_UI_BINARY},
         "",
         "there is no private runtime folder ($XDG_RUNTIME_DIR) to reach it through.\n"},
    };
    for (const Case& c : cases) {
        ChildProcess second(offscreen(c.argv, {{"XDG_RUNTIME_DIR", c.runtime}}));
        second.closeInput();
        const std::string error = second.readError();
        EXPECT_EQ(second.wait(std::chrono::seconds(60)), 1) << c.name;
        EXPECT_TRUE(error.starts_with(prefix + c.reason)) << c.name << ": " << error;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << c.name << ": " << error;
        EXPECT_EQ(entries(data), before) << c.name;
    }
#endif
}

// The first process runs until its socket exists, the second is started with a relative folder and
// must exit with 0, and the result is then looked for in the first one's saved scans.
TEST(SingleInstanceProgram, ASecondLaunchHandsItsScanToTheRunningProgramAndEnds) {
#ifndef DORNAVE_UI_BINARY
    GTEST_SKIP() << "the dornave program is not part of this build";
#else
    TempHome home;
    const fs::path runtime = home.mkdir("run");
    fs::permissions(runtime, fs::perms::owner_all);
    const std::map<std::string, std::string> environment{{"XDG_RUNTIME_DIR", runtime.native()}};
    const fs::path data = home.dataHome() / "Dornave";
    home.write("home/Projects/notes.txt", "a file to find");

    ChildProcess first(offscreen({DORNAVE_UI_BINARY}, environment));
    first.closeInput();
    bool listening = false;
    // Polls up to 600 times with 100 ms between, about a minute, and stops as soon as the socket's
    // path exists. Launching the second process earlier could find nobody to hand the scan to.
    for (int i = 0; i < 600 && !listening; ++i) {
        listening = fs::exists(platform::instanceSocket(runtime, data));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(listening) << first.readError();

    // The folder is named relative to the second launch's own folder.
    ChildProcess::Options later = offscreen({DORNAVE_UI_BINARY, "--scan", "Projects"}, environment);
    // "Projects" exists below this folder. The first process was not given this working folder, so
    // the relative name has to be resolved on the second launch's side.
    later.workingFolder = home.home();
    ChildProcess second(std::move(later));
    second.closeInput();
    EXPECT_EQ(second.wait(std::chrono::seconds(60)), 0) << second.readError();

    // The running program scans the folder and saves that scan.
    bool scanned = false;
    for (int i = 0; i < 600 && !scanned; ++i) {
        // The existence check comes first so that a file not yet saved is not read. The text
        // searched for is home\/Projects\/, since slashes are escaped in the saved JSON.
        scanned =
            fs::exists(data / "scans.json") &&
            testing::readFile(data / "scans.json").find("home\\/Projects\\/") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(scanned) << "the running program did not scan the handed-over folder";

    // SIGTERM by default kills a process outright. Exit status 0 and the vanished socket therefore
    // show that the program handles the signal and shuts down in order.
    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    EXPECT_EQ(first.wait(std::chrono::seconds(60)), 0);
    EXPECT_FALSE(fs::exists(platform::instanceSocket(runtime, data)));
#endif
}

TEST(SingleInstanceProgram, APreviewHoldsAFolderOfItsOwnAndRemovesItAtTheEnd) {
#ifndef DORNAVE_UI_BINARY
    GTEST_SKIP() << "the dornave program is not part of this build";
#else
    TempHome home;
    const fs::path runtime = home.mkdir("run");
    fs::permissions(runtime, fs::perms::owner_all);
    const fs::path temporary = home.mkdir("tmp");
    // The user's own folder is locked here, so a preview that tried to use it would find it taken.
    platform::InstanceLock lock = platform::lockDataFolder(home.dataHome() / "Dornave");
    ASSERT_EQ(lock.state, platform::InstanceLock::State::held) << lock.problem;

    ChildProcess preview(
        offscreen({DORNAVE_UI_BINARY, "--demo"},
                  {{"XDG_RUNTIME_DIR", runtime.native()}, {"TMPDIR", temporary.native()}}));
    preview.closeInput();
    // It starts although the user's folder is held, on a folder of its own.
    fs::path own;
    // Waits for the lock file and not just for the folder, as the check below expects the preview
    // to hold its lock. TMPDIR points at this test's folder, so previews of other runs are not
    // picked up.
    for (int i = 0; i < 600 && own.empty(); ++i) {
        for (const auto& entry : fs::directory_iterator(temporary)) {
            if (entry.path().filename().native().starts_with("dornave-preview-") &&
                fs::exists(entry.path() / platform::kInstanceLockFile)) {
                own = entry.path();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(own.empty()) << preview.readError();
    EXPECT_EQ(fs::status(own).permissions(), fs::perms::owner_all);
    EXPECT_EQ(platform::lockDataFolder(own).state, platform::InstanceLock::State::taken);

    ASSERT_EQ(::kill(preview.pid(), SIGTERM), 0);
    EXPECT_EQ(preview.wait(std::chrono::seconds(60)), 0);
    EXPECT_FALSE(fs::exists(own));
    // The lock file is the one this test's own lock put there; any other name would mean the
    // preview wrote to the user's folder.
    EXPECT_EQ(testing::namesIn(home.dataHome() / "Dornave"),
              (std::vector<std::string>{platform::kInstanceLockFile}));
#endif
}

TEST(InstanceLockTest, OneHolderAtATimeAndTheLockEndsWithItsDescriptor) {
    TempHome home;
    // Neither "new" nor "Dornave" exists yet, so locking has to create both.
    const fs::path data = home.path() / "new" / "Dornave";
    platform::InstanceLock first = platform::lockDataFolder(data);
    ASSERT_EQ(first.state, platform::InstanceLock::State::held) << first.problem;
    EXPECT_EQ(fs::status(data).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(data / platform::kInstanceLockFile).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    // Refused even within one process, which a classic per-process fcntl lock would not do.
    EXPECT_EQ(platform::lockDataFolder(data).state, platform::InstanceLock::State::taken);
    first.fd.reset();
    EXPECT_EQ(platform::lockDataFolder(data).state, platform::InstanceLock::State::held);

    // A lock file that is a link is not followed.
    const fs::path linked = home.mkdir("linked");
    fs::create_symlink(home.write("elsewhere", ""), linked / platform::kInstanceLockFile);
    const platform::InstanceLock refused = platform::lockDataFolder(linked);
    // This is `failed`, not `taken`: no other holder is involved, and `problem` carries the
    // reason.
    EXPECT_EQ(refused.state, platform::InstanceLock::State::failed);
    EXPECT_NE(refused.problem.find("could not be opened"), std::string::npos) << refused.problem;
}

// Two launches work out the socket's path separately, so they meet only if a link, a "." or a
// trailing slash leads to the same path, while a different folder must give a different one.
TEST(InstanceLockTest, OneSocketPerFolderHoweverItIsSpelled) {
    TempHome home;
    const fs::path data = home.mkdir("data");
    fs::create_directory_symlink(data, home.path() / "link");
    const fs::path socket = platform::instanceSocket("/run/user/1000", data);
    EXPECT_EQ(socket.parent_path(), "/run/user/1000");
    EXPECT_EQ(platform::instanceSocket("/run/user/1000", home.path() / "link"), socket);
    EXPECT_EQ(platform::instanceSocket("/run/user/1000", data / "." / ""), socket);
    EXPECT_NE(platform::instanceSocket("/run/user/1000", home.mkdir("other")), socket);
}

} // namespace
} // namespace dornave
