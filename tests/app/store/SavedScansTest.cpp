/*
 * Runs scans with a fake walk and a fake analyzer, and checks the list of saved scans that the
 * store keeps. A finished scan goes to the front of the list, an earlier one is chosen to compare
 * it with, the list is pruned, and the result is written to the scans file. The tests place
 * earlier scans in the list, run one more, and check the list in memory, the file and the chosen
 * comparison. Others cover the saved form of the scan on show and writes that fail or are blocked.
 */
#include "app/store/ScanFixture.h"

#include "base/DornaveError.h"
#include "data/StoredForm.h"
#include "support/CleanPaths.h"

#include <gtest/gtest.h>

#include <map>

namespace dornave {
namespace {

using testing::ScanFixture;
using testing::scanRecord;
using testing::waitFor;
using testing::walkResult;
namespace fs = std::filesystem;

// A fixture whose scans end at once: the walk with `result`, the analyzer
// with "not found".
struct SavedFixture : ScanFixture {
    // The analyzer's failure does not fail the scan: it ends and is saved without a report. Both
    // answers are set before the store exists, so a scan needs no further help from the test.
    explicit SavedFixture(FileScan result = walkResult({})) {
        scanner.finishEveryWalkWith(std::move(result));
        analyzer.fail(std::make_exception_ptr(DornaveError::moleMissing()));
    }
    // Scans `root` to the end.
    void scanOf(const fs::path& root) {
        store->session().setRoot(cleanPath(root));
        store->scan();
        // A failed ASSERT_TRUE returns from this helper only, so the calling test goes on and may
        // report further failures that follow from this one.
        ASSERT_TRUE(runEnded());
    }
    std::vector<SavedScan> written() const {
        return stored::decode<std::vector<SavedScan>>(testing::readFile(scansFile()));
    }
};

// The defaults match what a scan in a fresh store uses, a minimum of 100 and no exclusions, so a
// scan made here for the same folder is comparable until a test changes something.
SavedScan savedAt(const fs::path& root, double date, std::int64_t minimumMB = 100,
                  std::set<std::string> exclusions = {}) {
    return SavedScan{ScanSnapshot{root, std::nullopt, std::nullopt, walkResult({}), Date{date}},
                     minimumMB, std::move(exclusions)};
}

TEST(SavedScans, PruningKeepsTwoPerFolderThenSixInAll) {
    // Each saved scan is named by its folder (the first letter) and a number;
    // "-new" marks the scan that runs. Lists are newest first.
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::string scanned;
        // In the third case the new scan makes seven: a-new, a2, b2, c2, a1, b1, c1. The limit of
        // two per folder drops a1, and the six left fit the cap. With the cap first, c1 would go
        // and then a1, leaving five. In the fourth case no folder has three, so the cap drops the
        // last, c1.
        std::vector<std::string> after;
    } cases[] = {
        {"a third scan of one folder drops its oldest", {"a2", "a1"}, "a", {"a-new", "a2"}},
        {"seven folders keep the six newest",
         {"g1", "h1", "i1", "j1", "k1", "l1"},
         "m",
         {"m-new", "g1", "h1", "i1", "j1", "k1"}},
        {"the cut per folder comes before the cap of six",
         {"a2", "b2", "c2", "a1", "b1", "c1"},
         "a",
         {"a-new", "a2", "b2", "c2", "b1", "c1"}},
        {"a fourth folder keeps the five newest others",
         {"a2", "b2", "c2", "a1", "b1", "c1"},
         "d",
         {"d-new", "a2", "b2", "c2", "a1", "b1"}},
        {"the first scan of a folder", {}, "a", {"a-new"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SavedFixture f;
        AppStore& store = f.make();
        std::map<std::string, std::string> labels; // "<root>@<date>" → label
        std::vector<SavedScan> before;
        // Counts down along the list, so that its order is newest first: "a2" gets 100 and "a1"
        // gets 99. The date also tells two scans of one folder apart in the label keys.
        double date = 100;
        for (const auto& label : c.before) {
            const fs::path root = f.folder(label.substr(0, 1));
            before.push_back(savedAt(root, date));
            labels[root.native() + "@" + std::to_string(date)] = label;
            date -= 1;
        }
        store.scans().setSavedScans(before);
        const fs::path root = f.folder(c.scanned.substr(0, 1));
        f.scanOf(root);
        // Added only after the run, since its date is not known before. The key must be built in
        // the same way here, above and below, or the lookup finds nothing.
        labels[root.native() + "@" +
               std::to_string(store.session().snapshot()->date.secondsSinceReference)] =
            c.scanned + "-new";

        std::vector<std::string> after;
        for (const auto& scan : store.scans().savedScans()) {
            // A scan without a label gets an empty one from operator[], so an unexpected entry
            // shows up as a mismatch in the list.
            after.push_back(labels[scan.snapshot.root.native() + "@" +
                                   std::to_string(scan.snapshot.date.secondsSinceReference)]);
        }
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(f.written(), store.scans().savedScans()) << "the file holds the same list";
    }
}

TEST(SavedScans, TheComparisonIsTheNewestEarlierComparableCompleteScan) {
    // Each value is the single way in which an earlier scan differs from the one about to run.
    enum Change {
        same,
        otherMinimum,
        otherExclusions,
        wholeDrive,
        otherFolder,
        stopped,
        truncated,
        unreadable
    };
    struct Case {
        const char* name;
        std::vector<Change> before; // newest first
        // An index into before, counted from the newest; empty when no earlier scan qualifies.
        std::optional<std::size_t> comparison;
    } cases[] = {
        {"nothing saved", {}, std::nullopt},
        {"a complete scan of the folder", {same}, 0},
        {"another minimum size", {otherMinimum}, std::nullopt},
        {"other exclusions", {otherExclusions}, std::nullopt},
        {"another coverage", {wholeDrive}, std::nullopt},
        {"another folder", {otherFolder}, std::nullopt},
        {"a stopped scan is skipped", {stopped, same}, 1},
        {"a truncated scan is skipped", {truncated, same}, 1},
        {"a scan with unreadable entries is skipped", {unreadable, same}, 1},
        {"only incomplete scans", {stopped, truncated}, std::nullopt},
        {"the newest of two complete ones", {same, same}, 0},
        {"incomparable ones are passed over", {otherMinimum, otherFolder, same}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SavedFixture f;
        AppStore& store = f.make();
        const fs::path root = f.folder("scanned");
        std::vector<SavedScan> before;
        double date = 100;
        for (const Change change : c.before) {
            // The postfix decrement gives the first scan 100 and the next one 99, which agrees
            // with the newest-first order.
            SavedScan scan = savedAt(root, date--);
            // Minimum, exclusions, coverage and folder decide whether two scans can be compared at
            // all. The last three flags mark a scan as incomplete, which rules it out even when
            // all of those match.
            switch (change) {
            case same:
                break;
            case otherMinimum:
                scan.minimumMB = 250;
                break;
            case otherExclusions:
                scan.exclusions = {"/elsewhere"};
                break;
            case wholeDrive:
                scan.snapshot.native.coverage = ScanCoverage::fullDrive;
                break;
            case otherFolder:
                scan.snapshot.root = f.folder("other");
                break;
            case stopped:
                scan.snapshot.native.cancelled = true;
                break;
            case truncated:
                scan.snapshot.native.truncated = true;
                break;
            case unreadable:
                scan.snapshot.native.unreadable = 1;
                break;
            }
            before.push_back(scan);
        }
        store.scans().setSavedScans(before);
        f.scanOf(root);
        if (c.comparison) {
            EXPECT_EQ(store.scans().comparisonScan(), before[*c.comparison]);
        } else {
            EXPECT_FALSE(store.scans().comparisonScan());
        }
        EXPECT_EQ(store.scans().savedScans().front().snapshot, *store.session().snapshot())
            << "the new scan is never its own comparison";
    }
}

TEST(SavedScans, TheComparisonIsChosenBeforeThePruning) {
    SavedFixture f;
    AppStore& store = f.make();
    const fs::path root = f.folder("a");
    // After the run the folder has three scans: the new one, the stopped one and the complete one.
    // Pruning drops the complete one as the oldest, so choosing the comparison afterwards would
    // leave only the stopped scan, which does not qualify.
    SavedScan stopped = savedAt(root, 20);
    stopped.snapshot.native.cancelled = true;
    const SavedScan complete = savedAt(root, 10);
    store.scans().setSavedScans({stopped, complete});
    f.scanOf(root);
    EXPECT_EQ(store.scans().comparisonScan(), complete);
    ASSERT_EQ(store.scans().savedScans().size(), 2u);
    EXPECT_EQ(store.scans().savedScans()[1], stopped)
        << "the complete one was the third of its folder";
}

TEST(SavedScans, TheExclusionsAndMinimumSizeOfTheStartAreSaved) {
    SavedFixture f;
    AppStore& store = f.make();
    const fs::path root = f.folder("a");
    FileRules rules;
    rules.excluded = {(f.home.home() / "elsewhere").native()};
    // Both settings are changed before the run, because the saved scan carries the values it
    // started with.
    store.review().setRules(rules);
    store.settings().setMinimumMB(42);
    f.scanOf(root);
    ASSERT_EQ(store.scans().savedScans().size(), 1u);
    EXPECT_EQ(store.scans().savedScans()[0].minimumMB, 42);
    EXPECT_EQ(store.scans().savedScans()[0].exclusions, rules.excluded);
    // A megabyte is a million bytes here: 42 gives 42'000'000 and not 42 times 1'048'576.
    EXPECT_EQ(f.scanner.parameters().minimumBytes, 42'000'000);
}

TEST(SavedScans, AWrittenScanReadsBackEqualToTheOneInMemory) {
    // This first result is replaced before any scan runs; the real one needs the folder, which is
    // made further down.
    SavedFixture f(walkResult({scanRecord("/placeholder", 1)}));
    AppStore& store = f.make();
    const fs::path root = f.folder("a");
    FileScan result = walkResult({scanRecord(root / "big.iso", 2'000'000'000)});
    result.folders = {FolderUsage{root.native(), 2'000'000'000, 1},
                      FolderUsage{(root / "sub").native(), 5, 1}};
    result.unreadablePaths = {(root / "locked").native()};
    result.unreadable = 1;
    // A third has no exact binary or short decimal form, so the comparison after reading back
    // fails if the stored number loses digits.
    result.elapsed = 1.0 / 3.0;
    f.scanner.finishEveryWalkWith(result);
    MoleReport report;
    report.path = root.native();
    report.totalSize = 2'000'000'005;
    report.entries = {MoleEntry{"sub", (root / "sub").native(), 5, true, std::nullopt}};
    // Replaces the failure set by the fixture, so that the saved scans also carry a report.
    f.analyzer.answer(report);
    f.scanOf(root);
    f.scanOf(root);
    ASSERT_EQ(store.scans().savedScans().size(), 2u);
    EXPECT_EQ(store.scans().savedScans()[0].snapshot.mole, report);
    const auto written = f.written();
    EXPECT_EQ(written, store.scans().savedScans());
    // Compares the text of the file itself, which is stricter than comparing the decoded scans.
    EXPECT_EQ(testing::readFile(f.scansFile()), stored::encode(store.scans().savedScans()))
        << "the stored form, record by record";
    // With a whole number of seconds, the equality above would say nothing about whether fractions
    // survive being stored.
    EXPECT_NE(store.session().snapshot()->date.secondsSinceReference,
              std::floor(store.session().snapshot()->date.secondsSinceReference))
        << "the dates carry a fraction";
    // The file can be read and written by its owner only, and the folder opened by its owner only.
    EXPECT_EQ(testing::permissions(f.scansFile()), 0600u);
    EXPECT_EQ(testing::permissions(store.data().support()), 0700u);
}

TEST(SavedScans, TheCurrentSavedScanIsTheSavedOneOnceTheScanEnds) {
    SavedFixture f;
    AppStore& store = f.make();
    EXPECT_FALSE(store.currentSavedScan()) << "no snapshot";
    const fs::path root = f.folder("a");
    f.scanOf(root);
    ASSERT_EQ(store.scans().savedScans().size(), 1u);
    EXPECT_EQ(store.currentSavedScan(), store.scans().savedScans()[0]);
    // Changed after the scan, so the 100 below can only come from the saved scan and not from the
    // settings.
    store.settings().setMinimumMB(7);
    EXPECT_EQ(store.currentSavedScan()->minimumMB, 100) << "found by its date and folder";

    // A snapshot no saved scan stands for is taken with the settings of now.
    const ScanSnapshot other{root, std::nullopt, std::nullopt, walkResult({}), Date{5}};
    store.session().setSnapshot(other);
    EXPECT_EQ(store.currentSavedScan(), (SavedScan{other, 7, {}}));
}

TEST(SavedScans, TheShownSavedReadAndComparedScanHoldOneListOfFiles) {
    SavedFixture f;
    AppStore& store = f.make();
    const fs::path root = f.folder("a");
    f.scanner.finishEveryWalkWith(walkResult({scanRecord(root / "big.iso", 2'000'000'000)}));
    f.scanOf(root);
    f.scanOf(root);
    ASSERT_EQ(store.scans().savedScans().size(), 2u);
    ASSERT_TRUE(store.session().snapshot() && store.scans().comparisonScan());
    const auto& shown = store.session().snapshot()->native;
    // Equality would hold for separate copies too, so these checks ask whether the lists are
    // shared and not merely alike.
    EXPECT_TRUE(shown.files.shares(store.scans().savedScans()[0].snapshot.native.files));
    EXPECT_TRUE(shown.folders.shares(store.scans().savedScans()[0].snapshot.native.folders));
    EXPECT_TRUE(shown.files.shares(store.currentSavedScan()->snapshot.native.files));
    // The comparison is the first of the two runs, which stands second in the list once the newer
    // one is in front.
    EXPECT_TRUE(store.scans().comparisonScan()->snapshot.native.files.shares(
        store.scans().savedScans()[1].snapshot.native.files));
    // The list has to hold a file for the sharing checks above to mean anything.
    EXPECT_FALSE(shown.files.empty());
}

TEST(SavedScans, DuringMeasuringTheCurrentSavedScanIsMadeFromTheSnapshotAndSettings) {
    // The plain fixture is used because its walk and analyzer end only when told to, which lets
    // the test stop between the two.
    ScanFixture f;
    AppStore& store = f.make();
    store.scan();
    f.scanner.finish(walkResult({}));
    // The snapshot appears as soon as the walk is done, while the scan still counts as running.
    ASSERT_TRUE(waitFor([&] { return store.session().snapshot().has_value(); }));
    ASSERT_TRUE(store.session().isScanning()) << "the analyzer still measures";
    // Minimum and exclusions now both differ from the values at the start, so the result shows
    // which of the two sets was used.
    store.settings().setMinimumMB(250);
    FileRules rules;
    rules.excluded = {(f.home.home() / "later").native()};
    store.review().setRules(rules);
    EXPECT_EQ(store.currentSavedScan(),
              (SavedScan{*store.session().snapshot(), 250, rules.excluded}));

    // Ends the run. The scan is now saved and found in the list, and the values from its start
    // replace the ones changed in between.
    f.analyzer.fail(std::make_exception_ptr(DornaveError::moleMissing()));
    ASSERT_TRUE(f.runEnded());
    EXPECT_EQ(store.currentSavedScan(), store.scans().savedScans()[0]);
    EXPECT_EQ(store.currentSavedScan()->minimumMB, 100) << "the value the scan started with";
    EXPECT_TRUE(store.currentSavedScan()->exclusions.empty());
}

TEST(SavedScans, AFailedWriteKeepsTheNewStateInMemory) {
    SavedFixture f;
    // A data folder that is a file: nothing can be written into it.
    const fs::path notAFolder = f.home.write("data-is-a-file", "x");
    AppStore& store = f.make(StoreOptions{.storageDirectory = notAFolder});
    const fs::path root = f.folder("a");
    f.scanOf(root);
    ASSERT_TRUE(store.messages().error());
    EXPECT_TRUE(
        store.messages().error()->startsWith(QStringLiteral("Scan results could not be saved: ")))
        << store.messages().error()->toStdString();
    // The opening words checked above are 33 characters long with their last space, so a longer
    // message shows that a reason follows them.
    EXPECT_GT(store.messages().error()->size(), 34);
    ASSERT_EQ(store.scans().savedScans().size(), 1u);
    EXPECT_EQ(store.scans().savedScans()[0].snapshot, *store.session().snapshot());

    // The scan that could not be saved must still be in the list, where the second run finds it as
    // its comparison.
    f.scanOf(root);
    EXPECT_EQ(store.scans().savedScans().size(), 2u);
    EXPECT_EQ(store.scans().comparisonScan(), store.scans().savedScans()[1])
        << "the unsaved scan still compares";
    EXPECT_EQ(testing::readFile(notAFolder), "x");
}

TEST(SavedScans, ABlockedScansFileIsNeverWritten) {
    SavedFixture f;
    AppStore& store = f.make();
    // Unlike a write that fails, a blocked file is not tried at all: the list in memory grows, no
    // file appears and no error is shown.
    ScanTestAccess::blockStateFile(store, "scans.json");
    f.scanOf(f.folder("a"));
    EXPECT_EQ(store.scans().savedScans().size(), 1u);
    EXPECT_FALSE(fs::exists(f.scansFile()));
    EXPECT_FALSE(store.messages().error());
}

} // namespace
} // namespace dornave
