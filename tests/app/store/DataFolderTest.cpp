// The data folder at launch: the command line, first-launch modes, the
// stored filters and the saved-scan load. Every test has its own temporary
// data folder and settings store.

#include "store/AppStore.h"

#include "app/store/StoreDataFixture.h"
#include "app/store/StoreFakes.h"

#include "cleanup/CleanupScan.h"
#include "data/StoredForm.h"
#include "support/CleanPaths.h"
#include "support/ForkedChild.h"
#include "support/MountNamespace.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::namesIn;
using testing::ObservedExecutor;
using testing::storedata::blockedText;
using testing::storedata::copiesOf;
using testing::storedata::Fixture;
using testing::storedata::kNoRoom;
using testing::storedata::preservedText;
using testing::storedata::saved;
using testing::storedata::text;

// --- the command line ---------------------------------------------------------------

TEST(DataFolder, TheCommandLineIsReadAsAWholeArgumentEachFirstOneCounting) {
    Fixture f;
    // Neither folder is created here: these are only paths to name on the command line. X and Y
    // below are made through the fixture, as scan targets.
    const std::string first = (f.home.path() / "first").native();
    const std::string second = (f.home.path() / "second").native();
    const std::string x = f.home.mkdir("home/X").native();
    const std::string y = f.home.mkdir("home/Y").native();
    const fs::path home = f.home.home();
    // One row holds the arguments and the demo option given to the store, then what the store must
    // report. The rows share one fixture, so nothing but the arguments and the option changes
    // between them.
    struct Case {
        const char* name;
        QStringList arguments;
        // Left empty, the arguments decide, so "--demo" turns preview on. A given value wins over
        // the arguments: with false, "--demo" leaves isDemo false.
        std::optional<bool> demo;
        fs::path support;
        // False just in the rows where a data folder is taken from the arguments. Preview alone
        // leaves it true.
        bool persists;
        bool isDemo;
        fs::path root;
        // The two defaulted fields are spelled out only by the rows that start a scan or get it
        // refused with a notice.
        bool scans = false;
        std::optional<QString> notice = std::nullopt;
    } cases[] = {
        {"no arguments", {}, std::nullopt, f.support(), true, false, home},
        {"data folder last is ignored",
         {"--data-directory"},
         std::nullopt,
         f.support(),
         true,
         false,
         home},
        {"the first data folder wins",
         {"--data-directory", first.c_str(), "--data-directory", second.c_str()},
         std::nullopt,
         first,
         false,
         false,
         home},
        {"only whole arguments count",
         {("--data-directory=" + second).c_str(), "--scan=" + QString::fromStdString(x)},
         std::nullopt,
         f.support(),
         true,
         false,
         home},
        {"a relative data folder is taken from the current folder",
         {"--data-directory", "relative/data"},
         true,
         fs::current_path() / "relative/data",
         false,
         true,
         home},
        {"scan last is ignored", {"--scan"}, std::nullopt, f.support(), true, false, home},
        {"the first scan wins",
         {"--scan", x.c_str(), "--scan", y.c_str()},
         std::nullopt,
         f.support(),
         true,
         false,
         x,
         true},
        {"preview on the command line still scans (and is refused there)",
         {"--demo", "--scan", x.c_str()},
         std::nullopt,
         f.support(),
         true,
         true,
         x,
         false,
         QStringLiteral("Preview mode uses sample files. Launch normally to scan your computer.")},
        {"a preview value given as false ignores --demo and --scan",
         {"--demo", "--scan", x.c_str()},
         false,
         f.support(),
         true,
         false,
         home},
        {"a preview value given as true ignores --scan",
         {"--scan", x.c_str()},
         true,
         f.support(),
         true,
         true,
         home},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The program name goes first, as in a real argument list, so the row's own arguments
        // start at index 1.
        f.arguments = QStringList{"dornave"} + c.arguments;
        // No storage directory is passed, which leaves the choice of folder to the arguments. The
        // saved-scan load is off so that it can't change the root or the messages.
        auto store =
            f.store({.storageDirectory = std::nullopt, .demo = c.demo, .loadScans = false});
        EXPECT_EQ(store->data().support(), c.support);
        EXPECT_EQ(store->data().persistsPreferences(), c.persists);
        EXPECT_EQ(store->data().isDemo(), c.isDemo);
        EXPECT_EQ(store->session().root(), c.root);
        // Checked as soon as the store is returned, without waiting, so a scan asked for on the
        // command line must already count as running by then.
        EXPECT_EQ(store->session().isScanning(), c.scans);
        EXPECT_EQ(store->messages().notice(), c.notice);
    }
    EXPECT_FALSE(fs::exists(fs::current_path() / "relative")) << "preview mode writes nothing";
}

// --- first launch -----------------------------------------------------------------

TEST(DataFolder, FirstLaunchCreatesAnOwnerOnlyFolderAndFiles) {
    Fixture f;
    // The modes must not depend on what the user's umask leaves.
    const mode_t previous = ::umask(0);
    // With a mask of 0 a file gets exactly the mode asked for: one created with 0666 would show as
    // 0666 here, while a mask of 077 would turn it into 0600 and hide the mistake. The mask
    // belongs to the whole process, so it is put back before the first ASSERT can leave the test.
    auto store = f.store();
    ::umask(previous);

    ASSERT_TRUE(fs::is_directory(f.support()));
    EXPECT_EQ(testing::permissions(f.support()), 0700U);
    EXPECT_EQ(namesIn(f.support()), (std::vector<std::string>{"review.json", "rules.json"}))
        << "nothing left over from the atomic writes";
    EXPECT_EQ(testing::readFile(f.support() / "review.json"), "[]");
    // Compared after decoding, so the layout of the JSON text is free to change as long as it
    // yields the default rules.
    EXPECT_EQ(stored::decode<FileRules>(testing::readFile(f.support() / "rules.json")),
              FileRules());
    EXPECT_EQ(testing::permissions(f.support() / "review.json"), 0600U);
    EXPECT_EQ(testing::permissions(f.support() / "rules.json"), 0600U);
    EXPECT_EQ(f.settings().boolean(Settings::kAIAccessKey), false);
    EXPECT_EQ(store->settings().minimumMB(), 100);
    EXPECT_EQ(store->settings().molePath(), "");
    EXPECT_FALSE(store->messages().error());
    EXPECT_TRUE(store->data().blockedStateFiles().empty());
}

// --- settings ------------------------------------------------------------------------

TEST(DataFolder, TheFileFiltersComeFromTheSettingsStoreOnlyWhenTheyPersist) {
    Fixture f;
    // Both values must differ from the defaults, or a row that reads the stored filters would look
    // the same as one that doesn't.
    FileFilters large;
    large.minimumMB = 500;
    large.query = "iso";
    const Json stored = Json::object({{"Large files", toJson(large)}});
    enum class Mode { persisting, dataFolder, preview };
    struct Case {
        const char* name;
        std::optional<Json> stored;
        Mode mode;
        // Whether the stored filters must come through. It is all or nothing: in the row where
        // "Duplicates" holds 5, the good "Large files" entry is dropped as well.
        bool read;
    } cases[] = {
        {"stored filters", stored, Mode::persisting, true},
        {"nothing stored", std::nullopt, Mode::persisting, false},
        {"one undecodable screen",
         Json::object({{"Large files", toJson(large)}, {"Duplicates", 5}}), Mode::persisting,
         false},
        {"not an object", Json::array({1}), Mode::persisting, false},
        {"a data folder given", stored, Mode::dataFolder, false},
        {"preview mode", stored, Mode::preview, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored) {
            f.settings().setValue(Navigation::kFileFiltersKey, *c.stored);
        } else {
            // The rows share one settings store, so the value left by the row before has to be
            // removed for "nothing stored" to be true.
            f.settings().remove(Navigation::kFileFiltersKey);
        }
        StoreOptions options;
        options.loadScans = false;
        if (c.mode == Mode::dataFolder) {
            options.storageDirectory = f.home.path() / "data";
        } else if (c.mode == Mode::preview) {
            options.demo = true;
        }
        auto store = f.store(options);
        // The whole map is compared, so an extra or half-read screen fails too, not just a wrong
        // "Large files" entry.
        const std::map<std::string, FileFilters> expected =
            c.read ? std::map<std::string, FileFilters>{{"Large files", large}}
                   : std::map<std::string, FileFilters>{};
        EXPECT_EQ(store->navigation().screenFilters(), expected);
        // The stored key "Large files" has to lead to this screen's filters. Where nothing was
        // read, the screen falls back to default filters.
        store->navigation().setDestination(Destination::largeFiles);
        EXPECT_EQ(store->navigation().filters(), c.read ? large : FileFilters());
    }
}

TEST(DataFolder, TheSettingsAreReadWithADataFolderButAIAccessStartsOff) {
    Fixture f;
    f.settings().set(ReviewQueue::kIgnoredPathsKey, std::vector<std::string>{"/hidden"});
    f.settings().set(Settings::kMolePathKey, "/opt/mo");
    f.settings().set(Settings::kMinimumMBKey, std::int64_t{250});
    f.settings().set(Settings::kAIAccessKey, true);
    // The raw bytes of the settings file, taken after the last set call and compared once the
    // store is up, so that even a rewrite with other contents shows.
    const std::string before = testing::readFile(testing::settingsFile(f.home));
    // Appended, so the arguments the fixture already holds stay in front.
    f.arguments << "--data-directory" << QString::fromStdString(f.home.path() / "data");
    auto store = f.store();
    EXPECT_EQ(store->review().ignored(), std::set<std::string>{"/hidden"});
    EXPECT_EQ(store->settings().molePath(), "/opt/mo");
    EXPECT_EQ(store->settings().minimumMB(), 250);
    // The one setting here that doesn't follow the stored value: true was set above, yet a store
    // with its own data folder starts with it off.
    EXPECT_FALSE(store->settings().aiAccessEnabled());
    EXPECT_EQ(testing::readFile(testing::settingsFile(f.home)), before) << "nothing written";

    f.arguments = QStringList{QStringLiteral("dornave")};
    // The same settings without a data folder give true, which shows that the off state above was
    // never written back.
    auto persisting = f.store({.storageDirectory = std::nullopt, .demo = false});
    EXPECT_TRUE(persisting->settings().aiAccessEnabled());
}

// --- the saved-scan load at launch ----------------------------------------------------

// Holds back the first `toHold` pieces of work until the test lets them run,
// on the main thread, as the real executor would apply them; later ones go
// to the thread pool.
class HeldExecutor final : public MonitorExecutor {
public:
    // The default count is so large that in practice everything is held.
    explicit HeldExecutor(std::size_t toHold = SIZE_MAX)
        : toHold_(toHold) {}
    // Work comes in two stages: the outer function does the job and returns a second one that
    // applies the result for the context. Both are kept back together.
    void run(QObject* context, std::function<std::function<void()>()> work) override {
        if (toHold_ == 0) {
            inner_->run(context, std::move(work));
            return;
        }
        // Counts down to zero and stays there. With toHold 1 the first call is queued and the
        // second already goes to the inner executor.
        --toHold_;
        held_.push_back({QPointer<QObject>(context), std::move(work)});
    }
    std::size_t held() const { return held_.size(); }
    void releaseAll() {
        // Looks at the queue afresh each time round, so work queued while an earlier piece is
        // applied is run as well. Each piece leaves the queue before it runs, so it can't be run
        // twice.
        while (!held_.empty()) {
            auto next = std::move(held_.front());
            held_.pop_front();
            // The first stage runs even when the context is gone; only applying its result depends
            // on the context, which is looked at afterwards.
            auto done = next.work();
            if (next.context && done) {
                done();
            }
        }
    }

private:
    struct Held {
        // A QPointer turns null when its object is destroyed, which is how releaseAll() notices
        // that a store has gone in the meantime.
        QPointer<QObject> context;
        std::function<std::function<void()>()> work;
    };
    std::size_t toHold_;
    std::deque<Held> held_;
    std::shared_ptr<MonitorExecutor> inner_ = std::make_shared<ObservedExecutor>();
};

TEST(DataFolder, TheSavedScanLoadShowsTheNewestWithItsComparison) {
    Fixture f;
    const fs::path root = f.home.home() / "Downloads";
    SavedScan newest = saved(root, 900);
    SavedScan otherSize = saved(root, 800, 500);
    SavedScan cancelled = saved(root, 700);
    cancelled.snapshot.native.cancelled = true;
    SavedScan truncated = saved(root, 600);
    truncated.snapshot.native.truncated = true;
    SavedScan complete = saved(root, 500);
    complete.snapshot.native.unreadable = 3; // plays no part at launch
    SavedScan older = saved(root, 400);
    // Listed from 900 down to 400. The comparison must pass over the other size, the cancelled and
    // the truncated scan and stop at 500; 400 would qualify too but comes later.
    const std::vector<SavedScan> scans{newest, otherSize, cancelled, truncated, complete, older};
    f.write("scans.json", stored::encode(scans));

    auto store = f.store();
    ASSERT_TRUE(store->session().scanLoadTask());
    bool waited = false;
    // The callback notes whether the list is filled at the very moment the task finishes. Setting
    // the list after finishing the task would leave this false.
    store->session().scanLoadTask()->whenFinished(
        [&] { waited = !store->scans().savedScans().empty(); });
    ASSERT_TRUE(testing::waitFor([&] { return store->session().scanLoadTask()->isFinished(); }));
    EXPECT_TRUE(waited) << "a waiting scan sees the loaded list";
    EXPECT_EQ(store->scans().savedScans(), scans);
    EXPECT_EQ(store->session().snapshot(), newest.snapshot);
    EXPECT_EQ(store->session().root(), root);
    EXPECT_EQ(store->scans().comparisonScan(), complete);
    EXPECT_TRUE(store->session().isSavedScan());
    EXPECT_EQ(store->folders().folderIndex().at(root.native()).size(), 1U);
    EXPECT_FALSE(store->messages().error());

    // None of the later ones qualifies, or nothing is saved at all.
    f.write("scans.json", stored::encode(std::vector<SavedScan>{newest, otherSize, cancelled}));
    auto without = f.store();
    ASSERT_TRUE(testing::waitFor([&] { return without->session().scanLoadTask()->isFinished(); }));
    EXPECT_EQ(without->session().snapshot(), newest.snapshot);
    EXPECT_FALSE(without->scans().comparisonScan());
    // A missing file is an ordinary launch: the task still exists and finishes, with no error and
    // nothing shown.
    fs::remove(f.support() / "scans.json");
    auto none = f.store();
    ASSERT_TRUE(testing::waitFor([&] { return none->session().scanLoadTask()->isFinished(); }));
    EXPECT_TRUE(none->scans().savedScans().empty());
    EXPECT_FALSE(none->session().snapshot());
    EXPECT_FALSE(none->session().isSavedScan());
    EXPECT_FALSE(none->messages().error());

    // With the load switched off there is no task at all, so callers have to check for null before
    // they use it.
    EXPECT_FALSE(f.store({.loadScans = false})->session().scanLoadTask());
}

TEST(DataFolder, AScanStartedFirstKeepsWhatItShows) {
    Fixture f;
    const fs::path root = f.home.home() / "Downloads";
    const std::vector<SavedScan> scans{saved(root, 900), saved(root, 800)};
    f.write("scans.json", stored::encode(scans));
    const fs::path mine = f.home.mkdir("home/Mine");
    auto held = std::make_shared<HeldExecutor>(1); // the load only
    f.executor = held;

    auto store = f.store();
    ASSERT_EQ(held->held(), 1U);
    // Taken before the scan starts, so the check further down is about the load itself.
    const auto load = store->session().scanLoadTask();
    store->session().setRoot(cleanPath(mine));
    store->scan();
    ASSERT_TRUE(store->session().isScanning());
    // The load finishes here, on this thread, while the scan counts as running. That fixes the
    // order without any timing, and no wait is needed before the next check.
    held->releaseAll();
    ASSERT_TRUE(load->isFinished());
    EXPECT_EQ(store->scans().savedScans(), scans) << "an empty list is still filled";
    EXPECT_EQ(store->session().root(), mine);
    // The scan runs on the thread pool, so it may or may not have shown something by now. Both are
    // accepted, as long as a snapshot belongs to the scanned folder.
    EXPECT_TRUE(!store->session().snapshot() || store->session().snapshot()->root == mine)
        << "nothing of the loaded scans is shown";
    EXPECT_FALSE(store->scans().comparisonScan());
    EXPECT_FALSE(store->session().isSavedScan());
}

TEST(DataFolder, TheSavedScanLoadLeavesAListAlreadyThere) {
    Fixture f;
    const fs::path root = f.home.home() / "Downloads";
    f.write("scans.json", stored::encode(std::vector<SavedScan>{saved(root, 900)}));
    auto held = std::make_shared<HeldExecutor>();
    f.executor = held;

    auto store = f.store();
    const std::vector<SavedScan> mine{saved(f.home.home(), 1000)};
    store->scans().setSavedScans(mine);
    // Only the flag is set; no real scan is started that could put its own snapshot or root in
    // place of the ones checked below.
    store->session().setIsScanning(true);
    held->releaseAll();
    // Unlike in the test before, the list isn't empty when the load arrives, so the loaded scan at
    // 900 must not replace or join it.
    EXPECT_EQ(store->scans().savedScans(), mine);
    EXPECT_FALSE(store->session().snapshot());
    EXPECT_EQ(store->session().root(), f.home.home());

    // A store that is gone applies nothing.
    f.store().reset();
    // The load of the destroyed store is still queued. Its work runs, but its context is null, so
    // the second stage is skipped.
    held->releaseAll();
}

TEST(DataFolder, AnUndecodableListOfSavedScansIsPreservedToo) {
    Fixture f;
    if (!f.home.hasRoom()) {
        GTEST_SKIP() << kNoRoom;
    }
    // Valid JSON of the wrong shape: the list parses, but a number can't be decoded as a snapshot.
    const std::string bytes = "[{\"snapshot\": 1}]";
    f.write("scans.json", bytes);
    auto store = f.store();
    ASSERT_TRUE(testing::waitFor([&] { return store->session().scanLoadTask()->isFinished(); }));
    const auto copies = copiesOf(f.support(), "scans.json");
    ASSERT_EQ(copies.size(), 1U);
    EXPECT_EQ(testing::readFile(copies[0]), bytes);
    EXPECT_EQ(testing::permissions(copies[0]), 0600U);
    EXPECT_EQ(text(store->messages().error()), preservedText("scans.json", copies[0]));
    EXPECT_TRUE(store->scans().savedScans().empty());
    EXPECT_FALSE(store->session().snapshot());
    // With the bytes kept in a copy, the name itself is not blocked, in contrast to the folder
    // case below.
    EXPECT_TRUE(store->data().blockedStateFiles().empty());

    // In its place a folder: kept, and blocked for the saves of finished scans.
    Fixture g;
    // Writing a file below it makes scans.json a folder, which can't be read as a list.
    g.write("scans.json/inside", bytes);
    auto blocked = g.store();
    ASSERT_TRUE(testing::waitFor([&] { return blocked->session().scanLoadTask()->isFinished(); }));
    EXPECT_EQ(blocked->data().blockedStateFiles(), std::set<std::string>{"scans.json"});
    EXPECT_EQ(text(blocked->messages().error()), blockedText("scans.json"));
    // The folder stays where it was with its contents unchanged; no copy takes its place.
    EXPECT_EQ(testing::readFile(g.support() / "scans.json/inside"), bytes);
}

} // namespace
} // namespace dornave
