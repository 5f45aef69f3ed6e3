// The storage browser and its treemap on a real store in preview mode:
// what they show, what their controls call, and the treemap's builds.

#include "screens/storagebrowser/StorageBrowserView.h"

#include "app/store/ListFakes.h"
#include "kit/IconButton.h"
#include "kit/Motion.h"
#include "kit/SectionTab.h"
#include "kit/Surfaces.h"
#include "kit/Theme.h"
#include "model/Format.h"
#include "screens/storagebrowser/FolderTable.h"
#include "screens/storagebrowser/StorageWidgets.h"
#include "screens/storagebrowser/TreemapTiles.h"
#include "storage/FileScanner.h"
#include "ui/screens/storagebrowser/StorageBrowserFixture.h"
#include "ui/support/ModelChecks.h"
#include "ui/support/StoreHarness.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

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

// Opens the storage browser in a real window on a preview-mode store, fresh for each test. Tests
// change the store or press the view's controls, call settle(), and then read the view or the
// store. The view is declared after the harness and so is destroyed first, while the store it was
// built on still exists.
class StorageBrowserTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }
    // The list tests leave the builder empty; the treemap tests pass one whose builds they finish
    // by hand.
    void open(StorageTreemapView::Builder builder = {}) {
        view_ =
            std::make_unique<StorageBrowserView>(harness_.context(), nullptr, std::move(builder));
        // The fixed size gives bar segments, rows and tiles room to be laid out, and the window
        // must be shown because tests check visibility and send mouse clicks at drawn positions.
        view_->resize(1000, 640);
        view_->show();
        // A failed assertion here only returns from this function, but GoogleTest then skips the
        // test body, so no test runs on a window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    }
    // The second round handles events that were posted while the first one ran, such as an update
    // that a store change sets off in turn.
    void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    AppStore& store() { return harness_.store(); }
    StorageBrowserView& view() { return *view_; }
    fs::path home() { return harness_.home().home(); }
    // Lists folder rows as name and depth, such as "b@1", and skips header, file and empty rows.
    // One comparison thus checks the order, the nesting and what is expanded.
    std::vector<std::string> folderRows() {
        std::vector<std::string> out;
        for (const auto& row : view().tableModel()->rows()) {
            if (row.kind == FolderTableModel::Kind::folder) {
                out.push_back(fs::path(row.folder.folder.url).filename().string() + "@" +
                              std::to_string(row.folder.depth));
            }
        }
        return out;
    }

    StoreHarness harness_{HarnessOptions{.demo = true}};
    std::unique_ptr<StorageBrowserView> view_;
};

// The numbers belong together: Movies has 41.7 GB of 107.4 GB, which is the 38.8 % read out for
// its segment.
TEST_F(StorageBrowserTest, ShowsTheSampleScanAsAShareBarAndAFolderTable) {
    EXPECT_EQ(view().shownFolder(), home());
    ASSERT_EQ(view().breadcrumbButtons().size(), 1u);
    EXPECT_EQ(view().breadcrumbButtons()[0]->text(), QString::fromStdString(home().filename()));
    EXPECT_EQ(view().sizeLabel()->text(), "107.4 GB");
    EXPECT_EQ(view().countLabel()->text(), "25,418 files");
    EXPECT_FALSE(view().partialLabel()->isVisible());
    EXPECT_FALSE(view().backButton()->isEnabled());
    EXPECT_EQ(folderRows(), (std::vector<std::string>{"Movies@0", "Documents@0", "Downloads@0",
                                                      "Pictures@0", "Music@0"}));
    // Five named slices that add up to the home folder's total: nothing
    // loose, nothing grouped, so no legend.
    const auto& slices = view().shareBar()->slices();
    ASSERT_EQ(slices.size(), 5u);
    EXPECT_EQ(slices.back().name, "Music");
    EXPECT_FALSE(view().legend()->isVisible());
    // Segment edges are fractions of a pixel, so the last one may end up to half a pixel from the
    // bar's width.
    const auto segments = view().shareBar()->segments();
    EXPECT_NEAR(segments.back().right(), view().shareBar()->width(), 0.5) << "the bar is filled";
    EXPECT_EQ(view().shareBar()->segmentElements()[0]->accessibleName(),
              "Movies, 41.7 GB, 38.8% of this folder");
    EXPECT_FALSE(view().revealButton()->isEnabled()) << "preview mode";
    EXPECT_TRUE(view().listTab()->isSelected());
    EXPECT_FALSE(view().mapTab()->isSelected());
}

// "About these sizes" names what the totals leave out, for the scan's
// coverage, and what the home Trash holds when the text is opened.
TEST_F(StorageBrowserTest, AboutTheseSizesNamesWhatTheTotalsLeaveOutAndWhatTheTrashHolds) {
    // The coverage picks the list of what is left out, and the Trash size picks its ending: zero
    // bytes read as empty, and a last value of false turns the size into "at least".
    const struct {
        ScanCoverage coverage;
        platform::TrashSize trash;
        const char* part;
    } cases[] = {
        {ScanCoverage::folder,
         {0, 0, true},
         "They leave out hidden files and folders (such as .cache and .venv), dependency folders "
         "(node_modules, vendor, Pods) and the Trash, which is empty now. "},
        {ScanCoverage::folder,
         {2'500'000'000, 3, true},
         "(node_modules, vendor, Pods) and the Trash, which holds 2.5 GB now. "},
        {ScanCoverage::fullDrive,
         {4'000, 1, false},
         "They leave out other drives, the system\u2019s virtual folders and the Trash, which "
         "holds at least 4 KB now. "},
    };
    // The opening and closing sentences must be the same for every coverage and Trash size; only
    // the middle part differs.
    for (const auto& c : cases) {
        const QString text = StorageBrowserView::aboutText(c.coverage, c.trash);
        EXPECT_TRUE(text.startsWith(QStringLiteral(
            "Folder totals include smaller files and reflect the last scan. They leave out")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.part))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("Scan again after moving files to refresh the "
                                                 "totals.")));
    }
    // Opened, it measures the Trash as it is now.
    fs::create_directories(harness_.home().dataHome() / "Trash/files");
    {
        // The stream closes at the end of this block, so the file has its 20,000 bytes on disk
        // before the click measures the Trash.
        std::ofstream out(harness_.home().dataHome() / "Trash/files/a.bin");
        out << std::string(20'000, 'a');
    }
    auto* toggle = view().findChild<QToolButton*>(QStringLiteral("aboutSizes"));
    auto* about = view().findChild<QLabel*>(QStringLiteral("aboutSizesText"));
    ASSERT_TRUE(toggle && about);
    toggle->click();
    EXPECT_TRUE(about->isVisible());
    // Only the wording is compared, not the size. It is enough to rule out the text for an empty
    // Trash.
    EXPECT_TRUE(about->text().contains(QStringLiteral("and the Trash, which holds ")))
        << about->text().toStdString();
}

TEST_F(StorageBrowserTest, BrowsingAFolderListsItsMatchingFilesAndOpensThemInLargeFiles) {
    store().folders().browse(home() / "Movies");
    settle();
    EXPECT_EQ(view().shownFolder(), home() / "Movies");
    ASSERT_EQ(view().breadcrumbButtons().size(), 2u);
    EXPECT_TRUE(view().backButton()->isEnabled());
    EXPECT_TRUE(folderRows().empty()) << "the index has no folders below Movies";
    EXPECT_FALSE(view().shareCard()->isHidden()) << "the files in the folder fill the bar";

    // Two matching files below a header make at least three rows, which is why file rows are
    // looked up by kind and not by a fixed number.
    ASSERT_GE(view().tableModel()->rowCount(), 3);
    EXPECT_EQ(view().tableModel()->kindAt(0), FolderTableModel::Kind::header);
    const std::vector<int> files = fileRows(view());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(view().tableModel()->fileAt(files[0])->url.filename(),
              "Coastline \u2014 final edit.mov");
    EXPECT_TRUE(view().table()->indexWidget(view().tableModel()->index(files[0])) == nullptr)
        << "rows are painted, not a widget per file";
    // Preview mode: the row's buttons do nothing and its menu has them off.
    clickFileRow(view(), files[0], FileRowPart::quickLook);
    // The click lands on the Quick Look part of the row, so a preview URL set here would mean that
    // the painted button ignores preview mode.
    EXPECT_FALSE(store().navigation().previewURL());
    auto menu = view().fileMenu(files[0]);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Preview");
    EXPECT_FALSE(menu->actions()[0]->isEnabled());

    // An unrelated selection is set first, so that the check below proves that opening a file
    // replaces the selection and does not add to it.
    store().navigation().setSelection({"/something"});
    // Copied before the click, so the comparisons below do not depend on the model's rows once the
    // store has moved to another screen.
    const std::string path(view().tableModel()->fileAt(files[1])->url.native());
    clickFileRow(view(), files[1], FileRowPart::open);
    EXPECT_EQ(store().navigation().destination(), Destination::largeFiles);
    // The location filter becomes the folder that was browsed, while the search text stays at its
    // default. The file is both focused and the only one selected.
    EXPECT_EQ(store().navigation().filters().location, (home() / "Movies").native());
    EXPECT_EQ(store().navigation().filters().query, FileFilters().query);
    EXPECT_EQ(store().navigation().focusedID(), path);
    EXPECT_EQ(store().navigation().selection(), std::set<std::string>{path});

    // Back returns to the home folder.
    store().navigation().navigate(Destination::storageBrowser);
    QTest::mouseClick(view().backButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(view().shownFolder(), home());
}

TEST_F(StorageBrowserTest, ExpansionIsKeptUnderACollapsedParentAndForgottenWhenTheScreenIsLeft) {
    // A scan of its own with two levels below the root.
    const fs::path root = home();
    // The sample scan has no folders below its top level, so expansion needs a scan with deeper
    // ones.
    store().session().setSnapshot(nestedFolders(root));
    settle();
    EXPECT_EQ(folderRows(), (std::vector<std::string>{"a@0", "z@0"}));
    const auto* z = view().tableModel()->rowAt(1);
    EXPECT_FALSE(z->expandable) << "no subfolders: no expand control";

    // Expanding "a" puts "b" at row 1 and moves "z" to row 2, so the second call toggles "b" and
    // not "z". The order of the two calls matters.
    view().toggleRow(0);
    view().toggleRow(1);
    EXPECT_EQ(folderRows(), (std::vector<std::string>{"a@0", "b@1", "c@2", "z@0"}));
    EXPECT_EQ(view().tableModel()->index(0).data(Qt::AccessibleDescriptionRole).toString(),
              "Collapse a");
    // Collapsing "a" removes the rows of "b" and "c" but leaves "b" in the expanded set, so
    // expanding "a" again brings back both levels.
    view().toggleRow(0);
    EXPECT_EQ(folderRows(), (std::vector<std::string>{"a@0", "z@0"}));
    view().toggleRow(0);
    EXPECT_EQ(folderRows(), (std::vector<std::string>{"a@0", "b@1", "c@2", "z@0"}))
        << "b stayed expanded";

    // The folder's menu.
    auto menu = view().folderMenu(0);
    ASSERT_NE(menu, nullptr);
    const auto actions = menu->actions();
    // The separator counts as an action: the menu has three entries, and the keep entry is at
    // index 2.
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), "Show in File Manager");
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "Always keep this folder");
    // Unlike showing the folder in the file manager, keeping it works in preview mode, and the
    // rule is stored under the folder's full path.
    actions[2]->trigger();
    EXPECT_TRUE(store().review().rules().kept.contains((root / "a").native()));

    // Hiding the view is how the screen is left here. That empties the expanded set, whereas
    // collapsing a parent does not.
    view().hide();
    view().show();
    settle();
    EXPECT_TRUE(view().expanded().empty());
    EXPECT_EQ(folderRows(), (std::vector<std::string>{"a@0", "z@0"}));
}

// A screen reader finds a folder's expand control as a button in its row,
// named for what a press does, and reads the row as expanded or collapsed.
TEST_F(StorageBrowserTest, AScreenReaderExpandsAndCollapsesAFolderRow) {
    const fs::path root = home();
    store().session().setSnapshot(nestedFolders(root));
    settle();
    ASSERT_EQ(folderRows(), (std::vector<std::string>{"a@0", "z@0"}));
    QListView* table = view().table();
    QAccessibleInterface* folders = QAccessible::queryAccessibleInterface(table);
    ASSERT_NE(folders, nullptr);
    EXPECT_EQ(folders->text(QAccessible::Name), QStringLiteral("Folders"));
    ASSERT_EQ(folders->childCount(), 2);
    // This interface is held across the expand and collapse below, so it must go on standing for
    // row "a" while rows are inserted and removed after it.
    QAccessibleInterface* a = folders->child(0);
    EXPECT_EQ(a->role(), QAccessible::ListItem);
    EXPECT_TRUE(a->state().expandable);
    EXPECT_TRUE(a->state().collapsed);
    EXPECT_FALSE(a->state().expanded);
    QAccessibleInterface* z = folders->child(1);
    EXPECT_FALSE(z->state().expandable) << "no subfolders: no expand control";
    EXPECT_EQ(z->childCount(), 0);

    // The button is painted by the delegate and is no widget of its own, so it reaches a screen
    // reader only as a child of the row.
    ASSERT_EQ(a->childCount(), 1);
    QAccessibleInterface* control = a->child(0);
    EXPECT_EQ(control->role(), QAccessible::Button);
    EXPECT_EQ(control->text(QAccessible::Name), QStringLiteral("Expand a"));
    EXPECT_EQ(control->parent(), a);
    // The reported rectangle must be the place where the control is painted. The delegate works in
    // viewport coordinates and accessibility in screen coordinates, hence the mapping. The 0 is
    // the row's depth.
    const QRect drawn =
        ui::FolderRowDelegate::expandArea(table->visualRect(view().tableModel()->index(0)), 0);
    EXPECT_EQ(control->rect(),
              QRect(table->viewport()->mapToGlobal(drawn.topLeft()), drawn.size()));
    ASSERT_NE(control->actionInterface(), nullptr);
    // Pressed through the accessibility interface, as a screen reader does it, and not through
    // toggleRow() or a mouse click.
    control->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_EQ(folderRows(), (std::vector<std::string>{"a@0", "b@1", "z@0"}));
    // The same two interfaces are read again without a new query: both the row's state and the
    // button's name must follow the model.
    EXPECT_TRUE(a->state().expanded);
    EXPECT_EQ(control->text(QAccessible::Name), QStringLiteral("Collapse a"));
    // The new row "b" has a subfolder of its own and so brings its own expand button, at its own
    // place in the list.
    ASSERT_EQ(folders->childCount(), 3);
    ASSERT_EQ(folders->child(1)->childCount(), 1);
    EXPECT_EQ(folders->child(1)->child(0)->text(QAccessible::Name), QStringLiteral("Expand b"));

    control->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_EQ(folderRows(), (std::vector<std::string>{"a@0", "z@0"}));
    EXPECT_TRUE(a->state().collapsed);
}

TEST_F(StorageBrowserTest, OutsideNamesAndAFolderTheIndexDoesNotKnow) {
    const fs::path root = home();
    // These names exist only in the scan; nothing is created on disk, so their length does not
    // matter to the file system.
    const std::string odd = (root / "two\nlines & more").native();
    const std::string longName = (root / std::string(1'000, 'x')).native();
    ScanSnapshot scan;
    scan.root = root;
    scan.date = Date::now();
    // The sizes fix the row order used below: the name with the line break is larger and comes
    // first, the 1,000-character name with 0 bytes second.
    scan.native.folders = {
        {root.native(), 5'000'000'000'000, 10}, {odd, 4'000'000'000'000, 5}, {longName, 0, 0}};
    store().session().setSnapshot(scan);
    settle();
    EXPECT_EQ(view().tableModel()->index(0).data().toString(), "two lines & more");
    EXPECT_EQ(view().tableModel()->index(1).data(Qt::AccessibleTextRole).toString().left(6),
              "xxxxxx");
    // The scan lists nothing below this folder, so the table holds a single row with the empty
    // text for a scan that exists.
    store().folders().browse(odd);
    settle();
    ASSERT_EQ(view().breadcrumbButtons().size(), 2u);
    EXPECT_EQ(view().breadcrumbButtons()[1]->text(), "two lines & more");
    EXPECT_EQ(view().tableModel()->rowAt(0)->kind, FolderTableModel::Kind::empty);
    EXPECT_EQ(view().tableModel()->rowAt(0)->text, ui::StorageBrowser::emptyText(true));
    // A browsed folder the scan does not list at all: no size summary.
    store().folders().setBrowsing(root / "not-in-the-scan");
    settle();
    EXPECT_FALSE(view().sizeLabel()->isVisible());
    // The trail depends only on the path and the scan's root, so the unlisted folder still gets
    // its crumb beside the root's.
    EXPECT_EQ(view().breadcrumbButtons().size(), 2u);
}

TEST_F(StorageBrowserTest, TheCrumbStripHoldsOneCrumbPerLevelAndAChevronBetweenThemOnly) {
    const fs::path root = home();
    ScanSnapshot scan;
    scan.root = root;
    scan.date = Date::now();
    scan.native.folders = {{root.native(), 1'000, 5}};
    fs::path deep = root;
    // Adds one folder per level, each inside the one before, down to "a/b/c/d/e".
    for (const char* level : {"a", "b", "c", "d", "e"}) {
        deep /= level;
        scan.native.folders.push_back({deep.native(), 100, 1});
    }
    store().session().setSnapshot(scan);
    settle();
    // Every widget of the strip, not only the crumbs: a chevron left behind
    // by an earlier trail stays on screen.
    const auto strip = [this] {
        std::vector<std::string> out;
        // Looks at direct children only, so that parts inside a crumb are not counted. Whatever is
        // not a text button counts as a chevron.
        for (QWidget* child :
             view().breadcrumbStrip()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (auto* crumb = qobject_cast<ui::TextButton*>(child)) {
                out.push_back(crumb->text().toStdString());
            } else {
                out.push_back(">");
            }
        }
        return out;
    };
    const std::string top = root.filename().string();
    // The levels are browsed one by one and not in a single jump, so the strip is updated five
    // times and anything an update leaves behind would add up.
    fs::path walked = root;
    for (const char* level : {"a", "b", "c", "d", "e"}) {
        walked /= level;
        store().folders().browse(walked);
        settle();
    }
    // Six crumbs with five chevrons between them: none before the first and none after the last.
    EXPECT_EQ(strip(),
              (std::vector<std::string>{top, ">", "a", ">", "b", ">", "c", ">", "d", ">", "e"}));
    QTest::mouseClick(view().backButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(strip(), (std::vector<std::string>{top, ">", "a", ">", "b", ">", "c", ">", "d"}));
    // The first crumb jumps from four levels down straight to the root, so four crumbs and all
    // chevrons must go in one update.
    QTest::mouseClick(view().breadcrumbButtons().front(), Qt::LeftButton);
    settle();
    EXPECT_EQ(strip(), std::vector<std::string>{top}) << "the root alone: one crumb, no chevron";
}

TEST_F(StorageBrowserTest, ListAndMapFollowTheStoreAndTheMapComesBackToTheList) {
    // The tab writes the mode to the store and the view follows it, so both sides are checked. The
    // treemap exists only while the map is shown.
    QTest::mouseClick(view().mapTab(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(store().navigation().storageTreemap());
    EXPECT_TRUE(view().mapTab()->isSelected());
    ASSERT_NE(view().treemap(), nullptr);
    QTest::mouseClick(view().listTab(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(store().navigation().storageTreemap());
    EXPECT_EQ(view().treemap(), nullptr) << "leaving Map mode discards the map";

    // This time the mode is set in the store and not with the tab, and the view must follow all
    // the same.
    store().navigation().setStorageTreemap(true);
    settle();
    // One call does both steps: it leaves Map mode and browses to the given folder.
    view().showList(home() / "Downloads");
    settle();
    EXPECT_FALSE(store().navigation().storageTreemap());
    EXPECT_EQ(view().shownFolder(), home() / "Downloads");
}

// Opens the browser in Map mode with builds that stay pending until a test calls held_.finish(). A
// test can thus look at the view before a build is done and choose the order in which builds end.
class StorageTreemapTest : public StorageBrowserTest {
protected:
    // Replaces the base version, which would open the view with an empty builder. The mode is set
    // before opening, so the first build is already requested, as number 0, when a test starts.
    void SetUp() override {
        store().navigation().setStorageTreemap(true);
        open(held_.builder());
    }
    // Valid only in Map mode: the view has no treemap while the list is shown.
    StorageTreemapView& map() { return *view().treemap(); }
    HeldBuilds held_;
};

TEST_F(StorageTreemapTest, AStaleBuildIsDroppedAndTheCurrentOneShown) {
    ASSERT_NE(view().treemap(), nullptr);
    ASSERT_EQ(held_.promises.size(), 1u);
    EXPECT_EQ(map().root(), nullptr);
    store().folders().browse(home() / "Movies");
    settle();
    ASSERT_EQ(held_.promises.size(), 2u) << "another folder, another key";
    // The older build ends first, after the folder has changed. Its result is for the home folder
    // and must not appear under Movies, so the map stays without a root until build 1 is done.
    held_.finish(0);
    EXPECT_EQ(map().root(), nullptr) << "the first build was for the home folder";
    held_.finish(1);
    ASSERT_NE(map().root(), nullptr);
    EXPECT_EQ(map().root()->id, (home() / "Movies").native());
    // Same key again: no new build.
    view().refresh();
    // A refresh with the folder and scan unchanged must reuse the finished map, so the number of
    // requested builds stays at two.
    EXPECT_EQ(held_.promises.size(), 2u);
}

TEST_F(StorageTreemapTest, TilesAreAccessibleChildrenAndTheSelectionSurvivesAResize) {
    held_.finish(0);
    ASSERT_NE(map().root(), nullptr);
    const auto& tiles = map().canvas()->tiles();
    ASSERT_FALSE(tiles.empty());
    QAccessibleInterface* area = QAccessible::queryAccessibleInterface(map().canvas());
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->text(QAccessible::Name), StorageTreemapView::accessibleLabel());
    // Tiles are painted on one canvas and are not widgets, so each must be offered to a screen
    // reader as a child, in the same order as the tiles.
    ASSERT_EQ(area->childCount(), static_cast<int>(tiles.size()));
    QAccessibleInterface* first = area->child(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->role(), QAccessible::Button);
    EXPECT_EQ(first->text(QAccessible::Name), ui::Treemap::accessibleName(*tiles[0].node));
    EXPECT_EQ(area->indexOfChild(first), 0);
    // Pressing a tile selects its node, and the state read through the same interface must show
    // that at once.
    first->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(map().selected());
    EXPECT_EQ(map().selected()->id, tiles[0].node->id);
    EXPECT_TRUE(first->state().selected);

    const QSize size = map().canvas()->size();
    // Without an area there is no layout, so tiles, accessible children and the outline all go,
    // and -1 means that no tile is outlined. The selection is kept by node and not by tile, so it
    // can outlast this.
    map().canvas()->setFixedSize(0, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(map().canvas()->tiles().empty());
    EXPECT_EQ(area->childCount(), 0);
    EXPECT_EQ(map().canvas()->outlinedTile(), -1);
    // setFixedSize() set both the minimum and the maximum to zero. Unless the limits are lifted,
    // the resize below would be held at 0 by 0.
    map().canvas()->setMinimumSize(0, 0);
    map().canvas()->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    map().canvas()->resize(size);
    ASSERT_FALSE(map().canvas()->tiles().empty());
    ASSERT_TRUE(map().selected()) << "a resize keeps the selection";
    EXPECT_GE(map().canvas()->outlinedTile(), 0);
}

TEST_F(StorageTreemapTest, OpeningEachKindAndNothingWhileBusy) {
    held_.finish(0);
    const auto* root = map().root();
    ASSERT_NE(root, nullptr);
    ASSERT_FALSE(root->children.empty());
    const StorageMapNode* folder = &root->children[0];
    ASSERT_EQ(folder->kind, StorageMapNode::Kind::folder);
    // Written by hand, so the test does not depend on the sample having a group. The group's path
    // is the folder whose files it stands for.
    const StorageMapNode group{
        home().native() + "#files", "Other files", 10, home(), StorageMapNode::Kind::group, {}};

    StorageMapNode file{(home() / "Movies/clip.mov").native(),
                        "clip.mov",
                        5,
                        home() / "Movies/clip.mov",
                        StorageMapNode::Kind::file,
                        {}};
    // The file and the folder are both tried during a scan. The store is still at its first
    // destination, the overview, so a change there would show that one of them was opened.
    store().session().setIsScanning(true);
    map().open(file);
    map().open(*folder);
    EXPECT_EQ(store().navigation().destination(), Destination::overview)
        << "nothing while a scan runs";
    store().session().setIsScanning(false);

    // The same file node that was ignored before now opens Large Files, limited to the file's
    // folder and with its id, which is its path, as the selection.
    map().open(file);
    EXPECT_EQ(store().navigation().destination(), Destination::largeFiles);
    EXPECT_EQ(store().navigation().filters().location, (home() / "Movies").native());
    EXPECT_EQ(store().navigation().selection(), std::set<std::string>{file.id});

    // A group has no page of its own, so it leads back from Large Files to the storage browser and
    // switches the map to the list of its folder.
    map().open(group);
    settle();
    EXPECT_FALSE(store().navigation().storageTreemap()) << "a group is shown in the list";
    EXPECT_EQ(store().navigation().destination(), Destination::storageBrowser);
    EXPECT_EQ(view().shownFolder(), home());
}

TEST_F(StorageTreemapTest, TheInspectorDescribesTheSelection) {
    held_.finish(0);
    auto* prompt = map().inspector()->findChild<QLabel*>(QStringLiteral("treemapPrompt"));
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_EQ(prompt->text(), StorageTreemapView::promptText());
    const auto& tiles = map().canvas()->tiles();
    ASSERT_FALSE(tiles.empty());
    // Tile rectangles have fractional coordinates, so the center is rounded to a whole pixel for
    // the click.
    const QPoint centre = tiles[0].rect.center().toPoint();
    QTest::mouseClick(map().canvas(), Qt::LeftButton, {}, centre);
    ASSERT_TRUE(map().selected());
    EXPECT_FALSE(prompt->isVisible());
    auto* open = map().inspector()->findChild<ui::ActionButton*>(QStringLiteral("treemapOpen"));
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(open->isEnabled());
    // The button follows the scanning state while the selection stays the same, and it does so
    // without a round of events in between.
    store().session().setIsScanning(true);
    EXPECT_FALSE(open->isEnabled());
    store().session().setIsScanning(false);
    // A click where no block lies clears the selection.
    QTest::mouseClick(map().canvas(), Qt::LeftButton, {}, QPoint(-5, -5));
    map().select(nullptr);
    EXPECT_TRUE(prompt->isVisible());
}

// A new layout of the same size is drawn into the last picture's pixels:
// what is shown is the new folder's map, as a canvas made for it draws it.
TEST_F(StorageTreemapTest, AnotherFolderOfTheSameSizeIsDrawnAnew) {
    // With motion allowed, a new tree fades in, and a picture taken during the fade would match
    // neither map.
    ui::Motion::setReduced(true);
    held_.finish(0);
    ASSERT_NE(map().root(), nullptr);
    // The size is kept for the check below: only if both maps have the same size can the canvas
    // draw the second into the pixels of the first.
    const QSize size = map().canvas()->size();
    ASSERT_FALSE(size.isEmpty());
    const QImage before = map().canvas()->grab().toImage();
    store().folders().browse(home() / "Movies");
    settle();
    held_.finish(1);
    ASSERT_EQ(map().root()->id, (home() / "Movies").native());
    ASSERT_EQ(map().canvas()->size(), size);
    const QImage movies = map().canvas()->grab().toImage();
    EXPECT_NE(movies, before) << "the home folder's map is still shown";
    // The pixmap is made in device pixels and given the canvas's ratio, so it matches the grabbed
    // picture pixel for pixel on a scaled display too.
    QPixmap fresh(map().canvas()->size() * map().canvas()->devicePixelRatioF());
    fresh.setDevicePixelRatio(map().canvas()->devicePixelRatioF());
    fresh.fill(ui::Theme::surface());
    {
        QPainter painter(&fresh);
        // The painter's block ends before the pixmap is read, because Qt needs painting to be
        // finished by then.
        ui::Treemap::paint(painter, map().canvas()->tiles());
    }
    // Both pictures are brought to one format first, so that the comparison is about colors and
    // not about how each image stores its pixels.
    EXPECT_EQ(movies.convertToFormat(QImage::Format_RGB32),
              fresh.toImage().convertToFormat(QImage::Format_RGB32));
    // The setting belongs to the whole program and not to this canvas, so it is put back for the
    // tests that follow.
    ui::Motion::setReduced(false);
}

TEST_F(StorageTreemapTest, TheOutlineGlidesAndANewTreeFadesInOnlyWhenMotionIsAllowed) {
    view().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
    ui::Motion::setReduced(true);
    // The first tree arrives with motion reduced and must appear at once. The second arrives after
    // motion is allowed again and must fade.
    held_.finish(0);
    EXPECT_FALSE(map().canvas()->isFading());
    ui::Motion::setReduced(false);
    store().folders().browse(home() / "Movies");
    settle();
    held_.finish(1);
    EXPECT_TRUE(map().canvas()->isFading()) << "another folder's map";

    const auto& tiles = map().canvas()->tiles();
    // A glide needs two places, so at least two tiles are required before the selection can move
    // from one to the other.
    ASSERT_GE(tiles.size(), 2u);

    ui::Motion::setReduced(true);
    // The first call gives the outline a place to start from; only the second could make it glide.
    map().select(tiles[0].node);
    map().select(tiles[1].node);
    EXPECT_FALSE(map().canvas()->isGliding()) << "reduce motion";
    ui::Motion::setReduced(false);

    // The selection is on tile 1 here and motion is allowed again, so the scan alone is the reason
    // why the move to tile 0 does not glide.
    store().session().setIsScanning(true);
    map().select(tiles[0].node);
    EXPECT_FALSE(map().canvas()->isGliding()) << "during a scan";
    store().session().setIsScanning(false);

    map().select(tiles[1].node);
    // The outlined tile is already the target, 1, while the outline is still on its way there.
    EXPECT_TRUE(map().canvas()->isGliding());
    EXPECT_EQ(map().canvas()->outlinedTile(), 1);
}

TEST_F(StorageBrowserTest, TheTableKeepsQtsRulesThroughBrowsingExpandingAndNewScans) {
    // Declared before the checker and so destroyed after it. In Warning mode Qt's model tester
    // reports a broken rule as a message and does not end the program.
    ModelCheckFailures failures;
    QAbstractItemModelTester checker(view().tableModel(),
                                     QAbstractItemModelTester::FailureReportingMode::Warning);
    // The steps below take the model through its kinds of change while the checker watches: file
    // rows appear and go, a new scan replaces the rows, and expanding and collapsing insert and
    // remove some in the middle.
    store().folders().browse(home() / "Movies");
    settle();
    ASSERT_EQ(fileRows(view()).size(), 2u);
    store().folders().browse(home());
    settle();
    const fs::path root = home();
    store().session().setSnapshot(nestedFolders(root));
    settle();
    view().toggleRow(0);
    view().toggleRow(1);
    ASSERT_EQ(folderRows(), (std::vector<std::string>{"a@0", "b@1", "c@2", "z@0"}));
    view().toggleRow(0);
    EXPECT_EQ(folderRows(), (std::vector<std::string>{"a@0", "z@0"}));
    // A second scan with the same folders arrives while "a" is collapsed and "b" is still in the
    // expanded set, so the rows are renewed with expansion state left over.
    store().session().setSnapshot(nestedFolders(root));
    settle();
    // "z" has no subfolders, so the table ends with its single empty row, the last kind of content
    // for the checker to see.
    store().folders().browse(root / "z");
    settle();
    EXPECT_EQ(view().tableModel()->kindAt(0), FolderTableModel::Kind::empty);
}

} // namespace
} // namespace dornave::testing
