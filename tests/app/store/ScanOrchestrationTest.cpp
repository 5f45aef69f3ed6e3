/*
 * Drives a scan of the store from its start to its final snapshot, with the walk, the analyzer,
 * the folder picker and the clock under the test's control. A test builds a ScanFixture, changes
 * its services before make() hands them to the store, and then works on the store alone. In a
 * stepped scan the test waits for the walk to start, hands it batches, advances the clock so the
 * pump shows them, ends the walk for the interim snapshot and answers the analyzer for the final
 * one. The first tests cover starts that are refused, the later ones what a running scan shows,
 * keeps and saves.
 */
#include "app/store/ScanFixture.h"
#include "app/store/ScanOrchestrationFixture.h"

#include "base/DornaveError.h"
#include "data/StoredForm.h"
#include "model/SuggestionReason.h"
#include "storage/MoleEngineInstaller.h"
#include "support/CleanPaths.h"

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

// Put in the message slots before a call that should be refused. A silent refusal must leave both
// texts standing, so a call that merely cleared them would fail the comparison too.
const QString kEarlierNotice = QStringLiteral("an earlier notice");
const QString kEarlierError = QStringLiteral("an earlier error");

// The smallest report that holds together: one folder entry whose 4096 bytes are the whole total.
// The totals are written by hand and not summed from the entries, so a change to one needs the
// same change to the other.
MoleReport reportFor(const fs::path& root) {
    MoleReport report;
    report.path = root.native();
    report.totalSize = 4096;
    report.totalFiles = 3;
    MoleEntry entry;
    entry.name = "a";
    entry.path = (root / "a").native();
    entry.size = 4096;
    entry.isDirectory = true;
    report.entries.push_back(entry);
    return report;
}

// A Developer & AI check that runs until it is stopped.
void makeCareBlock(ScanFixture& f) {
    // The lambda's copy of the pointer keeps the gate alive after this function returns. No one
    // else holds it, so nothing can open it and the check's stop is what ends the wait. The
    // service has to be in place before make() builds the store.
    auto gate = std::make_shared<testing::Gate<CleanupScan>>();
    f.services.discoverCleanup = [gate](const fs::path&, const fs::path&, const FileRules&,
                                        const CleanupDiscovery::Progress&, std::stop_token stop) {
        if (auto scan = gate->wait(stop)) {
            return *scan;
        }
        // A wait that ends without a result is reported as Cancelled, just as FakeAnalyzer reports
        // a stopped run.
        throw Cancelled();
    };
}

// Each case puts one obstacle in the way, calls scan() and compares the state before and after. A
// case whose notice and error are both nullopt expects a silent refusal. Obstacles that replace a
// service go in `before`, those that need a living store in `arrange`.
TEST(ScanOrchestration, GuardsRefuseWithANoticeAnErrorOrSilently) {
    struct Case {
        const char* name;
        std::function<void(ScanFixture&)> before;  // ahead of the store
        std::function<void(ScanFixture&)> arrange; // on the store
        StoreOptions options;
        std::optional<QString> notice;
        std::optional<QString> error;
    } cases[] = {
        {"Developer & AI check runs",
         makeCareBlock,
         [](ScanFixture& f) { f.store->care().scan(FileRules{}); },
         {},
         QStringLiteral("Stop the Developer & AI check before starting another scan."),
         std::nullopt},
        {"files move to the Trash",
         nullptr,
         [](ScanFixture& f) { f.store->trashFlow().setIsTrashing(true); },
         {},
         std::nullopt,
         std::nullopt},
        {"a scan runs",
         nullptr,
         [](ScanFixture& f) {
             // Waiting for the walk fixes the walk count at one before it is read below. Without
             // the wait, the first scan's own walk could start late and look like a second scan
             // that was let through.
             f.store->scan();
             ASSERT_TRUE(f.scanner.waitForWalks(1));
         },
         {},
         std::nullopt,
         std::nullopt},
        {"the Trash confirmation is shown",
         nullptr,
         [](ScanFixture& f) { f.store->trashFlow().setShowConfirmation(true); },
         {},
         std::nullopt,
         std::nullopt},
        {"preview mode", nullptr, nullptr, StoreOptions{.demo = true},
         QStringLiteral("Preview mode uses sample files. Launch normally to scan your computer."),
         std::nullopt},
        {"the root is a file",
         nullptr,
         [](ScanFixture& f) {
             // The path exists but is no folder, and it gets the same text as the missing path in
             // the next case.
             f.store->session().setRoot(cleanPath(f.home.write("home/file.txt", "x")));
         },
         {},
         std::nullopt,
         QStringLiteral("Choose an existing folder to scan.")},
        {"the root is missing",
         nullptr,
         [](ScanFixture& f) { f.store->session().setRoot(cleanPath(f.home.home() / "missing")); },
         {},
         std::nullopt,
         QStringLiteral("Choose an existing folder to scan.")},
        {"the root is reached through a link",
         nullptr,
         [](ScanFixture& f) {
             // The link leads to a real folder, so a check that only follows the path and finds a
             // folder would let it pass. The refusal has to come from the link itself.
             const fs::path real = f.folder("real");
             fs::create_directory_symlink(real, f.home.home() / "link");
             f.store->session().setRoot(cleanPath(f.home.home() / "link"));
         },
         {},
         std::nullopt,
         QStringLiteral("Symbolic links and files reached through them are protected. Choose "
                        "the original folder.")},
        {"the root is excluded",
         nullptr,
         [](ScanFixture& f) {
             // The rule names the parent while the root is its child, so the refusal shows that an
             // exclusion reaches down to the folders below it. The child is created first, which
             // keeps the missing-folder error out of the way.
             const fs::path inside = f.folder("parent/child");
             FileRules rules;
             rules.excluded = {(f.home.home() / "parent").native()};
             f.store->review().setRules(rules);
             f.store->session().setRoot(cleanPath(inside));
         },
         {},
         std::nullopt,
         QStringLiteral(
             "This folder is excluded. Remove its rule in Settings before scanning it.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanFixture f;
        if (c.before) {
            c.before(f);
        }
        AppStore& store = f.make(c.options);
        if (c.arrange) {
            c.arrange(f);
        }
        // Set after the obstacle is arranged, because arranging may itself write or clear
        // messages.
        store.messages().setNotice(kEarlierNotice);
        store.messages().setError(kEarlierError);
        // A scan that starts gets a new generation, so an unchanged one shows that nothing
        // started, even where the other values happen to agree.
        const Uuid generation = store.session().generation();
        const fs::path root = store.session().root().path();
        const auto snapshot = store.session().snapshot();
        const bool scanning = store.session().isScanning();
        const int walks = f.scanner.walks();

        store.scan();

        // The two slots are judged apart. In preview mode, for example, the notice becomes the
        // preview text while the error must still read "an earlier error", so a refusal that
        // speaks in one slot leaves the other alone.
        EXPECT_EQ(store.messages().notice(), c.notice.value_or(kEarlierNotice));
        EXPECT_EQ(store.messages().error(), c.error.value_or(kEarlierError));
        EXPECT_EQ(store.session().generation(), generation);
        EXPECT_EQ(store.session().root(), root);
        EXPECT_EQ(store.session().snapshot(), snapshot);
        EXPECT_EQ(store.session().isScanning(), scanning);
        EXPECT_EQ(f.scanner.walks(), walks);
        // A walk still running here waits for steps that no one will hand it. It is cancelled and
        // its end awaited while the store and the fakes still exist.
        if (store.session().isScanning()) {
            store.cancelScan();
            EXPECT_TRUE(f.runEnded());
        }
    }
}

// The same obstacles as for scan(), with one difference: a running Developer & AI check brings a
// notice there, while quick scans and the folder choice leave the earlier notice as it is.
TEST(ScanOrchestration, QuickScansAndTheFolderChoiceAreSilentWhileSomethingRuns) {
    struct Case {
        const char* name;
        std::function<void(ScanFixture&)> before;
        std::function<void(ScanFixture&)> arrange;
    } cases[] = {
        {"a scan runs", nullptr,
         [](ScanFixture& f) {
             f.store->scan();
             ASSERT_TRUE(f.scanner.waitForWalks(1));
         }},
        {"Developer & AI check runs", makeCareBlock,
         [](ScanFixture& f) { f.store->care().scan(FileRules{}); }},
        {"files move to the Trash", nullptr,
         [](ScanFixture& f) { f.store->trashFlow().setIsTrashing(true); }},
        {"the Trash confirmation is shown", nullptr,
         [](ScanFixture& f) { f.store->trashFlow().setShowConfirmation(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanFixture f;
        if (c.before) {
            c.before(f);
        }
        AppStore& store = f.make();
        c.arrange(f);
        store.messages().setNotice(kEarlierNotice);
        const Uuid generation = store.session().generation();
        const fs::path root = store.session().root().path();
        // The picker has a real folder ready, so a folder choice that slipped through would move
        // the root to it and be noticed.
        f.picker->answer = f.folder("chosen");

        store.quickScan(QStringLiteral("Startup disk"));
        store.chooseFolder();
        // Gives anything the two calls may have queued a turn on the event loop; otherwise the
        // checks below could pass merely by running too early.
        QCoreApplication::processEvents();

        EXPECT_EQ(store.session().root(), root);
        EXPECT_EQ(store.session().generation(), generation);
        EXPECT_EQ(store.messages().notice(), kEarlierNotice);
        // The folder choice is refused before the picker is asked, not after the user has already
        // chosen.
        EXPECT_TRUE(f.picker->messages.empty());
        if (store.session().isScanning()) {
            store.cancelScan();
            EXPECT_TRUE(f.runEnded());
        }
    }
}

TEST(ScanOrchestration, QuickScansNameTheirFolders) {
    struct Case {
        const char* place;
        std::function<fs::path(ScanFixture&)> root;
    } cases[] = {
        {"Startup disk", [](ScanFixture&) { return fs::path("/"); }},
        {"Home", [](ScanFixture& f) { return f.home.home(); }},
        {"Downloads", [](ScanFixture& f) { return f.folder("Downloads"); }},
        // Without a user-dirs.dirs: the name xdg-user-dirs gives the folder.
        {"Movies", [](ScanFixture& f) { return f.folder("Videos"); }},
        // The user's own names, wherever they are.
        {"Movies",
         [](ScanFixture& f) {
             // The first entry is written relative to $HOME and must resolve to the folder made
             // below. The second names another place, so the lookup has to pick the entry by its
             // key and not take the first or last line.
             f.home.write("home/.config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Vid\u00e9os\"\n"
                                                         "XDG_DOCUMENTS_DIR=\"" +
                                                             (f.home.path() / "papers").native() +
                                                             "\"\n");
             return f.folder("Vid\u00e9os");
         }},
        {"Documents",
         [](ScanFixture& f) {
             // An absolute entry that lies beside the home folder, not in it: the name must be
             // used as given and not be joined to the home.
             f.home.write("home/.config/user-dirs.dirs",
                          "XDG_DOCUMENTS_DIR=\"" + (f.home.path() / "papers").native() + "\"\n");
             return f.home.mkdir("papers");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        ScanFixture f;
        // Both answers are set before the scan starts, so the run goes to its end without being
        // stepped. The walk returns this result at once, and the analyzer finds its failure
        // already waiting.
        f.scanner.finishEveryWalkWith(walkResult({}));
        f.analyzer.fail(std::make_exception_ptr(DornaveError::moleMissing()));
        AppStore& store = f.make();
        // The folders and user-dirs.dirs are made after the store, so the quick scan must find
        // what is on disk when it is called, not what was there when the store was built.
        const fs::path expected = c.root(f);
        store.quickScan(QString::fromUtf8(c.place));
        // Checked before the run is awaited: the root changes within the call. The walk's
        // parameters and the snapshot must then name the same folder.
        EXPECT_EQ(store.session().root(), expected);
        ASSERT_TRUE(f.runEnded());
        EXPECT_EQ(f.scanner.parameters().root, expected);
        EXPECT_EQ(store.session().snapshot()->root, expected);
    }
}

TEST(ScanOrchestration, ChoosingAFolderScansItAndCancellingChangesNothing) {
    ScanFixture f;
    f.scanner.finishEveryWalkWith(walkResult({}));
    f.analyzer.fail(std::make_exception_ptr(DornaveError::moleMissing()));
    AppStore& store = f.make();
    const fs::path home = store.session().root().path();
    const Uuid generation = store.session().generation();

    // No answer stands for a picker the user closed. The wait below proves the picker was asked,
    // and the event turn after it lets the empty answer arrive before the test looks for changes.
    f.picker->answer = std::nullopt;
    store.chooseFolder();
    ASSERT_TRUE(waitFor([&] { return f.picker->messages.size() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(f.picker->messages[0],
              QStringLiteral("Choose a folder or disk. Scanning only reads files; protected "
                             "files can be inspected."));
    EXPECT_EQ(store.session().root(), home);
    EXPECT_EQ(store.session().generation(), generation);
    EXPECT_FALSE(store.session().isScanning());

    f.picker->answer = f.folder("chosen");
    store.chooseFolder();
    // Both fakes answer at once, so the whole scan may be over before this condition is looked at.
    // Either a running scan or a finished snapshot shows that it started.
    ASSERT_TRUE(
        waitFor([&] { return store.session().isScanning() || store.session().snapshot(); }));
    EXPECT_EQ(store.session().root(), *f.picker->answer);
    ASSERT_TRUE(f.runEnded());
    EXPECT_EQ(store.session().snapshot()->root, *f.picker->answer);
}

// A root is checked where it enters: a folder that is not an absolute path
// (a stand-in picker's, a command line whose folder vanished) starts no
// scan, keeps the root and says why.
TEST(ScanOrchestration, AFolderThatIsNoCheckedPathStartsNoScan) {
    ScanFixture f;
    AppStore& store = f.make();
    const fs::path home = store.session().root().path();
    const Uuid generation = store.session().generation();
    for (const fs::path& given : {fs::path("relative/folder"), fs::path()}) {
        // Cleared in each round, so the empty path cannot pass on the error left by the relative
        // one.
        store.messages().setError(std::nullopt);
        store.scanFolder(given);
        EXPECT_EQ(store.messages().error(),
                  QStringLiteral("This folder couldn\u2019t be read. Check its permissions in "
                                 "your file manager."))
            << given;
        EXPECT_EQ(store.session().root(), home);
        EXPECT_EQ(store.session().generation(), generation);
        EXPECT_FALSE(store.session().isScanning());
    }
}

TEST(ScanOrchestration, AStartResetsTheStateOfThePreviousScan) {
    ScanFixture f;
    AppStore& store = f.make();
    // From here on each piece of state gets a value that differs from its cleared one, such as
    // page 3 against page 0. State left at its default would pass the checks below without any
    // reset.
    store.session().setSnapshot(ScanSnapshot{store.session().root().path(), std::nullopt,
                                             std::nullopt, walkResult({}), Date{5}});
    store.session().setIsSavedScan(true);
    store.navigation().setSelection({"/a"});
    store.folders().setBrowsing(store.session().root().path());
    store.folders().setFolderTrail({store.session().root().path()});
    store.scans().setComparisonScan(SavedScan{*store.session().snapshot(), 100, {}});
    store.duplicates().setDuplicateSummary(QStringLiteral("2 groups"));
    store.duplicates().setDuplicatePage(3);
    store.duplicates().setIsComparing(true);
    const Uuid generation = store.session().generation();

    store.scan();

    // No walk is awaited before these checks, so the reset must be done by the time scan()
    // returns.
    EXPECT_NE(store.session().generation(), generation);
    EXPECT_TRUE(store.session().isScanning());
    EXPECT_FALSE(store.session().isStopping());
    EXPECT_FALSE(store.session().isSavedScan());
    EXPECT_FALSE(store.session().snapshot());
    EXPECT_TRUE(store.navigation().selection().empty());
    EXPECT_FALSE(store.navigation().focusedID());
    EXPECT_FALSE(store.folders().browsing());
    EXPECT_TRUE(store.folders().folderTrail().empty());
    EXPECT_FALSE(store.scans().comparisonScan());
    EXPECT_FALSE(store.duplicates().duplicateSummary());
    EXPECT_EQ(store.duplicates().duplicatePage(), 0);
    EXPECT_FALSE(store.duplicates().isComparing());
    EXPECT_FALSE(store.messages().error());
    EXPECT_FALSE(store.messages().notice());
    EXPECT_EQ(store.session().progress(), QStringLiteral("Discovering files in home\u2026"));
    // No batch has been handed over yet, so there is no path to show; the progress text can only
    // name the root's last part.
    EXPECT_FALSE(store.session().currentScanPath());
    store.cancelScan();
    EXPECT_TRUE(f.runEnded());
}

// During discovery the derived lists take in only what each tick brought;
// they must read as if computed from the whole live list.
TEST(ScanOrchestration, DerivedListsDuringDiscoveryMatchTheWholeLiveList) {
    for (const bool narrowed : {false, true}) {
        ScanFixture f;
        AppStore& store = f.make();
        const fs::path root = store.session().root().path();
        // The narrowed round sorts by age and asks for 150 MB. All records share one modification
        // date, so that order is made of ties alone, and lists extended tick by tick must break
        // them as a full sort does.
        if (narrowed) {
            FileFilters filters;
            filters.sort = std::string(FileSort::oldestFirst);
            filters.minimumMB = 150;
            store.navigation().setFilters(filters);
        }
        store.settings().setMinimumMB(100);
        store.scan();
        ASSERT_TRUE(f.scanner.waitForWalks(1));
        // Sizes repeat across batches: b.mov, c.dmg and a0.mov have 300 MB each, a.dmg and 0.mov
        // 200 MB. Later files must therefore be merged among earlier ones, and d.mov goes ahead of
        // all of them by size. The empty batch is a tick that brings a new count but no file.
        const std::vector<std::vector<FileRecord>> batches{
            {scanRecord(root / "b.mov", 300'000'000), scanRecord(root / "a.dmg", 200'000'000)},
            {scanRecord(root / "c.dmg", 300'000'000), scanRecord(root / "d.mov", 900'000'000),
             scanRecord(root / "0.mov", 200'000'000)},
            {},
            {scanRecord(root / "e.iso", 100'000'000), scanRecord(root / "a0.mov", 300'000'000)},
        };
        std::int64_t count = 0;
        for (const auto& batch : batches) {
            count += 10;
            // Returns once the store's callbacks have taken the batch, so the 200 ms tick that
            // follows finds it. Advancing the clock first would leave the batch to a later tick.
            f.scanner.hand({batch, count, root / "x"});
            f.clock->advance(200ms);
            const std::vector<FileRecord>& live = store.session().liveFiles();
            // The expected list is made from scratch from all live files after every batch, so an
            // error in one merge shows at the tick that made it.
            EXPECT_EQ(store.lists().visibleFiles(),
                      store.navigation().filters().apply(live, store.review().rules(), Date{1e9}))
                << "narrowed " << narrowed << " after " << count;
            std::vector<FileRecord> suggested;
            for (const auto& file : live) {
                if (SuggestionReasons::reason(file, Date{1e9})) {
                    suggested.push_back(file);
                }
            }
            EXPECT_EQ(store.lists().suggestions(), suggested) << "after " << count;
        }
        store.cancelScan();
    }
}

TEST(ScanOrchestration, ThePumpShowsWhatArrivedEveryFifthOfASecondUntilDiscoveryEnds) {
    ScanFixture f;
    AppStore& store = f.make();
    const fs::path root = store.session().root().path();
    const FileRecord a = scanRecord(root / "a.iso", 200'000'000);
    const FileRecord b = scanRecord(root / "b.mov", 300'000'000);
    const FileRecord c = scanRecord(root / "c.zip", 400'000'000);
    store.settings().setMinimumMB(150);
    store.scan();
    ASSERT_TRUE(f.scanner.waitForWalks(1));
    EXPECT_EQ(f.scanner.parameters().root, root);
    // A megabyte is a million bytes here: the setting of 150 reaches the walk as 150,000,000.
    EXPECT_EQ(f.scanner.parameters().minimumBytes, 150'000'000);
    EXPECT_FALSE(f.scanner.parameters().maxFiles) << "the scanner's own limits";
    EXPECT_FALSE(f.scanner.parameters().timeLimit);
    EXPECT_FALSE(f.scanner.parameters().coverage);

    f.scanner.hand({{a}, 1234, root / "x" / "y"});
    // The batch is already with the store, so only the clock holds it back: 199 ms show nothing,
    // and one more completes the first tick.
    f.clock->advance(199ms);
    EXPECT_TRUE(store.session().liveFiles().empty()) << "nothing before the first tick";
    f.clock->advance(1ms);
    EXPECT_EQ(store.session().liveFiles(), std::vector<FileRecord>{a});
    EXPECT_EQ(store.lists().files(), std::vector<FileRecord>{a});
    EXPECT_EQ(store.session().progress(),
              QStringLiteral("Discovering files \u00b7 1,234 entries checked"));
    EXPECT_EQ(store.session().currentScanPath(), root / "x" / "y");

    // Attached after the first tick, so it counts only what the idle tick causes.
    QSignalSpy progress(&store.session(), &ScanSession::progressChanged);
    f.clock->advance(200ms);
    EXPECT_EQ(progress.count(), 0) << "a tick with nothing new changes nothing";

    f.scanner.hand({{b}, 2500, root / "z"});
    f.clock->advance(200ms);
    EXPECT_EQ(store.session().liveFiles(), (std::vector<FileRecord>{a, b}));
    EXPECT_EQ(store.session().progress(),
              QStringLiteral("Discovering files \u00b7 2,500 entries checked"));

    // A batch the pump has not taken when discovery ends is in the result.
    f.scanner.hand({{c}, 3000, root / "w"});
    // The clock has not moved since the last batch, so c was never shown live. The result names
    // all three files, and the snapshot must list c all the same.
    f.scanner.finish(walkResult({a, b, c}));
    // The analyzer has no answer yet, so this is the interim snapshot and the scan is still
    // running.
    ASSERT_TRUE(waitFor([&] { return store.session().snapshot().has_value(); }));
    EXPECT_TRUE(store.session().liveFiles().empty());
    EXPECT_FALSE(store.session().currentScanPath());
    EXPECT_EQ(store.session().snapshot()->native.files, (std::vector<FileRecord>{a, b, c}));
    EXPECT_EQ(store.session().progress(),
              QStringLiteral("Files ready \u00b7 Mole is measuring folders"));

    QSignalSpy live(&store.session(), &ScanSession::liveFilesChanged);
    // Five tick lengths pass. The spy was attached after the live files were emptied, so a single
    // count would mean a pump still at work.
    f.clock->advance(1s);
    EXPECT_EQ(live.count(), 0);
    EXPECT_EQ(f.clock->sleeping(), 0u) << "the pump ended with the interim snapshot";
    store.cancelScan();
    EXPECT_TRUE(f.runEnded());
}

// Each case runs the same scan and differs only in the analyzer's answer. A failure ends up as the
// snapshot's issue text, and the scan still counts as finished and is saved.
TEST(ScanOrchestration, TheFinalSnapshotCarriesTheAnalyzersReportOrWhyThereIsNone) {
    struct Case {
        const char* name;
        std::function<void(testing::FakeAnalyzer&, const fs::path&)> answer;
        bool report;
        std::optional<QString> issue;
    } cases[] = {
        {"a report", [](auto& a, const fs::path& root) { a.answer(reportFor(root)); }, true,
         std::nullopt},
        {"no analyzer",
         [](auto& a, const fs::path&) {
             a.fail(std::make_exception_ptr(DornaveError::moleMissing()));
         },
         false,
         QStringLiteral("Mole wasn\u2019t found. Retry the automatic installation in Settings. "
                        "File discovery is still available.")},
        {"a failed run",
         [](auto& a, const fs::path&) {
             a.fail(std::make_exception_ptr(DornaveError::process("exit status 3")));
         },
         false, QStringLiteral("Mole could not finish: exit status 3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanFixture f;
        AppStore& store = f.make(StoreOptions{.storageDirectory = std::nullopt});
        store.settings().setMolePath("/opt/mole/mo");
        const fs::path root = store.session().root().path();
        const FileScan result = walkResult({scanRecord(root / "big.iso", 500'000'000)});
        store.scan();
        // The walk has not been ended yet. An analyzer started only after discovery would leave
        // this wait to run out after ten seconds.
        ASSERT_TRUE(f.analyzer.waitForRuns(1)) << "the analyzer measures alongside discovery";
        EXPECT_EQ(f.analyzer.custom(), "/opt/mole/mo");
        f.scanner.finish(result);
        ASSERT_TRUE(waitFor([&] { return store.session().snapshot().has_value(); }));
        EXPECT_EQ(issueOf(store), QStringLiteral("Measuring folders\u2026"));
        EXPECT_FALSE(store.session().snapshot()->mole);
        EXPECT_TRUE(store.session().isScanning());
        // The fixture's clock moves on by a second at each reading, so a final snapshot that took
        // a date of its own must be later than this one.
        const Date interimDate = store.session().snapshot()->date;

        c.answer(f.analyzer, root);
        ASSERT_TRUE(f.runEnded());
        EXPECT_FALSE(store.session().isScanning());
        EXPECT_FALSE(store.session().isStopping());
        EXPECT_EQ(store.session().snapshot()->mole.has_value(), c.report);
        // issueOf gives an empty string when there is no issue, so whether one is present is
        // checked separately from its text.
        EXPECT_EQ(store.session().snapshot()->moleIssue.has_value(), c.issue.has_value());
        EXPECT_EQ(issueOf(store), c.issue.value_or(QString()));
        EXPECT_EQ(store.session().snapshot()->native, result);
        EXPECT_GT(store.session().snapshot()->date, interimDate);
        EXPECT_EQ(store.session().progress(),
                  QStringLiteral("Files ready \u00b7 Mole is measuring folders"))
            << "the progress keeps its last text";
        EXPECT_FALSE(store.messages().error()) << "an analyzer failure is no error of the scan";
        EXPECT_FALSE(store.messages().notice());
        // One entry, equal to the final snapshot: the interim one was not saved beside it.
        ASSERT_EQ(store.scans().savedScans().size(), 1u);
        EXPECT_EQ(store.scans().savedScans()[0].snapshot, *store.session().snapshot());
    }
}

TEST(ScanOrchestration, TheWalkSurvivesItsInterimSnapshotBeingReplaced) {
    ScanFixture f;
    AppStore& store = f.make();
    const fs::path root = store.session().root().path();
    FileScan result = walkResult({scanRecord(root / "big.iso", 500'000'000)});
    // Two folders, the root and one child, so the index holds exactly one entry under the root.
    result.folders = {{root.native(), 500'000'000, 1}, {(root / "a").native(), 10, 1}};
    store.scan();
    ASSERT_TRUE(f.analyzer.waitForRuns(1));
    f.scanner.finish(result);
    ASSERT_TRUE(waitFor([&] { return store.session().snapshot().has_value(); }));
    EXPECT_EQ(store.session().snapshot()->native, result)
        << "the interim snapshot shows the whole walk";
    EXPECT_EQ(store.folders().folderIndex().at(root.native()).size(), 1u);
    EXPECT_EQ(store.lists().visibleFiles().size(), 1u);

    // Something else is shown while the analyzer measures; the scan's final
    // snapshot still carries its own walk.
    ScanSnapshot other;
    // This snapshot has neither files nor folders, so the index and the lists must turn empty when
    // it is shown. Anything left in them would come from the walk it replaced.
    other.root = "/elsewhere";
    store.session().setSnapshot(other);
    EXPECT_TRUE(store.folders().folderIndex().empty());
    EXPECT_TRUE(store.lists().visibleFiles().empty()) << "the lists are made from what is shown";
    f.analyzer.answer(reportFor(root));
    ASSERT_TRUE(f.runEnded());
    // The walk's files and folders come back although the shown snapshot no longer had them, so
    // the final snapshot cannot have been built from what was on screen.
    EXPECT_EQ(store.session().snapshot()->native, result);
    EXPECT_EQ(store.folders().folderIndex().at(root.native()).size(), 1u);
    ASSERT_EQ(store.scans().savedScans().size(), 1u);
    EXPECT_EQ(store.scans().savedScans()[0].snapshot.native, result);
}

// The final snapshot takes over the interim one's walk: the lists the
// screens read from its files are not made again, while a snapshot with other
// files makes them anew.
TEST(ScanOrchestration, TheFinalSnapshotKeepsTheListsMadeFromTheInterimOne) {
    ScanFixture f;
    AppStore& store = f.make();
    const fs::path root = store.session().root().path();
    const FileScan result = walkResult(
        {scanRecord(root / "big.iso", 2'000'000'000), scanRecord(root / "small.txt", 10)});
    // The screens read the lists as soon as the interim snapshot is shown,
    // while the files found so far are still listed live.
    std::optional<std::uint64_t> interimRevision;
    // Kept for its address: the same address after the final snapshot means the list was not
    // replaced. It is read only while that list should still stand, before other files are shown.
    const std::vector<FileRecord>* suggested = nullptr;
    QObject::connect(&store.session(), &ScanSession::snapshotChanged, [&] {
        // Only the first snapshot is recorded. Without this condition the final one would
        // overwrite both values, and the comparison below would hold whatever happened.
        if (!interimRevision && store.session().snapshot()) {
            interimRevision = store.lists().filesRevision();
            suggested = &store.lists().suggestions();
            (void)store.lists().visibleFiles();
        }
    });
    store.scan();
    ASSERT_TRUE(f.analyzer.waitForRuns(1));
    // Puts one file in the live list first, so the lists have to change over from the live files
    // to the interim snapshot's two before they can be kept.
    f.scanner.hand({{result.files[0]}, 1, root});
    f.clock->advance(200ms);
    ASSERT_EQ(store.session().liveFiles().size(), 1u);
    f.scanner.finish(result);
    ASSERT_TRUE(waitFor([&] { return store.session().snapshot().has_value(); }));
    ASSERT_TRUE(interimRevision);
    ASSERT_EQ(suggested->size(), 1u);
    const FileView::Records shown = store.lists().visibleFiles().records();

    f.analyzer.answer(reportFor(root));
    ASSERT_TRUE(f.runEnded());
    EXPECT_TRUE(store.session().snapshot()->mole);
    EXPECT_EQ(store.lists().filesRevision(), *interimRevision);
    EXPECT_EQ(&store.lists().suggestions(), suggested) << "the same list, not one made again";
    EXPECT_EQ(store.lists().visibleFiles().records(), shown);
    EXPECT_EQ(store.lists().visibleFiles().size(), 2u);

    // A copy that differs only in its files, so the new revision and the new lists can be put down
    // to the files alone.
    ScanSnapshot other = *store.session().snapshot();
    other.native.files = {scanRecord(root / "other.iso", 2'000'000'000)};
    store.session().setSnapshot(other);
    EXPECT_GT(store.lists().filesRevision(), *interimRevision);
    ASSERT_EQ(store.lists().suggestions().size(), 1u);
    EXPECT_EQ(store.lists().suggestions()[0].url, root / "other.iso");
    EXPECT_EQ(store.lists().visibleFiles().size(), 1u);
}

TEST(ScanOrchestration, AnExclusionRuleLeavesFolderSizesToTheNativeWalk) {
    ScanFixture f;
    AppStore& store = f.make();
    const fs::path root = store.session().root().path();
    // Both kinds of rule are set, since they part ways later: the walk is given both, while the
    // saved scan records only the excluded paths.
    FileRules rules;
    rules.excluded = {(root / "skip").native()};
    rules.kept = {(root / "keep").native()};
    store.review().setRules(rules);
    std::vector<QString> issues;
    QObject::connect(&store.session(), &ScanSession::snapshotChanged,
                     [&] { issues.push_back(issueOf(store)); });
    std::vector<QString> progress;
    QObject::connect(&store.session(), &ScanSession::progressChanged,
                     [&] { progress.push_back(store.session().progress()); });

    store.scan();
    ASSERT_TRUE(f.scanner.waitForWalks(1));
    EXPECT_EQ(f.scanner.parameters().rules, rules);
    f.scanner.finish(walkResult({}));
    // The analyzer is never given an answer here. Had it been started it would wait for one, and
    // the run would not end.
    ASSERT_TRUE(f.runEnded());

    EXPECT_EQ(f.analyzer.runs(), 0);
    EXPECT_FALSE(store.session().snapshot()->mole);
    // The whole sequence is compared, so the interim and the final snapshot must be the only two
    // announced, in this order.
    EXPECT_EQ(issues,
              (std::vector<QString>{
                  QStringLiteral("Measuring folders\u2026"),
                  QStringLiteral(
                      "Folder sizes use Dornave\u2019s native inventory and your exclusions.")}));
    EXPECT_EQ(progress.back(), QStringLiteral("Files ready \u00b7 Mole is measuring folders"));
    ASSERT_EQ(store.scans().savedScans().size(), 1u);
    EXPECT_EQ(store.scans().savedScans()[0].exclusions, rules.excluded);
}

} // namespace
} // namespace dornave
