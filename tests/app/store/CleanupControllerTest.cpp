/*
 * Drives a CleanupController against fake services that block on gates, so that a test decides
 * when discovery, enrichment and the in-use snapshot may end. A scan starts discovery and the
 * snapshot, hands the discovered groups to enrichment, then publishes the report, the activity and
 * a final count. finishCheck opens the gates and waits for the scan to end; the tests about
 * cancelling and failing leave gates shut and look at what survives. The fixture shares its gates
 * and records with the service functions, so the test and the worker see the same state.
 */
#include "store/CleanupController.h"
#include "support/CleanPaths.h"

#include "app/store/StoreFakes.h"

#include "base/Cancellation.h"
#include "base/DornaveError.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>

namespace dornave {
namespace {

using testing::Gate;
using testing::ObservedExecutor;
namespace fs = std::filesystem;

// Milliseconds for QSignalSpy::wait, which returns as soon as the signal comes, so the full twenty
// seconds pass only when a test fails.
constexpr int kWait = 20000;

CleanupGroup group(const std::string& path, std::int64_t bytes) {
    CleanupGroup g;
    g.url = cleanPath(path);
    g.category = CleanupCategory::builds;
    g.owner = "Project";
    g.manifest.bytes = bytes;
    return g;
}

// Each group gets its own path and size: three groups are app0 with 1000 bytes, app1 with 999 and
// app2 with 998. The date is read at each call, so two scans built from the same arguments can
// differ; a test that compares reports keeps one scan and uses it on both sides.
CleanupScan scanWith(const fs::path& root, int groups) {
    CleanupScan scan;
    scan.date = Date::now();
    scan.projectRoot = root;
    for (int i = 0; i < groups; ++i) {
        scan.groups.push_back(group("/projects/app" + std::to_string(i) + "/build", 1000 - i));
    }
    return scan;
}

// Discovery, enrichment and the in-use snapshot each wait for the test; the
// enrichment passes its input on unless given a result of its own, and
// stops early (marking the result partial) when asked to.
struct Fixture {
    testing::TempHome home;
    std::shared_ptr<ObservedExecutor> executor = std::make_shared<ObservedExecutor>();
    std::shared_ptr<testing::FakeFolderPicker> picker =
        std::make_shared<testing::FakeFolderPicker>();
    // The service functions hold copies of these pointers, so a call still running on a worker
    // keeps its gate alive whatever becomes of the fixture.
    std::shared_ptr<Gate<CleanupScan>> discovery = std::make_shared<Gate<CleanupScan>>();
    std::shared_ptr<Gate<bool>> enrichment = std::make_shared<Gate<bool>>();
    std::shared_ptr<Gate<bool>> activity = std::make_shared<Gate<bool>>();
    // Atomic because discovery counts up on the executor while the test reads it.
    std::shared_ptr<std::atomic<int>> discoveries = std::make_shared<std::atomic<int>>(0);
    // What the last discovery was asked for, and its progress action.
    struct Asked {
        std::mutex mutex;
        fs::path projectRoot;
        fs::path home;
        FileRules rules;
        CleanupDiscovery::Progress progress;
    };
    std::shared_ptr<Asked> asked = std::make_shared<Asked>();

    // Every controller built from one fixture shares its gates and records, since only the
    // pointers are copied here.
    CleanupController::Services services() {
        CleanupController::Services s;
        s.discover = [gate = discovery, count = discoveries, asked = asked](
                         const fs::path& projectRoot, const fs::path& home, const FileRules& rules,
                         const CleanupDiscovery::Progress& progress, std::stop_token stop) {
            {
                // The lock ends with this block, before the wait on the gate. Held any longer, it
                // would block a test that wants the recorded progress action until discovery was
                // released.
                std::scoped_lock lock(asked->mutex);
                asked->projectRoot = projectRoot;
                asked->home = home;
                asked->rules = rules;
                asked->progress = progress;
            }
            // Counted and reported ahead of the wait, so a test can see that discovery has begun
            // while it is still held at the gate.
            ++*count;
            progress("~/Projects/app");
            auto result = gate->wait(stop);
            // No value means that the stop token ended the wait. Discovery has nothing to hand on
            // then and throws, whereas a stopped enrichment still returns its input.
            if (!result) {
                throw Cancelled();
            }
            return *result;
        };
        s.enrich = [gate = enrichment](const CleanupScan& scan, const FileRules&, const fs::path&,
                                       std::stop_token stop) {
            CleanupScan enriched = scan;
            if (!gate->wait(stop)) {
                enriched.partial = true;
            }
            return enriched;
        };
        s.readActivity = [gate = activity](std::stop_token stop) {
            if (!gate->wait(stop)) {
                throw Cancelled();
            }
            // The path lies inside the first group of scanWith, app0.
            return CleanupActivity({"/projects/app0/build/out.log"}, "cargo");
        };
        s.home = [folder = home.home()] { return folder; };
        s.folderPicker = picker;
        s.executor = executor;
        return s;
    }
};

// Lets a started check run to its end with `result` and a snapshot.
void finishCheck(Fixture& f, CleanupController& care, const CleanupScan& result) {
    // The scan has to be running before this helper is called: otherwise the signal of its start
    // would end the wait below. The spy is attached before the gates open so that the end cannot
    // be missed.
    QSignalSpy scanning(&care, &CleanupController::isScanningChanged);
    f.activity->release(true);
    f.discovery->release(result);
    f.enrichment->release(true);
    // A failed ASSERT leaves this helper only, and the calling test goes on with its own
    // expectations.
    ASSERT_TRUE(scanning.wait(kWait));
    ASSERT_FALSE(care.isScanning());
}

TEST(CleanupController, StartsAtTheHomeFolderWithThirtyDays) {
    Fixture f;
    CleanupController care(f.services());
    EXPECT_EQ(care.projectRoot(), f.home.home());
    EXPECT_EQ(care.olderDays(), 30);
    EXPECT_FALSE(care.report());
    EXPECT_FALSE(care.isScanning());
    EXPECT_TRUE(care.progress().isEmpty());
}

TEST(CleanupController, ASecondScanWhileOneRunsChangesNothing) {
    Fixture f;
    CleanupController care(f.services());
    FileRules rules;
    // The first scan gets rules that differ from the empty ones of the second, so the recorded
    // rules tell which of the two reached discovery.
    rules.excluded = {"/projects/vendor"};
    care.scan(rules);
    EXPECT_TRUE(care.isScanning());
    EXPECT_EQ(care.progress(), QStringLiteral("Finding build folders and AI storage\u2026"));
    // A scan clears the selection when it starts. Selecting after the first start and finding the
    // selection intact after the second call shows that the second one returned before touching
    // any state.
    care.setSelection({"/projects/app0/build"});
    care.scan(FileRules{});
    EXPECT_EQ(care.selection(), std::set<std::string>{"/projects/app0/build"});
    EXPECT_FALSE(care.error());

    finishCheck(f, care, scanWith(f.home.home(), 2));
    EXPECT_EQ(f.discoveries->load(), 1);
    EXPECT_EQ(f.asked->rules, rules);
    EXPECT_EQ(f.asked->home, f.home.home());
}

TEST(CleanupController, TheGroupCountEndsEveryCheck) {
    for (const int groups : {0, 1, 3}) {
        SCOPED_TRACE(groups);
        Fixture f;
        CleanupController care(f.services());
        // Five earlier groups match none of the counts tried, so neither the old report nor its
        // count can pass for the new result.
        care.setReport(scanWith("/earlier", 5));
        std::vector<CleanupScan> finished;
        care.didFinish = [&finished](const CleanupScan& scan) { finished.push_back(scan); };
        care.scan(FileRules{});
        const CleanupScan result = scanWith(f.home.home(), groups);
        finishCheck(f, care, result);
        // Only a count of one takes the singular: 0 gives "0 groups measured", 1 gives "1 group
        // measured".
        EXPECT_EQ(care.progress(),
                  QString::number(groups) + (groups == 1 ? QStringLiteral(" group measured")
                                                         : QStringLiteral(" groups measured")));
        EXPECT_EQ(care.report(), result);
        EXPECT_EQ(finished, std::vector<CleanupScan>{result});
        EXPECT_EQ(care.activity(), CleanupActivity({"/projects/app0/build/out.log"}, "cargo"));
        EXPECT_FALSE(care.error());
        EXPECT_FALSE(care.isStopping());
        EXPECT_FALSE(care.hasTask());
    }
}

// The stopping mark stays set with no task to end it; the next scan clears it as it starts and
// then runs to its end as usual.
TEST(CleanupController, CancelWithNothingRunningOnlyMarksStopping) {
    Fixture f;
    CleanupController care(f.services());
    QSignalSpy reports(&care, &CleanupController::reportChanged);
    care.cancel();
    EXPECT_TRUE(care.isStopping());
    EXPECT_FALSE(care.isScanning());
    EXPECT_EQ(reports.count(), 0);
    care.scan(FileRules{});
    EXPECT_FALSE(care.isStopping());
    finishCheck(f, care, scanWith(f.home.home(), 1));
}

TEST(CleanupController, CancelDuringEnrichmentStillReports) {
    Fixture f;
    CleanupController care(f.services());
    std::vector<CleanupScan> finished;
    care.didFinish = [&finished](const CleanupScan& scan) { finished.push_back(scan); };
    // An earlier snapshot is in place so that the missing activity at the end shows a reset by
    // this check and not just the initial state.
    care.setActivity(CleanupActivity({}, "earlier"));
    QSignalSpy progress(&care, &CleanupController::progressChanged);
    care.scan(FileRules{});
    f.discovery->release(scanWith(f.home.home(), 2));
    const QString checking =
        QStringLiteral("Checking individual sessions, models and worktrees\u2026");
    // The cancel has to come after discovery has handed over its result. Sent earlier, it would
    // end the wait in discovery, which throws and leaves no groups to report.
    ASSERT_TRUE(testing::waitFor([&] { return care.progress() == checking; }));

    QSignalSpy scanning(&care, &CleanupController::isScanningChanged);
    // One stop ends both waits still open: enrichment returns its two groups marked partial, and
    // the snapshot throws Cancelled, which leads to the usage warning.
    care.cancel();
    EXPECT_TRUE(care.isStopping());
    EXPECT_TRUE(care.isScanning());
    ASSERT_TRUE(scanning.wait(kWait));
    ASSERT_EQ(finished.size(), 1U);
    EXPECT_TRUE(finished[0].partial) << "what the stopped enrichment returned";
    EXPECT_EQ(care.report(), finished[0]);
    EXPECT_FALSE(care.activity()) << "the cancelled snapshot counts as none";
    EXPECT_EQ(care.error(), CleanupController::usageWarning());
    EXPECT_EQ(care.progress(), QStringLiteral("2 groups measured"));
    EXPECT_FALSE(care.isStopping());
}

TEST(CleanupController, AFailedDiscoveryKeepsThePreviousReport) {
    Fixture f;
    CleanupController care(f.services());
    const CleanupScan earlier = scanWith("/earlier", 2);
    const CleanupActivity snapshot({"/held"}, "tool");
    care.setReport(earlier);
    care.setActivity(snapshot);
    // The selection goes when the scan starts, so it is lost even though the failed check leaves
    // the report and the activity as they were.
    care.setSelection({earlier.groups[0].id()});
    std::vector<CleanupScan> finished;
    care.didFinish = [&finished](const CleanupScan& scan) { finished.push_back(scan); };

    QSignalSpy scanning(&care, &CleanupController::isScanningChanged);
    care.scan(FileRules{});
    f.discovery->fail(
        std::make_exception_ptr(DornaveError::unsafePath("Choose an existing folder to scan.")));
    ASSERT_TRUE(scanning.wait(kWait));
    EXPECT_FALSE(care.isScanning());
    EXPECT_EQ(care.error(), QStringLiteral("Choose an existing folder to scan."));
    EXPECT_EQ(care.report(), earlier);
    EXPECT_EQ(care.activity(), snapshot);
    EXPECT_TRUE(care.selection().empty());
    EXPECT_TRUE(finished.empty());
    EXPECT_FALSE(care.progress().endsWith(QStringLiteral("measured")));
    // The snapshot gate is not opened in this test, so one call shows that the snapshot starts
    // beside discovery and does not wait for its result.
    EXPECT_EQ(f.activity->calls(), 1) << "the snapshot was started, then ended unreleased";
}

TEST(CleanupController, ProgressCountsOnlyWhileTheCheckRuns) {
    Fixture f;
    CleanupController care(f.services());
    QSignalSpy progress(&care, &CleanupController::progressChanged);
    care.scan(FileRules{});
    ASSERT_TRUE(
        testing::waitFor([&] { return care.progress() == QStringLiteral("~/Projects/app"); }));

    finishCheck(f, care, scanWith(f.home.home(), 1));
    CleanupDiscovery::Progress late;
    {
        // The action is copied under the lock and called after it is released, as a discovery left
        // over from the check would call it late.
        std::scoped_lock lock(f.asked->mutex);
        late = f.asked->progress;
    }
    late("~/Projects/late");
    // Delivers whatever the late call may have queued for this thread; without it the expectation
    // could pass merely because the update had not arrived yet.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(care.progress(), QStringLiteral("1 group measured"));
}

TEST(CleanupController, AProjectFolderChosenDuringACheckWaitsForTheNext) {
    Fixture f;
    CleanupController care(f.services());
    const fs::path first = f.home.mkdir("Projects");
    care.setProjectRoot(first);
    care.scan(FileRules{});
    // The new folder is stored at once, but the running check keeps the folder it was started
    // with.
    care.setProjectRoot(f.home.mkdir("Elsewhere"));
    finishCheck(f, care, scanWith(first, 1));
    EXPECT_EQ(f.asked->projectRoot, first);
    EXPECT_EQ(care.projectRoot(), f.home.path() / "Elsewhere");
}

TEST(CleanupController, ChoosingAFolderClearsTheResultsEvenWhenItIsTheSame) {
    Fixture f;
    CleanupController care(f.services());
    care.setReport(scanWith(f.home.home(), 1));
    care.setSelection({"x"});
    care.setActivity(CleanupActivity({}, ""));
    // Choosing the current folder again emits no change of root, so clearing the results cannot
    // depend on that signal.
    QSignalSpy roots(&care, &CleanupController::projectRootChanged);
    f.picker->answer = f.home.home();
    bool changed = false;
    care.chooseRoot([&changed] { changed = true; });
    ASSERT_TRUE(testing::waitFor([&] { return changed; }));
    EXPECT_EQ(roots.count(), 0);
    EXPECT_FALSE(care.report());
    EXPECT_TRUE(care.selection().empty());
    EXPECT_FALSE(care.activity());
    ASSERT_EQ(f.picker->messages.size(), 1U);
    EXPECT_EQ(f.picker->messages[0],
              QStringLiteral("Choose the folder containing your projects. AI storage and your "
                             "owned temporary items are checked separately."));

    // A cancelled dialog changes nothing.
    care.setReport(scanWith(f.home.home(), 1));
    f.picker->answer = std::nullopt;
    changed = false;
    care.chooseRoot([&changed] { changed = true; });
    // The callback does not run for a cancelled dialog, so the wait is for the picker's second
    // message; the events are then processed to let a wrong callback show itself.
    ASSERT_TRUE(testing::waitFor([&] { return f.picker->messages.size() == 2; }));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(changed);
    EXPECT_TRUE(care.report());
}

} // namespace
} // namespace dornave
