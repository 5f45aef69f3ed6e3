// The freshness checks right before an owning tool removes an AI item.
#include "ai/AICleanupService.h"
#include "support/CleanPaths.h"

#include "base/DornaveError.h"
#include "data/SQLiteDatabase.h"
#include "data/StoredForm.h"
#include "support/SafetyFixtures.h"

#include "AICleanupTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using AICleanupService::sessionDate;
using AICleanupService::sessionExists;
using AICleanupService::validateFresh;
using testing::AICleanupFixture;
using testing::kChanged;
using testing::kOk;
using testing::outcomeOf;

// Outcomes are compared as one string, the error's type followed by its text, so a test pins both.
// The text is taken from the error itself and follows any rewording of it.
const std::string kInvalid = std::string("DornaveError: ") + DornaveError::invalidReport().what();
const std::string kLoaded = testing::unsafeOutcome(AICleanupService::kModelLoadedSentence);

// Thread A also serves as the foreign id that is written into another session's log further down.
const std::string kThreadA = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kThreadB = "bbbbbbbb-0000-4000-8000-000000000002";

// Each test builds a group as a scan would have left it, changes the disk, a database or a tool's
// answers, and compares the outcome of validateFresh with a string. A group keeps the manifest and
// the date it was built with, so it must be built before the change that is meant to be noticed.
// sessionExists is asked beside it, because it looks for the session's id and can answer false
// where validateFresh throws.
class Freshness : public ::testing::Test, public AICleanupFixture {
protected:
    std::string check(const CleanupGroup& group, const AICommandRunner& run) {
        return outcomeOf([&] { validateFresh(group, home, run, {}, resolver()); });
    }
    std::string check(const CleanupGroup& group) { return check(group, runner()); }

    // The old file goes first: the cases call this repeatedly, and CREATE TABLE fails where the
    // table already exists. With the extra column, thread A stores 1700000000 seconds beside
    // 1700000000123 milliseconds, so reading the wrong column is off by 123. Without it, the one
    // row holds 1700000002 seconds.
    fs::path codexDatabase(bool millisecondColumn) {
        const fs::path path = home / ".codex/state_5.sqlite";
        fs::remove(path);
        const std::string columns = millisecondColumn ? ", updated_at_ms INTEGER" : "";
        testing::makeDatabase(
            path, "CREATE TABLE threads(id TEXT PRIMARY KEY, updated_at INTEGER" + columns + ");" +
                      (millisecondColumn
                           ? "INSERT INTO threads VALUES('" + kThreadA +
                                 "',1700000000,1700000000123);INSERT INTO threads VALUES('" +
                                 kThreadB + "',1700000001,NULL);"
                           : "INSERT INTO threads VALUES('" + kThreadA + "',1700000002);"));
        return path;
    }
    // The manifest is measured here, so the database must already be in the state under test. An
    // empty `milliseconds` leaves the group without a date, which sessionExists accepts.
    CleanupGroup codexThread(const fs::path& database, const std::string& id,
                             std::optional<std::int64_t> milliseconds) const {
        CleanupGroup group{cleanPath(database), CleanupCategory::chats, "Codex",
                           testing::measured(database), AICleanupAction::codexSession(id)};
        if (milliseconds) {
            group.activityDate = sessionDate(*milliseconds);
        }
        return group;
    }
};

TEST_F(Freshness, CodexThreadTimesComeFromMillisecondsWhereTheStoreHasThem) {
    struct Case {
        bool millisecondColumn;
        std::string id;
        std::int64_t storedMilliseconds;
    };
    const std::vector<Case> cases = {
        {true, kThreadA, 1'700'000'000'123},
        // A NULL millisecond value falls back to seconds times 1000.
        {true, kThreadB, 1'700'000'001'000},
        {false, kThreadA, 1'700'000'002'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + (c.millisecondColumn ? " with ms" : " without ms"));
        const fs::path database = codexDatabase(c.millisecondColumn);
        // The stored time is tried exactly and with both neighbours, which makes the rule an
        // equality and not "no newer than". In the first case ...123 passes, while ...124 and
        // ...122 do not.
        EXPECT_EQ(check(codexThread(database, c.id, c.storedMilliseconds)), kOk);
        // One millisecond off either way is a change.
        EXPECT_EQ(check(codexThread(database, c.id, c.storedMilliseconds + 1)), kChanged);
        EXPECT_EQ(check(codexThread(database, c.id, c.storedMilliseconds - 1)), kChanged);
        // This group has no date, so the row's id alone decides.
        EXPECT_TRUE(sessionExists(codexThread(database, c.id, std::nullopt), home));
    }
}

TEST_F(Freshness, ASessionWrittenOneMillisecondLaterIsRefused) {
    const CleanupGroup group = openCodeGroup();
    // Passing first shows that the refusal below comes from the one millisecond alone.
    EXPECT_EQ(check(group), kOk);
    SQLiteDatabase::open(openCodeDatabase, false)
        ->execute("UPDATE session SET time_updated=time_updated+1 WHERE id='" +
                  testing::kOpenCodeId + "'");
    EXPECT_EQ(check(group), kChanged);
}

TEST_F(Freshness, ASharedDatabaseThatGrewForAnotherSessionStillPasses) {
    const CleanupGroup group = openCodeGroup();
    SQLiteDatabase::open(openCodeDatabase, false)
        ->execute("CREATE TABLE filler(x BLOB); INSERT INTO filler VALUES(zeroblob(200000));");
    // The file really differs from the scanned manifest. The pass that follows therefore rests on
    // the session's own row and not on the size or time of the database, which other sessions
    // change too.
    EXPECT_NE(testing::measured(openCodeDatabase), group.manifest);
    EXPECT_EQ(check(group), kOk);
}

TEST_F(Freshness, SharedDatabaseSessionsWithoutADateOrRowAreChanged) {
    // Without a scan-time date the check ends before the database is opened:
    // this one does not even exist.
    CleanupGroup undated = openCodeGroup();
    undated.activityDate.reset();
    fs::remove(openCodeDatabase);
    EXPECT_EQ(check(undated), kChanged);

    // A second fixture is needed because the first one's database file is gone. Here the group has
    // its date and the table still exists but is empty, so the check gets as far as looking for
    // the row.
    AICleanupFixture f;
    SQLiteDatabase::open(f.openCodeDatabase, false)->execute("DELETE FROM session");
    EXPECT_EQ(outcomeOf([&] { validateFresh(f.openCodeGroup(), f.home, f.runner()); }), kChanged);
    EXPECT_FALSE(sessionExists(f.openCodeGroup(), f.home));
}

TEST_F(Freshness, ASessionLogIsCheckedByItsManifestAndItsId) {
    EXPECT_EQ(check(codexGroup()), kOk);
    const CleanupGroup group = codexGroup();
    testing::TempHome::writeAt(codexLog, testing::sessionLog(kThreadA));
    testing::setModified(codexLog, testing::kOldUnixSeconds);
    // Same size and time, another session: the manifest alone could miss it.
    EXPECT_FALSE(sessionExists(group, home));
    // A missing log is an answer, false, and not an error.
    fs::remove(codexLog);
    EXPECT_FALSE(sessionExists(group, home));
}

TEST_F(Freshness, AnOllamaModelMustBeUnchangedListedAndNotLoaded) {
    const CleanupGroup group = modelGroup();
    const std::string digest = model.digest;
    std::string upper = digest;
    for (char& c : upper) {
        // The cast matters: toupper is undefined for a negative char.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const std::string none = R"({"models":[]})";
    struct Case {
        const char* what;
        std::string tags;
        std::string ps;
        std::string outcome;
    };
    // To pass, a model must be listed under its name with the scanned digest, and neither its name
    // nor its digest may be among the loaded ones. Digests compare without regard to case or to
    // the "sha256:" prefix, so "sha256:AB" and "ab" would be the same. The alias case is refused
    // because another name can keep the same weights in use.
    const std::vector<Case> cases = {
        {"listed, idle", testing::modelsAnswer({{model.name, "sha256:" + digest}}), none, kOk},
        {"upper-case digest with its prefix",
         testing::modelsAnswer({{model.name, "sha256:" + upper}}), none, kOk},
        {"only a model key",
         R"({"models":[{"model":")" + model.name + R"(","digest":")" + digest + R"("}]})", none,
         kOk},
        {"a name that is no string falls back to the model key",
         R"({"models":[{"name":7,"model":")" + model.name + R"(","digest":")" + digest + R"("}]})",
         none, kOk},
        {"listed under another digest",
         testing::modelsAnswer({{model.name, "sha256:" + std::string(64, '0')}}), none, kChanged},
        {"not listed", none, none, kChanged},
        {"loaded", testing::modelsAnswer({{model.name, digest}}),
         testing::modelsAnswer({{model.name, digest}}), kLoaded},
        {"another name with the same digest is loaded",
         testing::modelsAnswer({{model.name, digest}}),
         testing::modelsAnswer({{"alias:latest", "sha256:" + upper}}), kLoaded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fake for each case keeps one case's answers out of the next. The model's files
        // stay untouched throughout, so the answers alone decide the outcome.
        testing::FakeOllama ollama;
        ollama.answer("tags", c.tags);
        ollama.answer("ps", c.ps);
        EXPECT_EQ(check(group, ollama.runner()), c.outcome);
    }
}

TEST_F(Freshness, AnOllamaModelThatCannotBeAskedIsNeitherAbsentNorIdle) {
    testing::FakeOllama ollama; // nothing listens
    // curl's own message must come through. Reading the failure as an empty list would give
    // "changed" for the listing or "idle" for the loaded models.
    EXPECT_EQ(check(modelGroup(), ollama.runner()),
              "DornaveError: Mole could not finish: curl: (7) Failed to connect to 127.0.0.1 port "
              "11434: Connection refused");
}

TEST_F(Freshness, ChangedFilesAreRefusedBeforeAnyToolIsAsked) {
    // Both groups are built before the writes below, so their manifests describe the old files.
    const CleanupGroup tree = worktreeGroup();
    const CleanupGroup weights = modelGroup();
    testing::TempHome::writeAt(worktree.worktree / "new.txt", "x");
    testing::TempHome::writeAt(store.blobPath(model.blobs.back()), "other weights!!!");
    EXPECT_EQ(check(tree), kChanged);
    EXPECT_EQ(check(weights), kChanged);
    // No call at all means the files were compared before Git or curl was started.
    EXPECT_TRUE(calls->empty());
}

TEST_F(Freshness, AWorktreeMustPassTheGitChecksAtItsRecordedCommit) {
    EXPECT_EQ(check(worktreeGroup()), kOk);
    // The list is read before the second check, which would add its own commands to it. It fixes
    // both the set of Git questions and their order.
    EXPECT_EQ(worktree.git.subcommands(),
              (std::vector<std::string>{"config", "rev-parse", "worktree", "status", "for-each-ref",
                                        "ls-files"}));
    CleanupGroup moved = worktreeGroup();
    // Forty hex digits have the form of a commit id but are not the recorded one. The files are
    // unchanged, so this refusal comes from Git's registration and not from the manifest.
    moved.action = AICleanupAction::worktree(std::string(40, 'e'));
    EXPECT_EQ(check(moved), testing::unsafeOutcome(AIWorktrees::kRegistrationSentence));
}

TEST_F(Freshness, GroupsOfTheWrongKindOrPlaceAreInvalid) {
    // Each of the three groups differs from a valid one in a single field: the action, a missing
    // action, or the path of the database.
    CleanupGroup claude = codexGroup();
    claude.action = AICleanupAction::claudeTranscript();
    CleanupGroup none = codexGroup();
    none.action.reset();
    CleanupGroup elsewhere = openCodeGroup();
    elsewhere.url = cleanPath(home / "opencode.db");
    for (const CleanupGroup& g : {claude, none, elsewhere}) {
        EXPECT_EQ(check(g), kInvalid) << g.id();
    }
    // An OpenCode group that names the standard database by another spelling
    // is the same database.
    CleanupGroup spelled = openCodeGroup();
    spelled.url = cleanPath(home / ".local/share/./opencode/../opencode/opencode.db");
    EXPECT_TRUE(sessionExists(spelled, home));
    // Worktrees and models pass validateFresh but are no sessions. Asking whether they exist must
    // throw, since a plain false would read as "already removed".
    for (const CleanupGroup& g : {worktreeGroup(), modelGroup(), claude, none, elsewhere}) {
        EXPECT_EQ(outcomeOf([&] { sessionExists(g, home); }), kInvalid) << g.id();
    }
    // A Codex database that is not a history store.
    const fs::path other = home / ".codex/other.sqlite";
    // The table has the columns a history store needs, so the refusal rests on the file's name. It
    // must be an error and not the false that a missing row would give.
    testing::makeDatabase(other, "CREATE TABLE threads(id TEXT, updated_at INTEGER)");
    EXPECT_EQ(outcomeOf([&] { sessionExists(codexThread(other, kThreadA, 1), home); }), kInvalid);
}

// The screen's selection may come back from a stored list: the date read
// back must still equal the one a fresh read gives.
TEST_F(Freshness, ASessionReadBackFromItsStoredFormStillPasses) {
    // Besides the fixture's time, the values lie one millisecond on either side of 1700000000
    // seconds, where a stored form that rounds would change the date.
    for (const std::int64_t ms : {testing::kOpenCodeTime, std::int64_t{1'700'000'000'001},
                                  std::int64_t{1'699'999'999'999}}) {
        // Row and group get the same time, so the trip through the stored form is the one thing
        // that can make them differ.
        SQLiteDatabase::open(openCodeDatabase, false)
            ->execute("UPDATE session SET time_updated=" + std::to_string(ms) + " WHERE id='" +
                      testing::kOpenCodeId + "'");
        const CleanupGroup group = openCodeGroup(testing::kOpenCodeId, ms);
        const auto back = stored::decode<CleanupGroup>(stored::encode(group));
        EXPECT_EQ(back.activityDate, group.activityDate) << ms;
        EXPECT_EQ(check(back), kOk) << ms;
    }
}

} // namespace
} // namespace dornave
