#include "ai/AIStorageCatalog.h"
#include "ai/Ollama.h"
#include "base/Cancellation.h"
#include "base/DornaveError.h"
#include "cleanup/CleanupDiscovery.h"
#include "cleanup/CleanupMeasurement.h"
#include "support/CleanPaths.h"
#include "support/TempHome.h"

#include "OllamaFixtures.h"
#include "core/cleanup/CleanupTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using AIStorageCatalog::enrich;
using testing::FakeOllama;
using testing::modelsAnswer;
using testing::ModelStore;
using testing::TempHome;

CleanupManifest measured(const fs::path& path, bool allowRootGitFile = false) {
    return CleanupDiscovery::measure(path, CleanupDiscovery::kRecheckEntryLimit,
                                     CleanupDiscovery::recheckDeadline(), allowRootGitFile);
}

CleanupGroup plain(const fs::path& url, CleanupCategory category, const std::string& owner,
                   std::int64_t bytes) {
    CleanupGroup g;
    g.url = cleanPath(url);
    g.category = category;
    g.owner = owner;
    g.manifest.digest = "d-" + url.filename().string();
    g.manifest.bytes = bytes;
    g.manifest.complete = true;
    return g;
}

std::vector<std::string> ids(const CleanupScan& scan) {
    std::vector<std::string> out;
    for (const CleanupGroup& g : scan.groups) {
        out.push_back(g.id());
    }
    return out;
}

class Catalog : public ::testing::Test {
protected:
    TempHome t;
    fs::path home = t.home();
    fs::path proc = testing::procWithListener(t.path() / "proc", ::geteuid());
    FakeOllama fake;
    ModelStore store{home};

    CleanupScan scanOf(std::vector<CleanupGroup> groups, bool partial = false,
                       std::int64_t unavailable = 0) {
        CleanupScan scan;
        scan.date = Date{12345.5};
        scan.projectRoot = home / "projects";
        scan.groups = std::move(groups);
        scan.partial = partial;
        scan.unavailable = unavailable;
        return scan;
    }
    CleanupScan run(const CleanupScan& scan, const FileRules& rules = {}, std::stop_token stop = {},
                    AIStorageCatalog::WorktreeItems worktrees = {}) {
        AIStorageCatalog::Options options;
        options.procRoot = proc;
        options.worktreeItems = std::move(worktrees);
        return enrich(scan, rules, home, fake.runner(), std::move(stop), options);
    }

    fs::path database() const { return home / ".local/share/opencode/opencode.db"; }
    void openCode(const std::string& rowsSql) {
        testing::makeDatabase(database(),
                              "CREATE TABLE session(id TEXT, time_updated INTEGER, title TEXT);" +
                                  rowsSql);
    }
    fs::path models() const { return home / ".ollama/models"; }
    // The coarse group discovery reports for the whole models folder.
    CleanupGroup coarseModels() const {
        CleanupGroup g;
        g.url = cleanPath(models());
        g.category = CleanupCategory::versions;
        g.owner = "Ollama";
        g.manifest = measured(models());
        g.activityDate = Date{5};
        return g;
    }
    CleanupGroup modelItem(const ModelStore::Model& m, bool loaded = false) const {
        CleanupGroup g;
        g.url = cleanPath(m.manifest);
        g.category = CleanupCategory::versions;
        g.owner = "Ollama";
        g.manifest = AICommands::combinedManifest(
            AICommands::modelFiles(m.name, m.digest, m.manifest, home));
        g.action = AICleanupAction::ollamaModel(m.name, m.digest);
        if (loaded) {
            g.blockedReason = AIStorageCatalog::kLoadedModelReason;
        }
        return g;
    }
    CleanupGroup blocked(CleanupGroup coarse) const {
        coarse.activityDate = std::nullopt;
        coarse.blockedReason = AIStorageCatalog::kStartOllamaReason;
        return coarse;
    }
};

TEST_F(Catalog, WithoutStoresGroupsPassThroughLargestFirstAndStable) {
    CleanupGroup shared =
        plain(home / ".codex/state_5.sqlite", CleanupCategory::chats, "Codex", 900);
    shared.action = AICleanupAction::codexSession("00000000-0000-0000-0000-000000000001");
    const std::vector<CleanupGroup> groups = {
        shared,
        plain(home / "p/a/node_modules", CleanupCategory::builds, "a", 10),
        plain(home / ".cache/x", CleanupCategory::caches, "x", 30),
        plain(home / "p/b/node_modules", CleanupCategory::builds, "b", 10),
        plain(home / ".codex/worktrees", CleanupCategory::worktrees, "Codex", 20),
    };
    // An empty worktree folder: present, so it is listed, and it holds no worktree.
    fs::create_directories(home / ".codex/worktrees");
    for (const bool cancelled : {false, true}) {
        std::stop_source source;
        if (cancelled) {
            source.request_stop();
        }
        const CleanupScan input = scanOf(groups, false, 4);
        const CleanupScan result = run(input, {}, source.get_token());
        EXPECT_EQ(ids(result),
                  (std::vector<std::string>{groups[2].id(), groups[4].id(), groups[1].id(),
                                            groups[3].id(), groups[0].id()}));
        EXPECT_EQ(result.date, input.date);
        EXPECT_EQ(result.projectRoot, input.projectRoot);
        EXPECT_EQ(result.unavailable, 4);
        EXPECT_EQ(result.partial, cancelled);
        EXPECT_EQ(input.groups, groups);
    }
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_TRUE(run(scanOf({}, true)).partial);
}

TEST_F(Catalog, OpenCodeSessionsNewestFirstWithExactDates) {
    openCode("INSERT INTO session VALUES('ses_abc',500,'a'),('ses_',900,'b'),('ses_a-b',901,'c'),"
             "('ses_x' || char(10),902,'d'),(NULL,903,'e'),('',904,'f'),('ses_Z9',NULL,'g'),"
             "('ses_new',2000,'h'),(42,905,'i'),('ses_é',906,'j'),(' ses_q',907,'k');");
    const CleanupGroup big = plain(home / ".cache/big", CleanupCategory::caches, "x", 1);
    const CleanupScan result = run(scanOf({big}));
    ASSERT_EQ(result.groups.size(), 4u);
    EXPECT_EQ(result.groups[0], big);
    const CleanupManifest manifest = measured(database());
    const std::vector<std::pair<std::string, double>> expected = {
        {"ses_new", 2.0}, {"ses_abc", 0.5}, {"ses_Z9", 0.0}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const CleanupGroup& g = result.groups[i + 1];
        EXPECT_EQ(g.url, database());
        EXPECT_EQ(g.category, CleanupCategory::chats);
        EXPECT_EQ(g.owner, "OpenCode");
        EXPECT_EQ(g.manifest, manifest);
        EXPECT_EQ(g.action, AICleanupAction::openCodeSession(expected[i].first));
        EXPECT_EQ(g.activityDate, Date::fromUnixSeconds(expected[i].second));
        EXPECT_EQ(g.blockedReason, std::nullopt);
        EXPECT_EQ(g.observedBytes(), 0);
        EXPECT_EQ(g.id(), "ai:" + std::to_string(database().native().size()) + ":" +
                              database().native() + "#opencode-" + expected[i].first);
    }
    EXPECT_EQ(result.unavailable, 0);
    EXPECT_FALSE(result.partial);
}

TEST_F(Catalog, OpenCodeExclusions) {
    openCode("INSERT INTO session VALUES('ses_one',2,''),('ses_two',1,'');");
    FileRules folder;
    folder.excluded = {(home / ".local/share/opencode").string()};
    CleanupScan result = run(scanOf({}), folder);
    EXPECT_TRUE(result.groups.empty());
    EXPECT_EQ(result.unavailable, 0);

    CleanupGroup one;
    one.url = cleanPath(database());
    one.action = AICleanupAction::openCodeSession("ses_one");
    FileRules session;
    session.excluded = {one.id()};
    session.kept = {database().string()};
    result = run(scanOf({}), session);
    ASSERT_EQ(result.groups.size(), 1u);
    EXPECT_EQ(result.groups[0].action, AICleanupAction::openCodeSession("ses_two"));
}

TEST_F(Catalog, OpenCodeDatabasesThatCannotBeReadCountOnce) {
    struct Case {
        const char* what;
        std::function<void()> build;
        std::int64_t unavailable;
    };
    const fs::path folder = home / ".local/share/opencode";
    const std::vector<Case> cases = {
        {"empty table", [&] { openCode(""); }, 0},
        {"no database", [] {}, 0},
        {"another schema",
         [&] { testing::makeDatabase(database(), "CREATE TABLE sessions(id TEXT);"); }, 1},
        {"no time column",
         [&] {
             testing::makeDatabase(database(), "CREATE TABLE session(id TEXT, updated INTEGER);"
                                               "INSERT INTO session VALUES('ses_a',1);");
         },
         1},
        {"not a database", [&] { TempHome::writeAt(database(), std::string(4096, 'x')); }, 1},
        {"a folder in its place", [&] { fs::create_directories(database()); }, 1},
        {"reached through a linked folder",
         [&] {
             const fs::path elsewhere = t.path() / "elsewhere";
             testing::makeDatabase(elsewhere / "opencode.db",
                                   "CREATE TABLE session(id TEXT, time_updated INTEGER);"
                                   "INSERT INTO session VALUES('ses_a',1);");
             fs::create_directories(folder.parent_path());
             fs::create_symlink(elsewhere, folder);
         },
         1},
        {"the database a link",
         [&] {
             const fs::path elsewhere = t.path() / "elsewhere.db";
             testing::makeDatabase(elsewhere, "CREATE TABLE session(id TEXT, time_updated INTEGER);"
                                              "INSERT INTO session VALUES('ses_a',1);");
             fs::create_directories(folder);
             fs::create_symlink(elsewhere, database());
         },
         1},
    };
    for (const Case& c : cases) {
        fs::remove_all(t.path() / "elsewhere");
        fs::remove_all(t.path() / "elsewhere.db");
        fs::remove_all(folder);
        c.build();
        const CleanupScan result = run(scanOf({}, false, 2));
        EXPECT_TRUE(result.groups.empty()) << c.what;
        EXPECT_EQ(result.unavailable, 2 + c.unavailable) << c.what;
        EXPECT_FALSE(result.partial) << c.what;
    }
}

TEST_F(Catalog, OpenCodeStageCancelledBeforeAddsNothing) {
    openCode("INSERT INTO session VALUES('ses_one',2,'');");
    std::stop_source source;
    source.request_stop();
    const CleanupScan result = run(scanOf({}), {}, source.get_token());
    EXPECT_TRUE(result.groups.empty());
    EXPECT_TRUE(result.partial);
    EXPECT_EQ(result.unavailable, 0);
}

// Two models sharing their first layer, one unreferenced blob, one loaded
// model.
class OllamaCatalog : public Catalog {
protected:
    ModelStore::Model small = store.model("small:q4", {"shared layer bytes"});
    ModelStore::Model large =
        store.model("team/large", {"shared layer bytes", std::string(5000, 'w')});
    std::string junk = store.blob(std::string(700, 'j'));

    void SetUp() override {
        fake.answer("tags", modelsAnswer({{small.name, "sha256:" + small.digest},
                                          {large.name, upper(large.digest)}}));
        fake.answer("ps", modelsAnswer({{large.name, "sha256:" + std::string(64, '0')}}));
    }
    static std::string upper(std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), ::toupper);
        return text;
    }
    std::int64_t unionBytes(const std::vector<ModelStore::Model>& ms) const {
        std::vector<fs::path> all;
        for (const auto& m : ms) {
            for (const fs::path& f : AICommands::modelFiles(m.name, m.digest, m.manifest, home)) {
                if (std::find(all.begin(), all.end(), f) == all.end()) {
                    all.push_back(f);
                }
            }
        }
        return AICommands::combinedManifest(all).bytes;
    }
};

TEST_F(OllamaCatalog, ModelsReplaceTheFolderWithARemainder) {
    const CleanupGroup coarse = coarseModels();
    const CleanupGroup other = plain(home / ".cache/other", CleanupCategory::caches, "x", 1);
    const CleanupScan result = run(scanOf({coarse, other}));

    CleanupGroup rest = coarse;
    rest.owner = "Ollama other data";
    rest.activityDate = std::nullopt;
    rest.manifest.bytes = coarse.manifest.bytes - unionBytes({small, large});
    rest.blockedReason = AIStorageCatalog::kOllamaRemainderReason;
    const CleanupGroup smallItem = modelItem(small);
    const CleanupGroup largeItem = modelItem(large, true);
    // The shared layer counts in both models, once in the remainder's figure.
    EXPECT_GT(smallItem.manifest.bytes + largeItem.manifest.bytes, unionBytes({small, large}));
    EXPECT_GE(rest.manifest.bytes, 700);
    EXPECT_EQ(result.groups, (std::vector<CleanupGroup>{largeItem, rest, smallItem, other}));
    // Every file of the store is smaller than its block and counts its bytes,
    // so on disk the remainder is what its own files hold; the blocks of the
    // whole store less the models' bytes would count every small file's
    // whole block.
    EXPECT_EQ(result.groups[1].observedBytes(), rest.manifest.bytes);
    EXPECT_EQ(result.groups[0].id(), "ai:" + std::to_string(large.manifest.native().size()) + ":" +
                                         large.manifest.native() + "#ollama-team/large");
    EXPECT_EQ(result.groups[0].displayName(), "team/large");
    EXPECT_EQ(fake.endpoints(), (std::vector<std::string>{"tags", "ps"}));
    for (const AICommand& command : fake.calls()) {
        EXPECT_EQ(command.arguments.front(), "--disable");
        EXPECT_EQ(command.directory, home);
    }
    EXPECT_EQ(result.unavailable, 0);
    EXPECT_FALSE(result.partial);
}

TEST_F(OllamaCatalog, UnreachableOllamaBlocksTheFolderOnly) {
    const std::string big(AICommands::kOllamaAnswerCap + 1, ' ');
    struct Case {
        const char* what;
        std::optional<std::string> tags;
        std::optional<std::string> ps;
        bool foreignListener = false;
    };
    const std::string fine = modelsAnswer({{small.name, small.digest}});
    const std::vector<Case> cases = {
        {"not running", std::nullopt, std::nullopt},
        {"ps fails", fine, std::nullopt},
        {"tags not JSON", std::string("<html>"), fine},
        {"ps not JSON", fine, std::string("{\"models\":[")},
        {"tags an array", std::string("[]"), fine},
        {"tags models not objects", std::string(R"({"models":["small"]})"), fine},
        {"tags too big", big, fine},
        {"tags deeply nested", std::string(200000, '['), fine},
        {"another user's listener", fine, fine, true},
    };
    const CleanupGroup coarse = coarseModels();
    const CleanupGroup second = plain(models(), CleanupCategory::versions, "Ollama", 3);
    for (const Case& c : cases) {
        FakeOllama local;
        if (c.tags) {
            local.answer("tags", *c.tags);
        }
        if (c.ps) {
            local.answer("ps", *c.ps);
        }
        AIStorageCatalog::Options options;
        options.procRoot = testing::procWithListener(
            t.path() / "proc-case", c.foreignListener ? ::geteuid() + 1 : ::geteuid());
        const CleanupScan result =
            enrich(scanOf({coarse, second}, false, 1), {}, home, local.runner(), {}, options);
        EXPECT_EQ(result.groups, (std::vector<CleanupGroup>{blocked(coarse), second})) << c.what;
        EXPECT_EQ(result.unavailable, 1) << c.what;
        EXPECT_FALSE(result.partial) << c.what;
        if (c.foreignListener) {
            EXPECT_TRUE(local.calls().empty());
        }
    }
}

TEST_F(OllamaCatalog, EntriesThatYieldNoItem) {
    const CleanupGroup coarse = coarseModels();
    struct Case {
        const char* what;
        std::string tags;
        std::int64_t unavailable;
    };
    const std::string wrong(64, '1');
    const std::vector<Case> cases = {
        {"no models", R"({"models":[]})", 0},
        {"no digest", R"({"models":[{"name":"small:q4"}]})", 0},
        {"no name", R"({"models":[{"digest":")" + small.digest + R"("}]})", 0},
        {"name not a string and no model",
         R"({"models":[{"name":1,"digest":")" + small.digest + R"("}]})", 0},
        {"refused name", modelsAnswer({{"../x", small.digest}}), 1},
        {"three digest mismatches",
         modelsAnswer({{small.name, wrong}, {large.name, wrong}, {small.name, wrong}}), 3},
        {"upper-case prefix", modelsAnswer({{small.name, "SHA256:" + small.digest}}), 1},
        {"unknown model", modelsAnswer({{"absent", small.digest}}), 1},
    };
    for (const Case& c : cases) {
        fake.answer("tags", c.tags);
        const CleanupScan result = run(scanOf({coarse}, false, 0));
        EXPECT_EQ(result.groups, (std::vector<CleanupGroup>{coarse})) << c.what;
        EXPECT_EQ(result.unavailable, c.unavailable) << c.what;
    }
}

TEST_F(OllamaCatalog, NameFromModelKeyAndLoadedByDigest) {
    fake.answer("tags",
                R"({"models":[{"name":7,"model":"small:q4","digest":")" + small.digest + R"("}]})");
    fake.answer("ps", modelsAnswer({{"another-name", small.digest}}));
    const CleanupScan result = run(scanOf({coarseModels()}));
    ASSERT_EQ(result.groups.size(), 2u);
    EXPECT_EQ(result.groups.back(), modelItem(small, true));
}

TEST_F(OllamaCatalog, ExcludedManifestFallsIntoTheRemainder) {
    FileRules rules;
    rules.excluded = {small.manifest.string()};
    const CleanupGroup coarse = coarseModels();
    const CleanupScan result = run(scanOf({coarse}), rules);
    ASSERT_EQ(result.groups.size(), 2u);
    EXPECT_EQ(result.groups[0], modelItem(large, true));
    EXPECT_EQ(result.groups[1].owner, "Ollama other data");
    EXPECT_EQ(result.groups[1].manifest.bytes, coarse.manifest.bytes - unionBytes({large}));
    EXPECT_EQ(result.unavailable, 0);
}

TEST_F(OllamaCatalog, NoRemainderWhenTheModelsAccountForTheFolder) {
    CleanupGroup coarse = coarseModels();
    coarse.manifest.bytes = unionBytes({small, large});
    const CleanupScan result = run(scanOf({coarse}));
    EXPECT_EQ(result.groups, (std::vector<CleanupGroup>{modelItem(large, true), modelItem(small)}));
}

TEST_F(OllamaCatalog, TwoCoarseGroupsBothGoTheFirstGivesTheRemainder) {
    const CleanupGroup first = coarseModels();
    CleanupGroup second = plain(home / ".ollama/./models/", CleanupCategory::versions, "Ollama", 1);
    const CleanupScan result = run(scanOf({first, second}));
    ASSERT_EQ(result.groups.size(), 3u);
    EXPECT_EQ(result.groups[1].url, first.url);
    EXPECT_EQ(result.groups[1].manifest.digest, first.manifest.digest);
    EXPECT_EQ(result.groups[1].owner, "Ollama other data");
}

TEST_F(OllamaCatalog, SkippedWithoutFolderOrWhenExcludedButNotWhenKept) {
    const CleanupGroup coarse = coarseModels();
    FileRules excluded;
    excluded.excluded = {(home / ".ollama").string()};
    EXPECT_EQ(run(scanOf({coarse}), excluded).groups, (std::vector<CleanupGroup>{coarse}));
    EXPECT_TRUE(fake.calls().empty());

    FileRules kept;
    kept.kept = {models().string()};
    EXPECT_EQ(run(scanOf({coarse}), kept).groups.size(), 3u);
    EXPECT_EQ(fake.calls().size(), 2u);

    fs::remove_all(models());
    EXPECT_EQ(run(scanOf({coarse})).groups, (std::vector<CleanupGroup>{coarse}));
    EXPECT_EQ(fake.calls().size(), 2u);
}

TEST_F(OllamaCatalog, CancellationInsideTheStageKeepsTheFolderAsItWas) {
    const CleanupGroup coarse = coarseModels();
    for (const char* endpoint : {"tags", "ps"}) {
        std::stop_source source;
        const std::string answer = modelsAnswer({{small.name, small.digest}});
        // The runner sees the stop requested while it runs, as when the user
        // cancels during curl's request.
        fake.answer(endpoint, [&source, answer](const AICommand&, std::stop_token) {
            source.request_stop();
            return answer;
        });
        const CleanupScan result = run(scanOf({coarse}, false, 0), {}, source.get_token());
        EXPECT_EQ(result.groups, (std::vector<CleanupGroup>{coarse})) << endpoint;
        EXPECT_TRUE(result.partial) << endpoint;
        EXPECT_EQ(result.unavailable, 0) << endpoint;
        SetUp();
    }
    // A runner that reports the cancellation itself.
    fake.answer("tags",
                [](const AICommand&, std::stop_token) -> std::string { throw Cancelled(); });
    const CleanupScan result = run(scanOf({coarse}));
    EXPECT_EQ(result.groups, (std::vector<CleanupGroup>{coarse}));
    EXPECT_TRUE(result.partial);
}

TEST_F(OllamaCatalog, HostileStoreStaysInside) {
    // A manifest that names a blob outside the store by a crafted digest, a
    // blob that is a link out of the fixture, and a manifest that is a link.
    const fs::path outside = TempHome::writeAt(t.path() / "outside/secret", "secret");
    const std::string linkDigest = "sha256:" + std::string(64, 'a');
    fs::create_symlink(outside, store.blobPath(linkDigest));
    const std::string config = store.blob("c");
    const std::string viaLink =
        store.manifest("linked", ModelStore::manifestText(config, {linkDigest}));
    const fs::path elsewhereManifest =
        TempHome::writeAt(t.path() / "outside/manifest", ModelStore::manifestText(config, {}));
    const fs::path linkedManifest = AIStorageCatalog::manifestURL("aslink", home);
    fs::create_directories(linkedManifest.parent_path());
    fs::create_symlink(elsewhereManifest, linkedManifest);
    fake.answer(
        "tags",
        modelsAnswer({{"linked", viaLink},
                      {"aslink", platform::Sha256::hexDigest(ModelStore::manifestText(config, {}))},
                      {"../../../../outside/manifest", viaLink},
                      {small.name, small.digest}}));
    const CleanupScan result = run(scanOf({coarseModels()}));
    EXPECT_EQ(result.unavailable, 3);
    ASSERT_EQ(result.groups.size(), 2u);
    EXPECT_EQ(result.groups.back(), modelItem(small));
}

TEST_F(Catalog, WorktreeStageReplacesCandidatesUnderTheRule) {
    CleanupGroup withAction =
        plain(home / ".codex/worktrees/done", CleanupCategory::worktrees, "Codex", 50);
    withAction.action = AICleanupAction::worktree(std::string(40, 'a'));
    const CleanupGroup codex =
        plain(home / ".codex/worktrees", CleanupCategory::worktrees, "Codex", 100);
    const CleanupGroup claude =
        plain(home / ".claude/worktrees", CleanupCategory::worktrees, "Claude Code", 30);
    const CleanupGroup empty = plain(home / "x/worktrees", CleanupCategory::worktrees, "Other", 7);
    const CleanupGroup broken = plain(home / "y/worktrees", CleanupCategory::worktrees, "Other", 8);
    std::vector<std::string> asked;
    auto items = [&](const CleanupGroup& candidate,
                     const AIStorageCatalog::Context&) -> std::vector<CleanupGroup> {
        asked.emplace_back(candidate.url.string());
        if (candidate.url == codex.url) {
            return {plain(codex.url.path() / "a", CleanupCategory::worktrees, "Codex", 60),
                    plain(codex.url.path() / "b", CleanupCategory::worktrees, "Codex", 15)};
        }
        if (candidate.url == claude.url) {
            // Items that account for everything leave no remainder.
            return {plain(claude.url.path() / "c", CleanupCategory::worktrees, "Claude Code", 40)};
        }
        if (candidate.url == broken.url) {
            throw DornaveError::unsafePath("Choose an existing folder to scan.");
        }
        return {};
    };
    const CleanupScan result =
        run(scanOf({withAction, codex, claude, empty, broken}, false, 0), {}, {}, items);
    EXPECT_EQ(asked, (std::vector<std::string>{
                         std::string(codex.url.string()), std::string(claude.url.string()),
                         std::string(empty.url.string()), std::string(broken.url.string())}));
    CleanupGroup rest = codex;
    rest.owner = "Codex other data";
    rest.manifest.bytes = 25;
    rest.blockedReason = AIStorageCatalog::kWorktreeRemainderReason;
    std::vector<std::string> expected = {(codex.url.path() / "a").string(),
                                         withAction.id(),
                                         (claude.url.path() / "c").string(),
                                         rest.id(),
                                         (codex.url.path() / "b").string(),
                                         broken.id(),
                                         empty.id()};
    EXPECT_EQ(ids(result), expected);
    EXPECT_EQ(result.groups[3], rest);
    EXPECT_EQ(result.unavailable, 1);
    EXPECT_FALSE(result.partial);
}

TEST_F(Catalog, WorktreeStageCancellation) {
    const CleanupGroup a =
        plain(home / ".codex/worktrees", CleanupCategory::worktrees, "Codex", 100);
    const CleanupGroup b =
        plain(home / ".claude/worktrees", CleanupCategory::worktrees, "Claude Code", 90);
    std::stop_source source;
    int calls = 0;
    auto items = [&](const CleanupGroup&,
                     const AIStorageCatalog::Context& context) -> std::vector<CleanupGroup> {
        ++calls;
        source.request_stop();
        throwIfCancelled(context.stop);
        return {};
    };
    const CleanupScan result = run(scanOf({a, b}), {}, source.get_token(), items);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result.groups, (std::vector<CleanupGroup>{a, b}));
    EXPECT_TRUE(result.partial);
    EXPECT_EQ(result.unavailable, 0);
}

TEST_F(Catalog, StagesRunInOrder) {
    openCode("INSERT INTO session VALUES('ses_one',2,'');");
    const ModelStore::Model m = store.model("m", {"layer"});
    std::vector<std::string> seen;
    fake.answer("tags", [&](const AICommand&, std::stop_token) {
        seen.push_back("tags");
        return modelsAnswer({{m.name, m.digest}});
    });
    fake.answer("ps", [&](const AICommand&, std::stop_token) {
        seen.push_back("ps");
        return std::string(R"({"models":[]})");
    });
    auto items = [&](const CleanupGroup&, const AIStorageCatalog::Context&) {
        seen.push_back("worktrees");
        return std::vector<CleanupGroup>{};
    };
    store.blob(std::string(100, 'j'));
    const CleanupGroup wt =
        plain(home / ".codex/worktrees", CleanupCategory::worktrees, "Codex", 1);
    const CleanupScan result = run(scanOf({coarseModels(), wt}), {}, {}, items);
    EXPECT_EQ(seen, (std::vector<std::string>{"tags", "ps", "worktrees"}));
    std::vector<std::string> owners;
    for (const CleanupGroup& g : result.groups) {
        owners.push_back(g.owner);
    }
    EXPECT_EQ(owners,
              (std::vector<std::string>{"Ollama", "Ollama other data", "Codex", "OpenCode"}));
}

TEST_F(Catalog, DiscoveryThenEnrichmentOverAFakeHome) {
    openCode("INSERT INTO session VALUES('ses_one',2000,''),('ses_two',1000,'');");
    const ModelStore::Model m = store.model("llama3:8b", {std::string(30000, 'l')});
    store.blob(std::string(400, 'o'));
    fake.answer("tags", modelsAnswer({{m.name, m.digest}}));
    fake.answer("ps", std::string(R"({"models":[]})"));
    fs::create_directories(home / "projects");
    const CleanupScan discovered =
        CleanupDiscovery::scan(home / "projects", home, {}, {}, 500'000, 60, {});
    const CleanupScan result = run(discovered);
    std::vector<std::string> owners;
    for (const CleanupGroup& g : result.groups) {
        owners.push_back(g.owner + (g.action ? " " + g.action->identifier() : ""));
    }
    EXPECT_EQ(owners,
              (std::vector<std::string>{"Ollama ollama-llama3:8b", "OpenCode", "Ollama other data",
                                        "OpenCode opencode-ses_one", "OpenCode opencode-ses_two"}));
    EXPECT_EQ(result.unavailable, discovered.unavailable);
}

} // namespace
} // namespace dornave
