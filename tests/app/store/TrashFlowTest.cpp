/*
 * Drives a store's trash flow from request to receipt. requestTrash filters the files into
 * pendingTrash and opens the confirmation; confirmTrash first makes sure the history can be saved,
 * then moves the files one after another in the background, saving each receipt before the next
 * move and ending with one notice and one grouped error. Most tests use a fake Trash that can
 * refuse a file or hold the run in the middle of a move, often with files that are only described.
 * The full-disk and leftover-record tests use the real service on real files.
 */
#include "store/AppStore.h"
#include "store/TrashFlowTexts.h"
#include "support/CleanPaths.h"

#include "app/store/StoreFixture.h"
#include "app/store/TrashFakes.h"

#include "data/LocalData.h"
#include "platform/Trash.h"
#include "safety/TrashService.h"
#include "store/PendingMoves.h"
#include "support/MountNamespace.h"
#include "support/RecordingFileManager.h"
#include "support/SafetyFixtures.h"

#include <fcntl.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::FakeTrash;

// Follows a count such as "2 files", hence the leading space.
const QString kMoved = QStringLiteral(
    " moved to Trash. Scan again to refresh folder totals. Space is reclaimed after Trash is "
    "emptied in your file manager.");
// Also used inside a longer sentence, where chopped(1) takes off the final full stop so that it is
// not doubled.
const QString kBlocked = QStringLiteral(
    "Activity saving is blocked because the existing activity file could not be read or backed "
    "up.");

// A store wired to a fake Trash and a recording file manager, both kept as members so that a test
// can script them beforehand and read their records afterwards.
struct Fixture : testing::StoreFixture {
    // Built from home and activity, which belong to the base and therefore exist before this
    // initialiser runs.
    FakeTrash trash{activity, home.dataHome() / "Trash" / "files"};
    // Shared with the store's services, so the test sees the same revealed list that the store
    // fills.
    std::shared_ptr<testing::RecordingFileManager> fileManager =
        std::make_shared<testing::RecordingFileManager>();
    fs::path root = home.home() / "Downloads";

    // The store is opened in the body, once trash and fileManager exist and the override of
    // useOwnServices is in effect.
    explicit Fixture(StoreOptions options = {}) { open(std::move(options)); }
    // The store's services refer to trash, which is destroyed before the base's members; the store
    // must therefore end here.
    ~Fixture() override { store.reset(); }
    void useOwnServices(StoreServices& services) override {
        services.moveToTrash = trash.service();
        services.fileManager = fileManager;
    }

    // Only describes a file; nothing is written to the disk. The name may contain a subfolder, as
    // in "excluded/c.iso", and the size matters to no check of the flow here.
    FileRecord file(const std::string& name, std::int64_t bytes = 5) const {
        FileRecord record;
        record.url = cleanPath(root / name);
        record.bytes = bytes;
        record.allocatedBytes = bytes;
        record.modified = Date::now();
        return record;
    }
    std::vector<FileRecord> files(std::initializer_list<const char*> names) const {
        std::vector<FileRecord> out;
        for (const char* name : names) {
            out.push_back(file(name));
        }
        return out;
    }
    // Gives the store a finished scan of root. A request without a scope checks unqueued files
    // against this folder, so a test that skips this call must pass a scope or queue its files.
    void showScanOf(const std::vector<FileRecord>& files) {
        ScanSnapshot snapshot;
        snapshot.root = root;
        snapshot.native.files = files;
        snapshot.date = Date::now();
        store->session().setSnapshot(snapshot);
    }
    // Asks for the files, confirms, and waits for the run's end.
    void moveToTrash(const std::vector<FileRecord>& files) {
        store->trashFlow().requestTrash(files);
        ASSERT_TRUE(store->trashFlow().showConfirmation());
        store->trashFlow().confirmTrash();
        // The wait also ends at once if the run never started, so callers go on to check the
        // history or the banners.
        ASSERT_TRUE(testing::waitFor([&] { return !store->trashFlow().isTrashing(); }));
    }
    // Keeps the order of pendingTrash, so comparisons also cover the order in which files will be
    // moved.
    std::vector<std::string> pendingPaths() const {
        std::vector<std::string> paths;
        for (const auto& item : store->trashFlow().pendingTrash()) {
            paths.push_back(item.file.id());
        }
        return paths;
    }
};

std::string at(const fs::path& folder, const char* name) {
    return (folder / name).native();
}

TEST(TrashFlow, TheRequestKeepsOnlyRemovableFilesInsideTheirFolder) {
    Fixture f;
    const auto candidates = f.files({"a.iso", "b.iso", "kept.iso", "excluded/c.iso", "other.iso"});
    f.showScanOf(candidates);
    // kept names one exact file, while excluded names a folder and covers what lies below it:
    // excluded/c.iso is refused without being listed itself.
    FileRules rules;
    rules.kept = {at(f.root, "kept.iso")};
    rules.excluded = {at(f.root, "excluded")};
    f.store->review().setRules(rules);
    // A queued duplicate whose copy that stays is other.iso.
    const FileRecord outside = [&] {
        FileRecord record = f.file("x.iso");
        record.url = cleanPath(f.home.home() / "Elsewhere" / "queued.iso");
        return record;
    }();
    // The queued item brings its own folder, which makes it acceptable although it lies outside
    // the shown scan. Its third member turns other.iso into a copy that must stay, even though
    // other.iso is in the scan and breaks no rule.
    f.store->review().setReviewItems(
        {ReviewItem{outside, f.home.home() / "Elsewhere", f.file("other.iso")}});

    FileRecord protectedFile = f.file("p.iso");
    protectedFile.url = cleanPath("/usr/lib/p.iso");
    FileRecord notInside = f.file("n.iso");
    notInside.url = cleanPath(f.home.home() / "Music" / "n.iso");
    // Nine entries go in: the five candidates, a.iso again, and the protected, not-inside and
    // queued files. Three are accepted, five are counted as excluded, and the repeated a.iso is
    // dropped without being counted.
    std::vector<FileRecord> request = candidates;
    request.push_back(candidates[0]); // the same file twice
    request.push_back(protectedFile);
    request.push_back(notInside);
    request.push_back(outside);

    EXPECT_TRUE(f.store->trashFlow().canTrash(candidates[0]));
    EXPECT_FALSE(f.store->trashFlow().canTrash(candidates[2])) << "kept";
    EXPECT_FALSE(f.store->trashFlow().canTrash(candidates[3])) << "excluded";
    EXPECT_FALSE(f.store->trashFlow().canTrash(candidates[4]))
        << "the copy that stays for a queued file";
    EXPECT_FALSE(f.store->trashFlow().canTrash(protectedFile));

    f.store->trashFlow().requestTrash(request);
    EXPECT_TRUE(f.store->trashFlow().showConfirmation());
    EXPECT_EQ(f.pendingPaths(),
              (std::vector<std::string>{at(f.root, "a.iso"), at(f.root, "b.iso"), outside.id()}));
    EXPECT_EQ(f.store->trashFlow().excludedFromTrash(), 5)
        << "kept, excluded, retained, protected, outside";
    const ReviewItem& queued = f.store->trashFlow().pendingTrash()[2];
    EXPECT_EQ(queued.root, f.home.home() / "Elsewhere") << "a queued file keeps its saved folder";
    ASSERT_TRUE(queued.retainedCopy);
    EXPECT_EQ(queued.retainedCopy->id(), at(f.root, "other.iso"));
    EXPECT_EQ(f.store->trashFlow().pendingTrash()[0].root, f.root);

    // A second request while the confirmation is shown changes nothing.
    f.store->trashFlow().requestTrash(f.files({"b.iso"}));
    // b.iso alone would have left one pending file; three means that the open confirmation kept
    // its own list.
    EXPECT_EQ(f.store->trashFlow().pendingTrash().size(), 3U);
    f.store->trashFlow().cancelTrash();
    EXPECT_FALSE(f.store->trashFlow().showConfirmation());
    EXPECT_TRUE(f.store->trashFlow().pendingTrash().empty());
    EXPECT_EQ(f.store->trashFlow().excludedFromTrash(), 0);
}

TEST(TrashFlow, TheDuplicatesScreenNamesTheCopyThatStaysAndItsFolder) {
    Fixture f;
    const fs::path compared = f.home.home() / "Photos";
    FileRecord keeper = f.file("keeper.jpg");
    keeper.url = cleanPath(compared / "keeper.jpg");
    FileRecord copy = f.file("copy.jpg");
    copy.url = cleanPath(compared / "copy.jpg");

    // No scan is shown: the scope alone decides.
    f.store->trashFlow().requestTrash({keeper, copy}, keeper, compared);
    EXPECT_EQ(f.pendingPaths(), (std::vector<std::string>{copy.id()}));
    EXPECT_EQ(f.store->trashFlow().excludedFromTrash(), 1) << "the copy that stays is never moved";
    ASSERT_TRUE(f.store->trashFlow().pendingTrash()[0].retainedCopy);
    EXPECT_EQ(f.store->trashFlow().pendingTrash()[0].retainedCopy->id(), keeper.id());
    EXPECT_EQ(f.store->trashFlow().pendingTrash()[0].root, compared);
    f.store->trashFlow().cancelTrash();

    // The copy that stays is itself queued: refused with the notice, even
    // though the other copy would be accepted.
    f.store->review().setReviewItems({ReviewItem{keeper, compared, std::nullopt}});
    // The whole request is turned down before any filtering, so the excluded count stays 0 and the
    // notice is the only trace.
    f.store->trashFlow().requestTrash({copy}, keeper, compared);
    EXPECT_FALSE(f.store->trashFlow().showConfirmation());
    EXPECT_TRUE(f.store->trashFlow().pendingTrash().empty());
    EXPECT_EQ(f.store->trashFlow().excludedFromTrash(), 0);
    EXPECT_EQ(f.store->messages().notice(),
              QStringLiteral("Remove the retained copy from Saved files first."));

    // Without a scope and without a shown scan, a file that is not queued
    // has no folder to be checked in.
    f.store->review().setReviewItems({});
    f.store->messages().setNotice(std::nullopt);
    f.store->trashFlow().requestTrash({copy});
    EXPECT_FALSE(f.store->trashFlow().showConfirmation());
    // Here the file was examined and refused, so it counts as excluded, but no notice explains it,
    // unlike the refusal above.
    EXPECT_EQ(f.store->trashFlow().excludedFromTrash(), 1);
    EXPECT_FALSE(f.store->messages().notice());
}

TEST(TrashFlow, PreviewModeFillsTheConfirmationButMovesNothing) {
    Fixture f({.storageDirectory = std::nullopt, .demo = true});
    // The demo store shows a scan of its own, so the sample has to come from that snapshot to lie
    // inside its folder.
    const FileRecord sample = f.store->session().snapshot()->native.files.front();
    f.store->trashFlow().requestTrash({sample});
    ASSERT_TRUE(f.store->trashFlow().showConfirmation());
    f.store->trashFlow().confirmTrash();
    EXPECT_TRUE(f.store->trashFlow().showConfirmation()) << "stays open until cancelled";
    EXPECT_FALSE(f.store->trashFlow().isTrashing());
    EXPECT_TRUE(f.trash.calls().empty());
}

TEST(TrashFlow, AFailedMoveInTheMiddleLeavesTheEarlierReceiptsSavedAndGoesOn) {
    Fixture f;
    const auto files = f.files({"a.iso", "b.iso", "c.iso"});
    f.showScanOf(files);
    f.store->review().setReviewItems({ReviewItem{files[0], f.root, std::nullopt}});
    f.store->navigation().setSelection({files[0].id(), files[2].id()});
    // The same file is both refused and held: the hold stops the run inside the second move for
    // the checks below, and the refusal takes effect once it is released.
    f.trash.refuse(files[1].id(), "This file changed since it was scanned.");
    const auto held = f.trash.hold(files[1].id());

    f.store->trashFlow().requestTrash(files);
    f.store->trashFlow().confirmTrash();
    EXPECT_FALSE(f.store->trashFlow().showConfirmation());
    EXPECT_TRUE(f.store->trashFlow().isTrashing());
    ASSERT_TRUE(testing::waitFor([&] { return held->calls() == 1; }));
    // While the second file is in the service, the first receipt is in the
    // activity file and the third file has not been touched.
    EXPECT_EQ(f.trash.calls(), (std::vector<std::string>{files[0].id(), files[1].id()}));
    ASSERT_EQ(f.store->trashFlow().history().size(), 1U);
    ASSERT_EQ(testing::activityFile(f.activity).size(), 1U);
    EXPECT_EQ(testing::activityFile(f.activity)[0], f.store->trashFlow().history()[0]);
    EXPECT_TRUE(f.store->review().reviewItems().empty())
        << "the moved file left Saved files at once";
    // Nothing else starts meanwhile.
    f.store->trashFlow().requestTrash({files[2]});
    EXPECT_FALSE(f.store->trashFlow().showConfirmation());
    f.store->trashFlow().restore(f.store->trashFlow().history()[0]);
    EXPECT_FALSE(f.store->trashFlow().restoring());

    held->release(true);
    ASSERT_TRUE(testing::waitFor([&] { return !f.store->trashFlow().isTrashing(); }));
    EXPECT_EQ(f.trash.calls(),
              (std::vector<std::string>{files[0].id(), files[1].id(), files[2].id()}));
    ASSERT_EQ(f.store->trashFlow().history().size(), 2U);
    // Receipts go in at the front, so the order is the reverse of the moves: c.iso, then a.iso.
    // The refused b.iso has no entry.
    EXPECT_EQ(f.store->trashFlow().history()[0].originalPath, files[2].id())
        << "the last moved file on top";
    EXPECT_EQ(f.store->trashFlow().history()[1].originalPath, files[0].id());
    EXPECT_EQ(testing::activityFile(f.activity), f.store->trashFlow().history());
    // Only the owner may read or write the file, as it lists the paths of the user's files.
    EXPECT_EQ(testing::permissions(f.activity), 0600U);
    // Each move found the receipts of the moves before it already saved.
    const auto saved = f.trash.savedAtCall();
    ASSERT_EQ(saved.size(), 3U);
    EXPECT_TRUE(saved[0].empty());
    EXPECT_EQ(saved[1], (std::vector<Uuid>{f.store->trashFlow().history()[1].id}));
    // The third move finds the same single receipt as the second, because the refused file between
    // them added none.
    EXPECT_EQ(saved[2], (std::vector<Uuid>{f.store->trashFlow().history()[1].id}));

    EXPECT_EQ(f.store->messages().notice(), QStringLiteral("2 files") + kMoved);
    EXPECT_EQ(f.store->messages().error(),
              QStringLiteral("b.iso: This file changed since it was scanned."));
    // Records the moved files only; the refused one stays out of this set and so remains in the
    // list checked below.
    EXPECT_EQ(f.store->session().removed(), (std::set<std::string>{files[0].id(), files[2].id()}));
    EXPECT_TRUE(f.store->navigation().selection().empty());
    EXPECT_EQ(f.store->lists().files(), (std::vector<FileRecord>{files[1]}));
    EXPECT_TRUE(f.store->duplicates().duplicateGroups().empty());
}

TEST(TrashFlow, TheRunSendsEachFileWithItsFolderRulesAndRetainedCopy) {
    Fixture f;
    const auto files = f.files({"a.iso", "keeper.iso"});
    FileRules rules;
    // The kept path has nothing to do with the moved file, so the file is still accepted, while
    // the rules differ from the defaults and a run that passed empty rules would fail the
    // comparison.
    rules.kept = {at(f.home.home(), "Other")};
    f.store->review().setRules(rules);
    f.store->trashFlow().requestTrash({files[0]}, files[1], f.root);
    f.store->trashFlow().confirmTrash();
    ASSERT_TRUE(testing::waitFor([&] { return !f.store->trashFlow().isTrashing(); }));
    const auto call = f.trash.detail(files[0].id());
    EXPECT_EQ(call.root, f.root);
    EXPECT_EQ(call.retained, files[1].id());
    EXPECT_EQ(call.rules, rules);
}

// One notice per batch: the count of moved files when any moved, and the
// failures grouped by their reason, with the first few names.
TEST(TrashFlow, TheNoticeCountsFileOrFilesAndTheFailuresAreSaidOncePerReason) {
    // One pointer used for several files, so their reasons have identical text and fall into one
    // group.
    const char* trashRefused = "The Trash folder /t/info doesn\u2019t accept new items.";
    struct Case {
        const char* name;
        std::vector<const char*> files;
        std::vector<std::pair<const char*, const char*>> refused; // name, reason
        std::optional<const char*> notice;
        std::optional<const char*> error;
    } cases[] = {
        {"all moved", {"a.iso", "b.iso"}, {}, "2 files", std::nullopt},
        {"one refused", {"a.iso", "b.iso"}, {{"a.iso", "Refused."}}, "1 file", "a.iso: Refused."},
        {"nothing moved: no count, no scan again",
         {"a.iso", "b.iso"},
         {{"a.iso", trashRefused}, {"b.iso", trashRefused}},
         std::nullopt,
         "2 files couldn\u2019t be moved to the Trash (a.iso, b.iso): The Trash folder /t/info "
         "doesn\u2019t accept new items."},
        {"five for one reason, one for another",
         {"a.iso", "b.iso", "c.iso", "d.iso", "e.iso", "f.iso", "g.iso"},
         {{"a.iso", trashRefused},
          {"b.iso", trashRefused},
          {"c.iso", "Changed."},
          {"d.iso", trashRefused},
          {"e.iso", trashRefused},
          {"f.iso", trashRefused}},
         "1 file",
         "5 files couldn\u2019t be moved to the Trash (a.iso, b.iso, d.iso and 2 more): The Trash "
         "folder /t/info doesn\u2019t accept new items.\nc.iso: Changed."},
    };
    // In the last case seven files are asked for and six refused, so the notice counts 1 file.
    // Five share a reason: the first three are named and the other two become "and 2 more". c.iso
    // stands alone and gets the short form. The groups follow the order in which their reasons
    // first came up, a.iso before c.iso.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        std::vector<FileRecord> files;
        for (const char* name : c.files) {
            files.push_back(f.file(name));
        }
        f.showScanOf(files);
        for (const auto& [name, reason] : c.refused) {
            f.trash.refuse(at(f.root, name), reason);
        }
        // Set before the run so that the case without refusals shows it being cleared; otherwise a
        // leftover banner could go unnoticed.
        f.store->messages().setError(QStringLiteral("an earlier banner"));
        f.moveToTrash(files);
        EXPECT_EQ(f.store->messages().notice(),
                  c.notice ? std::optional(QString::fromUtf8(*c.notice) + kMoved) : std::nullopt);
        EXPECT_EQ(f.store->messages().error(),
                  c.error ? std::optional(QString::fromUtf8(*c.error)) : std::nullopt)
            << "cleared when the run began";
    }
}

TEST(TrashFlow, TheActivityFileHoldsTheNewest2000Receipts) {
    Fixture f;
    std::vector<TrashReceipt> older;
    // Index 0 is the newest, as everywhere in the history, so a cut to the newest entries drops
    // the highest numbers.
    for (int i = 0; i < 2500; ++i) {
        older.push_back(TrashReceipt::make("/old/" + std::to_string(i), "", 1, std::nullopt));
    }
    f.store->trashFlow().setHistory(older);
    const auto files = f.files({"a.iso"});
    f.showScanOf(files);
    f.moveToTrash(files);

    // 2500 older receipts and the new one make 2501 in memory. The file takes the first 2000: the
    // new receipt and older[0] to older[1998], which is why the last saved one is older[1998].
    ASSERT_EQ(f.store->trashFlow().history().size(), 2501U) << "memory keeps them all";
    const auto saved = testing::activityFile(f.activity);
    ASSERT_EQ(saved.size(), 2000U);
    EXPECT_EQ(saved.front().originalPath, files[0].id());
    EXPECT_EQ(saved.back(), older[1998]);
}

// A history that cannot be kept would make the confirmation's promise of a
// restore from Activity false: nothing moves, and the error says why.
TEST(TrashFlow, NothingMovesWhenTheHistoryCannotBeSaved) {
    const QString nothingMoved = QString::fromUtf8(
        "Nothing was moved to Trash, because Activity can\u2019t be saved and the "
        "files couldn\u2019t be restored from it: ");
    struct Case {
        const char* name;
        std::function<void(Fixture&)> arrange;
        // Empty where the reason comes from the system; then only the start and the end of the
        // sentence are compared.
        QString reason;
    };
    const std::vector<Case> cases{
        {"blocked at start",
         [](Fixture& f) {
             // The fixture has already opened one store, so the block is set up first and open()
             // then makes a store that finds it at start.
             testing::blockActivityFile(f.activity);
             f.open();
             ASSERT_TRUE(f.store->data().blockedStateFiles().contains("activity.json"));
         },
         kBlocked.chopped(1)},
        {"the data folder became a file",
         [](Fixture& f) {
             // Done after the store has opened, so nothing is blocked yet and only the check made
             // on confirming can discover it.
             fs::remove_all(f.activity.parent_path());
             testing::TempHome::writeAt(f.activity.parent_path(), "not a folder");
         },
         QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.arrange(f);
        const auto files = f.files({"a.iso", "b.iso"});
        f.showScanOf(files);
        f.store->trashFlow().requestTrash(files);
        ASSERT_TRUE(f.store->trashFlow().showConfirmation());
        f.store->trashFlow().confirmTrash();
        // Checked without waiting: the refusal is given inside confirmTrash, before any run
        // begins.
        EXPECT_FALSE(f.store->trashFlow().isTrashing());
        EXPECT_TRUE(f.trash.calls().empty()) << "nothing was moved";
        EXPECT_TRUE(f.store->trashFlow().history().empty());
        ASSERT_TRUE(f.store->messages().error());
        const QString error = *f.store->messages().error();
        EXPECT_TRUE(error.startsWith(nothingMoved)) << error.toStdString();
        EXPECT_TRUE(error.endsWith(QLatin1Char('.')));
        EXPECT_FALSE(error.contains(QLatin1Char('\n'))) << "one sentence";
        if (!c.reason.isEmpty()) {
            EXPECT_EQ(error, nothingMoved + c.reason + QStringLiteral("."));
        }
        EXPECT_FALSE(f.store->messages().notice());
    }
    // A blocked file is left as it was.
    Fixture f;
    testing::blockActivityFile(f.activity);
    f.open();
    f.store->trashFlow().requestTrash(f.files({"a.iso"}));
    f.store->trashFlow().confirmTrash();
    EXPECT_EQ(testing::readFile(f.activity / "kept"), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(f.activity), fs::directory_iterator()), 1);
}

// A save that fails only after the run started is still told per file.
TEST(TrashFlow, AWriteFailureOfTheHistoryIsReportedPerFile) {
    Fixture f;
    const auto files = f.files({"a.iso"});
    f.showScanOf(files);
    f.store->trashFlow().requestTrash(files);
    ASSERT_TRUE(f.store->trashFlow().showConfirmation());
    // The hold must be in place before confirming. It keeps the move open while the folder is
    // replaced, so the check at the start has passed and the save after the move is the first to
    // fail.
    auto hold = f.trash.hold(files[0].id());
    f.store->trashFlow().confirmTrash();
    ASSERT_TRUE(testing::waitFor([&] { return f.trash.calls().size() == 1; }));
    // The data folder became a file while the file moved.
    fs::remove_all(f.activity.parent_path());
    testing::TempHome::writeAt(f.activity.parent_path(), "not a folder");
    hold->release(true);
    ASSERT_TRUE(testing::waitFor([&] { return !f.store->trashFlow().isTrashing(); }));
    ASSERT_TRUE(f.store->messages().error());
    EXPECT_TRUE(
        f.store->messages().error()->startsWith(QStringLiteral("Activity could not be saved: ")))
        << f.store->messages().error()->toStdString();
    // The receipt stays in memory although it could not be written, since the file has really been
    // moved.
    EXPECT_EQ(f.store->trashFlow().history().size(), 1U);
}

// Runs each job on the main thread, its completion queued after it: for a
// forked child, where no worker thread of the parent lives on.
class MainThreadExecutor final : public MonitorExecutor {
public:
    // work does the job and returns its completion, which may be empty. Queuing the completion
    // lets the caller, such as confirmTrash, return first, as it would with a worker thread; it
    // then needs a running event loop. Qt drops the queued call if context is destroyed before it
    // runs.
    void run(QObject* context, std::function<std::function<void()>()> work) override {
        auto done = work();
        QMetaObject::invokeMethod(
            context,
            [done = std::move(done)] {
                if (done) {
                    done();
                }
            },
            Qt::QueuedConnection);
    }
};

// Writes to `folder` until its file system has no room left.
std::string fill(const fs::path& folder) {
    const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return "cannot create the filler";
    }
    const std::string block(65536, 'x');
    // A last short write still counts as progress; the loop ends on the write after it, which
    // fails and sets errno.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // Kept before close, which may change errno.
    const int error = errno;
    ::close(fd);
    return error == ENOSPC ? "" : "the filler stopped on " + std::to_string(error);
}

// A full disk under a batch is said once, by its cause: every record of a
// move that cannot be written, and a history that cannot be saved, say "The
// disk is full." without an internal file's name, so the batch groups by it.
TEST(TrashFlow, AFullDiskUnderABatchIsSaidOnceByItsCause) {
    const QString full = QStringLiteral("The disk is full.");
    struct Case {
        const char* name;
        // The folder of the data folder given a small tmpfs.
        const char* mounted;
        // When the tmpfs fills: before the run (-1) or after that many moves.
        int fullAfter;
        // Expected length of the history, and also how many of the 40 files are gone from their
        // folder.
        int moved;
        QString error;
    };
    // Three names are given and the rest counted: 40 failures make "37 more", and 39 after one
    // success make "36 more", starting from f02.iso. In the second case the history error comes
    // first, on a line of its own.
    const std::vector<Case> cases{
        {"the records' folder full from the start", "pending-moves", -1, 0,
         QStringLiteral("40 files couldn’t be moved to the Trash (f01.iso, f02.iso, f03.iso and "
                        "37 more): ") +
             full},
        {"the data folder full after the first move", "", 1, 1,
         QStringLiteral("Activity could not be saved: ") + full +
             QStringLiteral("\n39 files couldn’t be moved to the Trash (f02.iso, f03.iso, "
                            "f04.iso and 36 more): ") +
             full},
        {"the data folder full before the run", "", -2, 0,
         QStringLiteral("Nothing was moved to Trash, because Activity can’t be saved and the "
                        "files couldn’t be restored from it: ") +
             full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The plain base fixture provides only the folders; the store under test is made later,
        // inside the mount namespace.
        testing::StoreFixture f;
        const fs::path support = f.activity.parent_path();
        // An empty name gives the data folder itself, so the tmpfs then holds the activity file
        // and the pending-moves folder alike.
        const fs::path mountPoint = support / c.mounted;
        fs::create_directories(mountPoint);
        std::vector<FileRecord> files;
        for (int i = 1; i <= 40; ++i) {
            const std::string name = (i < 10 ? "f0" : "f") + std::to_string(i) + ".iso";
            files.push_back(
                testing::recordFor(f.home.write(fs::path("home/Downloads") / name, name)));
        }
        // The child's memory is not shared with the test, so the returned string is the only way
        // out: empty for success, "skip:" when the mount is not permitted, anything else a
        // failure. Changes to captured variables stay inside as well.
        const std::string outcome = testing::runInMountNamespace([&]() -> std::string {
            // One mebibyte leaves room for the store to start and is filled by fill() in at most
            // sixteen of its blocks.
            if (::mount("dornave-test", mountPoint.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) {
                return std::string("skip: cannot mount a tmpfs (") + std::strerror(errno) + ")";
            }
            int moves = 0;
            std::string filled;
            StoreServices services = testing::fakeStoreServices(f.home, nullptr);
            // Replaces the null executor passed above, so the jobs need no worker thread.
            services.executor = std::make_shared<MainThreadExecutor>();
            services.moveToTrash =
                [&](const FileRecord& file, const CleanPath& root, const FileRules& rules,
                    const std::optional<FileRecord>& retained, std::stop_token stop,
                    const platform::Trash::RecordMove& record) {
                    // The real move, with the run's record callback passed through, so its writes
                    // to the pending-moves folder meet the full disk. A failed move throws and is
                    // not counted in moves.
                    auto receipt = TrashService::move(file, root, rules, retained, stop, record);
                    // The disk fills before the receipt is handed back, so the file is already in
                    // the Trash but the save of the history that follows finds no room.
                    if (++moves == c.fullAfter) {
                        filled = fill(mountPoint);
                    }
                    return receipt;
                };
            AppStore store(std::move(services), StoreOptions{});
            // The store is created first, while there is still room. A negative number is handled
            // only here, as ++moves starts at 1 and cannot match it.
            if (c.fullAfter < 0) {
                filled = fill(mountPoint);
            }
            ScanSnapshot snapshot;
            snapshot.root = f.home.home() / "Downloads";
            snapshot.native.files = files;
            snapshot.date = Date::now();
            store.session().setSnapshot(snapshot);
            store.trashFlow().requestTrash(files);
            store.trashFlow().confirmTrash();
            if (!testing::waitFor([&] { return !store.trashFlow().isTrashing(); })) {
                return "the run did not end";
            }
            // A failed fill means the disk was not full, so it is reported before the banner is
            // compared.
            if (!filled.empty()) {
                return filled;
            }
            if (store.messages().error() != c.error) {
                return "banner: " + store.messages().error().value_or("<none>").toStdString();
            }
            if (static_cast<int>(store.trashFlow().history().size()) != c.moved) {
                return "history: " + std::to_string(store.trashFlow().history().size());
            }
            return "";
        });
        if (outcome.starts_with("skip:")) {
            // Ends the whole test, remaining cases included, as they need the same mount.
            GTEST_SKIP() << outcome;
        }
        EXPECT_EQ(outcome, "");
        // Nothing of the user's is lost: every file is in its place or in
        // the Trash.
        int inPlace = 0;
        // Only the mount was private to the child; the moved files lie on the ordinary file
        // system, so the result can be counted from here.
        for (const auto& file : files) {
            inPlace += fs::exists(file.url.path()) ? 1 : 0;
        }
        EXPECT_EQ(inPlace, 40 - c.moved);
    }
}

// A finished move leaves no record behind.
TEST(TrashFlow, AMoveWhoseReceiptIsSavedLeavesNoRecord) {
    Fixture f;
    f.open();
    // Builds a second store with the real move in place of the fake. The first is reset before the
    // new one is made, so that two stores never work on the same data folder at once.
    StoreServices services = testing::fakeStoreServices(f.home, f.executor);
    services.moveToTrash = TrashService::move;
    f.store.reset();
    f.store = std::make_unique<AppStore>(std::move(services), StoreOptions{});
    const fs::path file = f.home.write("home/Downloads/a.iso", "aaaa");
    const FileRecord record = testing::recordFor(file);
    f.showScanOf({record});
    f.moveToTrash({record});
    ASSERT_EQ(f.store->trashFlow().history().size(), 1U);
    EXPECT_FALSE(fs::exists(file));
    // is_empty throws when the folder does not exist, so this also shows that the folder was
    // created and then cleared.
    EXPECT_TRUE(fs::is_empty(f.activity.parent_path() / PendingMoves::kFolder));
}

// Three copies of one file and two of another, compared for real.
struct Duplicates {
    fs::path folder;
    std::shared_ptr<const DuplicateIndex> index;
    // Writes the files where Fixture::root points, so files() can name them. The two groups differ
    // in size as well as content, 4096 bytes against 2048, and so cannot mix.
    explicit Duplicates(testing::TempHome& home) {
        folder = home.mkdir("home/Downloads");
        for (const char* name : {"a1.bin", "a2.bin", "a3.bin"}) {
            home.write(fs::path("home/Downloads") / name, std::string(4096, 'a'));
        }
        for (const char* name : {"b1.bin", "b2.bin"}) {
            home.write(fs::path("home/Downloads") / name, std::string(2048, 'b'));
        }
        index = std::make_shared<const DuplicateIndex>(
            DuplicateIndex::scan(folder, FileRules{}, [](const std::string&) {}));
    }
};

TEST(TrashFlow, MovedCopiesArePrunedFromTheDuplicateResults) {
    Fixture f;
    Duplicates duplicates(f.home);
    ASSERT_EQ(duplicates.index->groupCount(), 2);
    f.store->duplicates().setDuplicateIndex(duplicates.index);
    // Page 3 and the keeper are set only to see what the run does with them: the page goes back to
    // 0 and the keeper remains.
    f.store->duplicates().setDuplicatePage(3);
    f.store->duplicates().setDuplicateKeepers({{7, f.file("keeper.bin")}});
    // Takes one copy from each group. The first keeps two of its three files and stays a group;
    // the second is left with b1.bin alone, which duplicates nothing, so one group of two files
    // remains.
    const auto files = f.files({"a2.bin", "b2.bin"});
    f.store->trashFlow().requestTrash(files, std::nullopt, f.root);
    f.store->trashFlow().confirmTrash();
    ASSERT_TRUE(testing::waitFor([&] { return !f.store->trashFlow().isTrashing(); }));

    ASSERT_TRUE(f.store->duplicates().duplicateIndex());
    // The index is shared as const, so the pruned result has to be a new object and the old one
    // stays as it was for other holders.
    EXPECT_NE(f.store->duplicates().duplicateIndex(), duplicates.index);
    EXPECT_EQ(f.store->duplicates().duplicateIndex()->groupCount(), 1);
    ASSERT_EQ(f.store->duplicates().duplicateGroups().size(), 1U);
    EXPECT_EQ(f.store->duplicates().duplicateGroups()[0].totalFiles, 2);
    for (const auto& copy : f.store->duplicates().duplicateGroups()[0].files) {
        EXPECT_NE(copy.id(), files[0].id());
    }
    EXPECT_EQ(f.store->duplicates().duplicatePage(), 0);
    EXPECT_EQ(f.store->duplicates().duplicateSummary(),
              QString::fromUtf8(
                  "1 verified group remaining \u00b7 scan again to include new or changed files"));
    EXPECT_EQ(f.store->duplicates().duplicateKeepers().size(), 1U) << "the keeper choices stay";
    EXPECT_FALSE(f.store->messages().error());
}

TEST(TrashFlow, AFailedDuplicateRefreshDropsTheResults) {
    Fixture f;
    Duplicates duplicates(f.home);
    f.store->duplicates().setDuplicateIndex(duplicates.index);
    // Fills the shown groups, so that their being empty at the end means they were dropped.
    f.store->duplicates().setDuplicateGroups(duplicates.index->page(0, 20));
    // The index's database is gone from under it.
    fs::remove_all(duplicates.index->folder());
    const auto files = f.files({"a2.bin"});
    f.store->trashFlow().requestTrash(files, std::nullopt, f.root);
    f.store->trashFlow().confirmTrash();
    ASSERT_TRUE(testing::waitFor([&] { return !f.store->trashFlow().isTrashing(); }));

    EXPECT_FALSE(f.store->duplicates().duplicateIndex());
    EXPECT_TRUE(f.store->duplicates().duplicateGroups().empty());
    ASSERT_TRUE(f.store->messages().error());
    // What follows the colon depends on the underlying failure, so only the start is compared.
    EXPECT_TRUE(f.store->messages().error()->startsWith(
        QStringLiteral("Duplicate results could not be refreshed: ")))
        << f.store->messages().error()->toStdString();
    // The refresh comes after the move and does not undo it: the file still counts as moved.
    EXPECT_EQ(f.store->messages().notice(), QStringLiteral("1 file") + kMoved);
}

TEST(TrashFlow, ARunDoesNotStartWhileSomethingElseRuns) {
    Fixture f;
    const auto files = f.files({"a.iso"});
    f.showScanOf(files);
    f.store->trashFlow().requestTrash(files);
    ASSERT_TRUE(f.store->trashFlow().showConfirmation());
    // Set after the confirmation has opened, as a request would already be refused while a scan
    // runs; this reaches the separate check in confirmTrash.
    f.store->session().setIsScanning(true);
    f.store->trashFlow().confirmTrash();
    EXPECT_TRUE(f.store->trashFlow().showConfirmation()) << "the confirmation stays open";
    f.store->session().setIsScanning(false);
    // Any id will do, since a value being present is what marks a restore as running.
    f.store->trashFlow().setRestoring(Uuid::random());
    f.store->trashFlow().confirmTrash();
    EXPECT_TRUE(f.store->trashFlow().showConfirmation());
    f.store->trashFlow().cancelTrash();
    f.store->trashFlow().requestTrash(files);
    EXPECT_FALSE(f.store->trashFlow().showConfirmation()) << "no request while a restore runs";
    f.store->trashFlow().setRestoring(std::nullopt);
    f.store->session().setIsScanning(true);
    f.store->trashFlow().requestTrash(files);
    EXPECT_FALSE(f.store->trashFlow().showConfirmation()) << "no request while a scan runs";
    EXPECT_TRUE(f.trash.calls().empty());
}

TEST(TrashFlow, AReceiptIsShownOnlyWhileItsItemIsInATrash) {
    Fixture f;
    const fs::path inTrash = f.home.write("home/.local/share/Trash/files/a.iso", "iso");
    const fs::path outside = f.home.write("home/Downloads/b.iso", "iso");
    struct Case {
        const char* name;
        std::string trashPath;
        // Decides both checks: either the file manager is asked to reveal the item, or the notice
        // appears, but not both.
        bool shown;
    } cases[] = {
        {"in the Trash", inTrash.native(), true},
        {"no Trash path", "", false},
        {"emptied from the Trash", (inTrash.parent_path() / "gone.iso").native(), false},
        {"not in a Trash", outside.native(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One fixture serves all the cases, so the record and the notice of the case before must
        // be cleared.
        f.fileManager->revealed.clear();
        f.store->messages().setNotice(std::nullopt);
        const auto receipt = TrashReceipt::make("/x/a.iso", c.trashPath, 3, std::nullopt);
        f.store->trashFlow().setHistory({receipt});
        // The last case's file does exist, which shows that existence alone is not enough: the
        // path must also lie in a Trash.
        f.store->trashFlow().revealReceipt(receipt);
        EXPECT_EQ(f.fileManager->revealed.size(), c.shown ? 1U : 0U);
        EXPECT_EQ(f.store->messages().notice().has_value(), !c.shown);
        if (!c.shown) {
            EXPECT_EQ(f.store->messages().notice(),
                      QStringLiteral("This item is no longer at its recorded Trash location."));
        }
        EXPECT_EQ(f.store->trashFlow().history(), (std::vector<TrashReceipt>{receipt}));
    }
}

} // namespace
} // namespace dornave
