/*
 * Checks what the store writes to ai-inventory.json while AI access is on: which files and cleanup
 * groups are shared, in what order, and when the list counts as partial. Each test puts a
 * snapshot, live files or a cleanup report into a store over a temporary home and reads the result
 * back from disk. Setting a snapshot publishes by itself, while staged live files and a changed
 * report are followed by an explicit publication. Files come before groups in the list. Switching
 * access off, preview mode and a folder open to others are covered at the end.
 */
#include "store/AppStore.h"
#include "support/CleanPaths.h"

#include "app/store/ListFakes.h"
#include "app/store/StoreFakes.h"

#include "inventory/AIInventory.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace dornave {
namespace {

using testing::ObservedExecutor;
namespace fs = std::filesystem;

constexpr double kDay = 86'400;
const QString kAccessOff = QStringLiteral("AI access is off");
const std::string kReviewable = "Review in Dornave; age/size do not prove this file is disposable.";
const std::string kProtected = "Protected by file, keep or retained-copy rules.";

// The status is compared as a whole string, so this wording has to match the one in the settings
// exactly, including the middle dot.
QString sharing(int count) {
    return QStringLiteral("Sharing %1 metadata records \u00B7 no contents or removal access")
        .arg(count);
}

// Members are initialised in the order they are declared, so home must stay ahead of data, which
// is built from its path. Tests declare the fixture before the store, so the store is destroyed
// first and its home folder outlives it.
struct Fixture {
    testing::TempHome home;
    std::shared_ptr<ObservedExecutor> executor = std::make_shared<ObservedExecutor>();
    fs::path data = home.path() / "data";

    // AI access is switched on for a store with a data folder of its own, as
    // the Settings screen does.
    std::unique_ptr<AppStore> store(bool demo = false) {
        auto store = std::make_unique<AppStore>(
            testing::fakeStoreServices(home, executor),
            StoreOptions{.storageDirectory = data, .demo = demo, .loadScans = false});
        store->settings().setAIAccessEnabled(true);
        return store;
    }
    fs::path file() const { return data / "ai-inventory.json"; }
    // Each call reads the file again, so a value kept from an earlier call shows that earlier
    // publication and can be compared with a later one.
    AIInventory shared() const { return AIInventory::read(file()); }
    std::string path(const std::string& relative) const { return home.home() / relative; }
};

FileRecord record(const std::string& path, std::int64_t bytes, Date modified = Date::now()) {
    FileRecord file;
    file.url = cleanPath(path);
    file.bytes = bytes;
    // The allocated size is twice the logical one so that a test can tell which of the two was
    // published.
    file.allocatedBytes = bytes * 2;
    file.modified = modified;
    return file;
}

std::vector<FileRecord> manyFiles(const Fixture& f, int count) {
    std::vector<FileRecord> files;
    for (int i = 0; i < count; ++i) {
        // Sizes rise with the index, so file-0.bin is the smallest. When it is still expected
        // first, that shows the files keep the snapshot's order and are not sorted by size.
        files.push_back(record(f.path("file-" + std::to_string(i) + ".bin"), 1'000 + i));
    }
    return files;
}

ScanSnapshot snapshotOf(const fs::path& root, std::vector<FileRecord> files) {
    ScanSnapshot snapshot;
    snapshot.root = root;
    snapshot.native.files = std::move(files);
    // A fixed date in whole seconds can be compared exactly after it has been written and read
    // back.
    snapshot.date = Date::fromUnixSeconds(1'800'000'000);
    return snapshot;
}

// A plain item directly inside the temporary folder, old enough and not in
// use: nothing blocks it.
CleanupGroup temporaryGroup(const Fixture& f, const std::string& name, std::int64_t bytes) {
    CleanupGroup group;
    group.url = cleanPath(f.home.path() / "tmp" / name);
    group.category = CleanupCategory::temporary;
    group.owner = "Temporary files";
    group.manifest.bytes = bytes;
    group.manifest.files = 1;
    group.manifest.complete = true;
    // Sixty days is old enough to pass the policy's check on recent changes; a group changed one
    // day ago is refused in a test further down.
    group.manifest.latest = Date::now().addingSeconds(-60 * kDay);
    return group;
}

CleanupScan reportOf(std::vector<CleanupGroup> groups) {
    CleanupScan report;
    // This date is 500 seconds later than the snapshot's, so a mix-up of the scan date and the
    // cleanup date would show.
    report.date = Date::fromUnixSeconds(1'800'000'500);
    report.projectRoot = "/projects";
    report.groups = std::move(groups);
    return report;
}

// An activity with nothing in use is set before publishing, because without one the policy answers
// that the usage check is unavailable and no group would be reviewable. The publication comes last
// so that it sees both values.
void showReport(AppStore& store, CleanupScan report) {
    store.care().setActivity(CleanupActivity({}, ""));
    store.care().setReport(std::move(report));
    store.settings().publishAIInventory();
}

TEST(InventoryPublishing, AScanOf450FilesSharesTheFirst300AsPartial) {
    Fixture f;
    auto store = f.store();
    store->session().setSnapshot(snapshotOf(f.home.home(), manyFiles(f, 450)));

    const AIInventory shared = f.shared();
    ASSERT_EQ(shared.items.size(), 300U);
    EXPECT_TRUE(shared.partial);
    EXPECT_EQ(store->settings().aiStatus(), sharing(300));
    EXPECT_EQ(shared.items.front().path, f.path("file-0.bin"));
    // The cut keeps the front of the list: file-0 to file-299 are shared, and the 150 files after
    // them are left out.
    EXPECT_EQ(shared.items.back().path, f.path("file-299.bin"));
    EXPECT_EQ(shared.scanDate, Date::fromUnixSeconds(1'800'000'000));
    // No cleanup report was set, so its date stays empty even though the scan has one.
    EXPECT_FALSE(shared.cleanupScanDate);

    const AIInventoryItem& first = shared.items.front();
    EXPECT_EQ(first.name, "file-0.bin");
    EXPECT_EQ(first.category, "Matching files");
    EXPECT_EQ(first.logicalBytes, 1'000) << "the logical size, not the allocated one";
    EXPECT_TRUE(first.reviewable);
    EXPECT_EQ(first.reason, kReviewable);
    // The identifier depends on the category and the path alone, so it can be worked out again
    // without the store.
    EXPECT_EQ(first.id, AIInventoryItem::identifier("Matching files", f.path("file-0.bin")));
}

// Files and groups each have room for 300 records, so two full lists fit side by side and nothing
// is cut. A shared limit of 300 would drop the groups here.
TEST(InventoryPublishing, ThreeHundredFilesAndThreeHundredGroupsGiveSixHundredRecords) {
    Fixture f;
    auto store = f.store();
    store->session().setSnapshot(snapshotOf(f.home.home(), manyFiles(f, 300)));
    std::vector<CleanupGroup> groups;
    for (int i = 0; i < 300; ++i) {
        // Sizes fall from 10,000 to 9,701, so the groups are already in order from largest to
        // smallest and groups[0] comes first whether or not the list is sorted by size.
        groups.push_back(temporaryGroup(f, "item-" + std::to_string(i), 10'000 - i));
    }
    showReport(*store, reportOf(groups));

    const AIInventory shared = f.shared();
    ASSERT_EQ(shared.items.size(), 600U);
    EXPECT_FALSE(shared.partial);
    EXPECT_EQ(store->settings().aiStatus(), sharing(600));
    EXPECT_EQ(shared.cleanupScanDate, Date::fromUnixSeconds(1'800'000'500));
    // Indexes 0 to 299 are the files, so index 300 is the first group.
    const AIInventoryItem& group = shared.items[300];
    EXPECT_EQ(group.name, "Temporary files \u00B7 " + groups[0].displayName());
    EXPECT_EQ(group.path, groups[0].url.native());
    EXPECT_EQ(group.category, "Temporary files");
    EXPECT_EQ(group.logicalBytes, 10'000);
    EXPECT_TRUE(group.reviewable);
    EXPECT_EQ(group.reason, "Review in Dornave, close relevant apps/tools and confirm. Ownership "
                            "and active use are checked again before cleanup.");
    // For a group the identifier is built from its id, where a file uses its path.
    EXPECT_EQ(group.id, AIInventoryItem::identifier("Temporary files", groups[0].id()));

    // One group more, or a report or scan that is not complete, is partial.
    struct Case {
        // Every case changes one thing in a scan and report that are otherwise complete, so the
        // partial mark can come only from that change. The count stays at 600 throughout: the
        // extra group is cut off, and the other changes take no record away.
        const char* name;
        std::function<void(ScanSnapshot&, CleanupScan&)> change;
    } cases[] = {
        {"301 groups",
         [&](ScanSnapshot&, CleanupScan& report) {
             report.groups.push_back(temporaryGroup(f, "one-more", 1));
         }},
        {"a partial report", [](ScanSnapshot&, CleanupScan& report) { report.partial = true; }},
        {"an unavailable item", [](ScanSnapshot&, CleanupScan& report) { report.unavailable = 1; }},
        {"a cancelled scan",
         [](ScanSnapshot& scan, CleanupScan&) { scan.native.cancelled = true; }},
        {"a truncated scan",
         [](ScanSnapshot& scan, CleanupScan&) { scan.native.truncated = true; }},
        {"an unreadable folder",
         [](ScanSnapshot& scan, CleanupScan&) { scan.native.unreadable = 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Scan and report are built anew for each case; otherwise the changes would add up and a
        // later case would pass because of an earlier one.
        ScanSnapshot scan = snapshotOf(f.home.home(), manyFiles(f, 300));
        CleanupScan report = reportOf(groups);
        c.change(scan, report);
        store->session().setSnapshot(scan);
        showReport(*store, report);
        const AIInventory changed = f.shared();
        EXPECT_TRUE(changed.partial);
        EXPECT_EQ(changed.items.size(), 600U);
    }
}

TEST(InventoryPublishing, LiveFilesAreSharedWhileAScanDiscovers) {
    Fixture f;
    auto store = f.store();
    // With no snapshot in the session, the live files are the source of the list.
    store->session().setSnapshot(std::nullopt);
    store->session().stageLiveFilesForTest(
        {record(f.path("live-a.bin"), 5), record(f.path("live-b.bin"), 6)});
    // The file is still among the live files but also counts as removed, and the removal has to
    // win.
    store->session().stageRemovedForTest({f.path("live-b.bin")});
    store->settings().publishAIInventory();

    AIInventory shared = f.shared();
    ASSERT_EQ(shared.items.size(), 1U) << "a file moved to the Trash is not shared";
    EXPECT_EQ(shared.items[0].path, f.path("live-a.bin"));
    EXPECT_FALSE(shared.scanDate);
    EXPECT_FALSE(shared.partial);
    // The text itself is searched because a missing date must leave out the key; a null value
    // would read back the same way.
    EXPECT_EQ(testing::readFile(f.file()).find("\"scanDate\""), std::string::npos);

    // Without a snapshot, only the report and the counts make it partial.
    CleanupScan report = reportOf({temporaryGroup(f, "item", 1)});
    report.partial = true;
    showReport(*store, report);
    shared = f.shared();
    EXPECT_TRUE(shared.partial);
    // One live file and one group make two records; live-b.bin is still staged as removed.
    EXPECT_EQ(shared.items.size(), 2U);

    // The partial report is taken away first, so that only the 301st live file can make this
    // publication partial.
    store->care().setReport(std::nullopt);
    store->session().stageLiveFilesForTest(manyFiles(f, 301));
    store->settings().publishAIInventory();
    shared = f.shared();
    EXPECT_TRUE(shared.partial);
    EXPECT_EQ(shared.items.size(), 300U);
}

TEST(InventoryPublishing, ProtectedFilesAreSharedAsNotReviewable) {
    Fixture f;
    auto store = f.store();
    const std::string retained = f.path("copies/keeper.iso");
    // The first four files are protected in different ways: by a keep rule, by an exclusion, by
    // lying in .config, and by being the retained copy of a reviewed duplicate. The last two must
    // stay reviewable. The loops below rely on this order.
    store->session().setSnapshot(snapshotOf(f.home.home(), {
                                                               record(f.path("kept/a.bin"), 1),
                                                               record(f.path("excluded/b.bin"), 2),
                                                               record(f.path(".config/c.bin"), 3),
                                                               record(retained, 4),
                                                               record(f.path("copies/copy.iso"), 4),
                                                               record(f.path("plain.bin"), 5),
                                                           }));
    // The review item pairs copy.iso with the keeper that stays behind. That pairing protects the
    // keeper, while the copy remains open to review.
    store->review().setReviewItems(
        {ReviewItem{record(f.path("copies/copy.iso"), 4), f.home.home(), record(retained, 4)}});
    // Both rules name folders, and they must cover the files inside: the rule for kept protects
    // kept/a.bin.
    store->review().setRules(FileRules{.kept = {f.path("kept")}, .excluded = {f.path("excluded")}});

    const AIInventory shared = f.shared();
    ASSERT_EQ(shared.items.size(), 6U);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(shared.items[i].path);
        EXPECT_FALSE(shared.items[i].reviewable);
        EXPECT_EQ(shared.items[i].reason, kProtected);
    }
    for (std::size_t i = 4; i < 6; ++i) {
        SCOPED_TRACE(shared.items[i].path);
        EXPECT_TRUE(shared.items[i].reviewable) << "the copy saved for review is reviewable";
        EXPECT_EQ(shared.items[i].reason, kReviewable);
    }
}

TEST(InventoryPublishing, CleanupGroupsCarryThePolicysAnswer) {
    Fixture f;
    auto store = f.store();
    store->session().setSnapshot(snapshotOf(f.home.home(), {}));

    CleanupGroup recent = temporaryGroup(f, "recent", 70);
    // One day old is too recent for the policy, while the group has nothing else against it.
    recent.manifest.latest = Date::now().addingSeconds(-kDay);
    CleanupGroup blocked = temporaryGroup(f, "blocked", 60);
    // A reason already set on the group is published word for word.
    blocked.blockedReason = "Built by the test to be blocked.";
    // One session of OpenCode's shared database: its bytes belong to every
    // session, so it claims none.
    CleanupGroup session;
    session.url = cleanPath(f.home.home() / ".local/share/opencode/opencode.db");
    session.category = CleanupCategory::chats;
    session.owner = "OpenCode";
    session.action = AICleanupAction::openCodeSession("ses_4fQz9");
    session.manifest.bytes = 50;
    session.manifest.complete = true;
    session.manifest.latest = Date::now().addingSeconds(-90 * kDay);
    const Date active = Date::now().addingSeconds(-45 * kDay);
    // The activity is 45 days old and the newest modification 90, so the published date shows
    // which of the two was used.
    session.activityDate = active;
    CleanupGroup undated = temporaryGroup(f, "undated", 40);
    // The sizes fall from 70 to 40, so the indexes below match this order even if groups are
    // sorted by size.
    showReport(*store, reportOf({recent, blocked, session, undated}));

    const AIInventory shared = f.shared();
    ASSERT_EQ(shared.items.size(), 4U);
    EXPECT_FALSE(shared.items[0].reviewable);
    EXPECT_EQ(shared.items[0].reason, "Recently modified \u2014 keep for now.");
    EXPECT_FALSE(shared.items[1].reviewable);
    EXPECT_EQ(shared.items[1].reason, "Built by the test to be blocked.");

    const AIInventoryItem& shared_ = shared.items[2];
    EXPECT_TRUE(shared_.reviewable) << shared_.reason;
    EXPECT_EQ(shared_.reason, "Shared history database: no per-session byte estimate. Review in "
                              "Dornave; owning-tool checks and a recovery copy are required.");
    // The manifest says 50 bytes, but those belong to the whole database, so the record must show
    // 0.
    EXPECT_EQ(shared_.logicalBytes, 0);
    EXPECT_EQ(shared_.category, "AI sessions");
    EXPECT_EQ(shared_.id, AIInventoryItem::identifier("AI sessions", session.id()));
    EXPECT_NE(shared_.id,
              AIInventoryItem::identifier("AI sessions", std::string(session.url.native())))
        << "one session inside a shared file has an identifier of its own";
    EXPECT_NEAR(shared_.modified.secondsSinceReference, active.secondsSinceReference, 1.0);

    EXPECT_NEAR(shared.items[3].modified.secondsSinceReference,
                undated.manifest.latest.secondsSinceReference, 1.0)
        << "without an activity date, the newest modification";

    // Without an in-use snapshot nothing is reviewable.
    store->care().setActivity(std::nullopt);
    store->settings().publishAIInventory();
    // This group is sixty days old and not blocked, so the missing activity is the only thing that
    // can refuse it.
    EXPECT_EQ(f.shared().items[3].reason, "Usage check unavailable \u2014 refresh before removal.");
    EXPECT_FALSE(f.shared().items[3].reviewable);
}

TEST(InventoryPublishing, RepublishingKeepsEveryIdentifier) {
    Fixture f;
    auto store = f.store();
    store->session().setSnapshot(snapshotOf(f.home.home(), manyFiles(f, 3)));
    showReport(*store, reportOf({temporaryGroup(f, "item", 1)}));
    const AIInventory first = f.shared();
    // Nothing changes between the two publications, so the three files and the group must come
    // back at the same positions with the same identifiers. A reader can then refer to a record
    // across updates.
    store->settings().publishAIInventory();
    const AIInventory second = f.shared();
    ASSERT_EQ(first.items.size(), 4U);
    ASSERT_EQ(second.items.size(), first.items.size());
    for (std::size_t i = 0; i < first.items.size(); ++i) {
        EXPECT_EQ(second.items[i].id, first.items[i].id);
    }
}

TEST(InventoryPublishing, SwitchingAccessOffDeletesTheFile) {
    Fixture f;
    auto store = f.store();
    store->session().setSnapshot(snapshotOf(f.home.home(), manyFiles(f, 2)));
    ASSERT_TRUE(fs::exists(f.file()));
    // Only the owner may read or write the file, since it lists paths from the user's home.
    EXPECT_EQ(testing::permissions(f.file()), 0600U);

    // The spy is created after the snapshot was published, so it counts only what switching off
    // does.
    QSignalSpy published(&store->settings(), &Settings::aiInventoryPublished);
    store->settings().setAIAccessEnabled(false);
    EXPECT_FALSE(fs::exists(f.file()));
    EXPECT_EQ(store->settings().aiStatus(), kAccessOff);
    EXPECT_EQ(published.count(), 1);

    // Clearing the status first proves that the second switch-off sets it again; otherwise the
    // text from the first one would satisfy the check.
    store->settings().setAIStatus(std::nullopt);
    store->settings().setAIAccessEnabled(false);
    EXPECT_EQ(store->settings().aiStatus(), kAccessOff) << "nothing to delete is the same outcome";
    EXPECT_EQ(published.count(), 2);
}

TEST(InventoryPublishing, PreviewModeWritesAndDeletesNothing) {
    Fixture f;
    const std::string earlier = "left by a real run";
    fs::create_directories(f.data);
    // The folder is made private so that its permissions cannot be the reason why nothing is
    // written.
    fs::permissions(f.data, fs::perms::owner_all);
    testing::TempHome::writeAt(f.file(), earlier);
    auto store = f.store(true);
    // The store has already switched access on by now, so the spy counts just the three calls that
    // follow.
    QSignalSpy published(&store->settings(), &Settings::aiInventoryPublished);
    store->settings().setAIAccessEnabled(false);
    store->settings().setAIAccessEnabled(true);
    store->settings().publishAIInventory();
    EXPECT_EQ(testing::readFile(f.file()), earlier);
    EXPECT_FALSE(store->settings().aiStatus());
    // The signal is sent for every call even though the file and the status stay untouched, so
    // listeners cannot take it as proof of a write.
    EXPECT_EQ(published.count(), 3);
}

TEST(InventoryPublishing, AnOpenDataFolderRefusesEveryPublication) {
    Fixture f;
    // The mode of a new folder depends on the process's umask, so it is set explicitly afterwards
    // to one that others can read.
    fs::create_directories(f.data);
    ::chmod(f.data.c_str(), 0755);
    auto store = f.store();
    // A notice is put in place beforehand to show that the refusal is reported in the AI status
    // alone and disturbs neither the notice nor the error.
    store->messages().setNotice(QStringLiteral("unchanged"));
    store->session().setSnapshot(snapshotOf(f.home.home(), manyFiles(f, 2)));
    EXPECT_EQ(store->settings().aiStatus(),
              QStringLiteral("AI inventory could not be updated: AI inventory "
                             "requires a private, owner-only storage folder."));
    EXPECT_FALSE(fs::exists(f.file()));
    EXPECT_EQ(store->messages().notice(), QStringLiteral("unchanged"));
    EXPECT_FALSE(store->messages().error());

    // Once the folder is private again, the next publication goes through.
    ::chmod(f.data.c_str(), 0700);
    // The refusal leaves nothing behind that blocks later attempts: the same two files are shared
    // without setting the snapshot again.
    store->settings().publishAIInventory();
    EXPECT_EQ(store->settings().aiStatus(), sharing(2));
}

} // namespace
} // namespace dornave
