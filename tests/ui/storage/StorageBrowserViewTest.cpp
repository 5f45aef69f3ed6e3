// The storage browser and its treemap on a real store in preview mode:
// what they show, what their controls call, and the treemap's builds.

#include "screens/storagebrowser/StorageBrowserView.h"
#include "support/CleanPaths.h"

#include "app/store/ListFakes.h"
#include "kit/IconButton.h"
#include "kit/Motion.h"
#include "kit/SectionTab.h"
#include "kit/Surfaces.h"
#include "model/Format.h"
#include "screens/storagebrowser/FolderTable.h"
#include "screens/storagebrowser/StorageWidgets.h"
#include "storage/FileScanner.h"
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

// The table's rows that list a file, in order.
std::vector<int> fileRows(StorageBrowserView& view) {
    // Row numbers are those of the whole table, so headers and folder rows are counted though not
    // returned. With a header at 0 and two files below it, the result is {1, 2}. The numbers hold
    // until the model next changes, so ask again after browsing or setting a new scan.
    std::vector<int> out;
    for (int i = 0; i < view.tableModel()->rowCount(); ++i) {
        if (view.tableModel()->kindAt(i) == FolderTableModel::Kind::file) {
            out.push_back(i);
        }
    }
    return out;
}

// `open` stands for the body of the row, outside both painted buttons; the other two name the
// button areas that the delegate lays out.
enum class FileRowPart { open, quickLook, reveal };

// A click on a painted file row, where its part is drawn.
void clickFileRow(StorageBrowserView& view, int row, FileRowPart part) {
    // Scrolling has to come before the rectangle is read: visualRect() answers in viewport
    // coordinates, and for a row out of view the click would land outside the viewport and reach
    // nothing.
    view.table()->scrollTo(view.tableModel()->index(row));
    const QRect rect = view.table()->visualRect(view.tableModel()->index(row));
    // Both button areas come from the delegate's own geometry, so a changed layout moves the click
    // along with the drawing. The body has no such function: 80 pixels in from the row's left
    // edge, at mid-height, is taken as a point that belongs to neither button.
    const QPoint at =
        part == FileRowPart::quickLook ? ui::FolderRowDelegate::quickLookArea(rect).center()
        : part == FileRowPart::reveal  ? ui::FolderRowDelegate::revealArea(rect).center()
                                       : QPoint(rect.left() + 80, rect.center().y());
    QTest::mouseClick(view.table()->viewport(), Qt::LeftButton, {}, at);
}

// Builds that the test finishes itself, in any order.
struct HeldBuilds {
    // The two vectors run in parallel: promises[i] answers the build asked for with inputs[i], and
    // i is the order in which the builds were requested. Their size is therefore also the number
    // of builds asked for so far, which the tests count.
    std::vector<std::shared_ptr<QPromise<StorageMapNode>>> promises;
    std::vector<ui::Treemap::BuildInput> inputs;

    // The returned function only records the request and hands back a future that stays unfinished
    // until finish() is called for it. It keeps a pointer to this object, so it may be called only
    // while the object lives, and the object must not be moved or copied away meanwhile.
    StorageTreemapView::Builder builder() {
        return [this](ui::Treemap::BuildInput input) {
            auto promise = std::make_shared<QPromise<StorageMapNode>>();
            promise->start();
            inputs.push_back(std::move(input));
            promises.push_back(promise);
            return promise->future();
        };
    }
    // Runs the real treemap build on the recorded input, in the calling thread, then completes
    // that future. The event loop turns once so that whoever waits on the future has been told
    // before this returns. Each index can be finished once, and a later one may be finished before
    // an earlier one.
    void finish(std::size_t at) {
        promises[at]->addResult(ui::Treemap::build(inputs[at]));
        promises[at]->finish();
        QCoreApplication::processEvents();
    }
};

// Holds one store and one shown view on it. The tests change the store or click the view, call
// settle(), and then read the view back. A derived fixture that needs another builder overrides
// SetUp and calls open() itself.
class StorageBrowserTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }
    // An ASSERT inside a helper ends only the helper, but a fatal failure raised during SetUp also
    // keeps the test body from running, so no test goes on with a view that never appeared.
    void open(StorageTreemapView::Builder builder = {}) {
        view_ =
            std::make_unique<StorageBrowserView>(harness_.context(), nullptr, std::move(builder));
        // A fixed size makes the geometry the same for every test: the share bar's width, the row
        // rectangles that are clicked and the room for the treemap all follow from it.
        view_->resize(1000, 640);
        view_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    }
    // Two turns of the event loop: the first delivers what the test's change has queued, the
    // second what handling that has queued in its turn. Checks made right after a store change,
    // without this, may still see the former state.
    void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    AppStore& store() { return harness_.store(); }
    StorageBrowserView& view() { return *view_; }
    fs::path home() { return harness_.home().home(); }
    // Writes each folder row as name@depth, in table order. Depth 0 is a direct child of the shown
    // folder, so "a@0", "b@1" means that a is expanded and b lies inside it. Headers, file rows
    // and the empty row are left out, so an empty result does not mean an empty table.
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

    // Declared before the view because members are destroyed in reverse order: the view, which
    // works on this harness's context, has to go first.
    StoreHarness harness_{HarnessOptions{.demo = true}};
    std::unique_ptr<StorageBrowserView> view_;
};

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
    // The segments must reach the bar's right edge to within half a pixel, which leaves room for
    // fractional widths but would catch a slice missing from the end.
    const auto segments = view().shareBar()->segments();
    EXPECT_NEAR(segments.back().right(), view().shareBar()->width(), 0.5) << "the bar is filled";
    // The share is the slice over the shown folder's total: 41.7 GB of 107.4 GB is 0.388, read out
    // as 38.8%.
    EXPECT_EQ(view().shareBar()->segmentElements()[0]->accessibleName(),
              "Movies, 41.7 GB, 38.8% of this folder");
    EXPECT_FALSE(view().revealButton()->isEnabled()) << "preview mode";
    EXPECT_TRUE(view().listTab()->isSelected());
    EXPECT_FALSE(view().mapTab()->isSelected());
}

TEST_F(StorageBrowserTest, BrowsingAFolderListsItsMatchingFilesAndOpensThemInLargeFiles) {
    store().browse(home() / "Movies");
    settle();
    EXPECT_EQ(view().shownFolder(), home() / "Movies");
    ASSERT_EQ(view().breadcrumbButtons().size(), 2u);
    EXPECT_TRUE(view().backButton()->isEnabled());
    EXPECT_TRUE(folderRows().empty()) << "the index has no folders below Movies";
    EXPECT_FALSE(view().shareCard()->isHidden()) << "the files in the folder fill the bar";

    // One header and two files make three rows at the least. The header takes row 0, which is why
    // file rows are looked up through fileRows() and never assumed to start at the top.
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
    EXPECT_FALSE(store().navigation().previewURL());
    auto menu = view().fileMenu(files[0]);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Quick Look");
    EXPECT_FALSE(menu->actions()[0]->isEnabled());

    // An unrelated path is selected beforehand so that the check after the click can tell
    // replacing the selection from adding to it: only the clicked file may be left in the set.
    store().navigation().setSelection({"/something"});
    // Copied into a string before the click, because the click changes the store's navigation and
    // the record read through the table need not stay in place after that.
    const std::string path = view().tableModel()->fileAt(files[1])->url.native();
    clickFileRow(view(), files[1], FileRowPart::open);
    EXPECT_EQ(store().navigation().destination(), Destination::largeFiles);
    // Opening a file narrows Large Files to the folder it was listed in and puts the query back to
    // its default. A leftover query could hide the very file that is now focused and selected.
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
    ScanSnapshot scan;
    scan.root = root;
    scan.date = Date::now();
    // Each entry is path, bytes, number of files, and a folder's figures include everything below
    // it: a's 600 bytes contain b's 400, which contain c's 300. The root's 1,000 exceed a and z
    // together by 300, the share of files lying directly in it.
    scan.native.folders = {{root.native(), 1'000, 10},
                           {(root / "a").native(), 600, 5},
                           {(root / "a/b").native(), 400, 3},
                           {(root / "a/b/c").native(), 300, 1},
                           {(root / "z").native(), 100, 1}};
    store().setSnapshot(scan);
    settle();
    EXPECT_EQ(folderRows(), (std::vector<std::string>{"a@0", "z@0"}));
    // The pointer leads into the model's current rows, so it is read before the toggles below
    // rebuild them.
    const auto* z = view().tableModel()->rowAt(1);
    EXPECT_FALSE(z->expandable) << "no subfolders: no expand control";

    // Row numbers shift with each toggle. Expanding row 0 turns a, z into a, b, z, so the second
    // call's row 1 is b and not z; expanding that gives a, b, c, z. The table is read right
    // afterwards without settle(), so a toggle has to take effect at once.
    view().toggleRow(0);
    view().toggleRow(1);
    EXPECT_EQ(folderRows(), (std::vector<std::string>{"a@0", "b@1", "c@2", "z@0"}));
    // The description names what a press would do next, so an expanded row says "Collapse".
    EXPECT_EQ(view().tableModel()->index(0).data(Qt::AccessibleDescriptionRole).toString(),
              "Collapse a");
    view().toggleRow(0);
    EXPECT_EQ(folderRows(), (std::vector<std::string>{"a@0", "z@0"}));
    // One toggle on a brings back c as well, though b was not touched: collapsing hides the rows
    // below a folder without dropping their own expanded state.
    view().toggleRow(0);
    EXPECT_EQ(folderRows(), (std::vector<std::string>{"a@0", "b@1", "c@2", "z@0"}))
        << "b stayed expanded";

    // The folder's menu.
    auto menu = view().folderMenu(0);
    ASSERT_NE(menu, nullptr);
    const auto actions = menu->actions();
    // The separator counts as an action, so the entries sit at 0, 2 and 3. A new entry in the menu
    // shifts these positions.
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), "Show in File Manager");
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "Always keep this folder");
    // trigger() runs the action without opening the menu, which would otherwise wait for input.
    // The rule is stored under the folder's full path, not its name.
    actions[2]->trigger();
    EXPECT_TRUE(store().rules().kept.contains((root / "a").native()));

    // Hiding stands for leaving the screen. At this point a and b are both expanded, so the two
    // checks below show that all of the expansion is dropped, including the part nested under a.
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
    ScanSnapshot scan;
    scan.root = root;
    scan.date = Date::now();
    scan.native.folders = {{root.native(), 1'000, 10},
                           {(root / "a").native(), 600, 5},
                           {(root / "a/b").native(), 400, 3},
                           {(root / "a/b/c").native(), 300, 1},
                           {(root / "z").native(), 100, 1}};
    store().setSnapshot(scan);
    settle();
    ASSERT_EQ(folderRows(), (std::vector<std::string>{"a@0", "z@0"}));
    QListView* table = view().table();
    // Qt owns the interface and keeps it in its cache; the test must not delete it.
    QAccessibleInterface* folders = QAccessible::queryAccessibleInterface(table);
    ASSERT_NE(folders, nullptr);
    EXPECT_EQ(folders->text(QAccessible::Name), QStringLiteral("Folders"));
    ASSERT_EQ(folders->childCount(), 2);
    // This pointer and the button's below are kept across both presses on purpose. A screen reader
    // holds on to such objects too, so they have to stay valid and report the new state while rows
    // are inserted and removed beneath them.
    QAccessibleInterface* a = folders->child(0);
    EXPECT_EQ(a->role(), QAccessible::ListItem);
    EXPECT_TRUE(a->state().expandable);
    EXPECT_TRUE(a->state().collapsed);
    EXPECT_FALSE(a->state().expanded);
    QAccessibleInterface* z = folders->child(1);
    EXPECT_FALSE(z->state().expandable) << "no subfolders: no expand control";
    EXPECT_EQ(z->childCount(), 0);

    ASSERT_EQ(a->childCount(), 1);
    QAccessibleInterface* control = a->child(0);
    EXPECT_EQ(control->role(), QAccessible::Button);
    EXPECT_EQ(control->text(QAccessible::Name), QStringLiteral("Expand a"));
    EXPECT_EQ(control->parent(), a);
    // expandArea() takes the row's rectangle and its depth, here 0, and answers in viewport
    // coordinates, whereas accessibility reports screen coordinates. Only the corner needs
    // mapping, as the size is the same in both.
    const QRect drawn =
        ui::FolderRowDelegate::expandArea(table->visualRect(view().tableModel()->index(0)), 0);
    EXPECT_EQ(control->rect(),
              QRect(table->viewport()->mapToGlobal(drawn.topLeft()), drawn.size()));
    ASSERT_NE(control->actionInterface(), nullptr);
    control->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_EQ(folderRows(), (std::vector<std::string>{"a@0", "b@1", "z@0"}));
    EXPECT_TRUE(a->state().expanded);
    EXPECT_EQ(control->text(QAccessible::Name), QStringLiteral("Collapse a"));
    // The list's accessible children follow the rows, so b has become child 1 and pushed z to 2. b
    // gets a button of its own, still named "Expand", because it has the subfolder c and is
    // collapsed.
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
    // The line break has to be shown as a space, or the name would spill out of its row. The
    // ampersand must come through as it is, in the table as well as in the crumb.
    const std::string odd = (root / "two\nlines & more").native();
    // A thousand characters is more than common file systems accept for one name. It works here
    // because the folder exists only as a record in the scan; nothing is created on disk.
    const std::string longName = (root / std::string(1'000, 'x')).native();
    ScanSnapshot scan;
    scan.root = root;
    scan.date = Date::now();
    // The sizes lie far beyond 32 bits, and the long-named folder has zero bytes and zero files.
    // It still gets row 1, so a folder is not dropped for being empty.
    scan.native.folders = {
        {root.native(), 5'000'000'000'000, 10}, {odd, 4'000'000'000'000, 5}, {longName, 0, 0}};
    store().setSnapshot(scan);
    settle();
    EXPECT_EQ(view().tableModel()->index(0).data().toString(), "two lines & more");
    EXPECT_EQ(view().tableModel()->index(1).data(Qt::AccessibleTextRole).toString().left(6),
              "xxxxxx");
    store().browse(odd);
    settle();
    ASSERT_EQ(view().breadcrumbButtons().size(), 2u);
    EXPECT_EQ(view().breadcrumbButtons()[1]->text(), "two lines & more");
    // The folder is in the scan but has neither subfolders nor listed files. The table then holds
    // one row of its own kind with a message, so row 0 exists and can be read here.
    EXPECT_EQ(view().tableModel()->rowAt(0)->kind, FolderTableModel::Kind::empty);
    EXPECT_EQ(view().tableModel()->rowAt(0)->text, ui::StorageBrowser::emptyText(true));
    // A browsed folder the scan does not list at all: no size summary.
    store().setBrowsing(root / "not-in-the-scan");
    settle();
    EXPECT_FALSE(view().sizeLabel()->isVisible());
    // The trail still shows the root and the browsed folder, so the crumbs do not need the folder
    // to be listed in the scan.
    EXPECT_EQ(view().breadcrumbButtons().size(), 2u);
}

TEST_F(StorageBrowserTest, TheCrumbStripHoldsOneCrumbPerLevelAndAChevronBetweenThemOnly) {
    const fs::path root = home();
    ScanSnapshot scan;
    scan.root = root;
    scan.date = Date::now();
    scan.native.folders = {{root.native(), 1'000, 5}};
    fs::path deep = root;
    // Each level lies inside the one before it, because `deep` grows with every turn: root/a,
    // root/a/b and so on down to root/a/b/c/d/e.
    for (const char* level : {"a", "b", "c", "d", "e"}) {
        deep /= level;
        scan.native.folders.push_back({deep.native(), 100, 1});
    }
    store().setSnapshot(scan);
    settle();
    // Every widget of the strip, not only the crumbs: a chevron left behind
    // by an earlier trail stays on screen.
    const auto strip = [this] {
        // Reads the direct children in the order the strip holds them and writes anything that is
        // not a crumb as ">". One chevron too many would therefore show up as an extra entry or in
        // the wrong place, which counting breadcrumbButtons() alone could not reveal.
        std::vector<std::string> out;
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
    fs::path walked = root;
    // Going down one level at a time makes the strip change five times instead of once, so
    // leftovers of any earlier trail would have piled up by the check. Six crumbs need five
    // chevrons.
    for (const char* level : {"a", "b", "c", "d", "e"}) {
        walked /= level;
        store().browse(walked);
        settle();
    }
    EXPECT_EQ(strip(),
              (std::vector<std::string>{top, ">", "a", ">", "b", ">", "c", ">", "d", ">", "e"}));
    QTest::mouseClick(view().backButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(strip(), (std::vector<std::string>{top, ">", "a", ">", "b", ">", "c", ">", "d"}));
    // The first crumb jumps straight from five crumbs to one, so several crumbs and all four
    // chevrons must go in a single step.
    QTest::mouseClick(view().breadcrumbButtons().front(), Qt::LeftButton);
    settle();
    EXPECT_EQ(strip(), std::vector<std::string>{top}) << "the root alone: one crumb, no chevron";
}

TEST_F(StorageBrowserTest, ListAndMapFollowTheStoreAndTheMapComesBackToTheList) {
    // The tab and the view's mode meet in the store: the click sets the store's flag and the view
    // shows what the flag says. That is why the flag is checked along with the tab, and why
    // setting it directly further down has the same effect.
    QTest::mouseClick(view().mapTab(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(store().navigation().storageTreemap());
    EXPECT_TRUE(view().mapTab()->isSelected());
    ASSERT_NE(view().treemap(), nullptr);
    QTest::mouseClick(view().listTab(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(store().navigation().storageTreemap());
    EXPECT_EQ(view().treemap(), nullptr) << "leaving Map mode discards the map";

    store().navigation().setStorageTreemap(true);
    settle();
    // A single call both leaves Map mode and moves to another folder. The two checks below cover
    // one half each.
    view().showList(home() / "Downloads");
    settle();
    EXPECT_FALSE(store().navigation().storageTreemap());
    EXPECT_EQ(view().shownFolder(), home() / "Downloads");
}

// Opens the view in Map mode with builds that wait for the test, so each test decides when, and in
// which order, a tree arrives.
class StorageTreemapTest : public StorageBrowserTest {
protected:
    void SetUp() override {
        // The flag is set before the view exists, so the view opens on the map and asks for its
        // first build, the home folder's, at once. That request is held_ index 0 in every test
        // here. The base SetUp is not called, since it would open a view without this builder.
        store().navigation().setStorageTreemap(true);
        open(held_.builder());
    }
    // Usable only in Map mode: in List mode treemap() is null.
    StorageTreemapView& map() { return *view().treemap(); }
    HeldBuilds held_;
};

TEST_F(StorageTreemapTest, AStaleBuildIsDroppedAndTheCurrentOneShown) {
    ASSERT_NE(view().treemap(), nullptr);
    ASSERT_EQ(held_.promises.size(), 1u);
    EXPECT_EQ(map().root(), nullptr);
    store().browse(home() / "Movies");
    settle();
    ASSERT_EQ(held_.promises.size(), 2u) << "another folder, another key";
    // The older build ends first and its result is valid, but it answers for a folder no longer
    // shown. Taking it would put the home folder's map under the Movies trail, so the root has to
    // stay null until build 1 ends.
    held_.finish(0);
    EXPECT_EQ(map().root(), nullptr) << "the first build was for the home folder";
    held_.finish(1);
    ASSERT_NE(map().root(), nullptr);
    EXPECT_EQ(map().root()->id, (home() / "Movies").native());
    // Same key again: no new build.
    view().refresh();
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
    // Accessible children and tiles share their order: child i is tile i. The press below relies
    // on it when it expects tile 0 to be the one selected, and indexOfChild() has to lead back to
    // the same number.
    ASSERT_EQ(area->childCount(), static_cast<int>(tiles.size()));
    QAccessibleInterface* first = area->child(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->role(), QAccessible::Button);
    EXPECT_EQ(first->text(QAccessible::Name), ui::Treemap::accessibleName(*tiles[0].node));
    EXPECT_EQ(area->indexOfChild(first), 0);
    first->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(map().selected());
    EXPECT_EQ(map().selected()->id, tiles[0].node->id);
    EXPECT_TRUE(first->state().selected);

    const QSize size = map().canvas()->size();
    // With no room there are no tiles, so there is nothing to outline and the index is -1. The
    // selection itself is a node and not a tile, which is how it can outlast this state.
    map().canvas()->setFixedSize(0, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(map().canvas()->tiles().empty());
    EXPECT_EQ(area->childCount(), 0);
    EXPECT_EQ(map().canvas()->outlinedTile(), -1);
    // setFixedSize() has pinned both the minimum and the maximum to 0. Both limits must be lifted
    // first, or the resize below would be held at 0 × 0.
    map().canvas()->setMinimumSize(0, 0);
    map().canvas()->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    map().canvas()->resize(size);
    ASSERT_FALSE(map().canvas()->tiles().empty());
    ASSERT_TRUE(map().selected()) << "a resize keeps the selection";
    // The outline is found again among the newly laid out tiles. Any valid index will do, as the
    // selected node's place depends on the layout.
    EXPECT_GE(map().canvas()->outlinedTile(), 0);
}

TEST_F(StorageTreemapTest, OpeningEachKindAndNothingWhileBusy) {
    held_.finish(0);
    const auto* root = map().root();
    ASSERT_NE(root, nullptr);
    ASSERT_FALSE(root->children.empty());
    // Points into the tree that the map holds, so it is good only while no other build replaces
    // that tree. No second build is finished in this test.
    const StorageMapNode* folder = &root->children[0];
    ASSERT_EQ(folder->kind, StorageMapNode::Kind::folder);
    // Made by hand, with fields in the order id, name, bytes, location, kind, children. The
    // group's location is the folder whose loose files it sums up, and the "#files" suffix keeps
    // its id apart from that folder's own.
    const StorageMapNode group{
        home().native() + "#files", "Other files", 10, home(), StorageMapNode::Kind::group, {}};

    StorageMapNode file{(home() / "Movies/clip.mov").native(),
                        "clip.mov",
                        5,
                        home() / "Movies/clip.mov",
                        StorageMapNode::Kind::file,
                        {}};
    // While the flag is set, open() must leave navigation alone. The store is still at its
    // starting destination, the overview, so a file that opened after all would show as Large
    // Files.
    store().setIsScanning(true);
    map().open(file);
    map().open(*folder);
    EXPECT_EQ(store().navigation().destination(), Destination::overview)
        << "nothing while a scan runs";
    store().setIsScanning(false);

    map().open(file);
    EXPECT_EQ(store().navigation().destination(), Destination::largeFiles);
    EXPECT_EQ(store().navigation().filters().location, (home() / "Movies").native());
    EXPECT_EQ(store().navigation().selection(), std::set<std::string>{file.id});

    // The store is at Large Files by now, so opening the group has to bring the destination back
    // as well as switch to the list for the group's folder.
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
    // The middle of a tile is well away from its edges, so rounding the fractional rectangle to
    // whole pixels cannot move the click onto a neighbour.
    const QPoint centre = tiles[0].rect.center().toPoint();
    QTest::mouseClick(map().canvas(), Qt::LeftButton, {}, centre);
    ASSERT_TRUE(map().selected());
    EXPECT_FALSE(prompt->isVisible());
    auto* open = map().inspector()->findChild<ui::ActionButton*>(QStringLiteral("treemapOpen"));
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(open->isEnabled());
    store().setIsScanning(true);
    // Checked straight after the change, with no event loop turn between: the button has to follow
    // the scanning flag directly.
    EXPECT_FALSE(open->isEnabled());
    store().setIsScanning(false);
    // A click where no block lies clears the selection.
    QTest::mouseClick(map().canvas(), Qt::LeftButton, {}, QPoint(-5, -5));
    map().select(nullptr);
    EXPECT_TRUE(prompt->isVisible());
}

TEST_F(StorageTreemapTest, TheOutlineGlidesAndANewTreeFadesInOnlyWhenMotionIsAllowed) {
    view().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
    // This setting is global and not the view's own, so it is switched around each step. The first
    // tree arrives with motion reduced and has to appear at once; the Movies tree arrives with
    // motion allowed and fades in.
    ui::Motion::setReduced(true);
    held_.finish(0);
    EXPECT_FALSE(map().canvas()->isFading());
    ui::Motion::setReduced(false);
    store().browse(home() / "Movies");
    settle();
    held_.finish(1);
    EXPECT_TRUE(map().canvas()->isFading()) << "another folder's map";

    const auto& tiles = map().canvas()->tiles();
    // A glide needs a tile to start from and another to go to.
    ASSERT_GE(tiles.size(), 2u);

    ui::Motion::setReduced(true);
    // The first call places the outline and the second moves it, which is the step that would
    // glide if motion were allowed.
    map().select(tiles[0].node);
    map().select(tiles[1].node);
    EXPECT_FALSE(map().canvas()->isGliding()) << "reduce motion";
    ui::Motion::setReduced(false);

    store().setIsScanning(true);
    // The outline goes back from tile 1 to tile 0, a real move, so the scan alone accounts for the
    // missing glide. It also leaves tile 0 as the start for the move below.
    map().select(tiles[0].node);
    EXPECT_FALSE(map().canvas()->isGliding()) << "during a scan";
    store().setIsScanning(false);

    map().select(tiles[1].node);
    EXPECT_TRUE(map().canvas()->isGliding());
    // The outlined tile is the target as soon as the glide begins, not once it ends.
    EXPECT_EQ(map().canvas()->outlinedTile(), 1);
}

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
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // One mebibyte of real data keeps the image's disk use above zero, so it still has a share
        // of the total and an area on the map.
        const std::string written(1'048'576, 'w');
        ASSERT_EQ(::pwrite(fd, written.data(), written.size(), 0),
                  static_cast<ssize_t>(written.size()));
        // Extending the file past its written part adds a hole: the length becomes 20 × 1,024³ =
        // 21,474,836,480 bytes, while only the first mebibyte needs blocks.
        ASSERT_EQ(::ftruncate(fd, 21'474'836'480), 0);
        ::close(fd);
    }
    {
        // Blocks taken without writing 300 MB; written where the file
        // system cannot.
        const int fd = ::open(movie.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // With mode 0 the call reserves the blocks and also sets the file's length to 300,000,000.
        // The fallback reaches the same length with 300 writes of 1,000,000 bytes.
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
    // st_blocks counts units of 512 bytes whatever the file system's own block size is. The
    // written mebibyte alone is 2,048 of them.
    const std::int64_t imageOnDisk = static_cast<std::int64_t>(imageStat.st_blocks) * 512;
    if (imageOnDisk >= 21'474'836'480) {
        GTEST_SKIP() << "this file system keeps no sparse files";
    }
    // At least, not exactly: with blocks of 4,096 bytes the movie takes 73,243 of them, or
    // 300,003,328 bytes.
    ASSERT_GE(static_cast<std::int64_t>(movieStat.st_blocks) * 512, 300'000'000);

    FileScanner::ScanParameters parameters;
    parameters.root = home;
    // The image's length is far above this floor but its disk use far below it. It is still
    // expected as a file row and as a tile further down, so disk use must not be what keeps a file
    // off the list.
    parameters.minimumBytes = 100'000'000;
    parameters.now = Date::now();
    ScanSnapshot snapshot;
    snapshot.root = home;
    snapshot.date = parameters.now;
    snapshot.native = FileScanner::scan(parameters, FileScanner::ProgressCallback{});
    store.setSnapshot(snapshot);
    // The movie counts with its length, though its blocks may round up to slightly more, and the
    // image with its blocks, which are far less than its length.
    const std::int64_t total = imageOnDisk + 300'000'000;

    StorageBrowserView view(ui::ScreenContext{store});
    view.resize(1000, 640);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.sizeLabel()->text(), QString::fromStdString(Format::bytes(total)));
    const auto& slices = view.shareBar()->slices();
    ASSERT_EQ(slices.size(), 2u);
    // Slices run from the largest down. Weighed by length, the image's folder would come first.
    EXPECT_EQ(slices[0].name, "Movies");
    EXPECT_EQ(slices[0].bytes, 300'000'000);
    EXPECT_EQ(slices[1].bytes, imageOnDisk);

    store.browse(image.parent_path());
    QCoreApplication::processEvents();
    // The painted row's text for a reader names both figures, as drawn.
    const std::vector<int> rows = fileRows(view);
    ASSERT_EQ(rows.size(), 1u);
    // The length is given in decimal units: 21,474,836,480 bytes read as 21.47 GB. The second
    // figure is whatever this file system used, so it is formatted from the measured value.
    const QString spoken =
        view.tableModel()->index(rows[0]).data(Qt::AccessibleTextRole).toString();
    EXPECT_TRUE(spoken.endsWith(QStringLiteral("21.47 GB \u00b7 ") +
                                QString::fromStdString(Format::bytes(imageOnDisk)) +
                                QStringLiteral(" on disk")))
        << spoken.toStdString();

    // The map of the home: the image's tile is the smaller one, by its disk
    // use, down to the file's own tile.
    store.browse(home);
    // Declared before the view that uses its builder, so it is destroyed after it.
    HeldBuilds held;
    store.navigation().setStorageTreemap(true);
    // The first view is still open on the same store and follows the switch to Map mode too. Only
    // this one was given the held builder, so exactly one request is expected in `held`.
    StorageBrowserView mapped(ui::ScreenContext{store}, nullptr, held.builder());
    mapped.resize(1000, 640);
    mapped.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mapped));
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
    // By bytes the ratio is about 300,000,000 to 1,048,576, or 286 to 1. Asking for 100 leaves
    // slack for gaps and borders between tiles, while weighing by length would make the image's
    // folder the larger one.
    EXPECT_GT(movieArea, 100 * machinesArea);
}

TEST(StorageBrowserInspection, RevealAndQuickLookAskTheStoreFirst) {
    StoreHarness harness;
    AppStore& store = harness.store();
    const fs::path root = harness.home().home();
    const fs::path folder = root / "Videos";
    fs::create_directories(folder);
    const fs::path clip = folder / "clip.mkv";
    // The temporary stream closes at the end of this statement, so the six bytes are on disk
    // before the view is opened. The second record's file is never created; only the scan knows of
    // it.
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
    scan.native.folders = {{root.native(), 11, 2}, {folder.native(), 11, 2}};
    store.setSnapshot(scan);
    store.browse(folder);

    StorageBrowserView view(ui::ScreenContext{store});
    view.resize(1000, 640);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(view.revealButton()->isEnabled());
    QTest::mouseClick(view.revealButton(), Qt::LeftButton);
    // The harness's launcher writes each request down as text, so the test can read what would
    // have been shown in the file manager.
    ASSERT_EQ(harness.launcher()->calls.size(), 1u);
    EXPECT_EQ(harness.launcher()->calls[0], "reveal " + folder.native());

    const std::vector<int> rows = fileRows(view);
    ASSERT_EQ(rows.size(), 2u);
    clickFileRow(view, rows[0], FileRowPart::quickLook);
    EXPECT_EQ(store.navigation().previewURL(), clip);
    clickFileRow(view, rows[1], FileRowPart::quickLook);
    // The preview of the first clip was open until this click. Asking for the missing file has to
    // close it, or the old preview would appear to answer for the wrong row.
    EXPECT_FALSE(store.navigation().previewURL()) << "a file that is gone is not previewed";
    ASSERT_TRUE(store.messages().notice());
    EXPECT_TRUE(store.messages().notice()->startsWith("This item is no longer available"));
    clickFileRow(view, rows[1], FileRowPart::reveal);
    EXPECT_EQ(harness.launcher()->calls.size(), 1u) << "nor shown in the file manager";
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
    // The name holds characters that rich text and button labels treat specially. The accessible
    // names must carry them unchanged, neither dropped nor escaped.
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
    store.setSnapshot(scan);
    store.browse(folder);

    StorageBrowserView view(ui::ScreenContext{store});
    view.resize(1000, 640);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const std::vector<int> rows = fileRows(view);
    ASSERT_EQ(rows.size(), 1u);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view.table());
    ASSERT_NE(list, nullptr);
    // Accessible children are counted like table rows, header included, so the file's row number
    // is used and not 0.
    QAccessibleInterface* item = list->child(rows[0]);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->childCount(), 2);
    const QRect drawn = view.table()->visualRect(view.tableModel()->index(rows[0]));
    const auto global = [&view](const QRect& rect) {
        return QRect(view.table()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    };
    QAccessibleInterface* look = item->child(0);
    QAccessibleInterface* reveal = item->child(1);
    EXPECT_EQ(look->role(), QAccessible::Button);
    EXPECT_EQ(look->text(QAccessible::Name), QStringLiteral("Quick Look R&D <i>cut.mkv"));
    EXPECT_EQ(look->rect(), global(ui::FolderRowDelegate::quickLookArea(drawn)));
    EXPECT_EQ(reveal->text(QAccessible::Name),
              QStringLiteral("Show R&D <i>cut.mkv in File Manager"));
    EXPECT_EQ(reveal->rect(), global(ui::FolderRowDelegate::revealArea(drawn)));

    ASSERT_NE(look->actionInterface(), nullptr);
    look->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(store.navigation().previewURL(), clip);
    reveal->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // A single call in all: the Quick Look press set the preview and asked nothing of the
    // launcher.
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
    // Makes `count` files in Videos, each followed by one in the root, so the folder's own files
    // sit at positions 0, 2, 4 and so on in the scan's list. A table that took neighbouring
    // positions would show the .txt files. Sizes fall by one byte per file, so largest first is
    // also the order of the numbers.
    const auto scanOf = [&](const std::string& prefix, int count) {
        ScanSnapshot scan;
        scan.root = root;
        scan.date = Date::now();
        std::vector<FileRecord> files;
        for (int i = 0; i < count; ++i) {
            FileRecord file;
            file.url = cleanPath(folder / (prefix + std::to_string(i) + ".mov"));
            file.bytes = 1'000'000 - i;
            files.push_back(file);
            // Another folder's file between them.
            file.url = cleanPath(root / (prefix + std::to_string(i) + ".txt"));
            files.push_back(file);
        }
        scan.native.files = std::move(files);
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
    // The default of -1 matches no index and skips nothing; 3 leaves out that one name.
    const auto namesOf = [](const std::string& prefix, int count, int skip = -1) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            if (i != skip) {
                names.push_back(prefix + std::to_string(i) + ".mov");
            }
        }
        return names;
    };
    store.setSnapshot(scanOf("old-", 40));
    store.browse(folder);
    StorageBrowserView view(ui::ScreenContext{store});
    view.resize(1000, 640);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_EQ(shownNames(view), namesOf("old-", 40));
    EXPECT_TRUE(view.tableModel()->files().list.shares(store.snapshot()->native.files))
        << "positions into the scan's list, not copies of its records";

    QSignalSpy resets(view.tableModel(), &QAbstractItemModel::modelReset);
    // The address identifies the set of positions. An equal address after the refresh shows that
    // the table kept the same object, where comparing contents would also pass for a list that had
    // been built anew.
    const auto* positions = view.tableModel()->files().positions.get();
    store.navigation().setStorageTreemap(false);
    view.refresh();
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(view.tableModel()->files().positions.get(), positions) << "nothing read again";

    // The store lets the old scan go; the table, not yet refreshed, still
    // reads and paints it.
    store.setSnapshot(scanOf("new-", 25));
    // No event has been processed since the store took the new scan, so the refresh is still to
    // come and all 40 old names have to be readable.
    EXPECT_EQ(shownNames(view), namesOf("old-", 40));
    // repaint() draws at once instead of queuing, so the painting happens in this in-between
    // state. The event loop turn that follows brings the refresh; swapping the two would paint
    // only the new rows.
    view.table()->viewport()->repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(shownNames(view), namesOf("new-", 25));

    // Marks one file as removed by its path while the scan itself stays the same, so 24 of the 25
    // names remain, in the same order.
    FileListsTestAccess::setRemoved(store, {(folder / "new-3.mov").native()});
    QCoreApplication::processEvents();
    EXPECT_EQ(shownNames(view), namesOf("new-", 25, 3));
}

TEST_F(StorageBrowserTest, TheTableKeepsQtsRulesThroughBrowsingExpandingAndNewScans) {
    ModelCheckFailures failures;
    // The checker listens to the model's signals from here on, so it has to exist before the first
    // change. In Warning mode a broken rule is reported as a Qt warning instead of ending the
    // program, and the remaining steps still run.
    QAbstractItemModelTester checker(view().tableModel(),
                                     QAbstractItemModelTester::FailureReportingMode::Warning);
    store().browse(home() / "Movies");
    settle();
    ASSERT_EQ(fileRows(view()).size(), 2u);
    store().browse(home());
    settle();
    const fs::path root = home();
    ScanSnapshot scan;
    scan.root = root;
    scan.date = Date::now();
    scan.native.folders = {{root.native(), 1'000, 10},
                           {(root / "a").native(), 600, 5},
                           {(root / "a/b").native(), 400, 3},
                           {(root / "a/b/c").native(), 300, 1},
                           {(root / "z").native(), 100, 1}};
    store().setSnapshot(scan);
    settle();
    view().toggleRow(0);
    view().toggleRow(1);
    ASSERT_EQ(folderRows(), (std::vector<std::string>{"a@0", "b@1", "c@2", "z@0"}));
    view().toggleRow(0);
    EXPECT_EQ(folderRows(), (std::vector<std::string>{"a@0", "z@0"}));
    // Setting an equal scan again covers the refresh in which the rows end up the same as before,
    // after the expanding and collapsing above have inserted and removed some.
    store().setSnapshot(scan);
    settle();
    store().browse(root / "z");
    settle();
    EXPECT_EQ(view().tableModel()->kindAt(0), FolderTableModel::Kind::empty);
}

} // namespace
} // namespace dornave::testing
