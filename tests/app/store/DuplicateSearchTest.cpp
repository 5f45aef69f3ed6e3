/*
 * Tests how the store runs a duplicate comparison, shows its groups page by page and drops results
 * that have become stale. A Fixture builds a store over a temporary home, with FakeDuplicates in
 * place of the comparison and read services. A test queues a script with expect(), starts the
 * comparison and then ends it through the returned handle; the script has to be queued first, or
 * the worker takes one the test cannot reach. The work runs on other threads, so the tests wait
 * for isComparing, isLoadingDuplicates or the task handle before they look at the state. Apart
 * from scripted answers, the groups come from a real index of files on disk.
 */
#include "store/AppStore.h"

#include "app/store/DuplicateFakes.h"
#include "app/store/StoreFakes.h"

#include "base/DornaveError.h"
#include "support/CleanPaths.h"

#include <QLocale>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dornave {

// What a new scan does to the duplicate state (a new generation, the
// comparison cancelled, the state back to idle), and what a move to the Trash
// records, for the tests of the duplicate comparison.
class DuplicateStoreProbe {
public:
    static void newScan(AppStore& store) {
        // The generation changes before the cancel, because a cancel is only a request: a worker
        // that still finishes must find that its generation is over.
        store.session().stageGenerationForTest(Uuid::random());
        if (store.duplicates().duplicateTask()) {
            store.duplicates().duplicateTask()->cancel();
        }
        store.duplicates().setDuplicateIndex(nullptr);
        store.duplicates().setDuplicatePage(0);
        store.duplicates().setDuplicateKeepers({});
        store.duplicates().setDuplicateGroups({});
        store.duplicates().setDuplicateSummary(std::nullopt);
        // With this flag down a new comparison may start at once, even while the old worker is
        // still running. The test of superseded comparisons depends on that.
        store.duplicates().setIsComparing(false);
    }
    // Only the store's record of removed paths changes; the file stays on disk, so a real index
    // still finds it. The set is copied, extended and staged as a whole, which keeps the earlier
    // entries.
    static void movedToTrash(AppStore& store, const std::filesystem::path& file) {
        auto removed = store.session().removed();
        removed.insert(file.native());
        store.session().stageRemovedForTest(std::move(removed));
    }
};

namespace {

namespace fs = std::filesystem;
using testing::FakeDuplicates;
using testing::ObservedExecutor;
using testing::waitFor;
using Comparison = FakeDuplicates::Comparison;

// Shown from the moment a comparison starts until the worker reports its first text.
const QString kIndexing = QStringLiteral("Indexing files of every size\u2026");
// A stop by the user is told in the summary, not as an error.
const QString kStopped = QStringLiteral("Comparison stopped. Run it again to get complete groups.");
const QString kPreviewRefusal =
    QStringLiteral("Duplicate checks require real files. Scan a folder to compare contents.");

// The counted nouns agree with their numbers: "1" takes the singular.
QString summary(const char* files, const char* groups, const char* skipped) {
    // The counts are texts, so a caller can pass them as the locale writes them. Only the exact
    // text "1" takes the singular: "0" and "1,002" take the plural. summary("2", "1", "0") gives
    // "2 nonempty files", "1 verified group" and "0 excluded, changed or unavailable entries",
    // joined by middle dots.
    const auto counted = [](const char* count, const char* one, const char* many) {
        return QString::fromUtf8(count) +
               QString::fromUtf8(std::string_view(count) == "1" ? one : many);
    };
    return counted(files, " nonempty file", " nonempty files") + QStringLiteral(" \u00b7 ") +
           counted(groups, " verified group", " verified groups") + QStringLiteral(" \u00b7 ") +
           counted(skipped, " excluded, changed or unavailable entry",
                   " excluded, changed or unavailable entries");
}

// File names without their folders, in the order the group holds them.
std::vector<std::string> names(const DuplicateGroup& group) {
    std::vector<std::string> out;
    for (const auto& file : group.files) {
        out.push_back(file.url.filename().string());
    }
    return out;
}

// One store with its temporary home and its scripted duplicate services. The store is declared
// last because it uses the members above it, and the destructor takes it down before them.
struct Fixture {
    testing::TempHome home;
    std::shared_ptr<ObservedExecutor> executor = std::make_shared<ObservedExecutor>();
    // Outlives the store: its workers may still run when the store goes.
    FakeDuplicates duplicates;
    std::unique_ptr<AppStore> store;

    explicit Fixture(StoreOptions options = {}) {
        auto services = testing::fakeStoreServices(home, executor);
        // The fake has to replace the default services before they are moved into the store.
        duplicates.install(services);
        store = std::make_unique<AppStore>(std::move(services), std::move(options));
        store->session().setRoot(cleanPath(folder()));
        // The folder exists from the start, so a test may compare without writing a file.
        fs::create_directories(folder());
    }
    ~Fixture() {
        // The order matters. The store goes first and asks its comparison to stop; close() then
        // releases workers that still wait for a script or a held read; the last line waits for
        // the rest of the pool. After that no worker can touch the fake or the home while they are
        // destroyed.
        store.reset();
        duplicates.close();
        QThreadPool::globalInstance()->waitForDone();
    }

    fs::path folder() const { return home.home() / "Photos"; }
    // `count` copies of one content of `size` bytes, named <stem>-00, -01, ...
    std::vector<fs::path> copies(const std::string& stem, int count, std::size_t size) {
        std::vector<fs::path> out;
        // The content begins with the stem, so two stems give different contents even at the same
        // size. The size must be at least the stem's length, as the subtraction is unsigned. For
        // "big" and 2000 it is three letters and 1997 dots.
        const std::string content = stem + std::string(size - stem.size(), '.');
        for (int i = 0; i < count; ++i) {
            // The padding to two digits makes the order by name equal to the order by number for
            // up to 100 copies, so tests can compare a group's files with this list by position.
            const std::string name = stem + (i < 10 ? "-0" : "-") + std::to_string(i);
            out.push_back(home.write(folder() / name, content));
        }
        return out;
    }
    // Runs one comparison to its end.
    void compareAll() {
        // The script is queued before the start. finish() may come before the worker arrives,
        // because the step waits in the script until it is taken.
        auto comparison = duplicates.expect();
        store->duplicates().compareDuplicates();
        comparison->finish();
        ASSERT_TRUE(waitFor([&] { return !store->duplicates().isComparing(); }));
        ASSERT_TRUE(store->duplicates().duplicateIndex());
    }
    // Starts a read of `page` that waits until duplicates.release().
    void startHeldRead(std::int64_t page) {
        // The fake counts a read when it enters and only then lets it wait. One more read than
        // before therefore means that the worker is inside and held, and a test can change the
        // store's state under it.
        const int reads = duplicates.reads();
        duplicates.hold();
        store->duplicates().loadDuplicatePage(page);
        ASSERT_TRUE(waitFor([&] { return duplicates.reads() == reads + 1; }));
    }
};

// The state right after a start: nothing of an earlier result is left, neither groups nor page nor
// chosen keepers.
void expectComparing(const AppStore& store) {
    EXPECT_TRUE(store.duplicates().isComparing());
    EXPECT_FALSE(store.duplicates().duplicateIndex());
    EXPECT_TRUE(store.duplicates().duplicateGroups().empty());
    EXPECT_FALSE(store.duplicates().duplicateSummary());
    EXPECT_EQ(store.duplicates().duplicatePage(), 0);
    EXPECT_TRUE(store.duplicates().duplicateKeepers().empty());
}

// The state without a comparison or a result. The keepers and the progress text are not checked
// here.
void expectIdle(const AppStore& store) {
    EXPECT_FALSE(store.duplicates().isComparing());
    EXPECT_FALSE(store.duplicates().duplicateIndex());
    EXPECT_TRUE(store.duplicates().duplicateGroups().empty());
    EXPECT_FALSE(store.duplicates().duplicateSummary());
    EXPECT_EQ(store.duplicates().duplicatePage(), 0);
}

// Each case ends the comparison in another way and gives the index, summary and error that must be
// left behind.
TEST(DuplicateSearch, EndsInTheStateOfHowTheComparisonEnded) {
    struct Case {
        const char* name;
        std::function<void(AppStore&, Comparison&)> end;
        bool index;
        std::optional<QString> summary;
        std::optional<QString> error;
    };
    const std::vector<Case> cases = {
        {"done", [](AppStore&, Comparison& comparison) { comparison.finish(); }, true,
         summary("6", "2", "0"), std::nullopt},
        {"stopped",
         [](AppStore& store, Comparison&) { store.duplicates().duplicateTask()->cancel(); }, false,
         kStopped, std::nullopt},
        {"failed",
         [](AppStore&, Comparison& comparison) {
             // The exception travels from the worker to the store, which shows its text as the
             // error and leaves the summary empty.
             comparison.fail(std::make_exception_ptr(
                 DornaveError::unsafePath("This folder could not be read.")));
         },
         false, std::nullopt, QStringLiteral("This folder could not be read.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Three big, two small and one single file make the "6" of the expected summary; the
        // single one has no copy, so there are two groups.
        const auto big = f.copies("big", 3, 2000);
        f.copies("small", 2, 1000);
        f.home.write(f.folder() / "single", "alone");
        expectIdle(*f.store);
        auto comparison = f.duplicates.expect();
        f.store->duplicates().compareDuplicates();
        // No wait is needed: the store changes its state within the call, and the comparison
        // cannot end before the script says so.
        expectComparing(*f.store);
        EXPECT_EQ(f.store->duplicates().duplicateProgress(), kIndexing);
        const auto task = f.store->duplicates().duplicateTask();
        ASSERT_TRUE(task);

        c.end(*f.store, *comparison);
        // The flag falls after success, stop and failure alike; otherwise no further comparison
        // could start.
        ASSERT_TRUE(waitFor([&] { return !f.store->duplicates().isComparing(); }));
        EXPECT_EQ(static_cast<bool>(f.store->duplicates().duplicateIndex()), c.index);
        EXPECT_EQ(f.store->duplicates().duplicateSummary(), c.summary);
        EXPECT_EQ(f.store->messages().error(), c.error);
        EXPECT_EQ(f.store->duplicates().duplicatePage(), 0);
        EXPECT_TRUE(task->isFinished());
        // The store keeps the handle of the last comparison.
        EXPECT_EQ(f.store->duplicates().duplicateTask(), task);
        if (c.index) {
            // The larger files come first, so the group of three 2000-byte copies leads. The
            // single read at offset 0 shows that the store loads the first page by itself once the
            // index is there.
            ASSERT_EQ(f.store->duplicates().duplicateGroups().size(), 2u);
            const auto& first = f.store->duplicates().duplicateGroups()[0];
            EXPECT_EQ(first.files[0].url, big[0]);
            EXPECT_EQ(first.totalFiles, 3);
            EXPECT_TRUE(first.indexKey);
            EXPECT_EQ(f.duplicates.pageOffsets(), std::vector<std::int64_t>{0});
        } else {
            EXPECT_TRUE(f.store->duplicates().duplicateGroups().empty());
        }
        // The cancel must reach the worker as a stop, not just change what the store shows.
        if (std::string(c.name) == "stopped") {
            EXPECT_TRUE(comparison->sawStop());
        }
    }
}

TEST(DuplicateSearch, StartingClearsThePreviousResultAtOnceAndComparesRootUnderTheRules) {
    Fixture f;
    const auto big = f.copies("big", 2, 2000);
    f.compareAll();
    const auto key = *f.store->duplicates().duplicateGroups()[0].indexKey;
    // A keeper and a page other than 0 are set by hand, so that the checks after the restart can
    // tell a cleared state from one that was never filled.
    f.store->duplicates().setDuplicateKeepers(
        {{key, f.store->duplicates().duplicateGroups()[0].files[1]}});
    f.store->duplicates().setDuplicatePage(3);
    FileRules rules;
    rules.excluded.insert((f.folder() / "skip").native());
    // The rules have to be in place before the start, because the comparison receives them as it
    // begins. The excluded folder need not exist; only the handover is checked.
    f.store->review().setRules(rules);

    auto comparison = f.duplicates.expect();
    f.store->duplicates().compareDuplicates();
    expectComparing(*f.store);
    EXPECT_EQ(f.store->duplicates().duplicateProgress(), kIndexing);
    // The first comparison was compareAll's. The fake sets the count, the root and the rules under
    // one lock, so once the count is 2 the other two belong to this comparison.
    ASSERT_TRUE(waitFor([&] { return f.duplicates.comparisons() == 2; }));
    EXPECT_EQ(f.duplicates.lastRoot(), f.folder());
    EXPECT_EQ(f.duplicates.lastRules(), rules);

    // The index's texts replace the first one while it runs.
    comparison->report("Indexing 12 entries\u2026");
    ASSERT_TRUE(waitFor([&] {
        return f.store->duplicates().duplicateProgress() ==
               QStringLiteral("Indexing 12 entries\u2026");
    }));
    comparison->finish();
    ASSERT_TRUE(waitFor([&] { return !f.store->duplicates().isComparing(); }));
    // The index's last text stays after the end.
    EXPECT_EQ(f.store->duplicates().duplicateProgress(),
              QStringLiteral("2 files compared \u00b7 1 verified group"));
    // The end of the new comparison must not bring the old keeper back.
    EXPECT_TRUE(f.store->duplicates().duplicateKeepers().empty());
}

TEST(DuplicateSearch, SummaryCountsFilesGroupsAndSkippedEntriesInTheLocalesDigits) {
    // The user's locale for this test only, even when it fails.
    struct EnglishLocale {
        // Members are initialised before the constructor's body runs, so this holds the earlier
        // default before English replaces it. The destructor puts it back even when an assertion
        // leaves the test early.
        QLocale previous;
        EnglishLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
        ~EnglishLocale() { QLocale::setDefault(previous); }
    } english;
    struct Case {
        const char* name;
        std::function<void(Fixture&)> files;
        QString summary;
    };
    // Some cases spell out the whole sentence instead of calling summary(), so a mistake in that
    // helper cannot hide one in the store.
    const std::vector<Case> cases = {
        {"an empty folder", [](Fixture&) {}, summary("0", "0", "0")},
        {"one file", [](Fixture& f) { f.home.write(f.folder() / "alone", "alone"); },
         QStringLiteral("1 nonempty file \u00b7 0 verified groups \u00b7 0 excluded, changed or "
                        "unavailable entries")},
        {"two of each",
         [](Fixture& f) {
             // Two pairs make four files and two groups. The two excluded folders hold one file
             // each and add two to the last count, none to the first.
             f.copies("a", 2, 3000);
             f.copies("b", 2, 4000);
             f.home.write(f.folder() / "skip" / "one", "excluded");
             f.home.write(f.folder() / "also" / "two", "excluded");
             FileRules rules;
             rules.excluded.insert((f.folder() / "skip").native());
             rules.excluded.insert((f.folder() / "also").native());
             f.store->review().setRules(rules);
         },
         QStringLiteral("4 nonempty files \u00b7 2 verified groups \u00b7 2 excluded, changed or "
                        "unavailable entries")},
        {"over a thousand files, one excluded",
         [](Fixture& f) {
             // The sizes run from 1 to 1000 bytes, so no two of these files can match, and i + 1
             // keeps the first from being empty, as empty files are not counted. With the pair
             // below there are 1002 files, written "1,002" in the chosen locale.
             for (int i = 0; i < 1000; ++i) {
                 f.home.write(f.folder() / ("unique-" + std::to_string(i)),
                              std::string(static_cast<std::size_t>(i + 1), 'u'));
             }
             f.copies("same", 2, 5000);
             f.home.write(f.folder() / "skip" / "hidden", "excluded");
             FileRules rules;
             rules.excluded.insert((f.folder() / "skip").native());
             f.store->review().setRules(rules);
         },
         QStringLiteral("1,002 nonempty files \u00b7 1 verified group \u00b7 1 excluded, changed "
                        "or unavailable entry")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The files and rules are set up before the comparison starts, since it works with the
        // rules it is given then.
        c.files(f);
        f.compareAll();
        EXPECT_EQ(f.store->duplicates().duplicateSummary(), c.summary);
        // No case has more than two groups, so the first page must hold all that the index counts.
        EXPECT_EQ(static_cast<std::int64_t>(f.store->duplicates().duplicateGroups().size()),
                  f.store->duplicates().duplicateIndex()->groupCount());
    }
}

TEST(DuplicateSearch, DropsAComparisonThatAScanSuperseded) {
    struct Case {
        const char* name;
        bool ignoresStop;
        std::function<void(Comparison&)> end;
    };
    // The first two ignore the stop, so a real result or a failure still arrives after the scan
    // has taken over. The third ends as cancelled.
    const std::vector<Case> cases = {
        {"it finishes anyway", true, [](Comparison& c) { c.finish(); }},
        {"it fails", true,
         [](Comparison& c) {
             c.fail(std::make_exception_ptr(DornaveError::unsafePath("Late failure.")));
         }},
        {"the scan stops it", false, [](Comparison&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.copies("big", 2, 2000);
        auto stale = f.duplicates.expect(c.ignoresStop);
        f.store->duplicates().compareDuplicates();
        // The old worker must have taken its script before the next one is queued. The wait also
        // makes sure that it is cancelled while it runs and not before it starts.
        ASSERT_TRUE(waitFor([&] { return f.duplicates.comparisons() == 1; }));
        const auto staleTask = f.store->duplicates().duplicateTask();
        DuplicateStoreProbe::newScan(*f.store);
        EXPECT_TRUE(staleTask->isCancelled());

        // A comparison of the new generation runs while the old one ends.
        auto current = f.duplicates.expect();
        f.store->duplicates().compareDuplicates();
        ASSERT_TRUE(waitFor([&] { return f.duplicates.comparisons() == 2; }));
        // Comes from the old worker while the new comparison shows its first text. The worker that
        // obeys the stop may be gone by now and never read it.
        stale->report("Stale text");
        c.end(*stale);
        // isComparing now speaks for the new comparison, so the end of the old one can only be
        // seen at its own task.
        ASSERT_TRUE(waitFor([&] { return staleTask->isFinished(); }));
        // Neither the late text, nor the index, nor the failure may reach the state of the running
        // comparison.
        expectComparing(*f.store);
        EXPECT_EQ(f.store->duplicates().duplicateProgress(), kIndexing);
        EXPECT_FALSE(f.store->messages().error());

        // The new comparison still reports and finishes as usual, so dropping the old one has not
        // cut it off.
        current->report("Current text");
        ASSERT_TRUE(waitFor([&] {
            return f.store->duplicates().duplicateProgress() == QStringLiteral("Current text");
        }));
        current->finish();
        ASSERT_TRUE(waitFor([&] { return !f.store->duplicates().isComparing(); }));
        EXPECT_EQ(f.store->duplicates().duplicateSummary(), summary("2", "1", "0"));
        EXPECT_EQ(f.store->duplicates().duplicateGroups().size(), 1u);
    }
}

TEST(DuplicateSearch, AScanDuringAComparisonLeavesTheStateIdle) {
    Fixture f;
    f.copies("big", 2, 2000);
    // The stop is ignored so that the worker goes on and returns a complete index to a store that
    // has already been reset.
    auto comparison = f.duplicates.expect(/*ignoresStop=*/true);
    f.store->duplicates().compareDuplicates();
    DuplicateStoreProbe::newScan(*f.store);
    comparison->finish();
    // The scan has already lowered isComparing, so waiting for that flag would return at once; the
    // task tells when the worker is really done.
    ASSERT_TRUE(waitFor([&] { return f.store->duplicates().duplicateTask()->isFinished(); }));
    expectIdle(*f.store);
    // The real index reports texts of its own while it runs. They are stale and dropped, so the
    // text from the start remains.
    EXPECT_EQ(f.store->duplicates().duplicateProgress(), kIndexing);
}

TEST(DuplicateSearch, RefusesToCompareWhileSomethingRunsWithoutAWord) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> busy;
    };
    const std::vector<Case> cases = {
        {"a scan runs", [](Fixture& f) { f.store->session().setIsScanning(true); }},
        {"a move to the Trash runs", [](Fixture& f) { f.store->trashFlow().setIsTrashing(true); }},
        {"a comparison runs",
         [](Fixture& f) {
             // The handle is not needed, as this comparison is never scripted to end: it waits
             // until the Fixture goes. The count is 2 because compareAll has already run one.
             f.duplicates.expect();
             f.store->duplicates().compareDuplicates();
             ASSERT_TRUE(waitFor([&] { return f.duplicates.comparisons() == 2; }));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.copies("big", 2, 2000);
        // A finished comparison comes first, so there is a result that a wrongly accepted second
        // start would clear.
        f.compareAll();
        c.busy(f);
        // Taken after the case has made the store busy. With a comparison running, the index and
        // the groups are already empty and must stay so.
        const auto index = f.store->duplicates().duplicateIndex();
        const auto groups = f.store->duplicates().duplicateGroups();
        const auto task = f.store->duplicates().duplicateTask();
        const int comparisons = f.duplicates.comparisons();

        f.store->duplicates().compareDuplicates();
        EXPECT_EQ(f.store->duplicates().duplicateIndex(), index);
        EXPECT_EQ(f.store->duplicates().duplicateGroups(), groups);
        EXPECT_EQ(f.store->duplicates().duplicateTask(), task);
        EXPECT_FALSE(f.store->messages().notice());
        EXPECT_FALSE(f.store->messages().error());
        // Gives a wrongly started worker up to 100 ms to show in the count. The wait has a limit
        // because a running comparison without an end in its script would not finish.
        QThreadPool::globalInstance()->waitForDone(100);
        EXPECT_EQ(f.duplicates.comparisons(), comparisons);
    }
}

TEST(DuplicateSearch, PreviewModeOnlySaysWhy) {
    // In demo mode the refusal comes with a notice, unlike the silent refusals of a busy store. It
    // comes before any state changes: there is no task and no progress text, and the real files on
    // disk are not touched.
    Fixture f(StoreOptions{.demo = true});
    f.copies("big", 2, 2000);
    f.store->duplicates().compareDuplicates();
    EXPECT_EQ(f.store->messages().notice(), kPreviewRefusal);
    expectIdle(*f.store);
    EXPECT_FALSE(f.store->duplicates().duplicateTask());
    EXPECT_TRUE(f.store->duplicates().duplicateProgress().isEmpty());
    QThreadPool::globalInstance()->waitForDone(100);
    EXPECT_EQ(f.duplicates.comparisons(), 0);
}

// 25 groups of two copies, the largest first: page 1 holds the last five.
void writeGroups(Fixture& f, int count) {
    for (int i = 0; i < count; ++i) {
        // Starting at 100 keeps the names at three digits. The size grows with i, so the last
        // group is the largest and is shown first: with 25 groups that is g124 with 1024 bytes.
        f.copies("g" + std::to_string(100 + i), 2, static_cast<std::size_t>(1000 + i));
    }
}

TEST(DuplicateSearch, PagesThroughTheGroupsTwentyAtATime) {
    Fixture f;
    writeGroups(f, 25);
    f.compareAll();
    ASSERT_EQ(f.store->duplicates().duplicateGroups().size(), 20u);
    EXPECT_EQ(names(f.store->duplicates().duplicateGroups()[0])[0], "g124-00");

    f.store->duplicates().loadDuplicatePage(1);
    // The flag is up before the call returns, so waiting for it to fall cannot succeed too early.
    EXPECT_TRUE(f.store->duplicates().isLoadingDuplicates());
    ASSERT_TRUE(waitFor([&] { return !f.store->duplicates().isLoadingDuplicates(); }));
    EXPECT_EQ(f.store->duplicates().duplicatePage(), 1);
    ASSERT_EQ(f.store->duplicates().duplicateGroups().size(), 5u);
    // Page 0 holds g124 down to g105, so page 1 begins with g104 and ends with g100.
    EXPECT_EQ(names(f.store->duplicates().duplicateGroups()[0])[0], "g104-00");
    EXPECT_EQ(names(f.store->duplicates().duplicateGroups()[4])[0], "g100-00");

    // No upper bound: past the last page the list is empty.
    f.store->duplicates().loadDuplicatePage(5);
    ASSERT_TRUE(waitFor([&] { return !f.store->duplicates().isLoadingDuplicates(); }));
    EXPECT_EQ(f.store->duplicates().duplicatePage(), 5);
    EXPECT_TRUE(f.store->duplicates().duplicateGroups().empty());
    // The page number times 20: 0 from the comparison itself, then 1 and 5.
    EXPECT_EQ(f.duplicates.pageOffsets(), (std::vector<std::int64_t>{0, 20, 100}));
    EXPECT_FALSE(f.store->messages().error());
}

TEST(DuplicateSearch, RefusesReadsItsGuardsForbid) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> setUp;
        std::function<void(AppStore&)> read;
    };
    const auto page = [](AppStore& store) { store.duplicates().loadDuplicatePage(1); };
    // Asks for more copies of the first group shown. That group is read from the store at the time
    // of the call, so the cases that use this must leave the groups in place.
    const auto copies = [](AppStore& store) {
        store.duplicates().loadDuplicateCopies(store.duplicates().duplicateGroups()[0], 20);
    };
    const auto none = [](Fixture&) {};
    const std::vector<Case> cases = {
        {"a negative page", none,
         [](AppStore& store) { store.duplicates().loadDuplicatePage(-1); }},
        {"a page while moving to the Trash",
         [](Fixture& f) { f.store->trashFlow().setIsTrashing(true); }, page},
        {"copies while moving to the Trash",
         [](Fixture& f) { f.store->trashFlow().setIsTrashing(true); }, copies},
        {"a page while comparing", [](Fixture& f) { f.store->duplicates().setIsComparing(true); },
         page},
        {"copies while comparing", [](Fixture& f) { f.store->duplicates().setIsComparing(true); },
         copies},
        {"a page without an index",
         [](Fixture& f) { f.store->duplicates().setDuplicateIndex(nullptr); }, page},
        {"copies without an index",
         [](Fixture& f) { f.store->duplicates().setDuplicateIndex(nullptr); }, copies},
        {"copies of a group not read from an index", none,
         [](AppStore& store) {
             // Made from the files alone, without the key that groups read from an index carry, so
             // there is nothing to look its copies up by.
             store.duplicates().loadDuplicateCopies(
                 DuplicateGroup(store.duplicates().duplicateGroups()[0].files), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // With 21 groups page 1 exists and holds one group, so a read that slipped past its guard
        // would change what is shown.
        writeGroups(f, 21);
        f.compareAll();
        c.setUp(f);
        const auto groups = f.store->duplicates().duplicateGroups();
        // The comparison has already read its first page, so the count is compared with this value
        // and not with zero.
        const int reads = f.duplicates.reads();

        c.read(*f.store);
        EXPECT_FALSE(f.store->duplicates().isLoadingDuplicates());
        QThreadPool::globalInstance()->waitForDone(100);
        EXPECT_EQ(f.duplicates.reads(), reads);
        EXPECT_EQ(f.store->duplicates().duplicateGroups(), groups);
        EXPECT_EQ(f.store->duplicates().duplicatePage(), 0);
        EXPECT_FALSE(f.store->messages().error());
    }
}

TEST(DuplicateSearch, IgnoresASecondReadWhileOneRuns) {
    Fixture f;
    writeGroups(f, 21);
    f.compareAll();
    // The first read is held inside the fake, so the two calls below surely meet a running one.
    f.startHeldRead(1);
    const int reads = f.duplicates.reads();

    f.store->duplicates().loadDuplicatePage(0);
    f.store->duplicates().loadDuplicateCopies(f.store->duplicates().duplicateGroups()[0], 20);
    f.duplicates.release();
    ASSERT_TRUE(waitFor([&] { return !f.store->duplicates().isLoadingDuplicates(); }));
    QThreadPool::globalInstance()->waitForDone(100);
    // The two refused calls are not queued for later either: the count stays the same after the
    // release, and the page is the one first asked for.
    EXPECT_EQ(f.duplicates.reads(), reads);
    EXPECT_EQ(f.store->duplicates().duplicatePage(), 1);
    EXPECT_EQ(f.store->duplicates().duplicateGroups().size(), 1u);
}

TEST(DuplicateSearch, DropsAReadWhoseIndexWasReplaced) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> replace;
    };
    const std::vector<Case> cases = {
        {"a new comparison",
         [](Fixture& f) {
             // This comparison gets no end, so the store is still comparing when the old read
             // returns.
             f.duplicates.expect();
             f.store->duplicates().compareDuplicates();
         }},
        {"a new scan", [](Fixture& f) { DuplicateStoreProbe::newScan(*f.store); }},
        {"a refresh after a move to the Trash",
         [](Fixture& f) {
             const auto& shown = f.store->duplicates().duplicateGroups()[0].files;
             // removing() gives a new index without the path. The store now holds another index
             // than the one being read, though the groups on the screen are still the old ones.
             f.store->duplicates().setDuplicateIndex(std::make_shared<const DuplicateIndex>(
                 f.store->duplicates().duplicateIndex()->removing(
                     {std::string(shown[1].url.native())})));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        writeGroups(f, 21);
        f.compareAll();
        f.startHeldRead(1);
        c.replace(f);
        // Taken after the replacement: empty for a new comparison or scan, the old first page
        // after a removal. The late answer for page 1 must change neither.
        const auto groups = f.store->duplicates().duplicateGroups();
        const auto page = f.store->duplicates().duplicatePage();

        f.duplicates.release();
        // Even a dropped read has to lower the flag, or no later read could start.
        ASSERT_TRUE(waitFor([&] { return !f.store->duplicates().isLoadingDuplicates(); }));
        EXPECT_EQ(f.store->duplicates().duplicateGroups(), groups);
        EXPECT_EQ(f.store->duplicates().duplicatePage(), page);
        EXPECT_FALSE(f.store->messages().error());
    }
}

TEST(DuplicateSearch, AFailedReadKeepsTheShownGroups) {
    // Makes a new exception for each case, since the fake gives it up with the read that fails.
    const auto failure = [] {
        return std::make_exception_ptr(DornaveError::unsafePath("The index could not be read."));
    };
    struct Case {
        const char* name;
        std::function<void(AppStore&)> read;
    };
    const std::vector<Case> cases = {
        {"a page", [](AppStore& store) { store.duplicates().loadDuplicatePage(1); }},
        {"copies",
         [](AppStore& store) {
             store.duplicates().loadDuplicateCopies(store.duplicates().duplicateGroups()[0], 20);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        writeGroups(f, 21);
        f.compareAll();
        const auto groups = f.store->duplicates().duplicateGroups();
        // Set after compareAll, because the next read of any kind takes the failure, and the
        // comparison reads its first page itself.
        f.duplicates.failNextRead(failure());
        c.read(*f.store);
        ASSERT_TRUE(waitFor([&] { return !f.store->duplicates().isLoadingDuplicates(); }));
        EXPECT_EQ(f.store->messages().error(), QStringLiteral("The index could not be read."));
        EXPECT_EQ(f.store->duplicates().duplicateGroups(), groups);
        // The page number moves only with its groups: page 1 was asked for, but page 0 is still
        // shown.
        EXPECT_EQ(f.store->duplicates().duplicatePage(), 0);
    }
}

TEST(DuplicateSearch, ShowsTheStoresPageAsTheIndexGivesIt) {
    Fixture f;
    f.copies("big", 2, 2000);
    f.compareAll();
    const auto index = f.store->duplicates().duplicateIndex();
    // The numbers differ from those of the real pair, so this group can only have come from the
    // script.
    DuplicateGroup scripted(f.store->duplicates().duplicateGroups()[0].files, 7, 42, 0, true);
    // The same group twice, on a page the index does not have: the store must show the answer as
    // it is, without merging or checking it.
    f.duplicates.answerNextPage({scripted, scripted});
    f.store->duplicates().loadDuplicatePage(2);
    ASSERT_TRUE(waitFor([&] { return !f.store->duplicates().isLoadingDuplicates(); }));
    EXPECT_EQ(f.store->duplicates().duplicateGroups(),
              (std::vector<DuplicateGroup>{scripted, scripted}));
    EXPECT_EQ(f.store->duplicates().duplicatePage(), 2);
    EXPECT_EQ(f.store->duplicates().duplicateIndex(), index);
}

TEST(DuplicateSearch, PagesThroughOneGroupsCopiesReplacingThem) {
    Fixture f;
    // 3000 bytes against 1000 put this group first, with the pair behind it.
    const auto many = f.copies("many", 45, 3000);
    f.copies("pair", 2, 1000);
    f.compareAll();
    ASSERT_EQ(f.store->duplicates().duplicateGroups().size(), 2u);
    const auto pair = f.store->duplicates().duplicateGroups()[1];
    auto group = f.store->duplicates().duplicateGroups()[0];
    // The first file and the first 20 of its 44 copies; the other 24 come through later reads.
    EXPECT_EQ(group.files.size(), 21u);
    EXPECT_EQ(group.totalFiles, 45);
    EXPECT_TRUE(group.hasMoreCopies);

    // The offset counts the copies behind the first file. Offset 20 shows many[21] to many[40]
    // with more to come; offset 40 shows the last four, many[41] to many[44].
    const auto expectCopies = [&](std::int64_t offset, std::size_t shown, bool more) {
        f.store->duplicates().loadDuplicateCopies(group, offset);
        ASSERT_TRUE(waitFor([&] { return !f.store->duplicates().isLoadingDuplicates(); }));
        ASSERT_EQ(f.store->duplicates().duplicateGroups().size(), 2u);
        // The group is read again after each load, so the next call passes the one now shown, as a
        // click in the list would.
        group = f.store->duplicates().duplicateGroups()[0];
        ASSERT_EQ(group.files.size(), shown + 1);
        // The first file leads on each page of copies, which is why there is one file more than
        // the copies asked for.
        EXPECT_EQ(group.files[0].url, many[0]);
        for (std::size_t i = 0; i < shown; ++i) {
            EXPECT_EQ(group.files[i + 1].url, many[static_cast<std::size_t>(offset) + i + 1]);
        }
        EXPECT_EQ(group.copyOffset, offset);
        EXPECT_EQ(group.hasMoreCopies, more);
        // Loading copies replaces one group and leaves its neighbour alone.
        EXPECT_EQ(f.store->duplicates().duplicateGroups()[1], pair);
    };
    expectCopies(20, 20, true);
    expectCopies(40, 4, false);
    // Going back to the start must replace the last four copies, not add to them.
    expectCopies(0, 20, true);

    // Copies of a group that is no longer shown are dropped.
    f.store->duplicates().setDuplicateGroups({pair});
    f.store->duplicates().loadDuplicateCopies(group, 20);
    ASSERT_TRUE(waitFor([&] { return !f.store->duplicates().isLoadingDuplicates(); }));
    EXPECT_EQ(f.store->duplicates().duplicateGroups(), std::vector<DuplicateGroup>{pair});
}

TEST(DuplicateSearch, ReloadingAPageAfterAMoveToTheTrashShowsWhatRemains) {
    Fixture f;
    const auto big = f.copies("big", 3, 2000);
    const auto small = f.copies("small", 2, 1000);
    f.compareAll();
    ASSERT_EQ(f.store->duplicates().duplicateGroups().size(), 2u);
    const auto key = *f.store->duplicates().duplicateGroups()[0].indexKey;
    // The kept file is not among those removed below, so the choice stays valid and must outlive
    // the reload.
    const std::map<std::int64_t, FileRecord> keepers{
        {key, f.store->duplicates().duplicateGroups()[0].files[0]}};
    f.store->duplicates().setDuplicateKeepers(keepers);

    // The Trash flow hands over an index without the moved copies.
    f.store->duplicates().setDuplicateIndex(std::make_shared<const DuplicateIndex>(
        f.store->duplicates().duplicateIndex()->removing({big[2].native(), small[1].native()})));
    f.store->duplicates().loadDuplicatePage(0);
    ASSERT_TRUE(waitFor([&] { return !f.store->duplicates().isLoadingDuplicates(); }));
    // The big group shrinks from three copies to two and stays. The small one is left with a
    // single file, which is no duplicate, so the group is gone.
    ASSERT_EQ(f.store->duplicates().duplicateGroups().size(), 1u);
    EXPECT_EQ(names(f.store->duplicates().duplicateGroups()[0]),
              (std::vector<std::string>{"big-00", "big-01"}));
    EXPECT_EQ(f.store->duplicates().duplicateGroups()[0].totalFiles, 2);
    EXPECT_EQ(f.store->duplicates().duplicatePage(), 0);
    EXPECT_EQ(f.store->duplicates().duplicateKeepers(), keepers);
    EXPECT_EQ(f.store->duplicates().duplicateIndex()->groupCount(), 1);
}

TEST(DuplicateSearch, LeavesOutFilesMovedToTheTrashWhileItCompared) {
    Fixture f;
    const auto big = f.copies("big", 3, 2000);
    const auto small = f.copies("small", 2, 1000);
    // Moved before the comparison and back since: it is on disk and counts.
    DuplicateStoreProbe::movedToTrash(*f.store, small[1]);
    auto comparison = f.duplicates.expect();
    f.store->duplicates().compareDuplicates();
    // The worker must be running before the next move is recorded; a move recorded earlier would
    // count as made before the comparison.
    ASSERT_TRUE(waitFor([&] { return f.duplicates.comparisons() == 1; }));
    // The file stays on disk and the real index finds all three copies, so it is the store that
    // has to take this one out when the result arrives.
    DuplicateStoreProbe::movedToTrash(*f.store, big[2]);
    comparison->finish();
    ASSERT_TRUE(waitFor([&] { return !f.store->duplicates().isComparing(); }));

    ASSERT_EQ(f.store->duplicates().duplicateGroups().size(), 2u);
    EXPECT_EQ(names(f.store->duplicates().duplicateGroups()[0]),
              (std::vector<std::string>{"big-00", "big-01"}));
    EXPECT_EQ(names(f.store->duplicates().duplicateGroups()[1]),
              (std::vector<std::string>{"small-00", "small-01"}));
    // Five files are on disk. big-02 was moved during the comparison and is left out of the files
    // as well as the groups; small-01 was recorded earlier and counts.
    EXPECT_EQ(f.store->duplicates().duplicateSummary(), summary("4", "2", "0"));
}

TEST(DuplicateSearch, AStoreThatGoesStopsItsComparison) {
    Fixture f;
    auto comparison = f.duplicates.expect();
    f.store->duplicates().compareDuplicates();
    ASSERT_TRUE(waitFor([&] { return f.duplicates.comparisons() == 1; }));
    // The comparison has no end in its script and the fake is not closed yet, so only a stop from
    // the store can release the worker.
    f.store.reset();
    // The worker notices the stop on its own thread, perhaps after the store is gone, so the test
    // waits for it.
    EXPECT_TRUE(waitFor([&] { return comparison->sawStop(); }));
}

} // namespace
} // namespace dornave
