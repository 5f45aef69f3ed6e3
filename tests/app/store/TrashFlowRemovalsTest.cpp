/*
 * Runs TrashFlow::removeCareGroups from the cases where it must not start to what it leaves in the
 * history, report, selection, snapshot and messages. Groups with an action go first, in one batch,
 * to the AI data cleanup; groups without one then go to the cleanup move one at a time. Most tests
 * load a finished check with checked(), call remove(), which waits for the run to end, and then
 * read the store. The scripted services note their calls and what the activity file held at the
 * time, which is how the tests prove the order.
 */
#include "store/AppStore.h"
#include "store/TrashFlowTexts.h"
#include "support/CleanPaths.h"

#include "app/store/StoreFixture.h"
#include "app/store/TrashFakes.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace dornave {
namespace {

namespace fs = std::filesystem;

// A plain move to the Trash makes no recovery copy, so says none.
const QString kCleaned = QStringLiteral(
    " items cleaned. Empty Trash in your file manager to reclaim space, then check storage "
    "again.");
// The tests put the count in front, so "1" and this text read "1 item cleaned." and so on.
const QString kCleanedOne = QStringLiteral(
    " item cleaned. Empty Trash in your file manager to reclaim space, then check storage "
    "again.");

struct Fixture : testing::StoreFixture {
    fs::path support = home.dataHome() / "Dornave";
    testing::FakeCleanupMove moves{activity};
    testing::FakeAIRemoval ai{activity};

    // Opening here rather than in the base constructor matters: by now `moves` and `ai` are built
    // and the virtual call in open() reaches this class's useOwnServices.
    explicit Fixture(StoreOptions options = {}) { open(std::move(options)); }
    // Members of this struct are destroyed before those of the base, so without the reset the
    // store would outlive the fakes its services point to.
    ~Fixture() override { store.reset(); }
    // Runs on every open(), so a reopened store gets the same fakes, with their scripts and
    // recorded calls kept.
    void useOwnServices(StoreServices& services) override {
        services.moveCleanupGroup = moves.service();
        services.removeAIData = ai.service();
    }

    // Having no action is what sends this group to the cleanup move.
    CleanupGroup plain(const std::string& name) const {
        return CleanupGroup{.url = cleanPath(home.home() / "Projects" / name),
                            .category = CleanupCategory::builds,
                            .owner = "Projects",
                            .manifest = {}};
    }
    // The action makes this an owner-tool group. FakeAIRemoval sorts groups by the action's owner,
    // not by the `owner` field, so failTool must be given the action's name for the tool.
    CleanupGroup codex(const std::string& id) const {
        return CleanupGroup{.url = cleanPath(home.home() / ".codex/sessions" / (id + ".jsonl")),
                            .category = CleanupCategory::chats,
                            .owner = "Codex",
                            .manifest = {},
                            .action = AICleanupAction::codexSession(id)};
    }
    CleanupGroup ollama(const std::string& name) const {
        return CleanupGroup{.url = cleanPath(home.home() / ".ollama/models/manifests" / name),
                            .category = CleanupCategory::versions,
                            .owner = "Ollama",
                            .manifest = {},
                            .action = AICleanupAction::ollamaModel(name, "abc")};
    }
    // A finished check whose report lists `groups`, with a snapshot.
    void checked(const std::vector<CleanupGroup>& groups, bool partial = false) {
        CleanupScan report;
        report.date = Date::now();
        report.projectRoot = home.home() / "Projects";
        report.groups = groups;
        report.partial = partial;
        // A value other than zero, so that a test can see a removal leave it alone.
        report.unavailable = 3;
        store->care().setReport(report);
        // The snapshot lists nothing; the tests look only at whether it is still there after a
        // run.
        store->care().setActivity(CleanupActivity({}, ""));
    }
    // The first assertion needs isTrashing to be true as soon as the call returns; otherwise the
    // wait would succeed before the run had begun. A failed assertion here leaves only this
    // helper, and the calling test goes on.
    void remove(const std::vector<CleanupGroup>& groups) {
        store->trashFlow().removeCareGroups(groups, 30);
        ASSERT_TRUE(store->trashFlow().isTrashing());
        ASSERT_TRUE(testing::waitFor([&] { return !store->trashFlow().isTrashing(); }));
    }
    // Keeps the order of the history, which has the newest receipt first.
    std::vector<std::string> originals() const {
        std::vector<std::string> paths;
        for (const auto& receipt : store->trashFlow().history()) {
            paths.push_back(receipt.originalPath.text());
        }
        return paths;
    }
};

std::vector<std::string> ids(const std::vector<CleanupGroup>& groups) {
    std::vector<std::string> out;
    for (const auto& group : groups) {
        out.push_back(group.id());
    }
    return out;
}

TEST(TrashFlowRemovals, NothingStartsInPreviewModeWithAnEmptyListOrWhileSomethingRuns) {
    struct Case {
        const char* name;
        StoreOptions options;
        std::function<void(Fixture&)> busy;
        bool empty;
    } cases[] = {
        {"preview mode", {.storageDirectory = std::nullopt, .demo = true}, [](Fixture&) {}, false},
        {"an empty list", {}, [](Fixture&) {}, true},
        {"a move runs", {}, [](Fixture& f) { f.store->trashFlow().setIsTrashing(true); }, false},
        {"a scan runs", {}, [](Fixture& f) { f.store->session().setIsScanning(true); }, false},
        {"a comparison runs",
         {},
         [](Fixture& f) { f.store->duplicates().setIsComparing(true); },
         false},
        {"a restore runs",
         {},
         [](Fixture& f) { f.store->trashFlow().setRestoring(Uuid::random()); },
         false},
    };
    // Each case gets a new home and store. The busy states are only flags set by hand, with no
    // work behind them, so nothing clears them during the check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.options);
        c.busy(f);
        // The spies are made after c.busy(), so the flag that "a move runs" sets itself is not
        // counted.
        QSignalSpy trashing(&f.store->trashFlow(), &TrashFlow::isTrashingChanged);
        QSignalSpy notice(&f.store->messages(), &Messages::noticeChanged);
        // One group of each kind is passed, so a start through either service would show. A run
        // that starts raises isTrashing inside the call, so the counts can be read without
        // waiting.
        f.store->trashFlow().removeCareGroups(
            c.empty ? std::vector<CleanupGroup>{}
                    : std::vector<CleanupGroup>{f.plain("a"), f.codex("s")},
            30);
        EXPECT_EQ(trashing.count(), 0);
        EXPECT_EQ(notice.count(), 0);
        EXPECT_TRUE(f.moves.calls().empty());
        EXPECT_EQ(f.ai.calls(), 0);
    }
}

TEST(TrashFlowRemovals, NothingStartsWhileTheDeveloperCheckRuns) {
    Fixture f;
    // The test never releases this gate. The worker waits in it until cancel() requests its stop;
    // wait() then returns none and the check ends with an empty scan.
    auto gate = std::make_shared<testing::Gate<CleanupScan>>();
    StoreServices services = testing::fakeStoreServices(f.home, f.executor);
    services.discoverCleanup = [gate](const fs::path&, const fs::path&, const FileRules&,
                                      const CleanupDiscovery::Progress&, std::stop_token stop) {
        return gate->wait(stop).value_or(CleanupScan{});
    };
    services.moveCleanupGroup = f.moves.service();
    // The fixture's own store has no gated check, so a second one is made on the same home.
    // Declared after `f`, it is destroyed first, while f.moves still exists.
    AppStore store(std::move(services));
    store.care().scan(FileRules{});
    ASSERT_TRUE(store.care().isScanning());
    store.trashFlow().removeCareGroups({f.plain("a")}, 30);
    EXPECT_FALSE(store.trashFlow().isTrashing());
    store.care().cancel();
    ASSERT_TRUE(testing::waitFor([&] { return !store.care().isScanning(); }));
    EXPECT_TRUE(f.moves.calls().empty());
}

TEST(TrashFlowRemovals, PlainGroupsMoveOneAtATimeAndKeepTheSnapshot) {
    Fixture f;
    const std::vector<CleanupGroup> groups{f.plain("a"), f.plain("b"), f.plain("c")};
    // In the report and selected, but never passed to remove(), so it must come through unchanged.
    const CleanupGroup untouched = f.plain("d");
    f.checked({groups[0], groups[1], groups[2], untouched});
    f.store->care().setSelection({groups[0].id(), groups[1].id(), untouched.id()});
    // The refusal falls on the middle group, so the run has to carry on past it to reach the last
    // one.
    f.moves.refuse(std::string(groups[1].url.native()), "Recently modified \u2014 keep for now.");
    f.remove(groups);

    EXPECT_EQ(f.moves.calls(), (std::vector<std::string>{std::string(groups[0].url.native()),
                                                         std::string(groups[1].url.native()),
                                                         std::string(groups[2].url.native())}));
    EXPECT_EQ(f.originals(), (std::vector<std::string>{std::string(groups[2].url.native()),
                                                       std::string(groups[0].url.native())}))
        << "newest first";
    EXPECT_EQ(testing::activityFile(f.activity), f.store->trashFlow().history());
    // Each move found the receipt of the one before it already saved.
    EXPECT_EQ(f.moves.savedAtCall()[2], (std::vector<Uuid>{f.store->trashFlow().history()[1].id}));
    // Two of the three moved. The refused one is left out of the count and named in the error
    // instead.
    EXPECT_EQ(f.store->messages().notice(), QStringLiteral("2") + kCleaned);
    EXPECT_EQ(f.store->messages().error(),
              QStringLiteral("b: Recently modified \u2014 keep for now."));

    const auto& report = *f.store->care().report();
    // Only what moved leaves the report: "b" was refused and "d" was not asked for, and both keep
    // their order.
    EXPECT_EQ(ids(report.groups), (std::vector<std::string>{groups[1].id(), untouched.id()}));
    EXPECT_FALSE(report.partial) << "plain groups leave the flag";
    EXPECT_EQ(report.unavailable, 3);
    EXPECT_TRUE(f.store->care().activity()) << "plain groups keep the snapshot";
    // The selection held a, b and d; only the moved "a" drops out of it.
    EXPECT_EQ(f.store->care().selection(), (std::set<std::string>{groups[1].id(), untouched.id()}));
    // The shortened report is saved too, so a later launch does not list the moved groups again.
    EXPECT_EQ(stored::decode<CleanupScan>(testing::readFile(f.support / "cleanup.json")), report);
}

TEST(TrashFlowRemovals, OwnerToolGroupsGoFirstAfterTheirRecoveryCopyIsRecorded) {
    Fixture f;
    const CleanupGroup session = f.codex("s1");
    const CleanupGroup model = f.ollama("llama");
    const CleanupGroup build = f.plain("build");
    f.checked({build, session, model});
    f.store->care().setSelection({session.id(), model.id(), build.id()});
    // The fake hands over a tool's recovery copy before it looks at this failure, so Ollama has a
    // receipt in the history although its model stays.
    f.ai.failTool("Ollama", "The model could not be removed.");
    f.moves.refuse(std::string(build.url.native()),
                   "In use by an app or process \u2014 quit it and refresh.");
    // Plain groups listed first still wait for the whole owner-tool batch.
    f.remove({build, session, model});

    // Both tools are served by a single call, which makes one recovery copy for each.
    EXPECT_EQ(f.ai.calls(), 1);
    const auto backups = f.ai.backups();
    ASSERT_EQ(backups.size(), 2U);
    for (const auto& [receipt, saved] : backups) {
        EXPECT_TRUE(saved) << "the copy's receipt was in the activity file before any removal";
    }
    // The fake goes through the tools by name, Codex and then Ollama, so newest first gives the
    // reverse. The refused build adds no receipt.
    EXPECT_EQ(f.originals(), (std::vector<std::string>{"/recovery/Ollama", "/recovery/Codex"}));
    EXPECT_EQ(f.store->messages().error(),
              QStringLiteral("Ollama: The model could not be removed.\n"
                             "build: In use by an app or process \u2014 quit it and refresh."))
        << "the owner-tool lines come first";
    // Of the three groups only the session is gone, hence "1 item". The copies are counted apart
    // from the items: two were made, hence the plural.
    EXPECT_EQ(f.store->messages().notice(),
              QStringLiteral("1 item cleaned. Recovery copies are in Activity. Empty Trash in "
                             "your file manager to reclaim space, then check storage again."));

    const auto& report = *f.store->care().report();
    EXPECT_EQ(ids(report.groups), (std::vector<std::string>{build.id(), model.id()}));
    // checked() set this to false; the run with owner-tool groups turned it on.
    EXPECT_TRUE(report.partial);
    EXPECT_FALSE(f.store->care().activity()) << "a new check is needed before more removals";
    EXPECT_EQ(f.store->care().selection(), (std::set<std::string>{model.id(), build.id()}));
}

// The notice speaks of recovery copies only when the run made some.
TEST(TrashFlowRemovals, TheNoticeSaysRecoveryCopiesOnlyWhenSomeWereMade) {
    const QString reclaim = QStringLiteral(
        " Empty Trash in your file manager to reclaim space, then check storage again.");
    // Copies are counted per tool, not per group: two Codex sessions give two items but one copy,
    // while a session, a model and a plain move give three items and two copies.
    struct Case {
        const char* name;
        std::function<std::vector<CleanupGroup>(Fixture&)> groups;
        QString notice;
    } cases[] = {
        {"plain moves only",
         [](Fixture& f) {
             return std::vector{f.plain("a"), f.plain("b")};
         },
         QStringLiteral("2 items cleaned.") + reclaim},
        {"one owner tool: one copy",
         [](Fixture& f) {
             return std::vector{f.codex("s1"), f.codex("s2")};
         },
         QStringLiteral("2 items cleaned. The recovery copy is in Activity.") + reclaim},
        {"two owner tools and a plain move",
         [](Fixture& f) {
             return std::vector{f.codex("s1"), f.ollama("llama"), f.plain("a")};
         },
         QStringLiteral("3 items cleaned. Recovery copies are in Activity.") + reclaim},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const auto groups = c.groups(f);
        f.checked(groups);
        f.remove(groups);
        EXPECT_EQ(f.store->messages().notice(), c.notice);
        EXPECT_FALSE(f.store->messages().error());
    }
}

TEST(TrashFlowRemovals, AFailedOwnerGroupStillMarksTheReportAndDropsTheSnapshot) {
    Fixture f;
    const CleanupGroup session = f.codex("s1");
    f.checked({session});
    f.ai.failTool("Codex", "Codex could not delete the session.");
    f.remove({session});
    // The flag and the snapshot depend on an owner tool having been run, not on its success:
    // nothing was removed here, yet both change as they do after a removal.
    EXPECT_TRUE(f.store->care().report()->partial);
    EXPECT_FALSE(f.store->care().activity());
    EXPECT_EQ(f.store->care().report()->groups.size(), 1U);
    EXPECT_FALSE(f.store->messages().notice()) << "nothing was cleaned, and nothing says so";
    EXPECT_EQ(f.store->messages().error(),
              QStringLiteral("Codex: Codex could not delete the session."));
}

// Receipts that cannot be kept would leave removals that Activity cannot
// undo: nothing is removed, and the error says why.
TEST(TrashFlowRemovals, ABlockedActivityFileStopsEveryRemoval) {
    Fixture f;
    // The folder has to be made before open(). The store from the fixture's constructor started
    // without it, and only a store that meets it at launch blocks saving.
    testing::blockActivityFile(f.activity);
    f.open();
    const CleanupGroup session = f.codex("s1");
    const std::vector<CleanupGroup> plain{f.plain("a"), f.plain("b")};
    f.checked({session, plain[0], plain[1]});
    // Called directly because remove() asserts that a run starts, and here the refusal comes
    // before any run.
    f.store->trashFlow().removeCareGroups({session, plain[0], plain[1]}, 30);

    EXPECT_FALSE(f.store->trashFlow().isTrashing());
    EXPECT_FALSE(f.store->messages().notice());
    EXPECT_EQ(f.store->messages().error(),
              QString::fromUtf8(
                  "Nothing was moved to Trash, because Activity can\u2019t be saved and the "
                  "files couldn\u2019t be restored from it: Activity saving is blocked "
                  "because the existing activity file could not be read or backed up."));
    EXPECT_TRUE(f.store->trashFlow().history().empty());
    // The file inside the folder shows that the attempt did not replace or empty what stood in the
    // way of the history.
    EXPECT_EQ(testing::readFile(f.activity / "kept"), "kept");
    EXPECT_EQ(ids(f.store->care().report()->groups),
              (std::vector<std::string>{session.id(), plain[0].id(), plain[1].id()}));
}

TEST(TrashFlowRemovals, WithoutAReportRemovalsStillRunAndNoReportIsWritten) {
    Fixture f;
    const CleanupGroup group = f.plain("a");
    // "other" belongs to no group in the run, so it must stay selected when the moved group's id
    // is taken out.
    f.store->care().setSelection({group.id(), "other"});
    f.remove({group});
    // checked() was not called, so there is no report to shorten, and the run must not make an
    // empty one in memory or on disk.
    EXPECT_FALSE(f.store->care().report());
    EXPECT_EQ(f.store->care().selection(), (std::set<std::string>{"other"}));
    EXPECT_EQ(f.store->messages().notice(), QStringLiteral("1") + kCleanedOne);
    EXPECT_FALSE(fs::exists(f.support / "cleanup.json"));
    EXPECT_FALSE(f.store->messages().error());
}

} // namespace
} // namespace dornave
