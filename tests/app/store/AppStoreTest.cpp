/*
 * Builds AppStore on fake services over a temporary home and drives it through its parts, such as
 * session, review, navigation and settings. The checks look at three places: the values the parts
 * return, the signals they send, and the files and settings left on disk. Saved state is read back
 * from outside the store, so a value held only in memory does not pass for a saved one. The store
 * options and the command line decide where data goes and what is kept.
 */
#include "store/AppStore.h"
#include "support/CleanPaths.h"

#include "app/store/StoreFakes.h"

#include "data/StoredForm.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <memory>

namespace dornave {
namespace {

using testing::ObservedExecutor;
namespace fs = std::filesystem;

struct Fixture {
    // Declared first and so destroyed last among the members. The stores in the tests are created
    // after the fixture and go before it, so the home still exists while they shut down.
    testing::TempHome home;
    std::shared_ptr<ObservedExecutor> executor = std::make_shared<ObservedExecutor>();

    // Each call makes a new store over the same home, which lets a test write settings first and
    // then see how a store starts with them.
    std::unique_ptr<AppStore> store(StoreOptions options = {}) {
        return std::make_unique<AppStore>(testing::fakeStoreServices(home, executor),
                                          std::move(options));
    }
    // Opens the settings file that the store uses in the default setup, so tests can prepare
    // stored values or look at what was written without asking the store.
    platform::Preferences settings() const {
        return platform::Preferences::atFile(testing::settingsFile(home));
    }
    fs::path defaultSupport() const { return home.dataHome() / "Dornave"; }
};

// Size on disk equals file size, so one number decides the outcome whichever of the two a list
// goes by.
FileRecord record(const std::string& path, std::int64_t bytes, Date modified = Date::now()) {
    FileRecord file;
    file.url = cleanPath(path);
    file.bytes = bytes;
    file.allocatedBytes = bytes;
    file.modified = modified;
    return file;
}

FileFilters withQuery(std::string query) {
    FileFilters filters;
    filters.query = std::move(query);
    return filters;
}

// Only the root, the files, the folders and the date are filled in. A test that needs another
// field sets it on the returned snapshot.
ScanSnapshot snapshotAt(const fs::path& root, std::vector<FileRecord> files,
                        std::vector<FolderUsage> folders = {}) {
    ScanSnapshot snapshot;
    snapshot.root = root;
    snapshot.native.files = std::move(files);
    snapshot.native.folders = std::move(folders);
    snapshot.date = Date::now();
    return snapshot;
}

// The titles are also the stored form: saved filters, for example, are keyed by "Large files".
// Changing a title would leave data saved under the old one without a match.
TEST(AppStore, DestinationsKeepTheirTitlesAsRawValues) {
    std::vector<std::string> titles;
    for (const auto destination : Destinations::allCases) {
        titles.emplace_back(Destinations::rawValue(destination));
        EXPECT_EQ(Destinations::fromRawValue(Destinations::rawValue(destination)), destination);
        EXPECT_EQ(stored::decode<Destination>(stored::encode(destination)), destination);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Overview", "Large files", "Consider removing",
                                                "Storage browser", "Duplicates", "What grew",
                                                "Saved files", "Activity", "Settings",
                                                "System dashboard", "Developer & AI"}));
    // Only an exact match counts; a trailing space already gives no destination.
    EXPECT_FALSE(Destinations::fromRawValue("Overview "));
    EXPECT_EQ(stored::encode(Destination::developerAI), "\"Developer & AI\"");
}

TEST(AppStore, StartsWithItsInitialValues) {
    Fixture f;
    // These have to be written before the store is made, because it takes its initial values from
    // the settings file while it is constructed.
    f.settings().set(Settings::kMolePathKey, "/opt/mo");
    f.settings().set(Settings::kMinimumMBKey, std::int64_t{0});
    f.settings().set(ReviewQueue::kIgnoredPathsKey, std::vector<std::string>{"/a", "/b"});
    auto store = f.store();
    EXPECT_FALSE(store->data().isDemo());
    EXPECT_TRUE(store->data().persistsPreferences());
    EXPECT_EQ(store->data().support(), f.defaultSupport());
    EXPECT_EQ(store->session().root(), f.home.home());
    EXPECT_EQ(store->navigation().destination(), Destination::overview);
    EXPECT_EQ(store->settings().molePath(), "/opt/mo");
    EXPECT_EQ(store->settings().minimumMB(), 100) << "a stored 0 reads as 100";
    EXPECT_EQ(store->review().ignored(), (std::set<std::string>{"/a", "/b"}));
    // Nothing was stored for AI access, so it starts as false. The next check finds that false in
    // the file, so after a first start the key exists.
    EXPECT_FALSE(store->settings().aiAccessEnabled());
    EXPECT_EQ(f.settings().boolean(Settings::kAIAccessKey), false) << "written back at start";
    EXPECT_FALSE(store->session().snapshot());
    EXPECT_NE(store->session().generation(), Uuid());
    // The second store lives only for this line. It shares the home with the first but gets its
    // own generation, so the value is not derived from the folder or the settings.
    EXPECT_NE(store->session().generation(), f.store()->session().generation());
    EXPECT_TRUE(store->session().isCurrent(store->session().generation()));
    EXPECT_EQ(store->care().projectRoot(), f.home.home());
    EXPECT_FALSE(store->moleSetup().attempted());
    EXPECT_FALSE(store->monitor().isSampling());
}

// Values below 1 are replaced by 100 and the rest pass unchanged. The largest 64-bit value has to
// survive as well, which rules out an upper limit or a narrower type on the way.
TEST(AppStore, AStoredMinimumSizeBelowOneReadsAsTheDefault) {
    const struct {
        std::int64_t stored;
        std::int64_t read;
    } cases[] = {
        {-1, 100},
        {std::numeric_limits<std::int64_t>::min(), 100},
        {0, 100},
        {1, 1},
        {250, 250},
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        Fixture f;
        f.settings().set(Settings::kMinimumMBKey, c.stored);
        EXPECT_EQ(f.store()->settings().minimumMB(), c.read);
    }
}

// Returns a function that makes the spy, not the spy itself. Counting then starts when the loop
// calls it, after the row's preparations. QSignalSpy cannot be copied, hence the pointer, and the
// template accepts the store's different parts as senders.
template <class Sender>
std::function<std::unique_ptr<QSignalSpy>()> spy(Sender* sender, void (Sender::*signal)()) {
    return [sender, signal] { return std::make_unique<QSignalSpy>(sender, signal); };
}

TEST(AppStore, AnEqualAssignmentStillRunsItsEffects) {
    Fixture f;
    auto store = f.store();
    // Gives each property the value that its row assigns again below. Without this the rows would
    // be real changes and would send their change signals.
    FileRules rules;
    rules.kept = {"/home/keep"};
    store->review().setRules(rules);
    store->review().setReviewItems({ReviewItem{record("/home/a.iso", 5), "/home", std::nullopt}});
    store->session().setSnapshot(snapshotAt("/home", {}));
    store->settings().setAIAccessEnabled(true);

    struct Case {
        const char* name;
        std::function<void()> assign;
        // Watches the property's change signal, on the store or its part.
        std::function<std::unique_ptr<QSignalSpy>()> watch;
        std::optional<fs::path> file;
    } cases[] = {
        {"rules", [&] { store->review().setRules(store->review().rules()); },
         spy(&store->review(), &ReviewQueue::rulesChanged), store->data().support() / "rules.json"},
        {"review", [&] { store->review().setReviewItems(store->review().reviewItems()); },
         spy(&store->review(), &ReviewQueue::reviewItemsChanged),
         store->data().support() / "review.json"},
        {"snapshot", [&] { store->session().setSnapshot(store->session().snapshot()); },
         spy(&store->session(), &ScanSession::snapshotChanged), std::nullopt},
        {"AI access", [&] { store->settings().setAIAccessEnabled(true); },
         spy(&store->settings(), &Settings::aiAccessEnabledChanged), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The setup above has already written these files. Removing them first makes their
        // existence afterwards proof of a new write.
        if (c.file) {
            fs::remove(*c.file);
        }
        // Removed before every row. The last row assigns AI access the value it already has, so
        // finding the key again after the loop shows that an equal assignment still writes it.
        f.settings().remove(Settings::kAIAccessKey);
        const auto changed = c.watch();
        QSignalSpy published(&store->settings(), &Settings::aiInventoryPublished);
        c.assign();
        // An equal assignment is silent to observers of the property, yet the inventory is still
        // published, once and not twice.
        EXPECT_EQ(changed->count(), 0);
        EXPECT_EQ(published.count(), 1);
        if (c.file) {
            EXPECT_TRUE(fs::exists(*c.file)) << "saved again";
            // Readable and writable by the owner only, and this must hold for a file created anew
            // as well as for one replaced.
            EXPECT_EQ(testing::permissions(*c.file), 0600U);
        }
    }
    EXPECT_EQ(f.settings().boolean(Settings::kAIAccessKey), true);
    EXPECT_EQ(stored::decode<FileRules>(testing::readFile(store->data().support() / "rules.json")),
              rules);
}

TEST(AppStore, ADataFolderKeepsTheSettingsStoreUntouched) {
    Fixture f;
    const fs::path folder = f.home.path() / "data";
    // Giving a storage directory alone turns off persistent preferences. Settings and filters
    // still work in memory for as long as the store lives.
    auto store = f.store({.storageDirectory = folder, .demo = std::nullopt});
    EXPECT_FALSE(store->data().persistsPreferences());
    EXPECT_EQ(store->data().support(), folder);
    store->settings().setMolePath("/opt/mo");
    store->settings().setMinimumMB(250);
    store->settings().setAIAccessEnabled(true);
    store->navigation().setDestination(Destination::largeFiles);
    store->navigation().setFilters(withQuery("iso"));
    EXPECT_EQ(store->settings().minimumMB(), 250);
    EXPECT_EQ(store->navigation().filters().query, "iso");
    // Checks for the whole file and not for single keys, so one stray write of any setting fails
    // the test, including one made while the store starts.
    EXPECT_FALSE(fs::exists(testing::settingsFile(f.home)));

    // The same through the command line, whose folder wins.
    StoreServices services = testing::fakeStoreServices(f.home, f.executor);
    // Three folders compete: the option given in code and two on the command line. The first one
    // on the command line is used, ahead of the second and of the option.
    services.arguments = [&] {
        return QStringList{"dornave", "--data-directory", QString::fromStdString(folder / "cli"),
                           "--data-directory", "/second"};
    };
    AppStore fromArguments(std::move(services), {.storageDirectory = folder / "given"});
    EXPECT_EQ(fromArguments.data().support(), folder / "cli");
    EXPECT_FALSE(fromArguments.data().persistsPreferences());
    fromArguments.settings().setMolePath("/opt/other");
    EXPECT_FALSE(fs::exists(testing::settingsFile(f.home)));
}

TEST(AppStore, PersistedSettingsAreWrittenOnEveryAssignment) {
    Fixture f;
    auto store = f.store();
    store->settings().setMolePath("/opt/mo");
    // The setter stores 0 as it is. The replacement by 100 takes place when a store reads the
    // setting at its start, so this store and the next one would show different values.
    store->settings().setMinimumMB(0);
    EXPECT_EQ(f.settings().string(Settings::kMolePathKey), "/opt/mo");
    EXPECT_EQ(f.settings().integer(Settings::kMinimumMBKey), 0) << "no range is enforced here";
    // The key is removed behind the store's back, so its own value is still "/opt/mo". Assigning
    // that again sends no signal but has to bring the key back.
    f.settings().remove(Settings::kMolePathKey);
    QSignalSpy changed(&store->settings(), &Settings::molePathChanged);
    store->settings().setMolePath("/opt/mo");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(f.settings().string(Settings::kMolePathKey), "/opt/mo");
}

TEST(AppStore, PreviewModeShowsTheSampleAndStoresNoFiltersOrFiles) {
    Fixture f;
    // The preview limits only part of what is saved: filters, rules and the review list stay in
    // memory, while the tool path and the minimum size are still written to the settings file.
    auto store = f.store({.storageDirectory = std::nullopt, .demo = true});
    EXPECT_TRUE(store->data().isDemo());
    ASSERT_TRUE(store->session().snapshot());
    EXPECT_EQ(store->session().snapshot()->native.files.size(), 8U);
    EXPECT_EQ(store->session().root(), f.home.home());
    // The index is keyed by the parent's path, so the sample's five folders that lie directly in
    // the home are found under the home itself.
    EXPECT_EQ(store->folders().folderIndex().at(f.home.home().native()).size(), 5U);

    store->navigation().setDestination(Destination::largeFiles);
    store->navigation().setFilters(withQuery("mov"));
    EXPECT_EQ(store->navigation().filters().query, "mov");
    EXPECT_FALSE(f.settings().value(Navigation::kFileFiltersKey));
    store->settings().setMolePath("/opt/mo");
    store->settings().setMinimumMB(500);
    EXPECT_EQ(f.settings().string(Settings::kMolePathKey), "/opt/mo");
    EXPECT_EQ(f.settings().integer(Settings::kMinimumMBKey), 500);

    store->review().setRules(FileRules{.kept = {"/x"}, .excluded = {}});
    store->review().setReviewItems({});
    EXPECT_FALSE(fs::exists(store->data().support() / "rules.json"));
    EXPECT_FALSE(fs::exists(store->data().support() / "review.json"));

    // "--demo" decides only without a preview value.
    StoreServices services = testing::fakeStoreServices(f.home, f.executor);
    services.arguments = [] { return QStringList{"dornave", "--demo"}; };
    EXPECT_TRUE(
        AppStore(testing::fakeStoreServices(f.home, f.executor), {.demo = true}).data().isDemo());
    // The option given in code wins in both directions: false turns off the preview although
    // "--demo" is present. Only an unset option, as in the next line, lets the argument decide.
    EXPECT_FALSE(AppStore(services, {.demo = false}).data().isDemo());
    EXPECT_TRUE(AppStore(services, {}).data().isDemo());
}

TEST(AppStore, TheSelectionKeepsTheFocusedFileInside) {
    Fixture f;
    auto store = f.store();
    store->navigation().setSelection({"/c"});
    EXPECT_EQ(store->navigation().focusedID(), "/c");
    store->navigation().setSelection({"/c", "/a"});
    EXPECT_EQ(store->navigation().focusedID(), "/c") << "still selected";
    // "/c" is no longer selected, so the focus has to move. The selection is ordered by path and
    // not by the order written here, so "/a" comes first and not "/b".
    store->navigation().setSelection({"/b", "/a"});
    EXPECT_EQ(store->navigation().focusedID(), "/a") << "the first in order";
    // Made only now, so the earlier moves of the focus are not counted.
    QSignalSpy focused(&store->navigation(), &Navigation::focusedIDChanged);
    store->navigation().setSelection({});
    EXPECT_FALSE(store->navigation().focusedID());
    EXPECT_EQ(focused.count(), 1);
}

TEST(AppStore, FoldersAreGroupedByTheirParent) {
    Fixture f;
    auto store = f.store();
    const std::string root = "/scan/R";
    store->session().setSnapshot(snapshotAt(
        root, {},
        {{root, 30, 3}, {root + "/a", 20, 2}, {root + "/a/b", 10, 1}, {root + "/c", 5, 1}}));
    const auto& index = store->folders().folderIndex();
    // Only folders with children get a group. "/scan/R/c" and "/scan/R/a/b" have none, which
    // leaves the root and "/scan/R/a".
    ASSERT_EQ(index.size(), 2U);
    EXPECT_EQ(index.at(root),
              (std::vector<FolderUsage>{{root + "/a", 20, 2}, {root + "/c", 5, 1}}));
    EXPECT_EQ(index.at(root + "/a"), (std::vector<FolderUsage>{{root + "/a/b", 10, 1}}));
    EXPECT_FALSE(index.contains("/scan")) << "the root is in no group";

    // Removing the snapshot empties an index that had groups, so this counts as a change and is
    // announced once.
    QSignalSpy changed(&store->folders(), &FolderBrowsing::folderIndexChanged);
    store->session().setSnapshot(std::nullopt);
    EXPECT_TRUE(store->folders().folderIndex().empty());
    EXPECT_EQ(changed.count(), 1);
}

TEST(AppStore, TheFolderIndexIsAnnouncedOnlyWhenTheFoldersChange) {
    Fixture f;
    auto store = f.store();
    const std::string root = "/scan/R";
    const std::vector<FolderUsage> folders{{root, 30, 3}, {root + "/a", 20, 2}};
    // Watches from the start, and the counts below are totals: each one shows how many of the
    // assignments so far changed the grouping.
    QSignalSpy changed(&store->folders(), &FolderBrowsing::folderIndexChanged);

    store->session().setSnapshot(snapshotAt(root, {}));
    EXPECT_EQ(changed.count(), 0) << "no folders, nothing to group, nothing changed";

    store->session().setSnapshot(snapshotAt(root, {}, folders));
    EXPECT_EQ(changed.count(), 1);
    // A scan's final snapshot: other sizes from the analyzer, the same folders.
    auto final = snapshotAt(root, {}, folders);
    // The only field that differs in content from the snapshot before. The snapshot as a whole has
    // changed, but the index must not be announced, or its observers would refresh for nothing.
    final.moleIssue = "measured";
    store->session().setSnapshot(final);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store->folders().folderIndex().at(root),
              (std::vector<FolderUsage>{{root + "/a", 20, 2}}));

    auto grown = folders;
    // The new folder lies directly under the root, so the root's group grows from one entry to
    // two.
    grown.push_back({root + "/b", 5, 1});
    store->session().setSnapshot(snapshotAt(root, {}, grown));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(store->folders().folderIndex().at(root).size(), 2U)
        << "read after the change, grouped anew";
    store->folders().rebuildFolders();
    EXPECT_EQ(changed.count(), 2) << "rebuilding an up-to-date index changes nothing";
}

TEST(AppStore, FiltersArePerScreenAndStoredAsOneObject) {
    Fixture f;
    auto store = f.store();
    EXPECT_EQ(store->navigation().filters(), FileFilters());
    EXPECT_EQ(store->navigation().filters().protection, "All files");
    EXPECT_EQ(store->navigation().filters().sort, "Largest first");

    store->navigation().setDestination(Destination::largeFiles);
    FileFilters large;
    large.minimumMB = 500;
    large.sort = "Name";
    QSignalSpy screens(&store->navigation(), &Navigation::screenFiltersChanged);
    store->navigation().setFilters(large);
    // The same value a second time, and it still counts below. This differs from properties such
    // as the tool path, where an equal assignment sends no change signal.
    store->navigation().setFilters(large);
    EXPECT_EQ(screens.count(), 2) << "every write is announced";
    store->navigation().setDestination(Destination::savedFiles);
    // The filters set for large files do not carry over: a screen without filters of its own gets
    // the defaults.
    EXPECT_EQ(store->navigation().filters(), FileFilters());

    const auto stored = f.settings().value(Navigation::kFileFiltersKey);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->is_object());
    // Reading the filters of the saved files screen above must not add an entry for it. Only the
    // screen that was written to is stored.
    EXPECT_EQ(stored->size(), 1U);
    EXPECT_EQ(stored->at("Large files"), toJson(large));
    // Starts from default filters and fills them from the stored object, so a field missing there
    // would keep its default and show up as a difference.
    FileFilters read;
    fromJson(stored->at("Large files"), read);
    EXPECT_EQ(read, large);
}

TEST(AppStore, TheCleanupReportIsSavedAndPublished) {
    Fixture f;
    auto store = f.store();
    CleanupScan scan;
    // A fixed date, so the report read back from the file can be compared for full equality.
    scan.date = Date{1000};
    scan.projectRoot = f.home.home();
    QSignalSpy published(&store->settings(), &Settings::aiInventoryPublished);
    store->care().didFinish(scan);
    EXPECT_EQ(published.count(), 1);
    const fs::path file = store->data().support() / "cleanup.json";
    EXPECT_EQ(stored::decode<CleanupScan>(testing::readFile(file)), scan);
    EXPECT_EQ(testing::permissions(file), 0600U);
    EXPECT_FALSE(store->messages().error());

    // A data folder that cannot hold files: the failure is the store's.
    const fs::path blocker = f.home.write("not-a-folder", "x");
    auto blocked = f.store({.storageDirectory = blocker, .demo = std::nullopt});
    QSignalSpy publishedAnyway(&blocked->settings(), &Settings::aiInventoryPublished);
    blocked->care().didFinish(scan);
    // A failed save does not hold back publishing: the report still exists in memory, and the user
    // is told about the failure separately.
    EXPECT_EQ(publishedAnyway.count(), 1);
    ASSERT_TRUE(blocked->messages().error());
    // Compares only the start, since the rest describes the cause and may differ between systems.
    EXPECT_TRUE(blocked->messages().error()->startsWith(
        QStringLiteral("Cleanup inventory could not be saved: ")))
        << blocked->messages().error()->toStdString();
}

TEST(AppStore, DerivedListsFollowTheirInputs) {
    Fixture f;
    auto store = f.store();
    const Date now = Date::now();
    const std::string home = f.home.home().native();
    // Each record tests one reason to be left out of the suggestions: one byte below
    // 1,000,000,000, inside a kept folder, inside a hidden folder, or ignored by the user. Only
    // the first passes, and its size is exactly at the limit.
    store->session().setSnapshot(
        snapshotAt(home, {record(home + "/big.bin", 1'000'000'000, now),
                          record(home + "/almost.bin", 999'999'999, now),
                          record(home + "/kept/big.bin", 2'000'000'000, now),
                          record(home + "/.hidden/big.bin", 3'000'000'000, now),
                          record(home + "/hidden-by-user.bin", 4'000'000'000, now)}));
    store->review().setRules(FileRules{.kept = {home + "/kept"}, .excluded = {}});
    store->review().setIgnored({home + "/hidden-by-user.bin"});

    // Reduces the paths to file names. Three of the records are called big.bin, so an expected
    // list with a single big.bin also shows that the kept and the hidden one are missing.
    auto paths = [](const auto& files) {
        std::vector<std::string> out;
        for (const FileRecord& file : files) {
            out.push_back(file.url.filename().native());
        }
        return out;
    };
    EXPECT_EQ(store->lists().files().size(), 5U);
    EXPECT_EQ(paths(store->lists().suggestions()), std::vector<std::string>{"big.bin"});
    // Compares addresses and not contents: while the inputs stay the same, a second call must
    // return the same list and not build another one.
    const auto* first = &store->lists().suggestions();
    EXPECT_EQ(&store->lists().suggestions(), first);

    store->navigation().setDestination(Destination::considerRemoving);
    EXPECT_EQ(paths(store->lists().visibleFiles()), std::vector<std::string>{"big.bin"});
    store->navigation().setDestination(Destination::largeFiles);
    // All five records appear here. Kept, hidden and ignored files are left out of the suggestions
    // but not out of the large files screen.
    EXPECT_EQ(store->lists().visibleFiles().size(), 5U);
    store->navigation().setFilters(withQuery("almost"));
    EXPECT_EQ(paths(store->lists().visibleFiles()), std::vector<std::string>{"almost.bin"});

    store->review().setReviewItems(
        {ReviewItem{record("/gone/queued.iso", 7), "/gone", std::nullopt}});
    // The queue is built from the review items themselves, since this path is not in the snapshot
    // at all.
    EXPECT_EQ(paths(store->lists().queue()), std::vector<std::string>{"queued.iso"});
    // The "almost" query belongs to the large files screen, so it does not filter the queued file
    // away here.
    store->navigation().setDestination(Destination::savedFiles);
    EXPECT_EQ(paths(store->lists().visibleFiles()), std::vector<std::string>{"queued.iso"})
        << "queued files are listed even when the scan no longer has them";

    // Clearing the ignored paths must discard the list kept from before. The file of 4,000,000,000
    // bytes comes back after the smaller big.bin, so the suggestions are not ordered by largest
    // size.
    store->review().setIgnored({});
    EXPECT_EQ(paths(store->lists().suggestions()),
              (std::vector<std::string>{"big.bin", "hidden-by-user.bin"}));
    // Without a snapshot both lists have to be empty, and the suggestions read just above must not
    // be returned again.
    store->session().setSnapshot(std::nullopt);
    EXPECT_TRUE(store->lists().files().empty());
    EXPECT_TRUE(store->lists().suggestions().empty());
}

} // namespace
} // namespace dornave
