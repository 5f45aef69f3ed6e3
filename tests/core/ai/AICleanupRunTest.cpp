// The AI cleanup run with stand-ins for the owning tools that perform, or
// deliberately do not perform, the deletion on a fixture home folder.
#include "ai/AICleanupService.h"

#include "ai/RecoveryCopy.h"
#include "ai/RecoverySources.h"
#include "base/Cancellation.h"
#include "base/DornaveError.h"

#include "AICleanupTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::AICleanupFixture;
using testing::present;
using testing::rowPresent;

// A run reports the bare text after a name and a colon, so these constants carry no error type.
const std::string kChanged = DornaveError::changedFile().what();
const std::string kInvalid = DornaveError::invalidReport().what();
const std::string kCancelledText = Cancelled().what();

// The run names a session by the first 12 characters of its id.
std::string codexName() {
    return "Session " + testing::kCodexId.substr(0, 12);
}
std::string openCodeName() {
    return "Session " + testing::kOpenCodeId; // shorter than 12: used whole
}

// Backups are appended as copies are recorded, so this list also gives the order in which the
// owners were handled.
std::vector<std::string> owners(const AICleanupFixture& f) {
    std::vector<std::string> out;
    for (const auto& b : f.backups) {
        out.push_back(b.owner);
    }
    return out;
}

// Each test sets the fixture's switches and hooks, lets the run handle a selection, and compares
// the failure lines, the removed ids, the recorded copies and the commands issued. The start of a
// failure line tells how far the run got: a failure before an owner's first deletion carries the
// owner's name and covers its whole selection, while a failure at one item carries that item's
// name.
class AICleanupRun : public ::testing::Test, public AICleanupFixture {};

TEST_F(AICleanupRun, EveryOwnerRemovesItsItemsAfterItsCopyIsInTheTrashInTheFixedOrder) {
    // The selection is out of order on purpose: the run has to sort it by owner into Codex, Git,
    // Ollama and OpenCode.
    const std::vector<CleanupGroup> groups = {openCodeGroup(), modelGroup(), worktreeGroup(),
                                              codexGroup()};
    const AICleanupResult result = run(groups);

    EXPECT_EQ(result.failures, std::vector<std::string>{});
    std::set<std::string> all;
    for (const CleanupGroup& g : groups) {
        all.insert(g.id());
    }
    EXPECT_EQ(result.removed, all);
    // The worktree is handled under Git although its group names Codex.
    EXPECT_EQ(owners(*this), (std::vector<std::string>{"Codex", "Git", "Ollama", "OpenCode"}));
    // Each copy was in the Trash, and recorded, before its owner's first
    // deletion: the n-th owner saw exactly the n-1 deletions of those before.
    for (std::size_t i = 0; i < backups.size(); ++i) {
        EXPECT_TRUE(backups[i].copyInTrash) << backups[i].owner;
        EXPECT_EQ(fs::path(backups[i].receipt.trashPath.text()).parent_path(),
                  t.dataHome() / "Trash/files");
        // With one item per owner the counts are 0 for Codex, 1 for Git, 2 for Ollama and 3 for
        // OpenCode. Copying everything first would give 0 four times.
        EXPECT_EQ(backups[i].deletionsBefore, i) << backups[i].owner;
        EXPECT_TRUE(present(backups[i].receipt.trashPath.text())); // and stays there
    }
    EXPECT_FALSE(present(codexLog));
    EXPECT_FALSE(present(worktree.worktree));
    EXPECT_FALSE(present(model.manifest));
    EXPECT_FALSE(rowPresent(openCodeDatabase, testing::kOpenCodeId));
    // The other session shares the database file, so its row shows that a row was deleted and not
    // the store.
    EXPECT_TRUE(rowPresent(openCodeDatabase, testing::kOpenCodeOtherId));
    // The copies hold what the tools removed.
    ASSERT_GE(backups.size(), 2U);
    // A copy keeps each item's path relative to the home folder, which is how the originals are
    // found inside it.
    EXPECT_TRUE(
        present(fs::path(backups[0].receipt.trashPath.text()) / fs::relative(codexLog, home)));
    EXPECT_TRUE(present(fs::path(backups[1].receipt.trashPath.text()) /
                        fs::relative(worktree.worktree, home) / "README"));
}

TEST_F(AICleanupRun, TheRemovalCommandsAreTheOwningToolsOwn) {
    // The help text decides the command: it offers --standalone, and the deletion expected below
    // ends with that flag.
    openCodeHelp = "opencode session delete <session-id>\n  --standalone\n";
    run({codexGroup(), openCodeGroup(), worktreeGroup(), modelGroup()});

    std::vector<AICommand> deletions;
    for (const AICommand& c : *calls) {
        if (testing::isDeletion(c)) {
            deletions.push_back(c);
        }
    }
    // The checks below index four entries, so a wrong count has to end the test here.
    ASSERT_EQ(deletions.size(), 4u);
    // Whole commands are compared, including the environment and the working directory. The
    // override ties the tool to the history store in the fixture's home.
    EXPECT_EQ(deletions[0], (AICommand{home / "bin/codex",
                                       {"delete", "--force", testing::kCodexId},
                                       {{"CODEX_HOME", (home / ".codex").native()}},
                                       home}));
    std::vector<std::string> git = AIWorktrees::safetyPrefix(worktree.worktree);
    // The "--" ends Git's options, so the path after it cannot be read as one.
    git.insert(git.end(), {"worktree", "remove", "--", worktree.worktree.native()});
    EXPECT_EQ(deletions[1].executable, home / "bin/git");
    EXPECT_EQ(deletions[1].arguments, git);
    // A missing variable makes at() throw, which fails the test as a wrong value would.
    EXPECT_EQ(deletions[1].environmentOverrides.at("GIT_ATTR_NOSYSTEM"), "1");
    EXPECT_EQ(deletions[2].executable, AICommands::kCurl);
    EXPECT_EQ(deletions[2], AICommands::ollamaRequest("delete", "DELETE", model.name, home));
    EXPECT_EQ(deletions[3], (AICommand{home / "bin/opencode",
                                       {"session", "delete", testing::kOpenCodeId, "--standalone"},
                                       {{"XDG_DATA_HOME", (home / ".local/share").native()}},
                                       home}));
    // Help probes ran for the session tools only, with their overrides.
    std::vector<std::vector<std::string>> probes;
    // Git and Ollama get no help probe, so two entries are expected although four owners ran.
    for (const AICommand& c : *calls) {
        if (testing::isHelp(c)) {
            probes.push_back(c.arguments);
            EXPECT_EQ(c.directory, home);
        }
    }
    EXPECT_EQ(probes, (std::vector<std::vector<std::string>>{{"delete", "--help"},
                                                             {"session", "delete", "--help"}}));
}

// Both confirmation branches of every owner: the tool removes the item, or
// exits successfully and leaves it in place.
TEST_F(AICleanupRun, AToolThatSucceedsWithoutRemovingIsNotTrusted) {
    // The members are functions because each branch below builds its own fixture with its own
    // home. `keep` sets the switch that makes the tool report success without deleting, `line` is
    // the failure expected then, and `stillThere` looks at the disk or the database directly.
    struct Case {
        const char* owner;
        std::function<CleanupGroup(AICleanupFixture&)> group;
        std::function<void(AICleanupFixture&)> keep;
        std::function<std::string(AICleanupFixture&)> line;
        std::function<bool(AICleanupFixture&)> stillThere;
    };
    const std::vector<Case> cases = {
        {"Codex", [](AICleanupFixture& f) { return f.codexGroup(); },
         [](AICleanupFixture& f) { f.codexDeletes = false; },
         [](AICleanupFixture&) {
             return codexName() + ": " + AICleanupService::kSessionNotRemovedSentence;
         },
         [](AICleanupFixture& f) { return present(f.codexLog); }},
        {"OpenCode", [](AICleanupFixture& f) { return f.openCodeGroup(); },
         [](AICleanupFixture& f) { f.openCodeDeletes = false; },
         [](AICleanupFixture&) {
             return openCodeName() + ": " + AICleanupService::kSessionNotRemovedSentence;
         },
         [](AICleanupFixture& f) { return rowPresent(f.openCodeDatabase, testing::kOpenCodeId); }},
        {"Git", [](AICleanupFixture& f) { return f.worktreeGroup(); },
         [](AICleanupFixture& f) { f.gitRemoves = false; },
         [](AICleanupFixture&) {
             return std::string("repo: ") + AICleanupService::kWorktreeNotRemovedSentence;
         },
         [](AICleanupFixture& f) { return present(f.worktree.worktree); }},
        {"Ollama listing", [](AICleanupFixture& f) { return f.modelGroup(); },
         [](AICleanupFixture& f) { f.ollamaDeletes = false; },
         [](AICleanupFixture&) {
             return testing::kModelName + ": " + AICleanupService::kModelNotRemovedSentence;
         },
         [](AICleanupFixture& f) { return present(f.model.manifest); }},
        // Ollama answers and stops listing the model, but its manifest stays.
        {"Ollama files", [](AICleanupFixture& f) { return f.modelGroup(); },
         [](AICleanupFixture& f) { f.ollamaKeepsManifest = true; },
         [](AICleanupFixture&) {
             return testing::kModelName + ": " + AICleanupService::kModelFilesRemainSentence;
         },
         [](AICleanupFixture& f) { return present(f.model.manifest); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner);
        {
            // This branch leaves the switch alone. It shows that the group can be removed and that
            // `stillThere` can answer false, without which the second branch would prove little.
            AICleanupFixture f;
            const CleanupGroup group = c.group(f);
            const AICleanupResult result = f.run({group});
            EXPECT_EQ(result.removed, std::set<std::string>{group.id()});
            EXPECT_EQ(result.failures, std::vector<std::string>{});
            EXPECT_FALSE(c.stillThere(f));
        }
        {
            AICleanupFixture f;
            // The command still exits successfully here, so the failure can come only from the run
            // looking for the item afterwards.
            c.keep(f);
            const CleanupGroup group = c.group(f);
            const AICleanupResult result = f.run({group});
            EXPECT_EQ(result.removed, std::set<std::string>{});
            EXPECT_EQ(result.failures, std::vector<std::string>{c.line(f)});
            EXPECT_TRUE(c.stillThere(f));
            // The copy was made before the command ran, and it stays in the Trash although nothing
            // was removed.
            ASSERT_EQ(f.backups.size(), 1u);
            EXPECT_TRUE(present(f.backups[0].receipt.trashPath.text()));
        }
    }
}

TEST_F(AICleanupRun, AFailedCopyRemovesNothingOfItsOwnerAndTheNextOwnerStillRuns) {
    // The Codex copy sees its source change under it; Git's copy is fine.
    AIRecoveryArchive::testing::Seams seams;
    // The hook runs after each source is copied but acts on one file of the Codex copy. Writing to
    // it after it was read makes source and copy differ, which the archive has to notice before
    // the copy counts.
    seams.afterSourceCopied = [&](const fs::path& source) {
        if (source == home / ".codex/session_index.jsonl") {
            testing::TempHome::writeAt(source, "changed meanwhile\n");
        }
    };
    // The seams hold until this object leaves its scope, so it needs a name: a temporary would end
    // before the run starts.
    const AIRecoveryArchive::testing::ScopedSeams scoped(seams);
    const CleanupGroup tree = worktreeGroup();
    const AICleanupResult result = run({tree, codexGroup()});

    // The line begins with the owner because the copy belongs to the whole owner and not to one
    // session.
    EXPECT_EQ(result.failures, std::vector<std::string>{"Codex: " + kChanged});
    EXPECT_EQ(result.removed, std::set<std::string>{tree.id()});
    EXPECT_TRUE(present(codexLog));
    EXPECT_EQ(owners(*this), std::vector<std::string>{"Git"});
    // An untouched log could also mean a deletion that failed, so the commands themselves are
    // searched.
    for (const AICommand& c : *calls) {
        EXPECT_FALSE(testing::programOf(c) == "codex" && testing::isDeletion(c));
    }
    // Nothing of the failed copy is left in the staging folder.
    EXPECT_TRUE(fs::is_empty(AIRecoveryArchive::stagingRoot(home)));
}

TEST_F(AICleanupRun, ACopyThatCannotBeMadeRunsNoTool) {
    // The staging folder is open to others: every copy is refused.
    fs::create_directories(AIRecoveryArchive::stagingRoot(home));
    ::chmod(AIRecoveryArchive::stagingRoot(home).c_str(), 0777);
    const AICleanupResult result = run({codexGroup(), worktreeGroup(), modelGroup()});

    const std::string why = AIRecoveryArchive::kStagingNotPrivateSentence;
    // Each owner tries its own copy and gets its own line, so one refusal does not end the run.
    EXPECT_EQ(result.failures,
              (std::vector<std::string>{"Codex: " + why, "Git: " + why, "Ollama: " + why}));
    EXPECT_EQ(result.removed, std::set<std::string>{});
    EXPECT_EQ(deletions(), 0u);
    EXPECT_TRUE(backups.empty());
    EXPECT_TRUE(present(codexLog) && present(worktree.worktree) && present(model.manifest));
}

TEST_F(AICleanupRun, ARecordingThatFailsKeepsTheCopyAndRemovesNothingOfThatOwner) {
    // The callback throws a plain runtime_error, and its text must still reach the failure line.
    // Codex's copy is already in the Trash by then.
    backupFailure = [](const TrashReceipt& receipt) {
        if (receipt.operation->starts_with("Codex")) {
            throw std::runtime_error("The activity history could not be saved.");
        }
    };
    const CleanupGroup weights = modelGroup();
    const AICleanupResult result = run({codexGroup(), weights});

    EXPECT_EQ(result.failures,
              std::vector<std::string>{"Codex: The activity history could not be saved."});
    EXPECT_EQ(result.removed, std::set<std::string>{weights.id()});
    // Two entries show that Codex's copy was noted before the callback threw. It stays in the
    // Trash, although its owner's deletion never starts.
    ASSERT_EQ(backups.size(), 2u);
    EXPECT_TRUE(present(backups[0].receipt.trashPath.text()));
    EXPECT_TRUE(present(codexLog));
}

TEST_F(AICleanupRun, OwnerChecksToolsAndHelpTexts) {
    // Both groups point at an ordinary Codex log. Their action, or the lack of one, is what takes
    // them away from Codex.
    CleanupGroup claude = codexGroup();
    claude.action = AICleanupAction::claudeTranscript();
    CleanupGroup plain = codexGroup();
    plain.action.reset();
    {
        // Groups without an owning tool fail as owners of their own, first.
        const CleanupGroup session = codexGroup();
        const AICleanupResult result = run({session, claude, plain});
        // A group without an action has an empty owner name, so its line begins with the colon.
        // The valid Codex session in the same selection is still removed.
        EXPECT_EQ(result.failures,
                  (std::vector<std::string>{": " + kInvalid, "Claude: " + kInvalid}));
        EXPECT_EQ(result.removed, std::set<std::string>{session.id()});
    }
    {
        // No Codex program: nothing else is done for Codex.
        AICleanupFixture f;
        const CleanupGroup weights = f.modelGroup();
        // The service is called directly to pass a resolver that finds no program. The model still
        // goes, because Ollama is reached through curl at a fixed path and not through the
        // resolver.
        const AICleanupResult result = AICleanupService::remove(
            {f.codexGroup(), weights}, 0, {}, f.home, f.onBackup(), f.activity(), f.runner(),
            [](std::string_view, const fs::path&) { return std::nullopt; });
        EXPECT_EQ(result.failures,
                  std::vector<std::string>{
                      "Codex: Install Codex's command-line tool before cleaning its data."});
        EXPECT_EQ(result.removed, std::set<std::string>{weights.id()});
        EXPECT_EQ(f.programs(), std::vector<std::string>(f.calls->size(), "curl"));
    }
    {
        AICleanupFixture f;
        // The text names the delete command but not --force, which the run's own command passes,
        // so the tool counts as unsupported.
        f.codexHelp = "Usage: codex delete <ID>\n";
        const AICleanupResult result = f.run({f.codexGroup()});
        EXPECT_EQ(result.failures,
                  std::vector<std::string>{std::string("Codex: ") +
                                           AICleanupService::kCodexUnsupportedSentence});
        EXPECT_EQ(f.snapshots, 0); // refused before the in-use snapshot
        // The one call is the help probe, so no deletion was tried.
        EXPECT_EQ(f.calls->size(), 1u);
    }
    {
        AICleanupFixture f;
        // Naming the subcommand is not enough: this help text is refused.
        f.openCodeHelp = "opencode session delete <id> --pure\n";
        const AICleanupResult result = f.run({f.openCodeGroup()});
        EXPECT_EQ(result.failures,
                  std::vector<std::string>{std::string("OpenCode: ") +
                                           AICleanupService::kOpenCodeUnsupportedSentence});
    }
}

TEST_F(AICleanupRun, RulesOnAHistoryStoreOrAModelFileStopTheirOwnerOnly) {
    const std::string storeLine = AICleanupService::kHistoryStoreRuleSentence;
    const std::string modelLine =
        std::string("Ollama: ") + AICleanupService::kModelFileRuleSentence;
    struct Case {
        const char* what;
        std::function<FileRules(AICleanupFixture&)> rules;
        std::vector<std::string> failures;
    };
    // The first list of FileRules holds keep rules and the second holds exclusions. A history
    // store is shared, so a rule on the store, on something below it or on one session in it stops
    // the whole owner, even when that session is not selected. Paths match by whole components:
    // ".codex-backup" begins with ".codex" but lies outside it, so that case expects no failure.
    const std::vector<Case> cases = {
        {"a keep rule on one OpenCode item",
         [](AICleanupFixture& f) {
             return FileRules{{f.openCodeGroup(testing::kOpenCodeOtherId).id()}, {}};
         },
         {"OpenCode: " + storeLine}},
        {"an exclusion of Codex's store",
         [](AICleanupFixture& f) {
             return FileRules{{}, {(f.home / ".codex").native()}};
         },
         {"Codex: " + storeLine}},
        {"a rule below Codex's store",
         [](AICleanupFixture& f) {
             return FileRules{{(f.home / ".codex/sessions/old").native()}, {}};
         },
         {"Codex: " + storeLine}},
        {"a sibling whose name begins with .codex",
         [](AICleanupFixture& f) {
             return FileRules{{(f.home / ".codex-backup").native()}, {}};
         },
         {}},
        {"an exclusion of the blobs folder",
         [](AICleanupFixture& f) {
             return FileRules{{}, {(f.store.root() / "blobs").native()}};
         },
         {modelLine}},
        {"a keep rule on one blob",
         [](AICleanupFixture& f) {
             return FileRules{{f.store.blobPath(f.model.blobs.back()).native()}, {}};
         },
         {modelLine}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AICleanupFixture f;
        const AICleanupResult result =
            f.run({f.codexGroup(), f.modelGroup(), f.openCodeGroup()}, c.rules(f));
        EXPECT_EQ(result.failures, c.failures);
        // There is one group per owner, so a single failure leaves 3 - 1 = 2 removed, and a case
        // without failures leaves 3.
        EXPECT_EQ(result.removed.size(), 3 - c.failures.size());
        // A stopped owner got no copy.
        EXPECT_EQ(f.backups.size(), 3 - c.failures.size());
    }
}

TEST_F(AICleanupRun, AFailingFreshnessCheckEndsTheOwnerBeforeAnyCopy) {
    const CleanupGroup first = openCodeGroup();
    // The second session was touched one millisecond after the scan saw it.
    const CleanupGroup second =
        openCodeGroup(testing::kOpenCodeOtherId, testing::kOpenCodeOtherTime - 1);
    const CleanupGroup tree = worktreeGroup();
    const AICleanupResult result = run({first, second, tree});

    // The first session was fresh, yet it stays too. Every item of an owner is checked before the
    // copy, and one change stops them all under a single line.
    EXPECT_EQ(result.failures, std::vector<std::string>{"OpenCode: " + kChanged});
    EXPECT_EQ(result.removed, std::set<std::string>{tree.id()});
    EXPECT_EQ(owners(*this), std::vector<std::string>{"Git"});
    EXPECT_TRUE(rowPresent(openCodeDatabase, testing::kOpenCodeId));
}

TEST_F(AICleanupRun, AChangedWorktreeAndALoadedModelAreRefusedBeforeAnyOfTheirCommands) {
    // The group is built before README is edited, so its manifest still describes the old text.
    const CleanupGroup tree = worktreeGroup();
    testing::TempHome::writeAt(worktree.worktree / "README", "edited\n");
    ollamaLoaded = true;
    const AICleanupResult result = run({tree, modelGroup()});

    EXPECT_EQ(
        result.failures,
        (std::vector<std::string>{"Git: " + kChanged, std::string("Ollama: ") +
                                                          AICleanupService::kModelLoadedSentence}));
    // Git never ran; Ollama was only asked what it has and what is loaded.
    EXPECT_EQ(programs(), (std::vector<std::string>{"curl", "curl"}));
    EXPECT_EQ(deletions(), 0u);
}

TEST_F(AICleanupRun, OneGroupsFailureDoesNotStopTheNextOfItsOwner) {
    const CleanupGroup first = openCodeGroup();
    const CleanupGroup second =
        openCodeGroup(testing::kOpenCodeOtherId, testing::kOpenCodeOtherTime);
    beforeCommand = [](const AICommand& c) {
        // In the OpenCode command the id is the third argument, after "session" and "delete". The
        // test for a deletion comes first, so shorter commands are not indexed.
        if (testing::isDeletion(c) && c.arguments[2] == testing::kOpenCodeId) {
            throw DornaveError::unsafePath("opencode crashed");
        }
    };
    const AICleanupResult result = run({first, second});
    // The line names the session and not the owner: the copy was already made, so the failure
    // belongs to this one item.
    EXPECT_EQ(result.failures, std::vector<std::string>{openCodeName() + ": opencode crashed"});
    EXPECT_EQ(result.removed, std::set<std::string>{second.id()});
}

TEST_F(AICleanupRun, ASessionAlreadyGoneIsRemovedWithoutACommandUnlessTheCopyIsGone) {
    const CleanupGroup first = openCodeGroup();
    const CleanupGroup second =
        openCodeGroup(testing::kOpenCodeOtherId, testing::kOpenCodeOtherTime);
    // The tool deletes the second session along with the first.
    beforeCommand = [&](const AICommand& c) {
        if (testing::isDeletion(c)) {
            // The hook runs before the fake tool acts and empties the table during the first
            // deletion. When the second session's turn comes, its row is already missing.
            SQLiteDatabase::open(openCodeDatabase, false)->execute("DELETE FROM session");
        }
    };
    const AICleanupResult result = run({first, second});
    EXPECT_EQ(result.failures, std::vector<std::string>{});
    // A session that is gone counts as removed, because the copy still holds it. The single
    // deletion counted below shows that no command was sent for it.
    EXPECT_EQ(result.removed, (std::set<std::string>{first.id(), second.id()}));
    EXPECT_EQ(deletions(), 1u);
}

TEST_F(AICleanupRun, ACopyTakenOutOfTheTrashStopsTheRestOfItsOwner) {
    const CleanupGroup first = openCodeGroup();
    const CleanupGroup second =
        openCodeGroup(testing::kOpenCodeOtherId, testing::kOpenCodeOtherTime);
    beforeCommand = [&](const AICommand& c) {
        if (testing::isDeletion(c) && testing::programOf(c) == "opencode") {
            // OpenCode comes last in the order and its copy is recorded before its first deletion,
            // so the last backup is its own.
            fs::remove_all(backups.back().receipt.trashPath.text());
        }
    };
    const CleanupGroup weights = modelGroup();
    const AICleanupResult result = run({first, second, weights});
    // The copy is looked for before each item. It was there when the first session's turn began,
    // so that one counts as removed; the second is refused before its command and its row stays.
    // Ollama has a copy of its own and is not affected.
    EXPECT_EQ(result.failures,
              std::vector<std::string>{"Session " + testing::kOpenCodeOtherId + ": " +
                                       AICleanupService::kCopyGoneSentence});
    EXPECT_EQ(result.removed, (std::set<std::string>{weights.id(), first.id()}));
    EXPECT_TRUE(rowPresent(openCodeDatabase, testing::kOpenCodeOtherId));
}

TEST_F(AICleanupRun, AnEmptySelectionDoesNothing) {
    const AICleanupResult result =
        AICleanupService::remove({}, 0, {}, home, onBackup(), activity(), runner(),
                                 [](std::string_view, const fs::path&) -> std::optional<fs::path> {
                                     // The resolver fails the test when it is called, so even
                                     // looking for a tool counts as doing something.
                                     ADD_FAILURE() << "no tool is looked up";
                                     return std::nullopt;
                                 });
    EXPECT_EQ(result, AICleanupResult{});
    EXPECT_EQ(snapshots, 0);
    EXPECT_TRUE(calls->empty() && backups.empty());
}

TEST_F(AICleanupRun, ARunCancelledBeforeItStartsGivesOneLinePerOwner) {
    std::stop_source stop;
    stop.request_stop();
    const AICleanupResult result =
        run({openCodeGroup(), modelGroup(), worktreeGroup(), codexGroup()}, {}, stop.get_token());
    // The lines carry the owners' names, in the fixed order, because no owner got as far as its
    // items.
    EXPECT_EQ(result.failures, (std::vector<std::string>{
                                   "Codex: " + kCancelledText, "Git: " + kCancelledText,
                                   "Ollama: " + kCancelledText, "OpenCode: " + kCancelledText}));
    EXPECT_TRUE(result.removed.empty());
    EXPECT_TRUE(calls->empty() && backups.empty());
    EXPECT_EQ(snapshots, 0);
}

TEST_F(AICleanupRun, ACopyUnderWayWhenTheRunIsCancelledIsFinishedAndRecorded) {
    std::stop_source stop;
    AIRecoveryArchive::testing::Seams seams;
    // The stop arrives after the first source of the first copy, which is Codex's, so the run is
    // cancelled in the middle of that copy.
    seams.afterSourceCopied = [&](const fs::path&) { stop.request_stop(); };
    const AIRecoveryArchive::testing::ScopedSeams scoped(seams);
    const AICleanupResult result = run({worktreeGroup(), codexGroup()}, {}, stop.get_token());

    // Codex finished its copy and stopped at its first item, so its line names the session. Git
    // had not begun, so its line names the owner.
    EXPECT_EQ(result.failures, (std::vector<std::string>{codexName() + ": " + kCancelledText,
                                                         "Git: " + kCancelledText}));
    EXPECT_TRUE(result.removed.empty());
    // An assertion that ends the test is needed because the next line reads the first backup.
    ASSERT_EQ(owners(*this), std::vector<std::string>{"Codex"});
    EXPECT_TRUE(backups[0].copyInTrash);
    EXPECT_TRUE(present(codexLog) && present(worktree.worktree));
    EXPECT_EQ(deletions(), 0u);
}

TEST_F(AICleanupRun, CancellingDuringACommandEndsThatGroupAndEveryLaterOne) {
    std::stop_source stop;
    const CleanupGroup first = openCodeGroup();
    const CleanupGroup second =
        openCodeGroup(testing::kOpenCodeOtherId, testing::kOpenCodeOtherTime);
    // The runner is cancelled while the deletion runs, as the live runner
    // would be, and throws the cancellation.
    beforeCommand = [&](const AICommand& c) {
        // Codex runs first, so its deletion is the one interrupted. The hook throws before the
        // fake tool acts.
        if (testing::isDeletion(c)) {
            stop.request_stop();
            throw Cancelled();
        }
    };
    const AICleanupResult result = run({codexGroup(), first, second}, {}, stop.get_token());
    // Codex was already at its item and reports the session's name. OpenCode had not begun, so its
    // two sessions share one line.
    EXPECT_EQ(result.failures, (std::vector<std::string>{codexName() + ": " + kCancelledText,
                                                         "OpenCode: " + kCancelledText}));
    // The interrupted command is counted although it threw, so the count of 1 means that no later
    // deletion was issued.
    EXPECT_EQ(deletions(), 1u);
}

} // namespace
} // namespace dornave
