// The storage browser's file rows on real scans: what a sparse image
// weighs, what reveal and Quick Look ask first, what a screen reader finds,
// and the rows across a change of scan.

#include "screens/storagebrowser/StorageBrowserView.h"

#include "app/store/ListFakes.h"
#include "kit/IconButton.h"
#include "kit/Motion.h"
#include "kit/SectionTab.h"
#include "kit/Surfaces.h"
#include "model/Format.h"
#include "screens/storagebrowser/FolderTable.h"
#include "screens/storagebrowser/StorageWidgets.h"
#include "storage/FileScanner.h"
#include "support/CleanPaths.h"
#include "ui/screens/storagebrowser/StorageBrowserFixture.h"
#include "ui/support/ModelChecks.h"
#include "ui/support/StoreHarness.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLabel>
#include <QMenu>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;
using ui::FolderTableModel;
using ui::StorageBrowserView;
using ui::StorageTreemapView;

// A 20 GiB sparse image beside a 300 MB file that takes its size, scanned
// in a temporary home: the browser's total and the map weigh the image by
// what it takes on disk, and its row gives both figures.
TEST(StorageBrowserDiskUse, ASparseImageWeighsWhatItTakesOnDisk) {
    StoreHarness harness;
    AppStore& store = harness.store();
    const fs::path home = harness.home().home();
    const fs::path image = home / "Machines/disk.img";
    const fs::path movie = home / "Movies/trip.mov";
    fs::create_directories(image.parent_path());
    fs::create_directories(movie.parent_path());
    {
        // Writes 1 MiB of real data, then extends the file to 20 GiB (21,474,836,480 bytes). The
        // extension is a hole that takes no blocks where sparse files are supported, so the file's
        // length and its disk use are far apart.
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::string written(1'048'576, 'w');
        ASSERT_EQ(::pwrite(fd, written.data(), written.size(), 0),
                  static_cast<ssize_t>(written.size()));
        ASSERT_EQ(::ftruncate(fd, 21'474'836'480), 0);
        ::close(fd);
    }
    {
        // Blocks taken without writing 300 MB; written where the file
        // system cannot.
        const int fd = ::open(movie.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // With mode 0 this reserves the blocks and also sets the length to 300,000,000 bytes. The
        // fallback reaches the same length by writing 300 chunks of 1,000,000 bytes.
        if (::fallocate(fd, 0, 0, 300'000'000) != 0) {
            const std::string chunk(1'000'000, 'm');
            for (int i = 0; i < 300; ++i) {
                ASSERT_EQ(::write(fd, chunk.data(), chunk.size()),
                          static_cast<ssize_t>(chunk.size()));
            }
        }
        ::close(fd);
    }
    struct stat imageStat {};
    struct stat movieStat {};
    ASSERT_EQ(::lstat(image.c_str(), &imageStat), 0);
    ASSERT_EQ(::lstat(movie.c_str(), &movieStat), 0);
    // st_blocks counts units of 512 bytes whatever the file system's own block size is; 2048 of
    // them make the 1,048,576 bytes written.
    const std::int64_t imageOnDisk = static_cast<std::int64_t>(imageStat.st_blocks) * 512;
    if (imageOnDisk >= 21'474'836'480) {
        GTEST_SKIP() << "this file system keeps no sparse files";
    }
    // The movie must really take its space. On a file system that stored it in fewer blocks, the
    // figures expected below would not hold.
    ASSERT_GE(static_cast<std::int64_t>(movieStat.st_blocks) * 512, 300'000'000);

    FileScanner::ScanParameters parameters;
    parameters.root = cleanPath(home);
    // The threshold compares what a file takes on disk: the image's 1 MB.
    parameters.minimumBytes = 1'000'000;
    parameters.now = Date::now();
    ScanSnapshot snapshot;
    snapshot.root = home;
    snapshot.date = parameters.now;
    snapshot.native = FileScanner::scan(parameters, FileScanner::ProgressCallback{});
    store.session().setSnapshot(snapshot);
    // The image counts by its blocks and the movie by its length. Its blocks are rounded up, to
    // 300,003,328 bytes with blocks of 4096, and that surplus must not show in the total.
    const std::int64_t total = imageOnDisk + 300'000'000;

    StorageBrowserView view(ui::ScreenContext{store});
    view.resize(1000, 640);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.sizeLabel()->text(), QString::fromStdString(Format::bytes(total)));
    const auto& slices = view.shareBar()->slices();
    ASSERT_EQ(slices.size(), 2u);
    // By length the image's folder would come first with 21.47 GB against 0.3 GB; weighed by disk
    // use, Movies leads.
    EXPECT_EQ(slices[0].name, "Movies");
    EXPECT_EQ(slices[0].bytes, 300'000'000);
    EXPECT_EQ(slices[1].bytes, imageOnDisk);

    store.folders().browse(image.parent_path());
    QCoreApplication::processEvents();
    // The painted row's text for a reader names both figures, as drawn.
    const std::vector<int> rows = fileRows(view);
    ASSERT_EQ(rows.size(), 1u);
    const QString spoken =
        view.tableModel()->index(rows[0]).data(Qt::AccessibleTextRole).toString();
    // The length is shown in decimal units, so 20 GiB reads as 21.47 GB, followed by the smaller
    // figure for the disk use.
    EXPECT_TRUE(spoken.endsWith(QStringLiteral("21.47 GB \u00b7 ") +
                                QString::fromStdString(Format::bytes(imageOnDisk)) +
                                QStringLiteral(" on disk")))
        << spoken.toStdString();

    // The map of the home: the image's tile is the smaller one, by its disk
    // use, down to the file's own tile.
    store.folders().browse(home);
    // Holds map builds back as promises until the test finishes them, so the moment the map
    // arrives is under its control. The builder is handed over at construction, which is why a
    // second view is made.
    HeldBuilds held;
    store.navigation().setStorageTreemap(true);
    StorageBrowserView mapped(ui::ScreenContext{store}, nullptr, held.builder());
    mapped.resize(1000, 640);
    mapped.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mapped));
    // Showing the view in map mode asks for exactly one build; finishing it puts the tree in place
    // for the checks below.
    ASSERT_EQ(held.promises.size(), 1u);
    held.finish(0);
    const StorageMapNode* root = mapped.treemap()->root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->bytes, total);
    ASSERT_EQ(root->children.size(), 2u);
    EXPECT_EQ(root->children[0].name, "Movies");
    const StorageMapNode& machines = root->children[1];
    EXPECT_EQ(machines.bytes, imageOnDisk);
    ASSERT_EQ(machines.children.size(), 1u);
    EXPECT_EQ(machines.children[0].kind, StorageMapNode::Kind::file);
    EXPECT_EQ(machines.children[0].bytes, imageOnDisk);
    // Starting from zero means that a missing Movies tile fails the comparison at the end.
    double movieArea = 0;
    double machinesArea = 0;
    for (const auto& tile : mapped.treemap()->canvas()->tiles()) {
        const double area = tile.rect.width() * tile.rect.height();
        if (tile.node->id == (home / "Movies").native()) {
            movieArea = area;
        } else if (tile.node->id == (home / "Machines").native()) {
            machinesArea = area;
        }
    }
    // The true ratio is about 286 (300,000,000 to 1,048,576). Asking for 100 leaves room for the
    // space a layout takes for borders and headings.
    EXPECT_GT(movieArea, 100 * machinesArea);
}

TEST(StorageBrowserInspection, RevealAndQuickLookAskTheStoreFirst) {
    StoreHarness harness;
    AppStore& store = harness.store();
    const fs::path root = harness.home().home();
    const fs::path folder = root / "Videos";
    fs::create_directories(folder);
    const fs::path clip = folder / "clip.mkv";
    // Six bytes, matching the record below. The second record names a file that is not created, so
    // the scan lists it but the disk does not have it.
    std::ofstream(clip) << "frames";
    ScanSnapshot scan;
    scan.root = root;
    scan.date = Date::now();
    FileRecord present;
    present.url = cleanPath(clip);
    present.bytes = 6;
    FileRecord gone;
    gone.url = cleanPath(folder / "gone.mkv");
    gone.bytes = 5;
    scan.native.files = {present, gone};
    // Both folders carry 11 bytes in 2 files, 6 and 5, because everything under the root lies in
    // Videos.
    scan.native.folders = {{root.native(), 11, 2}, {folder.native(), 11, 2}};
    store.session().setSnapshot(scan);
    store.folders().browse(folder);

    StorageBrowserView view(ui::ScreenContext{store});
    view.resize(1000, 640);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(view.revealButton()->isEnabled());
    // This button shows the folder being browsed, not a file, and it is the first call the
    // launcher records. The counts below build on it.
    QTest::mouseClick(view.revealButton(), Qt::LeftButton);
    ASSERT_EQ(harness.launcher()->calls.size(), 1u);
    EXPECT_EQ(harness.launcher()->calls[0], "reveal " + folder.native());

    const std::vector<int> rows = fileRows(view);
    ASSERT_EQ(rows.size(), 2u);
    clickFileRow(view, rows[0], FileRowPart::quickLook);
    EXPECT_EQ(store.navigation().previewURL(), clip);
    clickFileRow(view, rows[1], FileRowPart::quickLook);
    // The preview of the first file was still set before this click, so the refusal also has to
    // clear it and not merely leave it alone.
    EXPECT_FALSE(store.navigation().previewURL()) << "a file that is gone is not previewed";
    ASSERT_TRUE(store.messages().notice());
    EXPECT_TRUE(store.messages().notice()->startsWith("This item is no longer available"));
    clickFileRow(view, rows[1], FileRowPart::reveal);
    EXPECT_EQ(harness.launcher()->calls.size(), 1u) << "nor shown in the file manager";
    // The file that exists can still be shown after a refusal, and the recorded calls go from one
    // to two.
    clickFileRow(view, rows[0], FileRowPart::reveal);
    ASSERT_EQ(harness.launcher()->calls.size(), 2u);
    EXPECT_EQ(harness.launcher()->calls[1], "reveal " + clip.native());
}

// A screen reader finds a file row's two painted buttons, named for the
// file as drawn, where they are drawn; a press does what a click does.
TEST(StorageBrowserInspection, AScreenReaderFindsAFileRowsButtonsNamedForItsFile) {
    StoreHarness harness;
    AppStore& store = harness.store();
    const fs::path root = harness.home().home();
    const fs::path folder = root / "Videos";
    fs::create_directories(folder);
    // The name holds an ampersand and a tag because Qt can read these as a shortcut mark and as
    // rich text. The spoken names below must carry them unchanged.
    const fs::path clip = folder / "R&D <i>cut.mkv";
    std::ofstream(clip) << "frames";
    ScanSnapshot scan;
    scan.root = root;
    scan.date = Date::now();
    FileRecord record;
    record.url = cleanPath(clip);
    record.bytes = 6;
    scan.native.files = {record};
    scan.native.folders = {{root.native(), 6, 1}, {folder.native(), 6, 1}};
    store.session().setSnapshot(scan);
    store.folders().browse(folder);

    StorageBrowserView view(ui::ScreenContext{store});
    view.resize(1000, 640);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const std::vector<int> rows = fileRows(view);
    ASSERT_EQ(rows.size(), 1u);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view.table());
    ASSERT_NE(list, nullptr);
    // The list's accessible children are addressed by model row, so the row number from the model
    // can be used directly.
    QAccessibleInterface* item = list->child(rows[0]);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->childCount(), 2);
    // visualRect() is in viewport coordinates while an accessible rectangle is in screen
    // coordinates, hence the mapping in the helper below.
    const QRect drawn = view.table()->visualRect(view.tableModel()->index(rows[0]));
    const auto global = [&view](const QRect& rect) {
        return QRect(view.table()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    };
    QAccessibleInterface* look = item->child(0);
    QAccessibleInterface* reveal = item->child(1);
    EXPECT_EQ(look->role(), QAccessible::Button);
    EXPECT_EQ(look->text(QAccessible::Name), QStringLiteral("Preview R&D <i>cut.mkv"));
    // Compared with the area the row delegate gives for its button, so the place a reader reports
    // and the place that is drawn cannot drift apart.
    EXPECT_EQ(look->rect(), global(ui::FolderRowDelegate::quickLookArea(drawn)));
    EXPECT_EQ(reveal->text(QAccessible::Name),
              QStringLiteral("Show R&D <i>cut.mkv in File Manager"));
    EXPECT_EQ(reveal->rect(), global(ui::FolderRowDelegate::revealArea(drawn)));

    ASSERT_NE(look->actionInterface(), nullptr);
    // The press goes through the accessibility interface without any mouse event, and has to reach
    // the same preview and reveal as a click.
    look->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(store.navigation().previewURL(), clip);
    reveal->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(harness.launcher()->calls.size(), 1u);
    EXPECT_EQ(harness.launcher()->calls[0], "reveal " + clip.native());
}

// The file rows are positions into the scan's own list, which the table
// holds: after the store has let a scan go, the rows still read it until the
// refresh shows the new one; files moved to the Trash since are left out,
// and a refresh that changed nothing reads no file again.
TEST(StorageBrowserScanSwap, FileRowsReadTheirScanUntilTheRefreshShowsTheNext) {
    StoreHarness harness;
    AppStore& store = harness.store();
    const fs::path root = harness.home().home();
    const fs::path folder = root / "Videos";
    const auto scanOf = [&](const std::string& prefix, int count) {
        ScanSnapshot scan;
        scan.root = root;
        scan.date = Date::now();
        std::vector<FileRecord> files;
        for (int i = 0; i < count; ++i) {
            FileRecord file;
            file.url = cleanPath(folder / (prefix + std::to_string(i) + ".mov"));
            // Sizes fall by one byte per file, so the expected order is the order of the numbers.
            file.bytes = 1'000'000 - i;
            files.push_back(file);
            // Another folder's file between them.
            file.url = cleanPath(root / (prefix + std::to_string(i) + ".txt"));
            files.push_back(file);
        }
        scan.native.files = std::move(files);
        // The byte totals are round figures, not sums of the files; the file counts do match the
        // list.
        scan.native.folders = {{root.native(), 2'000'000'000, 2 * count},
                               {folder.native(), 1'000'000'000, count}};
        return scan;
    };
    const auto shownNames = [](StorageBrowserView& view) {
        std::vector<std::string> names;
        for (const int row : fileRows(view)) {
            names.push_back(view.tableModel()->index(row).data().toString().toStdString());
        }
        return names;
    };
    // Builds the expected names in order; the default skip of -1 matches no index, so nothing is
    // left out.
    const auto namesOf = [](const std::string& prefix, int count, int skip = -1) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            if (i != skip) {
                names.push_back(prefix + std::to_string(i) + ".mov");
            }
        }
        return names;
    };
    store.session().setSnapshot(scanOf("old-", 40));
    store.folders().browse(folder);
    StorageBrowserView view(ui::ScreenContext{store});
    view.resize(1000, 640);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_EQ(shownNames(view), namesOf("old-", 40));
    EXPECT_TRUE(view.tableModel()->files().list.shares(store.session().snapshot()->native.files))
        << "positions into the scan's list, not copies of its records";

    // Attached after the first fill, so it counts only what the refresh below causes.
    QSignalSpy resets(view.tableModel(), &QAbstractItemModel::modelReset);
    // The address of the table's position list. Reading the files again would put a new list in
    // its place, so an unchanged address shows that the refresh kept the old one.
    const auto* positions = view.tableModel()->files().positions.get();
    store.navigation().setStorageTreemap(false);
    view.refresh();
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(view.tableModel()->files().positions.get(), positions) << "nothing read again";

    // The store lets the old scan go; the table, not yet refreshed, still
    // reads and paints it.
    store.session().setSnapshot(scanOf("new-", 25));
    EXPECT_EQ(shownNames(view), namesOf("old-", 40));
    // Repaints at once instead of queuing, so the rows are painted while the table still holds the
    // old scan. The events run next bring the refresh.
    view.table()->viewport()->repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(shownNames(view), namesOf("new-", 25));

    // Marks one file as removed without a new scan. The rows must drop new-3 and keep the other 24
    // in order, though the scan's own list still has it.
    store.session().stageRemovedForTest({(folder / "new-3.mov").native()});
    QCoreApplication::processEvents();
    EXPECT_EQ(shownNames(view), namesOf("new-", 25, 3));
}

} // namespace
} // namespace dornave::testing
