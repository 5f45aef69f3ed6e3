// Scans that end early: stopped, failed or superseded, and scans that wait
// for the saved-scan load.

#include "app/store/ScanFixture.h"
#include "app/store/ScanOrchestrationFixture.h"

#include "base/DornaveError.h"
#include "data/StoredForm.h"
#include "model/SuggestionReason.h"
#include "storage/MoleEngineInstaller.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <unistd.h>

namespace dornave {
namespace {

using namespace std::chrono_literals;
using testing::FakeScanner;
using testing::ScanFixture;
using testing::scanRecord;
using testing::waitFor;
using testing::walkResult;
namespace fs = std::filesystem;
using testing::issueOf;

// Drives AppStore scans against a fake scanner, analyzer and clock, so each test chooses the
// moment at which a run is stopped, fails, is replaced or has to wait. A test prepares the
// fixture's services, makes the store, starts a scan, then hands over files or ends the walk, and
// checks the session, messages and saved scans once the run has ended. The walk and the measuring
// are separate jobs of one run, and several tests end one while the other is still open.
const QString kStoppedIssue =
    QStringLiteral("Scan stopped. Observed file and folder results are partial.");
const QString kStoppedNotice = QStringLiteral("Scan stopped. Partial results have been kept.");

// A Mole engine installation that runs until it is stopped.
void makeInstallBlock(ScanFixture& f) {
    // The lambda below shares ownership of the gate, so the gate lives on after this function
    // returns. Nothing else holds it, so nobody can open it with a path.
    auto gate = std::make_shared<testing::Gate<fs::path>>();
    f.services.moleInstallable = [] { return true; };
    f.services.installMole = [gate](std::stop_token stop) -> fs::path {
        // An empty result means the wait ended through the stop token, which is reported as a
        // cancellation and not as a failed installation.
        if (auto path = gate->wait(stop)) {
            return *path;
        }
        throw Cancelled();
    };
}

TEST(ScanOrchestration, AStopDuringDiscoveryKeepsThePartialResultsAndSaysSo) {
    struct Case {
        const char* name;
        bool installing;
        // Runs expected by the end of the scan: 0 in the installing case, because the installation
        // never completes and measuring never gets its turn, even after the stop.
        int analyzerRuns;
    } cases[] = {
        {"while the analyzer runs", false, 1},
        {"while the Mole engine installs", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanFixture f;
        if (c.installing) {
            // The services are replaced before the store is made, so that its first scan already
            // meets the blocked installation.
            makeInstallBlock(f);
        }
        AppStore& store = f.make();
        const fs::path root = store.session().root().path();
        const FileRecord found = scanRecord(root / "found.iso", 200'000'000);
        store.scan();
        EXPECT_TRUE(store.moleSetup().attempted()) << "the first scan tries the Mole setup";
        EXPECT_EQ(store.moleSetup().isInstalling(), c.installing);
        ASSERT_TRUE(f.scanner.waitForWalks(1));
        if (c.installing) {
            f.clock->advance(300ms); // the measuring job keeps waiting
        } else {
            ASSERT_TRUE(f.analyzer.waitForRuns(1));
        }
        // One file is handed over while the walk stays open, so the stop has a partial result to
        // keep.
        f.scanner.hand({{found}, 500, root / "found.iso"});

        store.cancelScan();
        // Checked straight after the call, with no event loop turn between: the stopping state and
        // its text are set by cancelScan itself, before the walk has reacted.
        EXPECT_TRUE(store.session().isStopping());
        EXPECT_EQ(store.session().progress(),
                  QStringLiteral("Stopping scan and keeping results\u2026"));
        EXPECT_TRUE(f.scanner.waitForStopSeen());
        ASSERT_TRUE(waitFor([&] { return store.session().snapshot().has_value(); }));
        EXPECT_EQ(store.session().progress(),
                  QStringLiteral("File discovery stopped \u00b7 partial results retained"));
        ASSERT_TRUE(f.runEnded());

        EXPECT_EQ(f.analyzer.runs(), c.analyzerRuns);
        EXPECT_EQ(issueOf(store), kStoppedIssue);
        EXPECT_TRUE(store.session().snapshot()->native.cancelled);
        // The file handed over before the stop survives into the snapshot, which is what makes the
        // result partial and not empty.
        EXPECT_EQ(store.session().snapshot()->native.files, std::vector<FileRecord>{found});
        EXPECT_FALSE(store.session().isScanning());
        EXPECT_FALSE(store.session().isStopping());
        EXPECT_EQ(store.messages().notice(), kStoppedNotice);
        EXPECT_FALSE(store.messages().error());
        ASSERT_EQ(store.scans().savedScans().size(), 1u) << "a stopped scan is saved";
        EXPECT_TRUE(store.scans().savedScans()[0].snapshot.native.cancelled);
    }
}

// Here the stop comes after the walk has finished. The issue still calls the results partial,
// since measuring was cut short, but the native result is not marked as cancelled and no notice
// appears.
TEST(ScanOrchestration, AStopWhileMeasuringMarksTheResultPartialWithoutTheStoppedNotice) {
    ScanFixture f;
    AppStore& store = f.make();
    store.scan();
    ASSERT_TRUE(f.analyzer.waitForRuns(1));
    f.scanner.finish(walkResult({}));
    // The snapshot appears as soon as the walk is done, while the analyzer is still held open.
    // Stopping before this point would test a stopped discovery instead.
    ASSERT_TRUE(waitFor([&] { return store.session().snapshot().has_value(); }));
    EXPECT_EQ(store.session().progress(),
              QStringLiteral("Files ready \u00b7 Mole is measuring folders"));

    store.cancelScan();
    EXPECT_EQ(store.session().progress(),
              QStringLiteral("Stopping scan and keeping results\u2026"));
    EXPECT_TRUE(f.analyzer.waitForStopSeen());
    ASSERT_TRUE(f.runEnded());
    EXPECT_EQ(issueOf(store), kStoppedIssue);
    EXPECT_FALSE(store.session().snapshot()->native.cancelled);
    EXPECT_FALSE(store.messages().notice()) << "the walk itself was complete";
    EXPECT_EQ(store.scans().savedScans().size(), 1u);
}

TEST(ScanOrchestration, ADiscoveryFailureEndsTheRunWithItsSentenceAndNothingSaved) {
    ScanFixture f;
    AppStore& store = f.make();
    store.scan();
    ASSERT_TRUE(f.analyzer.waitForRuns(1));
    f.scanner.hand({{scanRecord(store.session().root().path() / "a.iso", 200'000'000)},
                    10,
                    store.session().root().path()});
    // The handed file shows up among the live files once the clock has moved on. This proves the
    // run had something to show before it failed, so the missing snapshot below is not just an
    // empty scan.
    f.clock->advance(200ms);
    EXPECT_EQ(store.session().liveFiles().size(), 1u);
    f.scanner.fail(std::make_exception_ptr(DornaveError::unsafePath(
        "This folder couldn\u2019t be read. Check its permissions in your file manager.")));
    ASSERT_TRUE(f.runEnded());

    EXPECT_EQ(store.messages().error(),
              QStringLiteral("This folder couldn\u2019t be read. Check its "
                             "permissions in your file manager."));
    EXPECT_FALSE(store.session().snapshot());
    EXPECT_FALSE(store.session().isScanning());
    EXPECT_FALSE(store.session().isStopping());
    EXPECT_TRUE(store.scans().savedScans().empty());
    EXPECT_TRUE(f.analyzer.waitForStopSeen()) << "the measuring job is cancelled";
    // Neither the list in memory nor the file on disk gets an entry for a failed walk.
    EXPECT_FALSE(fs::exists(f.scansFile()));
}

TEST(ScanOrchestration, AScanWaitsForTheSavedScanLoadAndTakesItsList) {
    ScanFixture f;
    // With the analyzer failing by itself, measuring ends without help, and the saved-scan load is
    // the only thing left for the run to wait on.
    f.analyzer.fail(std::make_exception_ptr(DornaveError::moleMissing()));
    AppStore& store = f.make();
    const fs::path root = store.session().root().path();
    auto load = std::make_shared<BackgroundTask>();
    // The staged task is unfinished, so as far as the session can tell, a load is still under way
    // when the scan starts.
    store.session().stageScanLoadTaskForTest(load);
    QSignalSpy applied(f.executor.get(), &testing::ObservedExecutor::applied);

    store.scan();
    f.scanner.finish(walkResult({}));
    // Two applied results are the walk and the measuring. Waiting for both shows that the run is
    // held back by the load and not by its own jobs.
    ASSERT_TRUE(waitFor([&] { return applied.count() >= 2; })) << "both jobs ended";
    QCoreApplication::processEvents();
    EXPECT_FALSE(store.session().snapshot()) << "nothing is shown before the load is in";
    EXPECT_TRUE(store.session().isScanning());

    // What the load does when it ends: it fills the empty list, then says so.
    const SavedScan loaded{ScanSnapshot{root, std::nullopt, std::nullopt, walkResult({}), Date{7}},
                           store.settings().minimumMB(),
                           {}};
    // The list has to be filled before the task finishes, because finishing lets the waiting run
    // go on and add its own scan to whatever list it finds.
    store.scans().setSavedScans({loaded});
    load->finish();

    ASSERT_TRUE(f.runEnded());
    EXPECT_EQ(store.session().scanLoadTask(), load) << "the load's handle stays after it ends";
    ASSERT_EQ(store.scans().savedScans().size(), 2u);
    // The new scan goes in front of the loaded one: index 0 is this run, index 1 the earlier scan,
    // which also becomes the one to compare with.
    EXPECT_EQ(store.scans().savedScans()[0].snapshot, *store.session().snapshot());
    EXPECT_EQ(store.scans().savedScans()[1], loaded);
    EXPECT_EQ(store.scans().comparisonScan(), loaded);
}

TEST(ScanOrchestration, AFinishedLoadLetsTheScanGoOnAtOnce) {
    ScanFixture f;
    f.analyzer.fail(std::make_exception_ptr(DornaveError::moleMissing()));
    AppStore& store = f.make();
    auto load = std::make_shared<BackgroundTask>();
    // Finished before the scan starts, so there is no later end of the load that could wake the
    // run; it has to notice that the task is already done.
    load->finish();
    store.session().stageScanLoadTaskForTest(load);
    store.scan();
    f.scanner.finish(walkResult({}));
    ASSERT_TRUE(f.runEnded());
    EXPECT_EQ(store.session().scanLoadTask(), load);
    EXPECT_EQ(store.scans().savedScans().size(), 1u);
}

TEST(ScanOrchestration, ASupersededRunAppliesNothing) {
    ScanFixture f;
    AppStore& store = f.make();
    const fs::path root = store.session().root().path();
    store.scan();
    // The first walk must have begun before the next lines, or it could be ended by the result
    // meant for the second run.
    ASSERT_TRUE(f.scanner.waitForWalks(1));
    const Uuid first = store.session().generation();

    // A second run takes over while the first still walks.
    f.scanner.finishEveryWalkWith(walkResult({}));
    // The flag is cleared by hand so that scan() starts another run although the first has not
    // ended; the changed generation below confirms that it did.
    store.session().setIsScanning(false);
    store.scan();
    ASSERT_NE(store.session().generation(), first);
    f.analyzer.fail(std::make_exception_ptr(DornaveError::moleMissing()));
    ASSERT_TRUE(f.runEnded());
    // A copy of the second run's result, against which the store is compared after the first walk
    // has delivered its late files.
    const ScanSnapshot shown = *store.session().snapshot();

    // From here the first walk reports again. Its file is large and the clock moves a full second,
    // so an empty live list means the update was dropped, not that it was too small or still
    // waiting.
    f.scanner.hand({{scanRecord(root / "late.iso", 900'000'000)}, 99, root});
    f.clock->advance(1s);
    EXPECT_TRUE(store.session().liveFiles().empty());
    f.scanner.finish(walkResult({scanRecord(root / "late.iso", 900'000'000)}));
    // Counting starts only now, so results applied earlier in the test cannot satisfy the wait.
    QSignalSpy applied(f.executor.get(), &testing::ObservedExecutor::applied);
    ASSERT_TRUE(waitFor([&] { return applied.count() >= 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(*store.session().snapshot(), shown);
    EXPECT_EQ(store.scans().savedScans().size(), 1u);
    EXPECT_FALSE(store.messages().error());
}

TEST(ScanOrchestration, CancellingWithoutAScanChangesNothing) {
    ScanFixture f;
    AppStore& store = f.make();
    // Watching the signals as well as the state catches a stop that sets a value and puts it back
    // again.
    QSignalSpy stopping(&store.session(), &ScanSession::isStoppingChanged);
    QSignalSpy progress(&store.session(), &ScanSession::progressChanged);
    store.cancelScan();
    EXPECT_EQ(stopping.count(), 0);
    EXPECT_EQ(progress.count(), 0);
    EXPECT_FALSE(store.session().scanTask());
}

TEST(ScanOrchestration, WithADataFolderGivenAScanDoesNotStartTheMoleSetup) {
    ScanFixture f;
    // The installation is possible and would block if started, so a setup begun by mistake would
    // still be visible as installing below.
    makeInstallBlock(f);
    AppStore& store = f.make(StoreOptions{.storageDirectory = f.home.path() / "data"});
    store.scan();
    EXPECT_FALSE(store.moleSetup().attempted());
    EXPECT_FALSE(store.moleSetup().isInstalling());
    // No walk result was given, so the run is ended by a stop before the fixture goes away.
    store.cancelScan();
    EXPECT_TRUE(f.runEnded());
}

} // namespace
} // namespace dornave
