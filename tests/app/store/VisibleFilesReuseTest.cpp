// The visible list after a sequence of filter changes is, at every step,
// exactly what the filters give applied afresh to the screen's files: when
// the store reuses its last list (a new sort, a narrower search) and when it
// shows the scan's own list because every file shows in its own order.

#include "store/AppStore.h"
#include "support/CleanPaths.h"

#include "app/store/StoreFakes.h"

#include <gtest/gtest.h>

#include <functional>

namespace dornave {
namespace {

constexpr double kDay = 86'400;

// The allocated size is the next 4096 multiple strictly above the byte count: 3,000,000,000 leaves
// a remainder of 3584, so 512 is added, and an exact multiple would gain a whole block. The extra
// half day keeps an age away from a whole-day edge: a file given 3 days is 3.5 days old, so the
// time the test takes cannot move it across a day limit.
FileRecord record(const std::string& path, std::int64_t bytes, double ageDays, FileKind kind) {
    FileRecord file;
    file.url = cleanPath(path);
    file.bytes = bytes;
    file.allocatedBytes = bytes + 4096 - (bytes % 4096);
    file.modified = Date::now().addingSeconds(-(ageDays + 0.5) * kDay);
    file.kind = kind;
    return file;
}

// Members are destroyed in reverse order, so the store goes first, while the executor and the
// temporary home it was built on still exist.
struct VisibleFilesReuse : ::testing::Test {
    testing::TempHome home;
    std::shared_ptr<testing::ObservedExecutor> executor =
        std::make_shared<testing::ObservedExecutor>();
    std::unique_ptr<AppStore> store;

    void SetUp() override {
        store = std::make_unique<AppStore>(testing::fakeStoreServices(home, executor));
        const std::string root = home.home().native();
        std::vector<FileRecord> files{
            record(root + "/Downloads/Setup 10.dmg", 3'000'000'000, 200, FileKind::diskImage),
            record(root + "/Movies/Trip.mov", 2'000'000'000, 3, FileKind::video),
            record(root + "/Downloads/setup 9.dmg", 2'000'000'000, 120, FileKind::diskImage),
            record(root + "/Music/Café del mar.mp3", 900'000'000, 400, FileKind::audio),
            record(root + "/Music/cafe\u0301 two.mp3", 900'000'000, 10, FileKind::audio),
            record(root + "/Docs/a&b [1].pdf", 500'000'000, 40, FileKind::document),
            record(root + "/Docs/A&B (2).pdf", 150'000'000, 40, FileKind::document),
        };
        // As a scan hands them over: largest first, then by path.
        std::sort(files.begin(), files.end(), [](const FileRecord& a, const FileRecord& b) {
            // The tie on size has to be settled by path, or the snapshot would not be in the order
            // the default filters ask for and the list could not be shown without a copy. Two
            // files have 2,000,000,000 bytes: "Downloads/setup 9.dmg" comes before
            // "Movies/Trip.mov".
            return a.bytes != b.bytes ? a.bytes > b.bytes : a.url.native() < b.url.native();
        });
        ScanSnapshot snapshot;
        snapshot.root = home.home();
        snapshot.native.files = std::move(files);
        snapshot.date = Date::now();
        store->session().setSnapshot(std::move(snapshot));
        store->navigation().navigate(Destination::largeFiles);
    }

    // Works out the expected list from the store's current files, filters and rules, without using
    // its visible list. Reading the visible list at each step also matters: it leaves the store
    // with a last list that the next step may reuse.
    void expectFresh(const std::string& step) {
        const std::vector<FileRecord> fresh =
            store->navigation().filters().apply(store->lists().files(), store->review().rules());
        EXPECT_EQ(store->lists().visibleFiles(), fresh) << step;
    }
};

TEST_F(VisibleFilesReuse, EveryStepEqualsTheFiltersAppliedAfresh) {
    using Change = std::function<void(FileFilters&)>;
    // Steps build on each other, since each changes only part of the filters the one before left:
    // "by name" still searches for "se". Longer queries may narrow the last list, but shorter ones
    // must bring files back. After "A&B [1].pdfx", which no file name contains, "a&b" has to find
    // "a&b [1].pdf" again, which the empty last list could not supply. Giving up the kind widens
    // the list in the same way while the query stays.
    const std::vector<std::pair<std::string, Change>> steps{
        {"default", [](FileFilters&) {}},
        {"type s", [](FileFilters& f) { f.query = "s"; }},
        {"type se", [](FileFilters& f) { f.query = "se"; }},
        {"type SET", [](FileFilters& f) { f.query = "SET"; }},
        {"back to se", [](FileFilters& f) { f.query = "se"; }},
        {"by name", [](FileFilters& f) { f.sort = std::string(FileSort::name); }},
        {"oldest", [](FileFilters& f) { f.sort = std::string(FileSort::oldestFirst); }},
        {"clear", [](FileFilters& f) { f.query.clear(); }},
        {"caf", [](FileFilters& f) { f.query = "caf"; }},
        {"café composed", [](FileFilters& f) { f.query = "caf\u00e9"; }},
        {"cafe combining", [](FileFilters& f) { f.query = "cafe\u0301"; }},
        {"cleared", [](FileFilters& f) { f.query.clear(); }},
        {"metacharacters", [](FileFilters& f) { f.query = "[1]"; }},
        {"more metacharacters", [](FileFilters& f) { f.query = "a&b [1]"; }},
        {"extended in capitals", [](FileFilters& f) { f.query = "A&B [1]."; }},
        {"extended past every file", [](FileFilters& f) { f.query = "A&B [1].pdfx"; }},
        {"shortened", [](FileFilters& f) { f.query = "a&b"; }},
        {"on disk", [](FileFilters& f) { f.sort = std::string(FileSort::onDisk); }},
        {"kind", [](FileFilters& f) { f.kind = FileKind::document; }},
        {"kind and a longer query", [](FileFilters& f) { f.query = "a&b ("; }},
        {"a search in the middle", [](FileFilters& f) { f.query = "docs/a&b (2"; }},
        {"no query, kind kept", [](FileFilters& f) { f.query.clear(); }},
        {"a query again", [](FileFilters& f) { f.query = "pdf"; }},
        {"the kind given up", [](FileFilters& f) { f.kind.reset(); }},
        {"non-ASCII after ASCII", [](FileFilters& f) { f.query = "pdfé"; }},
        {"largest", [](FileFilters& f) { f.sort = std::string(FileSort::largestFirst); }},
        {"reset", [](FileFilters& f) { f = FileFilters{}; }},
        {"unknown sort", [](FileFilters& f) { f.sort = "Colour"; }},
        {"reset again", [](FileFilters& f) { f = FileFilters{}; }},
    };
    for (const auto& [name, change] : steps) {
        // Works on a copy and hands it over whole, so the store sees one change of filters per
        // step.
        FileFilters filters = store->navigation().filters();
        change(filters);
        store->navigation().setFilters(filters);
        expectFresh(name);
    }
}

TEST_F(VisibleFilesReuse, TheScanShownWholeIsItsOwnListAndFollowsItsChanges) {
    // Default filters over a scan in its own order: no copy.
    EXPECT_TRUE(store->lists().visibleFiles().showsAllOf(store->lists().files()));
    // A keep rule changes what the default filters admit: the list follows.
    store->review().keep(home.home() / "Music");
    FileFilters removable = store->navigation().filters();
    removable.protection = std::string(FileProtection::removableOnly);
    store->navigation().setFilters(removable);
    expectFresh("removable only");
    // The two files under Music are now kept, so a removable-only list cannot be the whole scan.
    EXPECT_FALSE(store->lists().visibleFiles().showsAllOf(store->lists().files()));
    store->navigation().setFilters(FileFilters{});
    expectFresh("reset");
}

TEST_F(VisibleFilesReuse, AHeldListStillReadsTheScanItWasMadeFrom) {
    const std::string root = home.home().native();
    // Takes a view and an independent copy of its records, then replaces the scan. Both must be
    // taken before the replacement, because afterwards the store's files are no longer those the
    // view was made from.
    const auto heldAfter = [&](const std::string& sort, const std::function<void()>& replace) {
        FileFilters filters;
        filters.sort = sort;
        filters.query = "s";
        store->navigation().setFilters(filters);
        const FileView held = store->lists().visibleFiles();
        const std::vector<FileRecord> expected =
            filters.apply(store->lists().files(), store->review().rules());
        replace();
        // Shows that the replacement reached the store; otherwise the held view would match simply
        // because nothing had changed.
        EXPECT_NE(store->lists().visibleFiles(), expected) << sort;
        EXPECT_EQ(held, expected) << sort;
    };
    heldAfter(std::string(FileSort::name), [&] {
        ScanSnapshot other;
        other.root = home.home();
        other.native.files = std::vector<FileRecord>{
            record(root + "/Other/setup.dmg", 4'000'000'000, 1, FileKind::diskImage)};
        other.date = Date::now();
        store->session().setSnapshot(std::move(other));
    });
    // Starts from the one-file scan the previous call left, so the held list is just "setup.dmg",
    // and then drops the snapshot altogether.
    heldAfter(std::string(FileSort::oldestFirst),
              [&] { store->session().setSnapshot(std::nullopt); });
}

// All sizes are equal, so the default order rests on the path alone, while the name order must
// read digits as numbers.
TEST(FileFiltersOrder, OneSizeKeepsPathOrderAndNamesSortNumerically) {
    std::vector<FileRecord> files;
    for (int i = 0; i < 300; ++i) {
        FileRecord file;
        // 7919 shares no factor with 300, so the products modulo 300 give each number from 0 to
        // 299 once, in scattered order: 0, 119, 238, 57 and so on.
        file.url = cleanPath("/data/f" + std::to_string((i * 7919) % 300) + ".bin");
        file.bytes = 42;
        files.push_back(file);
    }
    FileFilters filters;
    files = filters.apply(files, {}, Date::now());
    for (std::size_t i = 1; i < files.size(); ++i) {
        // Strictly less also rules out a repeated path. This is plain character order, in which
        // "f10.bin" comes before "f2.bin".
        EXPECT_LT(files[i - 1].url.native(), files[i].url.native());
    }
    filters.sort = std::string(FileSort::name);
    // The input is now in path order, where index 2 holds "f10.bin", so the name sort has to move
    // files to put "f2.bin" there.
    files = filters.apply(files, {}, Date::now());
    EXPECT_EQ(files[0].url.native(), "/data/f0.bin");
    EXPECT_EQ(files[1].url.native(), "/data/f1.bin");
    EXPECT_EQ(files[2].url.native(), "/data/f2.bin");
    EXPECT_EQ(files[10].url.native(), "/data/f10.bin");
    EXPECT_EQ(files.back().url.native(), "/data/f299.bin");
}

} // namespace
} // namespace dornave
