/*
 * Checks which cleanup groups an activity snapshot holds back, and how such a snapshot is taken
 * from a process table. The first tests build it by hand from a set of open paths and a program
 * listing, then ask blocks about one group at a time. The read tests write a small proc tree under
 * a temporary folder and pass its root and a user id, so the result doesn't depend on what the
 * machine runs; the last two use the live defaults instead.
 */
#include "cleanup/CleanupActivity.h"
#include "support/CleanPaths.h"

#include "base/Cancellation.h"
#include "support/SafetyFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using A = AICleanupAction;
using C = CleanupCategory;

// The manifest can stay empty: the verdicts below depend on path, category, owner and action, not
// on measured sizes.
CleanupGroup group(const std::string& path, C category, const std::string& owner = "Project",
                   std::optional<AICleanupAction> action = std::nullopt) {
    return CleanupGroup{cleanPath(path), category, owner, CleanupManifest{}, std::move(action)};
}

TEST(CleanupActivity, StoresTheCommandListingInLowerCase) {
    // The constructor lower-cases the listing alone. Paths keep their case because two names that
    // differ in case may be two files.
    const CleanupActivity a({"/Users/A/File"}, "/Applications/Codex.app/Contents/MacOS/Codex\n");
    EXPECT_EQ(a.paths(), (std::set<std::string>{"/Users/A/File"}));
    EXPECT_EQ(a.executables(), "/applications/codex.app/contents/macos/codex\n");
}

TEST(CleanupActivity, OpenPathsBlockTheGroupAtOrAboveThem) {
    const std::string nm = "/home/a/p/node_modules";
    struct Case {
        std::set<std::string> paths;
        bool blocked;
    };
    // A std::set orders these by bytes: '-' (0x2d) comes before '/' (0x2f) and '2' (0x32) after
    // it. The fifth case is thus stored as node_modules-a/y, node_modules/z, node_modules2, so a
    // search that looks just at the first entry after the group's path meets the sibling and
    // misses the open file inside.
    const Case cases[] = {
        {{nm + "/x/index.js"}, true},
        {{nm}, true},
        {{nm + "2/y"}, false},  // shares a prefix only
        {{nm + "-a/y"}, false}, // sorts between the group and its contents
        {{nm + "-a/y", nm + "2", nm + "/z"}, true},
        {{"/home/a/p"}, false}, // the folder above
        {{}, false},
    };
    for (const auto& c : cases) {
        const CleanupActivity a(c.paths, "");
        EXPECT_EQ(a.blocks(group(nm, C::builds)), c.blocked) << ::testing::PrintToString(c.paths);
    }
}

TEST(CleanupActivity, RunningProgramsBlockOnlyCachesSessionsAndClaudeVersions) {
    struct Case {
        const char* name;
        CleanupGroup g;
        std::string listing;
        bool blocked;
    };
    // The last part of this path is the version number, not a program name, so the match has to
    // come from the versions folder.
    const std::string claudeLine = "/home/a/.local/share/claude/versions/2.1.0\n";
    // A tool matches a whole program file name or a bundle name, not a prefix: /opt/cursor/cursor
    // blocks Cursor, /opt/cursor/cursor-helper doesn't. The category comes first, so the owner
    // "claude" on a build folder is not blocked by a running claude.
    const Case cases[] = {
        {"a build folder is never in use by a program",
         group("/home/a/p/node_modules", C::builds, "claude"), "claude\n", false},
        {"nor a temporary item", group("/tmp/x", C::temporary, "Temporary files"), "x\n", false},
        {"nor a worktree",
         group("/home/a/.codex/worktrees/w", C::worktrees, "Codex", A::worktree("")), "git\n",
         false},
        {"nor an Ollama model",
         group("/home/a/.ollama/models/m", C::versions, "Ollama", A::ollamaModel("m", "")),
         "ollama\n", false},
        {"a Claude Code cache while Claude runs from its versions folder",
         group("/home/a/.claude/debug", C::caches, "Claude Code"), claudeLine, true},
        {"the same from its installed package",
         group("/home/a/.claude/debug", C::caches, "Claude Code"),
         "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js\n", true},
        {"a Cursor cache while a bundle of that name runs, in any case",
         group("/home/a/.config/Cursor/Cache", C::caches, "Cursor"),
         "/Applications/CURSOR.app/Contents/MacOS/Cursor Helper\n", true},
        {"a program file named like the tool",
         group("/home/a/.config/Cursor/Cache", C::caches, "Cursor"), "/opt/cursor/cursor\n", true},
        {"but not one that merely begins with its name",
         group("/home/a/.config/Cursor/Cache", C::caches, "Cursor"), "/opt/cursor/cursor-helper\n",
         false},
        {"a Codex session while Codex.app runs",
         group("/home/a/.codex/sessions/s.jsonl", C::chats, "Codex", A::codexSession("s")),
         "/Applications/Codex.app/Contents/MacOS/Codex\n", true},
        {"or any program file named codex",
         group("/home/a/.codex/sessions/s.jsonl", C::chats, "Codex", A::codexSession("s")),
         "node\n/home/a/.npm-global/bin/codex\n", true},
        {"an OpenCode session by the action's tool, not the owner",
         group("/home/a/.local/share/opencode/storage/ses_1", C::chats, "Someone",
               A::openCodeSession("ses_1")),
         "opencode\n", true},
        {"a Claude version while any Claude runs, none of its files open",
         group("/home/a/.local/share/claude/versions/2.0.0", C::versions, "Claude Code",
               A::claudeVersion()),
         claudeLine, true},
        {"a Claude version while a program named claude runs",
         group("/home/a/.local/share/claude/versions/2.0.0", C::versions, "Claude Code",
               A::claudeVersion()),
         "claude\n", true},
        {"Codex's archived sessions are owned by \"codex archived\"",
         group("/home/a/.codex/archived_sessions", C::chats, "Codex archived"), "codex\n", false},
        {"empty listings block nothing", group("/home/a/.claude/debug", C::caches, "Claude Code"),
         "", false},
    };
    for (const auto& c : cases) {
        // Open paths are empty for each case, so a block can come from the listing alone.
        EXPECT_EQ(CleanupActivity({}, c.listing).blocks(c.g), c.blocked) << c.name;
    }
}

// A /proc entry of the fixture tree: stat, status with the uids, and the
// links and files the snapshot reads.
struct ProcessFixture {
    // Held by reference: several fixtures share one tree, which must outlive them.
    TempHome& root;
    int pid;

    std::string folder() const { return "proc/" + std::to_string(pid) + "/"; }
    void write(uid_t real, uid_t effective, const std::string& name) const {
        // Pid, name, state and parent are fields 1 to 4. The loop adds 18 zeros for fields 5 to
        // 22, and the write below two more, 24 altogether.
        std::string stat = std::to_string(pid) + " (" + name + ") S 1";
        for (int field = 5; field <= 22; ++field) {
            stat += " 0";
        }
        root.write(folder() + "stat", stat + " 0 0\n"); // more fields follow, as in the kernel's
        // The kernel's order is real, effective, saved and file system id. The last two are 0 in
        // each fixture, so a reader that took the wrong column would not find the user.
        root.write(folder() + "status", "Name:\t" + name + "\nUid:\t" + std::to_string(real) +
                                            "\t" + std::to_string(effective) + "\t0\t0\n");
    }
    void link(const std::string& name, const std::string& target) const {
        // The target is stored as plain text and need not exist, which lets socket:[12345] stand
        // as a link. The parent has to be made first, since create_symlink makes no folders.
        fs::create_directories((root.path() / folder() / name).parent_path());
        fs::create_symlink(target, root.path() / folder() / name);
    }
};

TEST(CleanupActivityRead, ReadsTheUsersProcessesFromAFixtureTree) {
    TempHome root;
    const uid_t me = 4242;
    ProcessFixture editor{root, 10};
    editor.write(me, me, "editor");
    editor.link("fd/0", "/dev/null");
    editor.link("fd/3", "/home/a/p/node_modules/x/index.js");
    // Sockets, pipes and anonymous inodes are not file paths and must be absent from the set
    // below, while " (deleted)" stays attached to its path.
    editor.link("fd/4", "socket:[12345]");
    editor.link("fd/5", "pipe:[99]");
    editor.link("fd/6", "anon_inode:[eventfd]");
    editor.link("fd/7", "/home/a/gone.txt (deleted)");
    editor.link("cwd", "/home/a/p");
    editor.link("root", "/");
    editor.link("exe", "/usr/bin/Editor");
    // The path is the rest of the line, so the space in the library's name must survive. The
    // [stack] line and the anonymous mapping name no file and add nothing.
    root.write(editor.folder() + "maps",
               "00400000-00452000 r-xp 00000000 08:02 173521      /usr/lib/libwith space.so\n"
               "7ffc-7ffd rw-p 00000000 00:00 0                  [stack]\n"
               "7ffe-7fff rw-p 00000000 00:00 0 \n"
               "7f00-7f01 r--p 00000000 08:02 9 /home/a/.cache/model.bin\n");
    // The length is explicit because a C string would end at the first NUL: 5 bytes for node, 38
    // for the script and 7 for --flag, each with its NUL, make 50.
    root.write(editor.folder() + "cmdline",
               std::string("node\0/opt/@Anthropic-AI/claude-code/cli.js\0--flag\0", 50));

    // Set-user-id programs count by their real user, others' not at all.
    ProcessFixture helper{root, 11};
    // This process has no exe, cwd or cmdline; the gaps must not drop it, and its name and log
    // path still appear.
    helper.write(me, 0, "helper");
    helper.link("fd/1", "/home/a/helper.log");
    ProcessFixture other{root, 12};
    other.write(1, 1, "theirs");
    other.link("fd/1", "/home/b/secret");
    other.link("exe", "/usr/bin/codex");
    root.write("proc/13/stat", "13 (broken"); // malformed: passed over
    root.write("proc/self/stat", "not a process");

    const CleanupActivity a = CleanupActivity::read({}, root.path(), me);
    EXPECT_EQ(a.paths(),
              (std::set<std::string>{"/", "/dev/null", "/home/a/p/node_modules/x/index.js",
                                     "/home/a/gone.txt (deleted)", "/home/a/p", "/usr/bin/Editor",
                                     "/usr/lib/libwith space.so", "/home/a/.cache/model.bin",
                                     "/home/a/helper.log"}));
    // One process after another, in the folder's order.
    const std::string editorLines =
        "/usr/bin/editor\neditor\nnode\n/opt/@anthropic-ai/claude-code/cli.js\n--flag\n";
    // Each process gives its exe path, its name from stat and its arguments, one per line. Which
    // process comes first is up to the file system.
    EXPECT_TRUE(a.executables() == editorLines + "helper\n" ||
                a.executables() == "helper\n" + editorLines)
        << a.executables();
    // Neither the exe nor the process name mentions Claude; the script path among the editor's
    // arguments is what blocks the cache.
    EXPECT_TRUE(a.blocks(group("/home/a/.claude/debug", C::caches, "Claude Code")));
}

// An empty snapshot would look like an idle machine, so finding no process of the user is an
// error, with ENOENT kept apart from ESRCH.
TEST(CleanupActivityRead, FailsWithoutAProcessTableInsteadOfBlockingNothing) {
    TempHome root;
    EXPECT_EQ(testing::outcomeOf([&] { (void)CleanupActivity::read({}, root.path(), 4242); }),
              testing::platformOutcome(ENOENT)); // no proc folder
    root.mkdir("proc");
    EXPECT_EQ(testing::outcomeOf([&] { (void)CleanupActivity::read({}, root.path(), 4242); }),
              testing::platformOutcome(ESRCH)); // none of the user's processes
    ProcessFixture{root, 20}.write(1, 1, "theirs");
    EXPECT_EQ(testing::outcomeOf([&] { (void)CleanupActivity::read({}, root.path(), 4242); }),
              testing::platformOutcome(ESRCH));
}

TEST(CleanupActivityRead, StopsWhenCancelled) {
    std::stop_source stop;
    // Requested before read starts, so the outcome doesn't depend on how far a live scan gets.
    stop.request_stop();
    EXPECT_EQ(testing::outcomeOf([&] { (void)CleanupActivity::read(stop.get_token()); }),
              testing::kCancelled);
}

TEST(CleanupActivityRead, TheLiveProcessTableShowsThisProcess) {
    const CleanupActivity a = CleanupActivity::read();
    std::error_code error;
    // The test itself is a running process of the current user, so its own program file and
    // working folder must turn up in the snapshot.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    ASSERT_FALSE(error);
    EXPECT_TRUE(a.paths().count(self.native()) > 0);
    EXPECT_TRUE(a.paths().count(fs::current_path().native()) > 0);
}

} // namespace
} // namespace dornave
