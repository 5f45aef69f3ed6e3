/*
 * Drives a whole AppStore over a temporary home with fake services, and checks what its lists,
 * navigation, inspection and volume report. Scans are handed over ready-made through
 * session().setSnapshot, so no case here starts a real scan. The expected values show how state
 * flows: the snapshot, the rules, the ignored paths and the review queue feed store->lists(), and
 * the destination and filters of navigation() choose which part is visible. Expected names are
 * compared in order, so sorting is checked together with membership.
 */
#include "store/AppStore.h"
#include "support/CleanPaths.h"

#include "app/store/ListFakes.h"
#include "app/store/StoreFakes.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/statvfs.h>

namespace dornave {
namespace {

using testing::ObservedExecutor;
using testing::RecordingFileManager;
namespace fs = std::filesystem;

constexpr double kDay = 86'400;

// Tests declare the store after the fixture, so the store is destroyed first and the temporary
// home outlasts it.
struct Fixture {
    testing::TempHome home;
    std::shared_ptr<ObservedExecutor> executor = std::make_shared<ObservedExecutor>();
    std::shared_ptr<RecordingFileManager> fileManager = std::make_shared<RecordingFileManager>();

    // Each call builds a new store over the same home and executor. The file manager from the fake
    // services is replaced by the fixture's own, so a test can read what was revealed after the
    // store has taken its services.
    std::unique_ptr<AppStore> store(StoreOptions options = {}) {
        StoreServices services = testing::fakeStoreServices(home, executor);
        services.fileManager = fileManager;
        return std::make_unique<AppStore>(std::move(services), std::move(options));
    }
    std::string path(const std::string& relative) const { return home.home() / relative; }
};

// ageDays counts whole days. With 29 the file is dated 29.5 days back, which stays 29 whole days
// however slowly the test runs, while 0 means modified now. Allocated size equals the logical
// size, so both give the same order.
FileRecord record(const std::string& path, std::int64_t bytes, double ageDays = 0,
                  FileKind kind = FileKind::other) {
    FileRecord file;
    file.url = cleanPath(path);
    file.bytes = bytes;
    file.allocatedBytes = bytes;
    // Half a day more, so whole days do not depend on the moment of the test.
    file.modified = Date::now().addingSeconds(-(ageDays + (ageDays > 0 ? 0.5 : 0)) * kDay);
    file.kind = kind;
    return file;
}

// The files go in as the native scan's result. The root matters even with no files, since the
// volume test depends on it.
ScanSnapshot snapshotOf(const fs::path& root, std::vector<FileRecord> files) {
    ScanSnapshot snapshot;
    snapshot.root = root;
    snapshot.native.files = std::move(files);
    snapshot.date = Date::now();
    return snapshot;
}

// Keeps the order of the list and drops the folders, so a scan used with it needs distinct file
// names. It is a template so that the lists need not share one container type.
template <class Files>
std::vector<std::string> names(const Files& files) {
    std::vector<std::string> out;
    for (const FileRecord& file : files) {
        out.push_back(file.url.filename().native());
    }
    return out;
}

using Names = std::vector<std::string>;

// The scan every case starts from: each file tests one rule of the
// suggestions. Sizes differ so that "Largest first" gives one order.
std::vector<FileRecord> scanFiles(const Fixture& f) {
    return {
        record(f.path("huge-hidden.bin"), 9'000'000'000),             // ignored by the user
        record(f.path(".cache/huge-protected.bin"), 8'000'000'000),   // protected path
        record(f.path("kept/huge-kept.bin"), 7'000'000'000),          // keep rule
        record(f.path("excluded/huge-excluded.bin"), 6'000'000'000),  // exclusion rule
        record(f.path("exactly.bin"), 1'000'000'000),                 // 1 GB: a reason
        record(f.path("almost.bin"), 999'999'999),                    // no reason
        record(f.path("old.dmg"), 5'000, 30, FileKind::diskImage),    // installer past 29 days
        record(f.path("recent.dmg"), 4'000, 29, FileKind::diskImage), // 29 days: not yet
        record(f.path("Downloads/old.txt"), 3'000, 90, FileKind::document), // download past 89
        record(f.path("Downloads/recent.txt"), 2'000, 89, FileKind::document),
    };
}

// All ten files by falling size, from 9,000,000,000 bytes down to 2,000. Being hidden, protected,
// kept or excluded does not take a file out of this list.
const Names kAllFiles{"huge-hidden.bin", "huge-protected.bin", "huge-kept.bin", "huge-excluded.bin",
                      "exactly.bin",     "almost.bin",         "old.dmg",       "recent.dmg",
                      "old.txt",         "recent.txt"};
// Seven of the ten drop out: four are barred by a rule although they are the largest, and
// almost.bin, recent.dmg and recent.txt each stop one byte or one day short of a reason.
const Names kSuggestions{"exactly.bin", "old.dmg", "old.txt"};

TEST(FileLists, TheDerivedListsFollowTheScanTheRulesAndTheScreen) {
    // files and suggestions are expected to be the same on whichever screen is shown. Only visible
    // follows the destination, as the first three cases show with identical setups.
    struct Case {
        const char* name;
        std::function<void(Fixture&, AppStore&)> setup;
        Destination destination;
        Names files;
        Names suggestions;
        Names visible;
    } cases[] = {
        {"the shown scan on Large files", [](Fixture&, AppStore&) {}, Destination::largeFiles,
         kAllFiles, kSuggestions, kAllFiles},
        {"Consider removing lists the suggestions", [](Fixture&, AppStore&) {},
         Destination::considerRemoving, kAllFiles, kSuggestions, kSuggestions},
        {"the storage browser lists the files", [](Fixture&, AppStore&) {},
         Destination::storageBrowser, kAllFiles, kSuggestions, kAllFiles},
        {"a hidden suggestion comes back when unhidden",
         [](Fixture&, AppStore& store) { store.review().setIgnored({}); },
         Destination::considerRemoving, kAllFiles,
         Names{"huge-hidden.bin", "exactly.bin", "old.dmg", "old.txt"},
         Names{"huge-hidden.bin", "exactly.bin", "old.dmg", "old.txt"}},
        {"files moved to the Trash leave every list at once",
         [](Fixture& f, AppStore& store) {
             // almost.bin was never a suggestion, so two files leave the full list but just
             // exactly.bin leaves the suggestions.
             store.session().stageRemovedForTest({f.path("exactly.bin"), f.path("almost.bin")});
         },
         Destination::considerRemoving,
         Names{"huge-hidden.bin", "huge-protected.bin", "huge-kept.bin", "huge-excluded.bin",
               "old.dmg", "recent.dmg", "old.txt", "recent.txt"},
         Names{"old.dmg", "old.txt"}, Names{"old.dmg", "old.txt"}},
        {"Saved files lists the queue even without the scan",
         [](Fixture& f, AppStore& store) {
             // queued.iso is in no scan, so it shows up in the visible list but not in files or
             // suggestions. The queue is given smallest first and still expected as old.dmg (5,000
             // bytes) before queued.iso (11 bytes), so it is sorted too.
             store.review().setReviewItems(
                 {ReviewItem{record("/gone/queued.iso", 11), "/gone", std::nullopt},
                  ReviewItem{record(f.path("old.dmg"), 5'000, 30), f.home.home(), std::nullopt}});
         },
         Destination::savedFiles, kAllFiles, kSuggestions, Names{"old.dmg", "queued.iso"}},
        {"live files during discovery",
         [](Fixture& f, AppStore& store) {
             // The common setup has stored a snapshot, and a snapshot takes precedence over live
             // files, so it has to go for them to be listed. Suggestions work on live files as
             // well: live-a.bin with 2,000,000,000 bytes has a reason, live-b.bin with 10 has
             // none.
             store.session().setSnapshot(std::nullopt);
             store.session().stageLiveFilesForTest(
                 {record(f.path("live-a.bin"), 2'000'000'000), record(f.path("live-b.bin"), 10)});
         },
         Destination::largeFiles, Names{"live-a.bin", "live-b.bin"}, Names{"live-a.bin"},
         Names{"live-a.bin", "live-b.bin"}},
        {"the snapshot wins over live files still held",
         [](Fixture& f, AppStore& store) {
             // Same live file as in the case before, but the snapshot stays in place, so
             // live-a.bin must appear nowhere.
             store.session().stageLiveFilesForTest({record(f.path("live-a.bin"), 2'000'000'000)});
         },
         Destination::largeFiles, kAllFiles, kSuggestions, kAllFiles},
        {"no scan, no files",
         [](Fixture&, AppStore& store) { store.session().setSnapshot(std::nullopt); },
         Destination::considerRemoving, Names{}, Names{}, Names{}},
    };
    // Every case gets its own fixture and store, so nothing staged by one reaches the next. The
    // setup runs after the common scan and rules because it may replace them, as setIgnored({})
    // does, and before the lists are read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto store = f.store();
        store->session().setSnapshot(snapshotOf(f.home.home(), scanFiles(f)));
        store->review().setRules(
            FileRules{.kept = {f.path("kept")}, .excluded = {f.path("excluded")}});
        store->review().setIgnored({f.path("huge-hidden.bin")});
        c.setup(f, *store);
        store->navigation().navigate(c.destination);
        EXPECT_EQ(names(store->lists().files()), c.files);
        EXPECT_EQ(names(store->lists().suggestions()), c.suggestions);
        EXPECT_EQ(names(store->lists().visibleFiles()), c.visible);
    }
}

TEST(FileLists, TheFocusedFileIsTheQueuedCopyFirst) {
    Fixture f;
    auto store = f.store();
    const std::string both = f.path("both.iso");
    store->session().setSnapshot(
        snapshotOf(f.home.home(), {record(both, 100), record(f.path("scan.bin"), 7)}));
    // Same path as the scanned record but 42 bytes instead of 100, so the size tells which copy
    // was returned.
    FileRecord queued = record(both, 42);
    store->review().setReviewItems({ReviewItem{queued, f.home.home(), std::nullopt}});

    EXPECT_FALSE(store->lists().focusedFile());
    store->navigation().setSelection({both});
    ASSERT_TRUE(store->lists().focusedFile());
    EXPECT_EQ(store->lists().focusedFile()->bytes, 42) << "the Saved files copy wins";
    store->navigation().setSelection({f.path("scan.bin")});
    ASSERT_TRUE(store->lists().focusedFile());
    EXPECT_EQ(store->lists().focusedFile()->bytes, 7);
    // A selected path that neither the queue nor the scan holds gives no focused file, although
    // the selection itself is not empty.
    store->navigation().setSelection({f.path("nowhere.bin")});
    EXPECT_FALSE(store->lists().focusedFile());
    EXPECT_EQ(store->lists().queuedIDs(), std::set<std::string>{both});
}

TEST(FileLists, NavigatingAlwaysEmptiesTheSelection) {
    Fixture f;
    auto store = f.store();
    store->navigation().navigate(Destination::largeFiles);
    // With two paths selected, the focused one is /a, the first in the set's order.
    store->navigation().setSelection({"/a", "/b"});
    ASSERT_EQ(store->navigation().focusedID(), "/a");
    // Attached after the first navigate, so the count starts at zero. Going to the screen already
    // shown must emit nothing and yet clear the selection, so clearing cannot hang on the
    // destination changing.
    QSignalSpy destination(&store->navigation(), &Navigation::destinationChanged);
    store->navigation().navigate(Destination::largeFiles);
    EXPECT_EQ(destination.count(), 0);
    EXPECT_TRUE(store->navigation().selection().empty());
    EXPECT_FALSE(store->navigation().focusedID());

    store->navigation().setSelection({"/a"});
    store->navigation().navigate(Destination::duplicates);
    EXPECT_EQ(store->navigation().destination(), Destination::duplicates);
    EXPECT_EQ(destination.count(), 1);
    EXPECT_TRUE(store->navigation().selection().empty());
}

TEST(FileLists, ShowInLargeFilesResetsTheFiltersAndSelectsOnlyTheFile) {
    for (const bool folderOnly : {false, true}) {
        SCOPED_TRACE(folderOnly ? "its folder only" : "the whole list");
        Fixture f;
        auto store = f.store();
        const FileRecord file = record(f.path("Videos/Trip/clip.mov"), 50, 0, FileKind::video);
        store->session().setSnapshot(snapshotOf(
            f.home.home(), {record(f.path("other.bin"), 90), file,
                            record(f.path("Videos/Trip/raw.mov"), 40, 0, FileKind::video)}));
        // Filters that would hide every file are set on Large files, since the largest here has 90
        // bytes against a minimum of 5,000 MB. Leaving for the overview and selecting another file
        // then makes the call change the destination, the filters and the selection.
        store->navigation().navigate(Destination::largeFiles);
        FileFilters narrowed;
        narrowed.query = "nothing matches this";
        narrowed.minimumMB = 5'000;
        store->navigation().setFilters(narrowed);
        store->navigation().navigate(Destination::overview);
        store->navigation().setSelection({f.path("other.bin")});

        store->navigation().showInLargeFiles(file, folderOnly);
        EXPECT_EQ(store->navigation().destination(), Destination::largeFiles);
        // Default filters throughout, with the parent folder as location when just the folder is
        // wanted. Comparing the whole object catches a leftover query or minimum.
        FileFilters expected;
        if (folderOnly) {
            expected.location = f.path("Videos/Trip");
        }
        EXPECT_EQ(store->navigation().filters(), expected);
        EXPECT_EQ(store->navigation().selection(), std::set<std::string>{file.id()});
        EXPECT_EQ(store->navigation().focusedID(), file.id());
        // other.bin lies outside Videos/Trip, so it is listed in the unrestricted round alone,
        // ahead of the clips because 90 bytes beats 50 and 40.
        const Names listed =
            folderOnly ? Names{"clip.mov", "raw.mov"} : Names{"other.bin", "clip.mov", "raw.mov"};
        EXPECT_EQ(names(store->lists().visibleFiles()), listed);
    }
}

TEST(FileLists, InspectionNeedsARealExistingItem) {
    const QString sample =
        QStringLiteral("Sample items can\u2019t be opened. Scan a real folder to inspect files.");
    const QString gone = QStringLiteral("This item is no longer available or can\u2019t be "
                                        "accessed. Scan again to refresh the results.");
    Fixture f;
    const fs::path existing = f.home.write("home/there.txt", "x");
    const fs::path deleted = f.home.home() / "deleted.txt";
    // The target is never created, so a check that follows links would call this missing. The case
    // expects it to be available, which means the link itself is looked at.
    fs::create_symlink(deleted, f.home.home() / "dangling");
    // An available item must leave the earlier notice alone, and an unavailable one must replace
    // it. In the NUL case, a C call would stop at the NUL and find there.txt, so the path has to
    // be refused before it is cut short.
    struct Case {
        const char* name;
        bool demo;
        fs::path url;
        bool available;
        std::optional<QString> notice;
    } cases[] = {
        {"an existing file", false, existing, true, QStringLiteral("earlier")},
        {"a link is an item of its own", false, f.home.home() / "dangling", true,
         QStringLiteral("earlier")},
        {"a deleted file", false, deleted, false, gone},
        {"a path that is no file URL", false, "there.txt", false, gone},
        {"a path cut short by a NUL", false, existing.native() + std::string(1, '\0') + "gone",
         false, gone},
        {"preview mode, even for an existing file", true, existing, false, sample},
    };
    // The fixture is shared between the cases, so the recorded reveals are cleared each time. The
    // store is rebuilt because preview mode is one of its options.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = f.store({.storageDirectory = std::nullopt, .demo = c.demo});
        f.fileManager->revealed.clear();

        store->messages().setNotice(QStringLiteral("earlier"));
        EXPECT_EQ(store->inspection().inspectionAvailable(c.url), c.available);
        EXPECT_EQ(store->messages().notice(), c.notice);

        // The availability check above may already have replaced the notice. Putting it back makes
        // preview() show that it sets the notice itself.
        store->messages().setNotice(QStringLiteral("earlier"));
        // A preview already open lets the test tell clearing from doing nothing: a refused item
        // must leave no preview URL behind.
        store->navigation().setPreviewURL(fs::path("/previous"));
        store->inspection().preview(c.url);
        EXPECT_EQ(store->navigation().previewURL(),
                  c.available ? std::optional<fs::path>(c.url) : std::nullopt);
        EXPECT_EQ(store->messages().notice(), c.notice);

        store->inspection().revealInFileManager(c.url);
        EXPECT_EQ(f.fileManager->revealed,
                  c.available ? std::vector<fs::path>{c.url} : std::vector<fs::path>{});
    }
}

TEST(FileLists, TheVolumeIsTheOneHoldingTheShownScan) {
    Fixture f;
    auto store = f.store();
    store->session().setRoot(cleanPath(f.home.home()));
    // The struct keyword is required, because the function statvfs hides the type of the same
    // name.
    struct statvfs expected {};
    ASSERT_EQ(::statvfs(f.home.home().c_str(), &expected), 0);
    // f_blocks counts units of f_frsize, so 1,000 blocks of 4,096 bytes make 4,096,000. Both
    // factors are widened to 64 bits before they are multiplied.
    const auto fragment = static_cast<std::int64_t>(expected.f_frsize);

    const auto volume = store->inspection().volume();
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->totalCapacity, static_cast<std::int64_t>(expected.f_blocks) * fragment);
    // Free space can change between the two readings, so it is checked against bounds and not
    // against an exact figure.
    EXPECT_GE(volume->totalCapacity, volume->availableCapacity);
    EXPECT_GE(volume->availableCapacity, 0);
    EXPECT_FALSE(volume->name.empty());

    // The shown scan's root decides, not the next scan's folder.
    store->session().setSnapshot(snapshotOf(f.home.path() / "gone", {}));
    EXPECT_FALSE(store->inspection().volume());
    // Without a snapshot the folder of the next scan decides, and a folder that does not exist
    // gives no volume.
    store->session().setSnapshot(std::nullopt);
    store->session().setRoot(cleanPath(f.home.path() / "gone"));
    EXPECT_FALSE(store->inspection().volume());
    // The next scan's folder is still the missing one, so a volume here can come from the
    // snapshot's root alone.
    store->session().setSnapshot(snapshotOf(f.home.home(), {}));
    EXPECT_TRUE(store->inspection().volume());
}

} // namespace
} // namespace dornave
