/*
 * Checks how AIStorage tells Claude, Codex and OpenCode files apart from whatever else lies near
 * them. Pure path rules run on made-up paths; the rest runs in a temporary home, where a test
 * first lays out files, links or a small database and then asks. Helpers turn a call into plain
 * values (an outcome text, an id, a list of groups), so a refusal is compared like any result.
 * Three answers are kept apart: a quiet no, such as false or an empty list; a refusal as unsafe;
 * and an exception for undecodable text, a database error or cancellation.
 */
#include "cleanup/AIStorage.h"
#include "support/CleanPaths.h"

#include "base/Cancellation.h"
#include "base/DornaveError.h"
#include "cleanup/CleanupMeasurement.h"
#include "core/cleanup/CleanupTestSupport.h"
#include "data/SQLiteDatabase.h"
#include "data/StoredForm.h"
#include "support/SafetyFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// Lower case is the form in which ids come back, so tests that feed in the upper-case spelling
// still compare with these.
constexpr const char* kId = "0195f1c2-7a3b-7c4d-8e5f-60718293a4b5";
constexpr const char* kOtherId = "11111111-2222-3333-4444-555555555555";
constexpr const char* kThirdId = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

TEST(AIStorageMatches, WholeTextOnlyAndUnicodeDigits) {
    using AIStorage::matches;
    EXPECT_TRUE(matches("state_12.sqlite", AIStorage::kCodexStorePattern));
    // U+0663 is the Arabic-Indic digit three: the pattern's digits are Unicode digits, not just 0
    // to 9.
    EXPECT_TRUE(matches("state_\u0663.sqlite", AIStorage::kCodexStorePattern));
    // Many regex engines let an end anchor match before a final line feed, which would accept this
    // name. The match must cover the whole text.
    EXPECT_FALSE(matches("state_12.sqlite\n", AIStorage::kCodexStorePattern));
    EXPECT_FALSE(matches("xstate_1.sqlite", AIStorage::kCodexStorePattern));
    EXPECT_FALSE(matches("state_1.sqlite-wal", AIStorage::kCodexStorePattern));
    // A lone 0xFF byte is not valid UTF-8; such a name gets a plain false, not an exception.
    EXPECT_FALSE(matches("state_\xff.sqlite", AIStorage::kCodexStorePattern));
    EXPECT_TRUE(matches("ses_Ab9", AIStorage::kOpenCodeSessionPattern));
    EXPECT_FALSE(matches("ses_a-b", AIStorage::kOpenCodeSessionPattern));
}

TEST(AIStoragePaths, VersionsStoresAndWorktrees) {
    const fs::path home = "/home/me";
    const fs::path versions = home / ".local/share/claude/versions";
    struct Row {
        fs::path url;
        bool version, store, worktree;
    };
    // Nothing here exists on disk, so the answers come from the path text alone. Dot segments are
    // resolved first: worktrees/../worktrees/x counts as worktrees/x. A version must sit directly
    // in its folder, while anything below a worktrees folder counts but the folder itself doesn't.
    // /home/me2 shows that home is compared by whole components, not as a string prefix.
    const Row rows[] = {
        {versions / "2.0.14", true, false, false},
        {versions / "1.2.3-beta.1", true, false, false},
        {versions / "1.2.3+build.5", true, false, false},
        {home / ".local/share/claude/./versions/2.0.1", true, false, false},
        {versions / "2.0", false, false, false},
        {versions / "2.0.1-", false, false, false},
        {versions / "v2.0.1", false, false, false},
        {versions / "2.0.1\n", false, false, false},
        {versions / "sub/2.0.1", false, false, false},
        {home / ".codex/state_5.sqlite", false, true, false},
        {home / ".codex/state_12.sqlite", false, true, false},
        {home / ".codex/state_.sqlite", false, false, false},
        {home / ".codex/sessions/state_5.sqlite", false, false, false},
        {home / ".codex/worktrees", false, false, false},
        {home / ".codex/worktrees/x", false, false, true},
        {home / ".codex/worktrees/x/y", false, false, true},
        {home / "src/.claude/worktrees/x", false, false, true},
        {home / ".claude/worktrees/../worktrees/x", false, false, true},
        {home / ".claude/trees/x", false, false, false},
        {"/elsewhere/.codex/worktrees/x", false, false, false},
        {"/home/me2/.codex/worktrees/x", false, false, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(AIStorage::claudeVersion(r.url, home), r.version) << r.url;
        EXPECT_EQ(AIStorage::codexStore(r.url, home), r.store) << r.url;
        EXPECT_EQ(AIStorage::managedWorktree(r.url, home), r.worktree) << r.url;
    }
}

TEST(AIStorageClaudeTranscript, ShapesOnDisk) {
    TempHome t;
    const fs::path home = t.home();
    const fs::path projects = home / ".claude/projects";
    const std::string upper = "0195F1C2-7A3B-7C4D-8E5F-60718293A4B5";
    TempHome::writeAt(projects / "-w-app" / (std::string(kId) + ".jsonl"), "{}\n");
    TempHome::writeAt(projects / "-w-app" / (upper + ".jsonl"), "{}\n");
    // A folder named by an id counts as a transcript too, just like the .jsonl file.
    fs::create_directories(projects / "-w-app" / kOtherId);
    TempHome::writeAt(projects / "-w-app" / (std::string(kThirdId) + ".txt"), "x");
    TempHome::writeAt(projects / ".hidden" / (std::string(kId) + ".jsonl"), "{}\n");
    TempHome::writeAt(projects / "-w-app/deeper" / (std::string(kId) + ".jsonl"), "{}\n");
    TempHome::writeAt(projects / "-w-app/notes.jsonl", "{}\n");
    TempHome::writeAt(t.path() / "outside.jsonl", "{}\n");
    // The link has a fitting name and a target that exists, so only its being a link can rule it
    // out.
    fs::create_symlink(t.path() / "outside.jsonl",
                       projects / "-w-app" / (std::string(kThirdId) + ".jsonl"));
    struct Row {
        fs::path url;
        bool existing, missingAllowed;
    };
    const fs::path app = projects / "-w-app";
    const Row rows[] = {
        {app / (std::string(kId) + ".jsonl"), true, true},
        {app / (upper + ".jsonl"), true, true},
        {app / kOtherId, true, true},
        {app / (std::string(kThirdId) + ".jsonl"), false, false}, // a link
        {app / (std::string(kThirdId) + ".txt"), false, false},
        {projects / ".hidden" / (std::string(kId) + ".jsonl"), false, false},
        {app / "deeper" / (std::string(kId) + ".jsonl"), false, false},
        {app / "notes.jsonl", false, false},
        {app / "aaaaaaaa-0000-0000-0000-000000000000.jsonl", false, true}, // missing
        {app / "aaaaaaaa-0000-0000-0000-000000000000", false, true},
        {projects / (std::string(kId) + ".jsonl"), false, false},
    };
    for (const auto& r : rows) {
        // The last argument says whether the item must exist. Passing false lets a well-named
        // missing path through, but it doesn't excuse what is there and wrong: the link is refused
        // both ways.
        EXPECT_EQ(AIStorage::claudeTranscript(r.url, home, true), r.existing) << r.url;
        EXPECT_EQ(AIStorage::claudeTranscript(r.url, home, false), r.missingAllowed) << r.url;
    }
}

// Lays out installed versions and the launcher link that points at the current one. The set
// returned by protectedClaudeVersions holds the paths that must be kept.
class ClaudeVersions : public ::testing::Test {
protected:
    fs::path versions() const { return t.home() / ".local/share/claude/versions"; }
    void install(const std::vector<std::string>& names) const {
        for (const auto& name : names) {
            TempHome::writeAt(versions() / name, "#!/bin/sh\n");
            // The execute bit matters: a current version that can't be run doesn't prove the
            // launcher.
            fs::permissions(versions() / name, fs::perms::owner_all);
        }
    }
    // Links .local/bin/claude to a version. create_symlink fails if the name is taken, so an
    // earlier launcher has to be removed before this is called again.
    void launch(const std::string& name) const {
        fs::create_directories(t.home() / ".local/bin");
        fs::create_symlink(versions() / name, t.home() / ".local/bin/claude");
    }
    std::string outcome() const {
        return testing::outcomeOf([&] { (void)AIStorage::protectedClaudeVersions(t.home()); });
    }
    TempHome t;
};

TEST_F(ClaudeVersions, CurrentAndNewestAreKept) {
    // The launcher points at 2.0.9, so current and newest differ and both must be kept. As text
    // 2.0.9 would sort after 2.0.10 and the real newest would be lost. 1.9.99 is neither, and
    // notes is no version.
    install({"2.0.9", "2.0.10", "1.9.99", "notes"});
    launch("2.0.9");
    const std::string v = versions().string();
    EXPECT_EQ(AIStorage::protectedClaudeVersions(t.home()),
              (std::set<std::string>{v + "/2.0.9", v + "/2.0.10"}));
}

TEST_F(ClaudeVersions, NamesCompareNumericallyNotByReleaseRules) {
    // Under semantic versioning 1.0.0-beta comes before 1.0.0, which would leave 1.0.0 as both
    // current and newest. Here the beta ranks higher, so both paths are kept.
    install({"1.0.0", "1.0.0-beta"});
    launch("1.0.0");
    const std::string v = versions().string();
    EXPECT_EQ(AIStorage::protectedClaudeVersions(t.home()),
              (std::set<std::string>{v + "/1.0.0", v + "/1.0.0-beta"}));
}

// Without a launcher that leads to a runnable version, nobody can tell which one is in use. The
// call then throws instead of returning a smaller set, so a caller can't take the remaining
// versions as free to remove.
TEST_F(ClaudeVersions, AnUnprovenLauncherKeepsEveryVersion) {
    const std::string refused = testing::unsafeOutcome(AIStorage::kUnverifiedClaudeSentence);
    install({"2.0.9"});
    EXPECT_EQ(outcome(), refused); // no launcher
    // A regular file in the launcher's place is runnable at best, but doesn't lead into the
    // versions folder.
    TempHome::writeAt(t.home() / ".local/bin/claude", "#!/bin/sh\n");
    EXPECT_EQ(outcome(), refused); // a launcher that is no version
    fs::remove(t.home() / ".local/bin/claude");
    launch("2.0.9");
    fs::permissions(versions() / "2.0.9", fs::perms::owner_read);
    // Checked only where the system really denies execution, since removing the bits need not have
    // that effect in every environment.
    if (::access((versions() / "2.0.9").c_str(), X_OK) != 0) {
        EXPECT_EQ(outcome(), refused); // not executable
    }
}

TEST_F(ClaudeVersions, AHomeReachedThroughALinkStillProvesItsVersion) {
    install({"2.0.9", "2.0.10"});
    launch("2.0.9");
    const fs::path linked = t.path() / "linked-home";
    fs::create_directory_symlink(t.home(), linked);
    const std::string real = versions().string();
    const std::string viaLink = (linked / ".local/share/claude/versions").string();
    // The launcher's target is spelled through the real home while the listing is spelled through
    // the link. The current version therefore appears under both spellings, so a comparison by
    // either path finds it; the newest, known just from the listing, appears once.
    EXPECT_EQ(AIStorage::protectedClaudeVersions(linked),
              (std::set<std::string>{real + "/2.0.9", viaLink + "/2.0.9", viaLink + "/2.0.10"}));
}

// Writes session logs under .codex and reads back the id that codexSessionID finds in them.
class CodexSessions : public ::testing::Test {
protected:
    fs::path log(const std::string& name, const std::string& contents,
                 const char* folder = ".codex/sessions/2025/01/02") const {
        return TempHome::writeAt(t.home() / folder / name, contents);
    }
    // Folds the possible results into one string: the id, "absent" when there is none, or the
    // outcome text when the call throws. A refusal can thus never pass for an absent id.
    std::string idOf(const fs::path& url) const {
        std::string id = "absent";
        const std::string outcome = testing::outcomeOf([&] {
            const auto found = AIStorage::codexSessionID(url, t.home());
            id = found ? *found : "absent";
        });
        return outcome == testing::kOk ? id : outcome;
    }
    TempHome t;
};

TEST_F(CodexSessions, TheFirstLineMustNameTheFilesId) {
    const std::string name = std::string("rollout-2025-01-02T10-00-00-") + kId + ".jsonl";
    const std::string upperId = "0195F1C2-7A3B-7C4D-8E5F-60718293A4B5";
    // The id in the file name and the one in the first line must agree, ignoring case, and the
    // lower-case form is returned. Beyond that the line must be a session_meta object that ends in
    // a line feed, and the file must be a rollout-*.jsonl under sessions or archived_sessions. A
    // miss on any of these is a quiet "absent", even when the line is valid JSON of another shape.
    const std::pair<fs::path, std::string> rows[] = {
        {log(name, testing::sessionLog(kId)), kId},
        {log("rollout-x-" + upperId + ".jsonl", testing::sessionLog(kId)), kId},
        {log(name, testing::sessionLog(upperId), ".codex/archived_sessions"), kId},
        {log("rollout-y-" + std::string(kId) + ".jsonl", testing::sessionLog(kOtherId)), "absent"},
        {log("rollout-z-" + std::string(kId) + ".jsonl", testing::sessionLog(kId, "event")),
         "absent"},
        {log("rollout-w-" + std::string(kId) + ".jsonl", R"({"type":"session_meta"})"
                                                         "\n"),
         "absent"},
        {log("rollout-v-" + std::string(kId) + ".jsonl", R"(["session_meta"])"
                                                         "\n"),
         "absent"},
        {log("rollout-u-" + std::string(kId) + ".jsonl", "{\"type\":\"session_meta\"}"),
         "absent"}, // no line feed
        {log("session-" + std::string(kId) + ".jsonl", testing::sessionLog(kId)), "absent"},
        {log("rollout-" + std::string(kId) + ".json", testing::sessionLog(kId)), "absent"},
        {log("rollout-short.jsonl", testing::sessionLog(kId)), "absent"},
        {log(name, testing::sessionLog(kId), ".codex/other"), "absent"},
    };
    for (const auto& [url, expected] : rows) {
        EXPECT_EQ(idOf(url), expected) << url;
    }
}

TEST_F(CodexSessions, HostileFirstLines) {
    const std::string prefix = std::string("rollout-") + kId;
    // A first line longer than what is read has no line feed in it.
    const fs::path huge =
        log(prefix + "-a.jsonl", std::string(200'000, ' ') + testing::sessionLog(kId));
    // Moves the id to the end of the name, the shape accepted in the rows above. Otherwise the
    // name alone could explain the "absent" and the long line would prove nothing.
    fs::rename(huge, huge.parent_path() / (std::string("rollout-a-") + kId + ".jsonl"));
    EXPECT_EQ(idOf(huge.parent_path() / (std::string("rollout-a-") + kId + ".jsonl")), "absent");
    // A complete first line that isn't JSON throws, unlike valid JSON of the wrong shape, which is
    // merely absent.
    const fs::path notJson = log(std::string("rollout-b-") + kId + ".jsonl", "not json\n{}\n");
    EXPECT_THROW((void)AIStorage::codexSessionID(notJson, t.home()), DecodingError);
    // 60,000 open brackets could exhaust the stack of a parser that recurses without a limit. The
    // nesting has to end in a DecodingError.
    const fs::path deep =
        log(std::string("rollout-c-") + kId + ".jsonl", std::string(60'000, '[') + "\n");
    EXPECT_THROW((void)AIStorage::codexSessionID(deep, t.home()), DecodingError);
    // The five bytes are a quote, 0xFF, 0xFE, a quote and a line feed: well-formed as a JSON
    // string except that its content isn't UTF-8.
    const fs::path binary =
        log(std::string("rollout-d-") + kId + ".jsonl", std::string("\"\xff\xfe\"\n", 5));
    EXPECT_THROW((void)AIStorage::codexSessionID(binary, t.home()), DecodingError);
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and here
    // nobody does, so a careless open would hang the test.
    const fs::path fifo =
        t.home() / ".codex/sessions" / (std::string("rollout-e-") + kId + ".jsonl");
    testing::makeFifo(fifo);
    EXPECT_EQ(idOf(fifo), "absent"); // never waits for a writer
}

// The log itself would be accepted; the fault lies in its parent folder, which is a link out of
// the home. This is reported as unsafe rather than absent, so the caller learns that the path was
// refused.
TEST_F(CodexSessions, ALinkOnThePathIsRefused) {
    TempHome::writeAt(t.path() / "outside/day" / ("rollout-a-" + std::string(kId) + ".jsonl"),
                      testing::sessionLog(kId));
    fs::create_directories(t.home() / ".codex/sessions");
    fs::create_directory_symlink(t.path() / "outside/day", t.home() / ".codex/sessions/day");
    EXPECT_EQ(idOf(t.home() / ".codex/sessions/day" / ("rollout-a-" + std::string(kId) + ".jsonl")),
              testing::unsafeOutcome(testing::kSymlinkSentence));
}

// Builds a Codex database from SQL and collects the groups that codexDatabaseSessions hands to its
// callback.
class HistoryStore : public ::testing::Test {
protected:
    fs::path store(const std::string& sql, const char* name = "state_5.sqlite") const {
        const fs::path path = t.home() / ".codex" / name;
        testing::makeDatabase(path, sql);
        return path;
    }
    // Ids in existing are left out of the result. The callback returns false to stop: with
    // stopAfter 1, the first group makes the size 1, and 1 < 1 ends the walk.
    std::vector<CleanupGroup> sessions(const fs::path& path,
                                       const std::set<std::string>& existing = {},
                                       std::size_t stopAfter = 1000) const {
        std::vector<CleanupGroup> seen;
        AIStorage::codexDatabaseSessions(path, t.home(), existing, [&](const CleanupGroup& g) {
            seen.push_back(g);
            return seen.size() < stopAfter;
        });
        return seen;
    }
    // Expects each group to carry a CodexSession action, because the pointer from as is
    // dereferenced unchecked.
    static std::vector<std::string> ids(const std::vector<CleanupGroup>& groups) {
        std::vector<std::string> out;
        for (const auto& g : groups) {
            out.push_back(g.action->as<AICleanupAction::CodexSession>()->id);
        }
        return out;
    }
    TempHome t;
};

TEST_F(HistoryStore, SecondsWithoutTheMillisecondColumn) {
    const fs::path path =
        store("CREATE TABLE threads(id TEXT, updated_at INTEGER);"
              "INSERT INTO threads VALUES('0195F1C2-7A3B-7C4D-8E5F-60718293A4B5', 1700000000),"
              "('11111111-2222-3333-4444-555555555555', 1700000500),"
              "('not-a-uuid', 1800000000), (NULL, 1800000001), (42, 1800000002);");
    const std::vector<CleanupGroup> groups = sessions(path);
    // The newest comes first, so kOtherId with 1700000500 precedes kId. The text that is no UUID,
    // the NULL and the number 42 have the latest dates of all and would lead the list if they
    // weren't dropped.
    EXPECT_EQ(ids(groups), (std::vector<std::string>{kOtherId, kId}));
    // The sessions live in one file and have no size of their own, so each group must carry the
    // measurement of the whole database and be marked as shared.
    const CleanupManifest manifest = CleanupDiscovery::measure(
        path, CleanupDiscovery::kNoEntryLimit, CleanupDiscovery::kDistantFuture, false);
    for (const auto& g : groups) {
        EXPECT_EQ(g.url, path);
        EXPECT_EQ(g.category, CleanupCategory::chats);
        EXPECT_EQ(g.owner, "Codex");
        EXPECT_EQ(g.manifest, manifest);
        EXPECT_TRUE(g.manifest.sensitive);
        EXPECT_FALSE(g.blockedReason);
        EXPECT_TRUE(g.sharedDatabase());
    }
    EXPECT_EQ(groups[0].activityDate, Date::fromUnixSeconds(1700000500));
    EXPECT_EQ(groups[1].activityDate, Date::fromUnixSeconds(1700000000));
}

TEST_F(HistoryStore, MillisecondsPreferredWithSecondsWhereMissing) {
    const fs::path path =
        store("CREATE TABLE threads(id TEXT, updated_at INTEGER, updated_at_ms INTEGER);"
              "INSERT INTO threads VALUES('0195f1c2-7a3b-7c4d-8e5f-60718293a4b5', 1700000000, "
              "1700000000250), ('11111111-2222-3333-4444-555555555555', 1600000000, NULL),"
              "('aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee', NULL, NULL);");
    // kOtherId is passed as existing and so doesn't appear. 1700000000250 ms becomes 1700000000.25
    // s, keeping the fraction. The row with neither time stays in the list, dated to the Unix
    // epoch and therefore last.
    const std::vector<CleanupGroup> groups = sessions(path, {kOtherId});
    ASSERT_EQ(ids(groups), (std::vector<std::string>{kId, kThirdId}));
    EXPECT_EQ(groups[0].activityDate, Date::fromUnixSeconds(1700000000.25));
    EXPECT_EQ(groups[1].activityDate, Date::fromUnixSeconds(0));
    EXPECT_EQ(sessions(path, {}, 1).size(), 1u);
}

TEST_F(HistoryStore, OtherSchemasFailWithTheDatabasesError) {
    // The view offers both id and updated_at but also calls load_extension; it has to end in the
    // same error type as a missing table or column, not in sessions.
    const char* schemas[] = {
        "CREATE TABLE other(id TEXT);",
        "CREATE TABLE threads(id TEXT, created_at INTEGER);",
        "CREATE VIEW threads AS SELECT 1 AS id, 2 AS updated_at, load_extension('x') AS e;",
    };
    int n = 0;
    for (const char* schema : schemas) {
        // The name must fit the store pattern. Under any other name the call would return no
        // sessions without an error, and the expected throw would never come.
        const std::string name = "state_" + std::to_string(++n) + ".sqlite";
        const fs::path path = store(schema, name.c_str());
        EXPECT_THROW(sessions(path), SQLiteError) << schema;
    }
}

TEST_F(HistoryStore, UnrecognisedAndLinkedStoresAndCancellation) {
    const std::string sql = "CREATE TABLE threads(id TEXT, updated_at INTEGER);"
                            "INSERT INTO threads VALUES('11111111-2222-3333-4444-555555555555',1);";
    // The content is a valid store, so the empty result comes from the name alone.
    EXPECT_TRUE(sessions(store(sql, "history.sqlite")).empty());
    const fs::path real = store(sql, "state_1.sqlite");
    // The name fits and the target is a good store in the same folder, yet a linked database is
    // refused as unsafe instead of being read.
    fs::create_symlink(real, t.home() / ".codex/state_2.sqlite");
    EXPECT_EQ(testing::outcomeOf([&] { sessions(t.home() / ".codex/state_2.sqlite"); }),
              testing::unsafeOutcome(testing::kSymlinkSentence));
    std::stop_source stop;
    // The stop is requested before the call, so even a store with a single row must throw
    // Cancelled rather than finish normally.
    stop.request_stop();
    EXPECT_THROW(
        AIStorage::codexDatabaseSessions(
            real, t.home(), {}, [](const CleanupGroup&) { return true; }, stop.get_token()),
        Cancelled);
}

// Makes a group with just the two fields these rows vary, the cleaned path and the action; the
// rest keep their defaults.
CleanupGroup ai(const fs::path& url, AICleanupAction action) {
    CleanupGroup group;
    group.url = cleanPath(url);
    group.action = std::move(action);
    return group;
}

TEST(AIStorageRecognizedAction, EachCaseAtItsPlace) {
    TempHome t;
    const fs::path home = t.home();
    // The only path of the table that is put on disk. The other accepted rows name files that
    // don't exist, so those actions are judged by place and payload alone.
    const fs::path transcript =
        TempHome::writeAt(home / ".claude/projects/p" / (std::string(kId) + ".jsonl"), "{}\n");
    const std::string head(40, 'a');
    const std::string digest(64, 'b');
    using A = AICleanupAction;
    // An action is recognized only when its place and its payload both fit. The same store path
    // passes with a UUID and fails with ses_1; a worktree needs a full 40-character head, not abc;
    // a model needs a name and a path under manifests, not blobs. The last row has the right
    // transcript path but no action, and the path alone isn't enough.
    const std::pair<CleanupGroup, bool> rows[] = {
        {ai(home / ".codex/state_3.sqlite", A::codexSession(kId)), true},
        {ai(home / ".codex/sessions/x.jsonl", A::codexSession(kId)), true},
        {ai(home / ".codex/archived_sessions/a/b", A::codexSession(kId)), true},
        {ai(home / ".codex/sessions", A::codexSession(kId)), false},
        {ai(home / ".codex/state_3.sqlite", A::codexSession("ses_1")), false},
        {ai(home / ".local/share/opencode/opencode.db", A::openCodeSession("ses_abc1")), true},
        {ai(home / ".local/share/opencode/opencode.db", A::openCodeSession("ses_ab-1")), false},
        {ai(home / ".local/share/opencode/other.db", A::openCodeSession("ses_abc1")), false},
        {ai(home / ".codex/worktrees/w", A::worktree(head)), true},
        {ai(home / ".codex/worktrees/w", A::worktree("abc")), false},
        {ai(home / ".ollama/models/manifests/registry.ollama.ai/library/m/l",
            A::ollamaModel("m:latest", digest)),
         true},
        {ai(home / ".ollama/models/manifests/x", A::ollamaModel("", digest)), false},
        {ai(home / ".ollama/models/blobs/x", A::ollamaModel("m", digest)), false},
        {ai(transcript, A::claudeTranscript()), true},
        {ai(home / ".claude/projects/p/missing.jsonl", A::claudeTranscript()), false},
        {ai(home / ".local/share/claude/versions/2.1.0", A::claudeVersion()), true},
        {ai(home / ".local/share/claude/2.1.0", A::claudeVersion()), false},
        {CleanupGroup{.url = cleanPath(transcript), .owner = "Claude Code", .manifest = {}}, false},
    };
    for (const auto& [group, recognized] : rows) {
        EXPECT_EQ(AIStorage::recognizedAction(group, home), recognized) << group.id();
    }
}

} // namespace
} // namespace dornave
