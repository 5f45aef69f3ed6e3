// The guarded cleanup move against the real outside world: a real Git
// repository made inside the test's home folder, and a real process that
// holds files open while the in-use snapshot is read.

#include "cleanup/CleanupActivity.h"
#include "cleanup/CleanupPolicy.h"
#include "cleanup/CleanupService.h"
#include "core/cleanup/CleanupMoveSupport.h"
#include "platform/ProcessRunner.h"
#include "support/FakeProgram.h"
#include "support/SafetyFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; it hands the test's own environment to the spawned
// child.
extern char** environ;

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::kOk;
using testing::listTree;
using testing::outcomeOf;
using testing::TempHome;
using testing::unsafeOutcome;
using C = CleanupCategory;

// Takes its candidates from the service's own list, so the repositories are made with a Git from a
// place the service knows; empty when none of them is executable.
std::optional<fs::path> installedGit() {
    for (const char* candidate : CleanupService::kGitPrograms) {
        if (::access(candidate, X_OK) == 0) {
            return fs::path(candidate);
        }
    }
    return std::nullopt;
}

class CleanupGit : public ::testing::Test {
protected:
    // A skip here keeps the test body from running, which matters because git() dereferences
    // `git_` without checking it.
    void SetUp() override {
        git_ = installedGit();
        if (!git_) {
            GTEST_SKIP() << "no git at /usr/bin/git or /usr/local/bin/git";
        }
    }

    // Runs git in `folder` as a user would set up a repository.
    void git(const fs::path& folder, std::vector<std::string> arguments) const {
        // The identity is passed on the command line so that a commit works without any user
        // configuration. These options must stand before the subcommand, and -C makes Git work in
        // `folder`.
        std::vector<std::string> all = {"-c", "user.name=Test", "-c", "user.email=test@example.org",
                                        "-C", folder.native()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        ProcessRequest request;
        request.executable = *git_;
        request.arguments = all;
        request.timeout = 30;
        // Inherited variables such as GIT_DIR would otherwise send the setup commands to another
        // repository.
        request.removedVariablePrefixes = {"GIT_"};
        const ProcessResult result = runProcess(request, {});
        ASSERT_TRUE(result.succeeded()) << failureMessage(result);
    }

    // A project whose repository holds package.json, with build output beside it.
    fs::path project(const fs::path& folder, bool ignoreOutput) {
        t.write(folder / "package.json", "{}");
        if (ignoreOutput) {
            t.write(folder / ".gitignore", "node_modules/\n");
        }
        testing::generateTree(folder / "node_modules");
        // Returns the build output, which is what gets moved, not the project folder. The
        // repository itself is left to the caller, who decides where it starts and what it tracks.
        return folder / "node_modules";
    }

    // Turns the move into comparable text, kOk or the refusal, and keeps the receipt in the
    // fixture for a later restore. The in-use snapshots come from the fake, which counts how often
    // it is asked.
    std::string move(const CleanupGroup& g) {
        return outcomeOf([&] {
            receipt = CleanupService::move(g, 0, FileRules{}, t.home(), {t.path() / "tmp"},
                                           activity.source());
        });
    }

    bool trashEmpty() const {
        const fs::path files = t.dataHome() / "Trash/files";
        // The Trash folder may not exist before the first move, and is_empty would throw on a
        // missing path, so existence is tested first.
        return !fs::exists(files) || fs::is_empty(files);
    }

    TempHome t;
    testing::FakeActivity activity;
    TrashReceipt receipt;
    std::optional<fs::path> git_;
};

TEST_F(CleanupGit, BuildOutputWithTrackedFilesIsRefused) {
    const fs::path app = t.home() / "projects/app";
    const fs::path output = project(app, false);
    git(app, {"init", "-q"});
    // One tracked file inside node_modules is enough to make the whole folder unfit to move.
    git(app, {"add", "package.json", "node_modules/index.js"});
    git(app, {"commit", "-q", "-m", "tracked output"});
    // A monitor hook configured in the repository would run on every status
    // query; the check switches it off.
    const fs::path marker = t.path() / "fsmonitor-ran";
    const fs::path hook =
        testing::writeScript(t.path() / "hook", "touch '" + marker.string() + "'\n");
    // Set only after the commit: an earlier hook could be run by the setup's own add and commit,
    // and the marker would then prove nothing about the check.
    git(app, {"config", "core.fsmonitor", hook.native()});
    testing::ageTree(output, testing::monthAgo());
    const CleanupGroup g = testing::groupAt(output, C::builds, "app");
    const auto before = listTree(output);
    // The caller's own Git variables could point Git at another repository.
    t.setEnv("GIT_DIR", (t.path() / "elsewhere").string());
    t.setEnv("GIT_INDEX_FILE", (t.path() / "elsewhere/index").string());

    EXPECT_EQ(move(g), unsafeOutcome("This folder contains Git-tracked files. Nothing was moved."));
    EXPECT_EQ(listTree(output), before);
    EXPECT_TRUE(trashEmpty());
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(activity.calls, 1); // refused before the second snapshot
}

TEST_F(CleanupGit, UntrackedBuildOutputMovesAndComesBack) {
    const fs::path app = t.home() / "projects/app";
    const fs::path output = project(app, true);
    git(app, {"init", "-q"});
    // node_modules is neither added nor tracked, which is the difference from the refused case
    // above.
    git(app, {"add", "package.json", ".gitignore"});
    git(app, {"commit", "-q", "-m", "sources only"});
    testing::ageTree(output, testing::monthAgo());
    const CleanupGroup g = testing::groupAt(output, C::builds, "app");
    const auto before = listTree(output);

    // Fatal on failure, since the restore below needs the receipt of a completed move.
    ASSERT_EQ(move(g), kOk);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_EQ(outcomeOf([&] { CleanupService::restore(receipt, t.home()); }), kOk);
    EXPECT_EQ(listTree(output), before);
}

TEST_F(CleanupGit, ARepositoryAboveTheHomeFolderIsNeverAsked) {
    // The repository at the test folder's top tracks the build output, but
    // the Git check looks for a repository only up to the home folder.
    const fs::path app = t.home() / "projects/app";
    const fs::path output = project(app, false);
    git(t.path(), {"init", "-q"});
    git(t.path(), {"add", "home/projects/app/node_modules/index.js"});
    git(t.path(), {"commit", "-q", "-m", "outer"});
    testing::ageTree(output, testing::monthAgo());
    const CleanupGroup g = testing::groupAt(output, C::builds, "app");

    // The same tracked index.js led to a refusal when the repository lay in the project, so
    // success here shows that the outer repository was not consulted.
    EXPECT_EQ(move(g), kOk);
    EXPECT_FALSE(fs::exists(output));
}

// A program of the user's that holds a file open, works in a folder and runs
// an executable named like a tool, started by the test.
class HeldOpen {
public:
    HeldOpen(const fs::path& executable, const fs::path& workingFolder, const fs::path& openFile) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 3 is the first after the standard streams. It stays open across the exec
        // because O_CLOEXEC is not set, so the program holds the file for its whole life. The
        // actions run in the order added: this open comes before the change of folder.
        posix_spawn_file_actions_addopen(&actions, 3, openFile.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
        // The argument strings are writable arrays because posix_spawn takes char* rather than
        // const char*. The program sleeps for 600 seconds, so it normally lasts until stop() ends
        // it.
        char name[] = "codex";
        char seconds[] = "600";
        char* argv[] = {name, seconds, nullptr};
        const int error =
            ::posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns its error instead of setting errno, and the pid is unspecified after
        // a failure. Resetting it to 0 makes stop() do nothing.
        if (error != 0) {
            pid_ = 0;
            return;
        }
        // Running once its executable link names the program.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const fs::path exe = "/proc/" + std::to_string(pid_) + "/exe";
        while (std::chrono::steady_clock::now() < deadline) {
            // The error_code overload turns a link that cannot be read yet into another try
            // instead of an exception. If the deadline passes, `running_` stays false, which the
            // test asserts on.
            std::error_code ec;
            // The kernel's link holds the resolved path, so `executable` has to be passed absolute
            // and without symbolic links to match.
            if (fs::read_symlink(exe, ec) == executable) {
                running_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~HeldOpen() { stop(); }
    // Two copies would both kill and reap the same pid.
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

    bool running() const { return running_; }
    void stop() {
        // The check matters: kill() with pid 0 would signal the test's own process group.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            // SIGKILL only starts the end of the process. Waiting for it means that its files,
            // folder and executable are released when stop() returns, which the second move in the
            // test relies on.
            int status = 0;
            ::waitpid(pid_, &status, 0);
            // Makes a further call harmless, such as the destructor's after an explicit stop();
            // the system may have given the old pid to another process.
            pid_ = 0;
        }
    }

private:
    pid_t pid_ = 0;
    bool running_ = false;
};

TEST(CleanupInUse, TheSnapshotSeesARunningProcessAndBlocksWhatItUses) {
    if (::access("/bin/sleep", X_OK) != 0) {
        GTEST_SKIP() << "no /bin/sleep to run as the holding program";
    }
    TempHome t;
    t.write("home/projects/app/package.json", "{}");
    const fs::path output = testing::generateTree(t.home() / "projects/app/node_modules");
    const fs::path work = testing::generateTree(t.path() / "tmp/work");
    const fs::path tools = t.path() / "tmp/tools";
    fs::create_directories(tools);
    // A copy of sleep under a tool's name serves two cases at once: its path lies inside a
    // temporary group, and its name is the one tied to the log folder.
    fs::copy_file("/bin/sleep", tools / "codex");
    fs::permissions(tools / "codex", fs::perms::owner_all);
    // Aged after the copy, because copying gives the file fresh times.
    testing::ageTree(tools, testing::monthAgo());
    // The holder neither opens nor enters this folder; the program's name alone must block it.
    const fs::path logs = testing::generateTree(t.home() / ".codex/log");

    const std::vector<CleanupGroup> groups = {
        testing::groupAt(output, C::builds, "app"),               // a file open inside
        testing::groupAt(work, C::temporary, "Temporary files"),  // the working folder
        testing::groupAt(tools, C::temporary, "Temporary files"), // the executable
        testing::groupAt(logs, C::caches, "Codex"),               // a program named codex
    };
    HeldOpen holder(tools / "codex", work / "a", output / "index.js");
    // Without this, a snapshot could be read before the program holds anything, and the checks
    // below would fail for the wrong reason.
    ASSERT_TRUE(holder.running());

    const CleanupActivity snapshot = CleanupActivity::read();
    EXPECT_TRUE(snapshot.paths().count((output / "index.js").native()));
    EXPECT_TRUE(snapshot.paths().count((work / "a").native()));
    EXPECT_TRUE(snapshot.paths().count((tools / "codex").native()));
    // The newline anchors the match to the end of an entry, so a longer name that merely begins
    // with "codex" does not count.
    EXPECT_NE(snapshot.executables().find("/codex\n"), std::string::npos);
    // Four different kinds of use must all lead to the same reason.
    for (const auto& g : groups) {
        EXPECT_EQ(CleanupPolicy::reason(g, 0, FileRules{}, snapshot, t.home(), {t.path() / "tmp"},
                                        Date::now()),
                  "In use by an app or process \u2014 quit it and refresh.")
            << g.url;
    }

    // The move takes its own snapshots.
    const auto before = listTree(output);
    EXPECT_EQ(outcomeOf([&] {
                  (void)CleanupService::move(groups[0], 0, FileRules{}, t.home(),
                                             {t.path() / "tmp"});
              }),
              unsafeOutcome("In use by an app or process \u2014 quit it and refresh."));
    EXPECT_EQ(listTree(output), before);

    // Nothing but the holder changes between the two moves, so the success that follows shows that
    // it was the sole obstacle.
    holder.stop();
    EXPECT_EQ(outcomeOf([&] {
                  (void)CleanupService::move(groups[0], 0, FileRules{}, t.home(),
                                             {t.path() / "tmp"});
              }),
              kOk);
    EXPECT_FALSE(fs::exists(output));
}

} // namespace
} // namespace dornave
