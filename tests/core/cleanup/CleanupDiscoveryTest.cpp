/*
 * Runs the cleanup scan against a made-up home folder and checks which groups come back, in which
 * order and with which action. The fixture's helpers fill tool storage, projects and a temporary
 * root, run hands them to CleanupDiscovery::scan, and seen reduces the result to comparable rows.
 * Sizes are part of the test data, because groups are sorted by observed bytes, largest first.
 * Three results are kept apart: a group that is listed, an item counted as unavailable, and a scan
 * marked partial because something cut it short.
 */
#include "cleanup/CleanupDiscovery.h"
#include "cleanup/CleanupLocations.h"
#include "cleanup/CleanupPolicy.h"

#include "base/DornaveError.h"
#include "core/cleanup/CleanupTestSupport.h"
#include "support/CleanPaths.h"
#include "support/SafetyFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using A = AICleanupAction;
using C = CleanupCategory;

// In the storage built below, the first id has a session log as well as a database row, the second
// exists just as a row, and the third names a Claude transcript.
constexpr const char* kFileSession = "0195f1c2-7a3b-7c4d-8e5f-60718293a4b5";
constexpr const char* kDbOnly = "11111111-2222-3333-4444-555555555555";
constexpr const char* kTranscript = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

std::string bytes(std::size_t n) {
    return std::string(n, 'x');
}

// What a test compares of a group: where, what kind, whose, which action.
struct Seen {
    std::string path;
    C category;
    std::string owner;
    std::optional<AICleanupAction> action;
    bool operator==(const Seen&) const = default;
};

// GoogleTest picks this operator up to print rows when a comparison fails; "-" marks a group
// without an action.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << s.path << " [" << enumText(s.category) << ", " << s.owner << ", "
               << (s.action ? s.action->identifier() : "-") << "]";
}

std::vector<Seen> seen(const CleanupScan& scan, const fs::path& home) {
    std::vector<Seen> out;
    for (const auto& g : scan.groups) {
        std::string path(g.url.native());
        // The slash is part of the comparison so that a sibling such as /t/home2 isn't taken for
        // /t/home. The cut starts at that slash: /t/home/src becomes ~/src. Paths elsewhere, such
        // as temporary items, stay absolute.
        if (path.rfind(home.native() + "/", 0) == 0) {
            path = "~" + path.substr(home.native().size());
        }
        out.push_back({path, g.category, g.owner, g.action});
    }
    return out;
}

class Discovery : public ::testing::Test {
protected:
    fs::path home() const { return t.home(); }
    fs::path temp() const { return t.path() / "tmp"; }
    fs::path put(const std::string& relative, std::size_t size) const {
        return TempHome::writeAt(home() / relative, bytes(size));
    }
    // The home folder doubles as the project root. The default limits, 500,000 entries and 120
    // seconds, are far above what the fixtures hold, so tests of a limit pass their own. Without a
    // callback the names collect in progressTexts, which keeps growing if a test runs the scan
    // more than once.
    CleanupScan run(const FileRules& rules = {}, std::int64_t limit = 500'000, double seconds = 120,
                    std::stop_token stop = {}, const CleanupDiscovery::Progress& progress = {}) {
        return CleanupDiscovery::scan(
            home(), home(), {temp()}, rules, limit, seconds,
            progress ? progress
                     : [this](const std::string& text) { progressTexts.push_back(text); },
            std::move(stop));
    }

    // The AI tools' storage of one user, each item of a size of its own so
    // that the order of the result is known.
    void buildAIStorage() const {
        // File name and contents carry the same id, which the session action needs. The filler
        // keeps the log above 3000 bytes and so ahead of the 2900-byte note.
        TempHome::writeAt(home() / (".codex/sessions/2025/01/02/rollout-2025-01-02T10-00-00-" +
                                    std::string(kFileSession) + ".jsonl"),
                          testing::sessionLog(kFileSession) + bytes(3000));
        put(".codex/archived_sessions/notes.txt", 2900);
        put(".codex/log/codex-tui.log", 2800);
        // The older store repeats a thread that the newer one also has, so reading sessions from
        // both would offer it twice. It also lacks the updated_at_ms column.
        testing::makeDatabase(home() / ".codex/state_5.sqlite",
                              "CREATE TABLE threads(id TEXT, updated_at INTEGER);"
                              "INSERT INTO threads VALUES('" +
                                  std::string(kDbOnly) + "', 1700000000);");
        // Both rows leave updated_at_ms NULL, so the date has to come from updated_at, in seconds.
        // The 100,000-byte blob makes this store the largest item and thus the first in the
        // result.
        testing::makeDatabase(
            home() / ".codex/state_12.sqlite",
            "CREATE TABLE threads(id TEXT, updated_at INTEGER, updated_at_ms INTEGER);"
            "INSERT INTO threads VALUES('" +
                std::string(kDbOnly) +
                "', 1700000000, NULL),"
                "('" +
                std::string(kFileSession) +
                "', 1700000001, NULL);"
                "CREATE TABLE padding(x BLOB); INSERT INTO padding VALUES(zeroblob(100000));");
        put(".claude/projects/-home-me-app/" + std::string(kTranscript) + ".jsonl", 2700);
        put(".claude/projects/-home-me-app/notes.md", 2600);
        put(".claude/debug/log.txt", 2500);
        put(".claude/worktrees/fix/README", 2400);
        put(".local/share/claude/versions/2.0.10", 2300);
        // Lies among the versions but isn't named like one, so it is expected without the action
        // that 2.0.10 gets.
        put(".local/share/claude/versions/latest-download.tmp", 2200);
        put(".ollama/models/manifests/registry.ollama.ai/library/llama/latest", 2100);
        put(".config/Cursor/Cache/data_0", 2000);
        put(".cache/com.openai.codex/blob", 1900);
        put(".codex/worktrees/empty/.keep", 0); // nothing to free: not listed
    }

    void buildProjects() const {
        put("src/app/package.json", 10);
        put("src/app/node_modules/left-pad/index.js", 1800);
        // A node_modules inside another belongs to the outer one and must not become a group of
        // its own.
        put("src/app/node_modules/x/node_modules/y.js", 10);
        put("src/tool/.venv/lib/site.py", 1700);
        // The 5000-byte files are decoys. They are larger than the real build folders, so they
        // would show up ahead of them if the walk entered .git, Library, an .app bundle or too
        // deep a level.
        put("src/tool/.git/objects/pack/p", 5000);
        put("src/tool/.git/build/x", 5000);
        put("src/web/dist/.keep", 0);
        put("src/svc/.claude/worktrees/feature/main.go", 1600);
        put("src/svc/.claude/settings.json", 10);
        put("src/Library/build/out", 5000);
        put("src/Thing.app/build/out", 5000);
        // Counted from the project root, a is level 1 and h is level 8, which puts this build
        // folder at 9. The extra i below pushes the next one to 10.
        put("a/b/c/d/e/f/g/h/build/out", 1500);   // level 9: found
        put("a/b/c/d/e/f/g/h/i/build/out", 5000); // level 10: not entered
    }

    TempHome t;
    std::vector<std::string> progressTexts;
};

// Missing tool folders are the normal case, not a failure, so they leave unavailable at 0. With no
// candidate to name, progress stays silent.
TEST_F(Discovery, EmptyHomeGivesAnEmptyCompleteScan) {
    const CleanupScan scan = run();
    EXPECT_TRUE(scan.groups.empty());
    EXPECT_FALSE(scan.partial);
    EXPECT_EQ(scan.unavailable, 0);
    EXPECT_EQ(scan.projectRoot, home());
    EXPECT_TRUE(progressTexts.empty());
}

TEST_F(Discovery, FindsTheToolsStorageProjectsAndTemporaryItems) {
    buildAIStorage();
    buildProjects();
    TempHome::writeAt(temp() / "scratch.bin", bytes(1400));
    TempHome::writeAt(temp() / "build-dir/obj.o", bytes(1300));
    const CleanupScan scan = run();
    const std::string store12 = "~/.codex/state_12.sqlite";
    const std::string sessionFile = "~/.codex/sessions/2025/01/02/rollout-2025-01-02T10-00-00-" +
                                    std::string(kFileSession) + ".jsonl";
    // Compared as a whole list, this fixes order and omissions together: whatever the builders
    // create beyond these rows, such as the empty dist folder, must be absent.
    const std::vector<Seen> expected = {
        {store12, C::chats, "Codex history store", std::nullopt},
        {"~/.codex/state_5.sqlite", C::chats, "Codex history store", std::nullopt},
        {sessionFile, C::chats, "Codex", A::codexSession(kFileSession)},
        {"~/.codex/archived_sessions/notes.txt", C::chats, "Codex", std::nullopt},
        {"~/.codex/log", C::caches, "Codex", std::nullopt},
        {"~/.claude/projects/-home-me-app/" + std::string(kTranscript) + ".jsonl", C::chats,
         "Claude Code", A::claudeTranscript()},
        {"~/.claude/projects/-home-me-app/notes.md", C::chats, "Claude Code", std::nullopt},
        {"~/.claude/debug", C::caches, "Claude Code", std::nullopt},
        {"~/.claude/worktrees", C::worktrees, "Claude Code", std::nullopt},
        {"~/.local/share/claude/versions/2.0.10", C::versions, "Claude Code", A::claudeVersion()},
        {"~/.local/share/claude/versions/latest-download.tmp", C::versions, "Claude Code",
         std::nullopt},
        {"~/.ollama/models", C::versions, "Ollama", std::nullopt},
        {"~/.config/Cursor/Cache", C::caches, "Cursor", std::nullopt},
        {"~/.cache/com.openai.codex", C::caches, "Codex", std::nullopt},
        {"~/src/app/node_modules", C::builds, "app", std::nullopt},
        {"~/src/tool/.venv", C::builds, "tool", std::nullopt},
        {"~/src/svc/.claude/worktrees", C::worktrees, "Claude Code", std::nullopt},
        {"~/a/b/c/d/e/f/g/h/build", C::builds, "h", std::nullopt},
        {temp().string() + "/scratch.bin", C::temporary, "Temporary files", std::nullopt},
        {temp().string() + "/build-dir", C::temporary, "Temporary files", std::nullopt},
        // Sessions of the newest store only, and not the one its log already
        // offers; a shared database claims no bytes, so they come last.
        {store12, C::chats, "Codex", A::codexSession(kDbOnly)},
    };
    EXPECT_EQ(seen(scan, home()), expected);
    EXPECT_FALSE(scan.partial);
    EXPECT_EQ(scan.unavailable, 0);
    // The last row lies in the same file as the first. It carries the store's manifest, but its
    // date is the thread's own updated_at.
    const CleanupGroup& session = scan.groups.back();
    EXPECT_EQ(session.activityDate, Date::fromUnixSeconds(1700000000));
    EXPECT_EQ(session.manifest, scan.groups.front().manifest);
    for (const auto& g : scan.groups) {
        EXPECT_FALSE(g.blockedReason) << g.url;
        EXPECT_TRUE(g.manifest.complete) << g.url;
    }
    ASSERT_FALSE(progressTexts.empty());
    // Later texts depend on timing, since progress is throttled, so the first is the one that can
    // be fixed. It shows that a session log is the first candidate reached.
    EXPECT_EQ(progressTexts.front(), sessionFile);
}

TEST_F(Discovery, ExclusionsAreHonouredAndKeptPathsListed) {
    buildAIStorage();
    buildProjects();
    FileRules rules;
    // A folder covers what lies below it, so .claude hides .claude/debug. A file covers itself,
    // and a bare session id covers the database row, which has no path of its own.
    rules.excluded = {(home() / ".claude").string(), (home() / "src/app").string(),
                      (home() / ".codex/state_5.sqlite").string(), kDbOnly};
    rules.kept = {(home() / "src/tool/.venv").string()};
    const std::vector<Seen> found = seen(run(rules), home());
    const auto has = [&](const std::string& path) {
        return std::any_of(found.begin(), found.end(),
                           [&](const Seen& s) { return s.path == path; });
    };
    EXPECT_FALSE(has("~/.claude/debug"));
    EXPECT_FALSE(has("~/src/app/node_modules"));
    EXPECT_FALSE(has("~/.codex/state_5.sqlite"));
    EXPECT_TRUE(has("~/.codex/state_12.sqlite"));
    // Keeping a path, unlike excluding it, doesn't hide it from the scan.
    EXPECT_TRUE(has("~/src/tool/.venv"));
    // The excluded session shares its path with state_12.sqlite, which must stay listed, so it has
    // to be looked for by its action.
    EXPECT_TRUE(std::none_of(found.begin(), found.end(), [](const Seen& s) {
        return s.action && s.action->identifier() == A::codexSession(kDbOnly).identifier();
    }));
}

TEST_F(Discovery, EntryBudgetCutsTheFirstMeasurementAndSkipsTheRest) {
    for (int i = 0; i < 20; ++i) {
        put(".codex/log/part" + std::to_string(i), 10);
    }
    buildProjects();
    TempHome::writeAt(temp() / "scratch.bin", bytes(100));
    // Ten entries run out halfway through the 20 files of .codex/log, the first location measured.
    // Its manifest stops at 10 files and is marked incomplete, and nothing is left for the
    // projects and the temporary item, which therefore don't appear at all.
    const CleanupScan scan = run({}, 10);
    ASSERT_EQ(scan.groups.size(), 1u);
    EXPECT_EQ(scan.groups[0].url, home() / ".codex/log");
    EXPECT_EQ(scan.groups[0].manifest.files, 10);
    EXPECT_FALSE(scan.groups[0].manifest.complete);
    EXPECT_TRUE(scan.partial);
}

TEST_F(Discovery, DeadlineAndCancellationEndWithPartialResults) {
    buildAIStorage();
    buildProjects();
    // Zero seconds have passed before anything is measured, so not even a cut-off group comes
    // back.
    const CleanupScan late = run({}, 500'000, 0);
    EXPECT_TRUE(late.partial);
    EXPECT_TRUE(late.groups.empty());

    std::stop_source stop;
    // The callback asks for the stop as soon as the first candidate is named. The scan doesn't
    // turn this into an error, as CleanupActivity::read does, but returns the few groups it has so
    // far.
    const CleanupScan cancelled =
        run({}, 500'000, 120, stop.get_token(), [&](const std::string&) { stop.request_stop(); });
    EXPECT_TRUE(cancelled.partial);
    ASSERT_FALSE(cancelled.groups.empty());
    EXPECT_LT(cancelled.groups.size(), 5u);
    // An early end must not skip the final sort. The comparison is strict, so groups of equal size
    // pass in either order.
    EXPECT_TRUE(std::is_sorted(cancelled.groups.begin(), cancelled.groups.end(),
                               [](const CleanupGroup& a, const CleanupGroup& b) {
                                   return a.observedBytes() > b.observedBytes();
                               }));
}

TEST_F(Discovery, PlainGroupsAreCappedButIdentifiedSessionsAreNot) {
    // One more than the 500 plain groups a scan returns; dropping the last one is enough to make
    // it partial.
    for (int i = 0; i < 501; ++i) {
        TempHome::writeAt(temp() / ("t" + std::to_string(i)), "x");
    }
    const CleanupScan capped = run();
    EXPECT_EQ(capped.groups.size(), 500u);
    EXPECT_TRUE(capped.partial);

    for (int i = 0; i < 500; ++i) {
        put(".codex/archived_sessions/plain" + std::to_string(i) + ".txt", 1);
    }
    TempHome::writeAt(home() / (".codex/sessions/rollout-" + std::string(kFileSession) + ".jsonl"),
                      testing::sessionLog(kFileSession));
    // Now 1001 plain items, 501 temporary and 500 archived, compete for 500 places. The session
    // comes on top of the cap, which makes 501, and it leads because its log is larger than the
    // one-byte files.
    const CleanupScan sessions = run();
    EXPECT_EQ(sessions.groups.size(), 501u);
    EXPECT_EQ(sessions.groups.front().action, A::codexSession(kFileSession));
}

TEST_F(Discovery, ProgressNamesCandidatesAtMostFiveTimesASecond) {
    buildAIStorage();
    const auto started = std::chrono::steady_clock::now();
    const CleanupScan scan = run();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_FALSE(progressTexts.empty());
    // The measured time spans the whole run, so it can't be shorter than the time between the
    // first and last text. After 0.5 s, for example, 1 + 2 = 3 texts are allowed: the first, and
    // one for each full 0.2 s.
    EXPECT_LE(progressTexts.size(), 1 + static_cast<std::size_t>(elapsed / 0.2));
    for (const auto& text : progressTexts) {
        EXPECT_EQ(text.rfind("~/", 0), 0u) << text;
    }
}

TEST_F(Discovery, ProjectRootMustBeAFolderReachedWithoutLinks) {
    // The link leads to a valid home folder, so the refusal is for the link itself. A missing root
    // fails too, with another sentence, instead of giving an empty scan that would read as nothing
    // to clean.
    fs::create_directory_symlink(home(), t.path() / "linked");
    const auto outcome = [&](const fs::path& root) {
        return testing::outcomeOf(
            [&] { (void)CleanupDiscovery::scan(root, home(), {}, {}, 10, 10, {}); });
    };
    EXPECT_EQ(outcome(t.path() / "linked"), testing::unsafeOutcome(testing::kSymlinkSentence));
    EXPECT_EQ(outcome(t.path() / "missing"), testing::unsafeOutcome(testing::kScanScopeSentence));
}

TEST_F(Discovery, TemporaryItemsOfOthersAreIgnoredAndSocketsUnavailable) {
    TempHome::writeAt(temp() / "mine", "x");
    const fs::path socketPath = temp() / "s.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path has to fit into sun_path together with its NUL, 108 bytes on Linux.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    // Binding is what creates the socket's file for the scan to meet; nobody needs to listen on
    // it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Where owners can't be changed this step is left out and the expectations still hold, because
    // another user's temporary file is neither offered nor counted.
    if (testing::canChown()) {
        testing::chownTree(TempHome::writeAt(temp() / "theirs", "y"), testing::kOtherUser);
    }
    fs::create_directories(temp() / ".Trash-0/files");
    TempHome::writeAt(temp() / ".Trash-0/files/old", "z");
    const CleanupScan scan = run();
    ::close(fd);
    ASSERT_EQ(scan.groups.size(), 1u);
    EXPECT_EQ(scan.groups[0].url, temp() / "mine");
    // The socket is the one item counted. The Trash folder is passed over without a trace.
    EXPECT_EQ(scan.unavailable, 1);
}

TEST_F(Discovery, HostileSessionFilesBecomePlainGroups) {
    const std::string day = ".codex/sessions/2025/02/03/";
    // Both names hold a well-formed id, but the contents don't back it: one file is a single line
    // of 100,000 x, the other is broken JSON. They can still be measured, so they are listed
    // without an action, for inspection, and not counted as unavailable.
    TempHome::writeAt(home() / day / ("rollout-a-" + std::string(kFileSession) + ".jsonl"),
                      bytes(100'000) + "\n");
    TempHome::writeAt(home() / day / ("rollout-b-" + std::string(kDbOnly) + ".jsonl"),
                      "{not json\n");
    const CleanupScan scan = run();
    ASSERT_EQ(scan.groups.size(), 2u);
    for (const auto& g : scan.groups) {
        EXPECT_EQ(g.category, C::chats);
        EXPECT_EQ(g.owner, "Codex");
        EXPECT_FALSE(g.action);
        EXPECT_TRUE(g.inspectionOnly());
    }
    EXPECT_EQ(scan.unavailable, 0);
}

TEST_F(Discovery, AHistoryStoreOfAnotherSchemaIsListedAndCountedUnavailable) {
    // The file name fits a history store, but there is no threads table. The file can be measured,
    // hence the group; its sessions can't be read, hence the count.
    testing::makeDatabase(home() / ".codex/state_1.sqlite",
                          "CREATE TABLE conversations(id TEXT, updated_at INTEGER);"
                          "INSERT INTO conversations VALUES('" +
                              std::string(kDbOnly) + "', 1);");
    const CleanupScan scan = run();
    ASSERT_EQ(scan.groups.size(), 1u);
    EXPECT_EQ(scan.groups[0].owner, "Codex history store");
    EXPECT_EQ(scan.unavailable, 1);
}

TEST_F(Discovery, PathsThatAreNotUtf8AreOfferedLikeAnyOther) {
    // The byte 0xe9 followed by a slash or a dot is not valid UTF-8. Such names must pass through
    // as raw bytes, since any replacement character would name a different folder. The sizes, 200
    // and 100, fix the order of the two groups.
    put("src/caf\xe9/node_modules/a.js", 100);
    put("src/ok/node_modules/caf\xe9.js", 200);
    const CleanupScan scan = run();
    ASSERT_EQ(scan.groups.size(), 2u);
    EXPECT_EQ(scan.groups[0].url, home() / "src/ok/node_modules");
    EXPECT_EQ(scan.groups[0].manifest.bytes, 200);
    EXPECT_EQ(scan.groups[1].url, home() / "src/caf\xe9/node_modules");
    EXPECT_EQ(scan.groups[1].manifest.bytes, 100);
    EXPECT_EQ(scan.unavailable, 0);
}

TEST_F(Discovery, LinksOutOfTheHomeFolderAreNeverFollowed) {
    const fs::path outside = t.path() / "outside";
    TempHome::writeAt(outside / ("sessions/rollout-" + std::string(kFileSession) + ".jsonl"),
                      testing::sessionLog(kFileSession));
    TempHome::writeAt(outside / "project/node_modules/a.js", bytes(100));
    TempHome::writeAt(outside / "transcript.jsonl", bytes(100));
    TempHome::writeAt(outside / "cache/blob", bytes(100));
    fs::create_directories(home() / ".codex");
    fs::create_directory_symlink(outside / "sessions", home() / ".codex/sessions");
    fs::create_directories(home() / ".claude/projects/p");
    fs::create_symlink(outside / "transcript.jsonl",
                       home() / ".claude/projects/p" / (std::string(kTranscript) + ".jsonl"));
    fs::create_directory_symlink(outside / "cache", home() / ".claude/debug");
    fs::create_directories(home() / "src");
    // This fourth link is met during the walk for projects and passed over uncounted, so the total
    // below is 3 and not 4.
    fs::create_directory_symlink(outside / "project", home() / "src/linked");
    const CleanupScan scan = run();
    EXPECT_TRUE(scan.groups.empty());
    // The sessions folder, the transcript and the debug folder could not be
    // measured through their links.
    EXPECT_EQ(scan.unavailable, 3);
}

TEST_F(Discovery, TwoHistoryStoresAndAnOldOne) {
    const std::string table = "CREATE TABLE threads(id TEXT, updated_at INTEGER);";
    // The numbers in the names must be compared as numbers. As text, state_9 sorts after state_10,
    // and the older store would be taken for the newest.
    testing::makeDatabase(home() / ".codex/state_9.sqlite",
                          table + "INSERT INTO threads VALUES('" + kTranscript + "', 5);");
    testing::makeDatabase(home() / ".codex/state_10.sqlite",
                          table + "INSERT INTO threads VALUES('" + kDbOnly + "', 6);");
    const CleanupScan scan = run();
    std::vector<std::string> sessionIds;
    for (const auto& g : scan.groups) {
        if (g.action) {
            sessionIds.push_back(g.action->as<A::CodexSession>()->id);
            EXPECT_EQ(g.url, home() / ".codex/state_10.sqlite");
        }
    }
    EXPECT_EQ(sessionIds, std::vector<std::string>{kDbOnly});
    // Both stores are listed as files, and the newer one adds its single session: 2 + 1.
    EXPECT_EQ(scan.groups.size(), 3u);
}

TEST_F(Discovery, AnotherOwnersLocationIsUnavailable) {
    if (!testing::canChown()) {
        GTEST_SKIP() << "files of another owner can be made only as root";
    }
    put(".claude/debug/log", 100);
    // A tool's location that belongs to someone else counts as unavailable, unlike another user's
    // item in a temporary root, which is ignored.
    testing::chownTree(home() / ".claude/debug", testing::kOtherUser);
    const CleanupScan scan = run();
    EXPECT_TRUE(scan.groups.empty());
    EXPECT_EQ(scan.unavailable, 1);
}

// A temporary root may hold the home folder, the data folder or the Trash
// (a test home under /tmp): none of them, no folder holding one and nothing
// inside the data folder is offered, by the discovery or by the policy.
TEST_F(Discovery, TheHomeTheDataFolderTheTrashAndTheirHoldersAreNeverOffered) {
    const fs::path root = t.path() / "scratch-root";
    // With the home folder two levels down, its parent nest has to be refused as well, because
    // removing nest would take the home folder with it.
    const fs::path me = root / "nest/me";
    TempHome::writeAt(me / "notes.txt", "mine");
    TempHome::writeAt(root / "holder/Dornave/scans.json", "{}");
    TempHome::writeAt(root / "share/Trash/files/old", "z");
    TempHome::writeAt(root / ".Trash-0/files/old", "z");
    TempHome::writeAt(root / "plain.bin", "offered");
    struct Case {
        fs::path path;
        bool offered;
    };
    const std::vector<Case> cases = {
        {me, false},                                 // the home folder itself
        {root / "nest", false},                      // a folder that holds it
        {root / "holder", false},                    // holds the data folder
        {root / "holder/Dornave", false},            // the data folder
        {root / "holder/Dornave/scans.json", false}, // inside it
        {root / "share", false},                     // holds the home Trash
        {root / "share/Trash", false},               // the home Trash
        {root / ".Trash-0", false},                  // a drive's Trash
        {root / "plain.bin", true},
    };
    // These two settings belong to the whole process and are not arguments of the scan, so they
    // must be in place before it and before the direct calls below. With XDG_DATA_HOME set, the
    // home Trash is share/Trash.
    CleanupDiscovery::setDataFolder(root / "holder/Dornave");
    ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
    const CleanupScan scan =
        CleanupDiscovery::scan(me, me, {root}, {}, 500'000, 120, [](const std::string&) {});
    const std::vector<fs::path> roots{root};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.native());
        EXPECT_EQ(CleanupDiscovery::neverOffered(c.path, me), !c.offered);
        // The policy is asked on its own, so that it refuses these paths even if they reach it
        // without the discovery. For a temporary item it also wants a direct child of a temporary
        // root, which plain.bin is.
        EXPECT_EQ(CleanupPolicy::allowed(cleanPath(c.path), C::temporary, me, roots),
                  c.offered && c.path.parent_path() == root);
    }
    std::vector<std::string> found;
    for (const CleanupGroup& group : scan.groups) {
        found.emplace_back(group.url.native());
    }
    EXPECT_EQ(found, std::vector<std::string>{(root / "plain.bin").native()});
    // A data folder given on the command line instead.
    CleanupDiscovery::setDataFolder(root / "Dornave-data");
    EXPECT_TRUE(CleanupDiscovery::neverOffered(root / "Dornave-data", me));
    EXPECT_FALSE(CleanupDiscovery::neverOffered(root / "holder", me));
    // Clears the setting, which later tests in the same process would otherwise inherit.
    CleanupDiscovery::setDataFolder(std::nullopt);
}

} // namespace
} // namespace dornave
