/*
 * Checks which paths recoverySources picks for each owner and which requests it refuses. Each test
 * lays out a store in a temporary home, calls recoverySources with an owner, the selected groups
 * and that home, and compares the returned list or the outcome text from outcomeOf. For Codex and
 * OpenCode the answer follows from what lies in the home, for Git from the paths of the groups,
 * and for Ollama from the selected models and their blobs. One Ollama test also hands the list to
 * AIRecoveryArchive::create and looks into the resulting copy.
 */
#include "ai/RecoverySources.h"
#include "support/CleanPaths.h"

#include "ai/RecoveryCopy.h"
#include "core/ai/OllamaFixtures.h"
#include "model/AICleanupAction.h"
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
using AICleanupService::recoverySources;
using testing::outcomeOf;
using testing::TempHome;

// Keeps the order of the input, so callers check the order as well as the names. fs::relative
// resolves links, so this suits real entries only; the OpenCode test, which has a link, compares
// full paths.
std::vector<std::string> names(const std::vector<fs::path>& paths, const fs::path& base) {
    std::vector<std::string> out;
    for (const fs::path& path : paths) {
        out.push_back(fs::relative(path, base).string());
    }
    return out;
}

TEST(RecoverySources, CodexListsTheHistoryStoreByNameAndNothingElse) {
    TempHome t;
    const fs::path codex = t.mkdir("home/.codex");
    // Numbered databases and the session index are expected back, while the -wal and -shm
    // companions, the settings and the login file are not. The upper-case state_6.SQLITE is passed
    // over without causing a refusal.
    for (const char* file : {"state_5.sqlite", "state_5.sqlite-wal", "state_5.sqlite-shm",
                             "logs_2.sqlite", "thread_history_10.sqlite", "config.toml",
                             "auth.json", "state_6.SQLITE", "session_index.jsonl"}) {
        TempHome::writeAt(codex / file, "x");
    }
    TempHome::writeAt(codex / "sessions/2025/rollout-1.jsonl", "{}");
    // An empty archived_sessions folder is still listed, whereas worktrees is not. The expected
    // list is in byte order, which puts "session_index.jsonl" before "sessions" because '_' sorts
    // before 's'.
    fs::create_directories(codex / "archived_sessions");
    fs::create_directories(codex / "worktrees/w1");
    // A selected group outside the store must not add its path: the Codex list covers the store as
    // a whole, whatever was selected.
    const CleanupGroup unrelated{
        cleanPath(t.home() / "elsewhere"), CleanupCategory::chats, "Codex", {}};
    EXPECT_EQ(names(recoverySources("Codex", {unrelated}, t.home()), codex),
              (std::vector<std::string>{"archived_sessions", "logs_2.sqlite", "session_index.jsonl",
                                        "sessions", "state_5.sqlite", "thread_history_10.sqlite"}));
    // The same answer however often it is asked.
    EXPECT_EQ(recoverySources("Codex", {}, t.home()), recoverySources("Codex", {}, t.home()));
}

TEST(RecoverySources, CodexStoreWithAnUnfamiliarDatabaseIsRefusedWhole) {
    // Each name misses the known pattern in one way: an unknown stem, no number, a capital letter,
    // a letter after the digits, or a doubled extension. One such file is enough to refuse the
    // store, even though valid files lie beside it.
    for (const char* name : {"notes.sqlite", "state.sqlite", "State_5.sqlite", "state_5a.sqlite",
                             "goals_1.sqlite.sqlite"}) {
        SCOPED_TRACE(name);
        // A new home for each name keeps one unfamiliar file from causing the refusal expected of
        // the next.
        TempHome t;
        TempHome::writeAt(t.home() / ".codex/state_5.sqlite", "x");
        TempHome::writeAt(t.home() / ".codex/sessions/a.jsonl", "x");
        TempHome::writeAt(t.home() / ".codex" / name, "x");
        EXPECT_EQ(outcomeOf([&] { recoverySources("Codex", {}, t.home()); }),
                  testing::unsafeOutcome(AICleanupService::kUnfamiliarCodexStoreSentence));
    }
}

TEST(RecoverySources, MissingCodexStoreIsTheFileSystemsError) {
    TempHome t;
    EXPECT_EQ(outcomeOf([&] { recoverySources("Codex", {}, t.home()); }),
              testing::platformOutcome(ENOENT));
    // A store folder that exists but is empty gives an empty list, unlike a missing one, which is
    // an error.
    TempHome u;
    fs::create_directories(u.home() / ".codex");
    EXPECT_TRUE(recoverySources("Codex", {}, u.home()).empty());
}

TEST(RecoverySources, OpenCodeListsWhatIsThereInAFixedOrder) {
    TempHome t;
    const fs::path folder = t.home() / ".local/share/opencode";
    // Here a missing folder means an empty list, not the error that Codex gives.
    EXPECT_TRUE(recoverySources("OpenCode", {}, t.home()).empty());
    TempHome::writeAt(folder / "opencode.db", "x");
    TempHome::writeAt(folder / "opencode.db-wal", "x");
    EXPECT_EQ(recoverySources("OpenCode", {}, t.home()),
              (std::vector<fs::path>{folder / "opencode.db"}));
    // A link is listed, so that the copy refuses it rather than skip it.
    fs::create_directory_symlink(t.path(), folder / "storage");
    // "storage" comes before "opencode.db", so the order is a set one and not alphabetical.
    EXPECT_EQ(recoverySources("OpenCode", {}, t.home()),
              (std::vector<fs::path>{folder / "storage", folder / "opencode.db"}));
}

TEST(RecoverySources, GitListsEveryWorktreeInTheOrderGiven) {
    TempHome t;
    // The worktree folders are never created, so the expected paths can only come from the groups.
    // They are neither sorted nor reduced to one each: b, a, b stays b, a, b.
    const auto worktree = [&](const char* name) {
        return CleanupGroup{cleanPath(t.home() / ".codex/worktrees" / name),
                            CleanupCategory::worktrees,
                            "Codex",
                            {},
                            AICleanupAction::worktree(std::string(40, 'a'))};
    };
    EXPECT_EQ(
        recoverySources("Git", {worktree("b"), worktree("a"), worktree("b")}, t.home()),
        (std::vector<fs::path>{t.home() / ".codex/worktrees/b", t.home() / ".codex/worktrees/a",
                               t.home() / ".codex/worktrees/b"}));
    EXPECT_TRUE(recoverySources("Git", {}, t.home()).empty());
}

// --- Ollama ----------------------------------------------------------------------

CleanupGroup modelGroup(const testing::ModelStore::Model& model) {
    return CleanupGroup{cleanPath(model.manifest),
                        CleanupCategory::versions,
                        "Ollama",
                        {},
                        AICleanupAction::ollamaModel(model.name, model.digest)};
}

TEST(RecoverySources, OllamaListsEachFileOfTheSelectedModelsOnce) {
    TempHome t;
    const testing::ModelStore store(t.home());
    const auto a = store.model("llama:8b", {"shared weights"});
    // Both models hold a layer with the same content, which the store keeps as one blob. Listing
    // per model would give 3 + 4 = 7 paths; with the shared blob named once there are 6.
    const auto b = store.model("team/llama:8b-tuned", {"shared weights", "own adapter"});
    store.model("other", {"not selected"});
    const CleanupGroup groupA = modelGroup(a);
    const CleanupGroup groupB = modelGroup(b);

    const std::vector<fs::path> sources = recoverySources("Ollama", {groupB, groupA}, t.home());
    std::set<fs::path> expected = {a.manifest, b.manifest};
    for (const auto* model : {&a, &b}) {
        for (const std::string& blob : model->blobs) {
            expected.insert(store.blobPath(blob));
        }
    }
    EXPECT_EQ(expected.size(), 6u); // two manifests, two configs, the shared and the own layer
    EXPECT_EQ(std::set<fs::path>(sources.begin(), sources.end()), expected);
    // The set comparison would hide a path listed twice, so the length is compared too. The next
    // check shows that the order of the groups does not change the list.
    EXPECT_EQ(sources.size(), expected.size());
    EXPECT_EQ(sources, recoverySources("Ollama", {groupA, groupB}, t.home()));

    // The whole road: those files copied and moved to the Trash.
    const TrashReceipt receipt =
        AIRecoveryArchive::create("Ollama", {groupB, groupA}, sources, t.home());
    const fs::path copy = fs::path(receipt.trashPath.text());
    // The copy mirrors paths relative to the home. Index 1 is the first layer, as the config blob
    // comes before it.
    EXPECT_EQ(testing::readFile(copy / fs::relative(store.blobPath(a.blobs[1]), t.home())),
              "shared weights");
    EXPECT_TRUE(fs::is_regular_file(copy / fs::relative(b.manifest, t.home())));
    EXPECT_FALSE(fs::exists(copy / ".ollama/models/manifests/registry.ollama.ai/library/other"));
    EXPECT_EQ(receipt.operation, "Ollama recovery copy \u00B7 2 selected items");
}

TEST(RecoverySources, OllamaRefusesWhatIsNoModelAndPassesTheStoresErrors) {
    TempHome t;
    const testing::ModelStore store(t.home());
    const auto model = store.model("m", {"layer"});
    // The manifest stays while its layer goes, so the call has to fail with ENOENT rather than
    // return a list with a file lacking.
    fs::remove(store.blobPath(model.blobs[1]));
    EXPECT_EQ(outcomeOf([&] { recoverySources("Ollama", {modelGroup(model)}, t.home()); }),
              testing::platformOutcome(ENOENT));

    const std::string invalid =
        std::string("DornaveError: ") + DornaveError::invalidReport().what();
    // Both groups still point at the model whose layer was removed, yet the expected outcome is
    // the invalid report and not ENOENT. A missing or foreign action must therefore be refused
    // before the missing blob is noticed.
    CleanupGroup plain = modelGroup(model);
    plain.action = std::nullopt;
    CleanupGroup session = modelGroup(model);
    session.action = AICleanupAction::codexSession("x");
    for (const CleanupGroup& group : {plain, session}) {
        EXPECT_EQ(outcomeOf([&] { recoverySources("Ollama", {group}, t.home()); }), invalid);
    }
    // Owner names must match exactly, including case and trailing spaces. An unknown owner is
    // refused even with no groups selected, rather than answered with an empty list.
    for (const char* owner : {"Claude", "codex", "", "Ollama "}) {
        EXPECT_EQ(outcomeOf([&] { recoverySources(owner, {}, t.home()); }), invalid) << owner;
    }
}

} // namespace
} // namespace dornave
