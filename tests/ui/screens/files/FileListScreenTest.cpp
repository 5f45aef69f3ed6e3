// The file list against the real store: what the toolbar enables, the
// filters and the selection they prune, the rows and their sections, the
// keys and the row menu.

#include "screens/files/FileListScreen.h"

#include "kit/ActionButton.h"
#include "kit/ControlMenu.h"
#include "kit/FileArtwork.h"
#include "kit/IconButton.h"
#include "kit/ScreenTitle.h"
#include "model/Format.h"
#include "screens/files/FileExplanationPanel.h"
#include "screens/files/FileInspector.h"
#include "screens/files/FileListModel.h"
#include "screens/files/FileRows.h"
#include "screens/files/WrappedText.h"
#include "screens/overview/OverviewValues.h"
#include "screens/shared/Disclosure.h"
#include "support/FakeFileIntelligence.h"
#include "ui/screens/files/FileListScreenFixture.h"
#include "ui/support/ModelChecks.h"
#include "ui/support/StoreHarness.h"

#include <QAbstractItemModelTester>

#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

namespace dornave::testing {
namespace {

using ui::FileListModel;
using ui::FileListScreen;
namespace fs = std::filesystem;

// Two different counts drive the toolbar. Preview, reveal and the inspector go by how many files
// are selected; the Trash button and its help go by how many of those may be moved, which leaves
// out the protected file under Library.
TEST_F(FileListScreenTest, TheToolbarFollowsHowManyVisibleFilesAreSelected) {
    open({file("a.mov", 3'000'000'000), file("b.mov", 2'000'000'000),
          file("Library/kept.mov", 1'000'000'000)});
    struct Case {
        std::vector<std::string> selected;
        bool one;
        bool trash;
        bool primary;
        QString help;
    };
    // With a.mov and Library/kept.mov selected, two files rule out the single-file buttons, but
    // one can be moved, so the Trash button is enabled and its help says 1. With kept.mov alone it
    // is the other way round: the single-file buttons work and the Trash count is 0.
    const std::vector<Case> cases{
        {{},
         false,
         false,
         false,
         QStringLiteral("Confirm moving 0 selected files to the system Trash.")},
        {{"a.mov"},
         true,
         true,
         true,
         QStringLiteral("Confirm moving 1 selected file to the system Trash.")},
        {{"a.mov", "b.mov"},
         false,
         true,
         true,
         QStringLiteral("Confirm moving 2 selected files to the system Trash.")},
        {{"a.mov", "Library/kept.mov"},
         false,
         true,
         true,
         QStringLiteral("Confirm moving 1 selected file to the system Trash.")},
        {{"Library/kept.mov"},
         true,
         false,
         false,
         QStringLiteral("Confirm moving 0 selected files to the system Trash.")},
    };
    for (const Case& c : cases) {
        select(c.selected);
        const auto* trash = child<ui::ActionButton>(QStringLiteral("moveToTrash"));
        EXPECT_EQ(enabled(QStringLiteral("quickLook")), c.one) << c.help.toStdString();
        EXPECT_EQ(enabled(QStringLiteral("reveal")), c.one);
        EXPECT_EQ(enabled(QStringLiteral("inspectorToggle")), c.one);
        EXPECT_EQ(trash->isEnabled(), c.trash);
        EXPECT_EQ(trash->actionStyle().primary, c.primary);
        EXPECT_EQ(trash->toolTip(), c.help);
    }
    // The button belongs to the saved files list, and this is the large files list.
    EXPECT_FALSE(shown(QStringLiteral("removeSaved")));

    // A scan or a move to the Trash disables only the Trash; nothing else.
    select({"a.mov"});
    // No events are processed between the setter and the checks, so the toolbar has to follow the
    // store at once.
    store().session().setIsScanning(true);
    EXPECT_FALSE(enabled(QStringLiteral("moveToTrash")));
    EXPECT_TRUE(enabled(QStringLiteral("quickLook")));
    EXPECT_TRUE(shown(QStringLiteral("scanningRow")));
    // Scanning is switched off first, so that the disabled button below can only come from the
    // move to the Trash.
    store().session().setIsScanning(false);
    store().trashFlow().setIsTrashing(true);
    EXPECT_FALSE(enabled(QStringLiteral("moveToTrash")));
    store().trashFlow().setIsTrashing(false);

    // Both files go to the store; the protected one is left out there.
    select({"a.mov", "Library/kept.mov"});
    child<ui::ActionButton>(QStringLiteral("moveToTrash"))->click();
    // The next line reads the first entry, so a wrong count must end the test here. The click only
    // leaves the file pending; nothing has been moved yet.
    ASSERT_EQ(store().trashFlow().pendingTrash().size(), 1U);
    EXPECT_EQ(store().trashFlow().pendingTrash()[0].file.url, home() / "a.mov");
    EXPECT_EQ(store().trashFlow().excludedFromTrash(), 1);
}

TEST_F(FileListScreenTest, PreviewModeDisablesPreviewRevealAndTrashButNotRemoveSaved) {
    // No file() call comes before this, so open() creates the harness itself and the demo option
    // takes effect. The rows are the store's own sample files.
    open({}, Destination::largeFiles, {.demo = true});
    ASSERT_GT(screen().model()->fileCount(), 0U);
    store().navigation().setSelection({screen().model()->file(0).id()});
    EXPECT_FALSE(enabled(QStringLiteral("quickLook")));
    EXPECT_FALSE(enabled(QStringLiteral("reveal")));
    EXPECT_FALSE(enabled(QStringLiteral("moveToTrash")));
    // The inspector only needs one selected file, so it stays available where opening the file
    // itself does not.
    EXPECT_TRUE(enabled(QStringLiteral("inspectorToggle")));

    // Ctrl+Y in the inspector: no preview, the store's notice.
    screen().setShowsInspector(true);
    ASSERT_TRUE(screen().inspector()->isVisible());
    // The key goes to the list and not through the disabled Preview button, so the refusal has to
    // come from further in, with a notice to explain it.
    QTest::keyClick(screen().rows(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_FALSE(store().navigation().previewURL().has_value());
    EXPECT_EQ(
        store().messages().notice(),
        QStringLiteral("Sample items can\u2019t be opened. Scan a real folder to inspect files."));
}

TEST_F(FileListScreenTest, FiltersCountResetAndTheReasonMenuOnlyOnSuggestions) {
    open({file("Downloads/old.zip", 2'000'000'000, 200, FileKind::archive),
          file("new.mov", 1'500'000'000, 1)});
    auto* filters = child<ui::ActionButton>(QStringLiteral("filters"));
    type(QStringLiteral("old"));
    // A search alone is not an active filter.
    EXPECT_EQ(filters->text(), QStringLiteral("Filters"));
    EXPECT_FALSE(filters->actionStyle().selected);
    // The copy carries the typed query along, so setting it back keeps "old" in the search. The
    // size and protection filters make the count 2; the query adds nothing to it.
    FileFilters two = store().navigation().filters();
    two.minimumMB = 100;
    two.protection = std::string(FileProtection::removableOnly);
    store().navigation().setFilters(two);
    EXPECT_EQ(filters->text(), QStringLiteral("Filters (2)"));
    EXPECT_TRUE(filters->actionStyle().selected);
    EXPECT_EQ(child<ui::ControlMenu>(QStringLiteral("sizeMenu"))->value(),
              QStringLiteral("100 MB"));
    // A stored size that is no choice shows as its number.
    two.minimumMB = 77;
    store().navigation().setFilters(two);
    EXPECT_EQ(child<ui::ControlMenu>(QStringLiteral("sizeMenu"))->value(), QStringLiteral("77 MB"));
    // Reset has to clear the query as well as the counted filters, and the search field must then
    // follow the store back to empty.
    screen().findChild<ui::ActionButton*>(QStringLiteral("resetFilters"))->click();
    EXPECT_EQ(store().navigation().filters(), FileFilters{});
    EXPECT_EQ(child<QLineEdit>(QStringLiteral("search"))->text(), QString());
    EXPECT_EQ(filters->text(), QStringLiteral("Filters"));

    EXPECT_FALSE(shown(QStringLiteral("reasonMenu")));
    // The same screen stays open while the destination changes, so the menus must appear and
    // disappear with the navigation and not just at construction.
    store().navigation().navigate(Destination::considerRemoving);
    EXPECT_TRUE(shown(QStringLiteral("reasonMenu")));
    EXPECT_EQ(child<ui::ControlMenu>(QStringLiteral("reasonMenu"))->value(),
              QStringLiteral("All reasons"));
    store().navigation().navigate(Destination::savedFiles);
    EXPECT_FALSE(shown(QStringLiteral("reasonMenu")));
    EXPECT_TRUE(shown(QStringLiteral("removeSaved")));
}

// Each keystroke filters the list and drops the hidden files from the selection. The query grows
// from "x-", which matches all three files, to "x-a", which loses beta, and then to "x-alph",
// which loses alpine as well.
TEST_F(FileListScreenTest, TypingPrunesTheSelectionAtTheKeystrokeThatHidesIt) {
    // The search reads locations too, and the test folder's name is random:
    // every query holds "x-", which no such name can.
    open({file("x-alpha.mov", 3'000'000'000), file("x-beta.mov", 2'000'000'000),
          file("x-alpine.mov", 1'000'000'000)});
    select({"x-alpha.mov", "x-beta.mov", "x-alpine.mov"});
    type(QStringLiteral("x-"));
    EXPECT_EQ(store().navigation().selection().size(), 3U);
    type(QStringLiteral("a"));
    EXPECT_EQ(store().navigation().selection(),
              (std::set<std::string>{(home() / "x-alpha.mov").native(),
                                     (home() / "x-alpine.mov").native()}));
    type(QStringLiteral("lph"));
    EXPECT_EQ(store().navigation().selection(),
              std::set<std::string>{(home() / "x-alpha.mov").native()});
    child<ui::IconButton>(QStringLiteral("clearSearch"))->click();
    EXPECT_EQ(rowNames().size(), 3U);
    // Pruning is not undone: clearing the search brings back three rows, but only x-alpha.mov is
    // still selected.
    EXPECT_EQ(store().navigation().selection().size(), 1U);
    // Regex metacharacters and combining marks are plain text.
    type(QStringLiteral(".*["));
    EXPECT_TRUE(rowNames().empty());
    EXPECT_EQ(text(QStringLiteral("emptyTitle")), QStringLiteral("No matching files"));
    EXPECT_EQ(child<ui::ActionButton>(QStringLiteral("emptyButton"))->text(),
              QStringLiteral("Reset filters"));
    child<ui::ActionButton>(QStringLiteral("emptyButton"))->click();
    EXPECT_EQ(rowNames().size(), 3U);
    // A combining mark arrives as text of its own.
    auto* search = child<QLineEdit>(QStringLiteral("search"));
    // The event is built by hand so that the letter and its mark arrive together as the text of a
    // single key press.
    QKeyEvent mark(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("e\u0301"));
    QApplication::sendEvent(search, &mark);
    // The query keeps the two code points as they were typed, not joined into the single character
    // é.
    EXPECT_EQ(store().navigation().filters().query, "e\u0301");
    EXPECT_TRUE(rowNames().empty());
}

TEST_F(FileListScreenTest, StatusLineCountsVisibleFilesAndTheSelection) {
    // Sizes are shown in decimal units: 1,500,000,000 and 500,000,000 bytes add up to 2 GB, and
    // the second alone reads 500 MB.
    open({file("a.mov", 1'500'000'000), file("b.mov", 500'000'000)});
    EXPECT_EQ(text(QStringLiteral("count")), QStringLiteral("2 files \u00B7 2 GB"));
    EXPECT_EQ(text(QStringLiteral("status")), QStringLiteral("Space to preview"));
    select({"b.mov"});
    EXPECT_EQ(text(QStringLiteral("status")), QStringLiteral("1 selected \u00B7 500 MB"));
    // A selection takes over the status line, so it is cleared before the text for a saved scan
    // can be seen there.
    store().navigation().setSelection({});
    store().session().setIsSavedScan(true);
    EXPECT_TRUE(text(QStringLiteral("status")).startsWith(QStringLiteral("Saved ")));
    EXPECT_EQ(child<QLabel>(QStringLiteral("status"))->toolTip(),
              QStringLiteral("Scan again to refresh these results."));
    // The count line follows the filter and not the whole scan. With no rows left, the size reads
    // 0 KB.
    type(QStringLiteral("nothing"));
    EXPECT_EQ(text(QStringLiteral("count")), QStringLiteral("0 files \u00B7 0 KB"));
}

// A total that would pass the largest 64-bit value stays at that value. The same expected total is
// checked in three places: the Overview's sum, the count line and the selection line.
TEST_F(FileListScreenTest, SumsOfStoredSizesStopAtTheLargestSize) {
    // Sizes come from scans.json as they were stored: no sum of them wraps
    // to a negative size, in the list's line, its selection or the Overview.
    constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();
    // Two of these make 2 to the power 63, which is one more than kTop.
    constexpr std::int64_t kHuge = std::int64_t{1} << 62;
    // Plain addition would turn three times kHuge into a negative number, and kTop plus 1 as well.
    // The next two cases land exactly on kTop without passing it: kTop - 1 plus 1, and kHuge plus
    // kHuge - 1. The last stays below it, so its total must come out unchanged.
    const struct {
        std::vector<std::int64_t> sizes;
        std::int64_t total;
    } cases[] = {
        {{kHuge, kHuge, kHuge}, kTop},   {{kTop, 1}, kTop},
        {{kTop - 1, 1}, kTop},           {{kHuge, kHuge - 1}, kTop},
        {{kHuge, 1'000}, kHuge + 1'000},
    };
    for (const auto& c : cases) {
        // Every case gets a new harness and so a new home folder. The screen goes first because it
        // is built on the old harness's store.
        screen_.reset();
        harness_.reset();
        std::vector<FileRecord> files;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            names.push_back("f" + std::to_string(i) + ".mov");
            // Made with size 1 and given its real sizes afterwards, because file() adds 4096 to
            // get the allocated size and that would overflow for kTop. Setting both sizes alike
            // also keeps the expected total the same whichever one is summed.
            files.push_back(file(names.back(), 1));
            files.back().bytes = c.sizes[i];
            files.back().allocatedBytes = c.sizes[i];
        }
        open(files);
        // The expected text comes from the formatter itself, so the checks below are about the
        // total and not about how it is written.
        const QString size = QString::fromStdString(Format::bytes(c.total));
        const std::string label = size.toStdString();
        EXPECT_EQ(ui::overview::totalBytes(files), c.total) << label;
        EXPECT_EQ(text(QStringLiteral("count")),
                  QString::number(files.size()) + QStringLiteral(" files \u00B7 ") + size)
            << label;
        select(names);
        EXPECT_EQ(text(QStringLiteral("status")),
                  QString::number(files.size()) + QStringLiteral(" selected \u00B7 ") + size)
            << label;
    }
}

// A file appears in one section even when more than one reason could fit: old.zip is 2 GB, yet it
// is listed under the older downloads and not again under "Over 1 GB". Sections also outrank size,
// so older.zip at 1 GB comes before big.mov at 1.2 GB.
TEST_F(FileListScreenTest, SuggestionsHaveASectionPerReasonWithFiles) {
    open({file("Downloads/old.zip", 2'000'000'000, 200, FileKind::archive),
          file("Downloads/older.zip", 1'000'000'000, 300, FileKind::archive),
          file("big.mov", 1'200'000'000, 2)},
         Destination::considerRemoving);
    FileListModel* model = screen().model();
    ASSERT_TRUE(model->isSectioned());
    // Each section's header row, then its files in the list's order.
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row) {
        rows << model->index(row, 0).data().toString();
        // Exactly one of the two must hold for a row: it is a header or it can be selected.
        EXPECT_EQ(bool(model->flags(model->index(row, 0)) & Qt::ItemIsSelectable),
                  !model->index(row, 0).data(FileListModel::kHeaderRole).toBool())
            << row;
    }
    EXPECT_EQ(rows,
              (QStringList{QStringLiteral("Older downloads \u00B7 2 files"),
                           QStringLiteral("old.zip"), QStringLiteral("older.zip"),
                           QStringLiteral("Over 1 GB \u00B7 1 file"), QStringLiteral("big.mov")}));
    // A file's index and its row agree both ways.
    for (std::size_t at = 0; at < model->fileCount(); ++at) {
        // Compares addresses, so the index must lead back to the model's own record and not to an
        // equal copy.
        EXPECT_EQ(model->record(model->indexOfFile(at)), &model->file(at)) << at;
    }
    store().navigation().navigate(Destination::largeFiles);
    EXPECT_FALSE(model->isSectioned());
    // The two header rows are gone: five rows become three, one per file.
    EXPECT_EQ(model->rowCount(), 3);
}

TEST_F(FileListScreenTest, SpaceAndReturnPreviewOnlyTheFocusedFile) {
    open({file("a.mov", 3'000'000'000), file("b.mov", 2'000'000'000)});
    auto* rows = screen().rows();
    rows->setFocus();
    // Sent as an event object, because the test needs to ask afterwards whether anything accepted
    // it. Qt offers an unaccepted key to the parent widgets too, so this shows that neither the
    // list nor a widget around it took Space while nothing was selected.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(rows, &space);
    EXPECT_FALSE(space.isAccepted());
    EXPECT_FALSE(store().navigation().previewURL().has_value());

    // With two files selected the Preview button would be disabled, but the keys still work on the
    // focused one. The test reads which file that is from the store and does not assume it.
    select({"a.mov", "b.mov"});
    ASSERT_TRUE(store().navigation().focusedID().has_value());
    QTest::keyClick(rows, Qt::Key_Return);
    EXPECT_EQ(store().navigation().previewURL(), fs::path(*store().navigation().focusedID()));
    // Cleared so that the check after Space can't pass on what Return left behind.
    store().navigation().setPreviewURL(std::nullopt);
    QTest::keyClick(rows, Qt::Key_Space);
    EXPECT_EQ(store().navigation().previewURL(), fs::path(*store().navigation().focusedID()));

    // A file gone since the scan: no preview, the store says why.
    fs::remove(*store().navigation().focusedID());
    QTest::keyClick(rows, Qt::Key_Space);
    EXPECT_FALSE(store().navigation().previewURL().has_value());
    EXPECT_EQ(store().messages().notice(),
              QStringLiteral("This item is no longer available or can\u2019t be "
                             "accessed. Scan again to refresh the results."));
}

// Headers can't be selected, so a key that would land on one must go on to the next file in its
// direction, or stay put if there is none.
TEST_F(FileListScreenTest, TheMovingKeysPassOverSectionHeaders) {
    // In list order: the header of "Older downloads", old.zip, older.zip,
    // the header of "Over 1 GB", big.mov.
    open({file("Downloads/old.zip", 2'000'000'000, 200, FileKind::archive),
          file("big.mov", 1'200'000'000, 2),
          file("Downloads/older.zip", 1'000'000'000, 300, FileKind::archive)},
         Destination::considerRemoving);
    ASSERT_TRUE(screen().model()->isSectioned());
    auto* rows = screen().rows();
    // Scrolls to the row before asking for its rectangle, so that the click falls inside the
    // viewport. The click also sets the row from which the keys that follow move on.
    const auto clickOn = [&](const std::string& name) {
        for (std::size_t at = 0; at < screen().model()->fileCount(); ++at) {
            if (screen().model()->file(at).url.filename() == name) {
                const QModelIndex index = screen().model()->indexOfFile(at);
                rows->scrollTo(index);
                QTest::mouseClick(rows->viewport(), Qt::LeftButton, {},
                                  rows->visualRect(index).center());
                return;
            }
        }
        ADD_FAILURE() << name;
    };
    // Reads the store and not the view, reduced to file names so that the cases stay short.
    const auto selected = [&] {
        std::set<std::string> names;
        for (const std::string& path : store().navigation().selection()) {
            names.insert(fs::path(path).filename());
        }
        return names;
    };
    struct Case {
        const char* from;
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
        std::set<std::string> selection;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    // The rows are 0 header, 1 old.zip, 2 older.zip, 3 header, 4 big.mov. Down from row 2 must
    // reach 4; Up from row 1 has only a header above it and stays. Shift+Down twice from row 1
    // goes to 2 and then 4, so the header costs no key press. Home and Page Up stop at row 1, not
    // 0, and Left moves nothing.
    const std::vector<Case> cases{
        {"older.zip", {{Qt::Key_Down, none}}, {"big.mov"}},
        {"big.mov", {{Qt::Key_Up, none}}, {"older.zip"}},
        {"old.zip", {{Qt::Key_Up, none}}, {"old.zip"}},
        {"old.zip",
         {{Qt::Key_Down, shift}, {Qt::Key_Down, shift}},
         {"old.zip", "older.zip", "big.mov"}},
        {"big.mov", {{Qt::Key_Up, shift}}, {"older.zip", "big.mov"}},
        {"big.mov", {{Qt::Key_Home, none}}, {"old.zip"}},
        {"old.zip", {{Qt::Key_End, none}}, {"big.mov"}},
        {"big.mov", {{Qt::Key_PageUp, none}}, {"old.zip"}},
        {"old.zip", {{Qt::Key_PageDown, none}}, {"big.mov"}},
        {"big.mov", {{Qt::Key_Left, none}}, {"big.mov"}},
    };
    for (const Case& c : cases) {
        clickOn(c.from);
        for (const auto& [key, modifiers] : c.keys) {
            QTest::keyClick(rows, key, modifiers);
        }
        EXPECT_EQ(selected(), c.selection) << "from " << c.from << ", key " << c.keys[0].first;
        // The toggle is enabled for exactly one selected file, which cross-checks that no header
        // has been counted in the selection.
        EXPECT_TRUE(screen().findChild<QWidget*>(QStringLiteral("inspectorToggle"))->isEnabled() ==
                    (c.selection.size() == 1))
            << "from " << c.from;
    }
}

// A right click on a row outside the selection must not change it, and the menu for that row must
// act on its file alone, not on the selected ones.
TEST_F(FileListScreenTest, ARightClickLeavesTheSelectionAndTheMenuActsOnItsRow) {
    open({file("a.mov", 4'000'000'000), file("b.mov", 3'000'000'000), file("c.mov", 2'000'000'000),
          file("d.mov", 1'000'000'000)});
    select({"a.mov", "b.mov", "c.mov"});
    const auto before = store().navigation().selection();
    // Row 3 is d.mov, the one file that is not selected. Press and release are sent apart, as
    // either could change the selection.
    QTest::mousePress(screen().rows()->viewport(), Qt::RightButton, {}, rowCenter(3));
    QTest::mouseRelease(screen().rows()->viewport(), Qt::RightButton, {}, rowCenter(3));
    EXPECT_EQ(store().navigation().selection(), before);
    // A left click does select.
    QTest::mouseClick(screen().rows()->viewport(), Qt::LeftButton, {}, rowCenter(3));
    EXPECT_EQ(store().navigation().selection(), std::set<std::string>{(home() / "d.mov").native()});
    select({"a.mov", "b.mov", "c.mov"});

    // Built directly, without a click, and deleted by the test further down.
    QPointer<QMenu> menu = screen().rowMenu(3);
    QStringList titles;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            titles << action->text();
        }
    }
    EXPECT_EQ(titles, (QStringList{"Preview", "Show in File Manager", "Move to Trash\u2026",
                                   "Always keep this file", "Always keep its folder",
                                   "Exclude its folder from scans"}));
    // The positions in actions() count separators as well, while the titles above leave them out.
    // The first three entries have none between them, so 2 is the Trash in both.
    menu->actions()[2]->trigger();
    // Three other files are selected, so a menu acting on the selection would leave three pending
    // here, not d.mov alone.
    ASSERT_EQ(store().trashFlow().pendingTrash().size(), 1U);
    EXPECT_EQ(store().trashFlow().pendingTrash()[0].file.url, home() / "d.mov");
    EXPECT_EQ(store().navigation().selection(), before);
    menu->actions()[1]->trigger();
    EXPECT_EQ(harness_->launcher()->calls.back(), "reveal " + (home() / "d.mov").native());
    delete menu;
    store().trashFlow().cancelTrash();

    // While files move to the Trash: only preview and reveal stay.
    store().trashFlow().setIsTrashing(true);
    // A new menu is made once the move has begun, since the one above was built before it.
    menu = screen().rowMenu(0);
    std::vector<bool> states;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            states.push_back(action->isEnabled());
        }
    }
    // In the order of the titles above: preview and reveal stay enabled, while the Trash, both
    // keep entries and the exclusion are off.
    EXPECT_EQ(states, (std::vector<bool>{true, true, false, false, false, false}));
    delete menu;
    store().trashFlow().setIsTrashing(false);
    store().navigation().navigate(Destination::savedFiles);
}

TEST_F(FileListScreenTest, TheMenuOfARowInASortedOrSearchedListIsAboutThatRow) {
    // Sorted by name or narrowed by a search, the rows no longer follow the
    // scan's order: the menu must still name the file the user clicked.
    open({file("d.mov", 4'000'000'000, 30), file("c-xq7.mov", 3'000'000'000, 10),
          file("b.mov", 2'000'000'000, 20), file("a.mov", 1'000'000'000, 40),
          file("e-xq7.mov", 500'000'000, 400)});
    // Opens the menu as the mouse would, with an event at the row's place in the viewport, then
    // triggers the Trash entry and returns the name of the file left pending. The result is text,
    // so a missing menu or a wrong number of files shows up in the comparison.
    const auto menuOfRow = [&](int row) -> std::string {
        auto* rows = screen().rows();
        QContextMenuEvent event(QContextMenuEvent::Mouse, rowCenter(row),
                                rows->viewport()->mapToGlobal(rowCenter(row)));
        QApplication::sendEvent(rows->viewport(), &event);
        auto* menu = screen().findChild<QMenu*>(QStringLiteral("rowMenu"));
        if (menu == nullptr) {
            return "no menu";
        }
        menu->actions()[2]->trigger();
        // The menu is looked up by name, so the old one must be gone before the next row is tried.
        delete menu;
        // Taken as a copy, because the pending list is cancelled before the name is read from it.
        const auto pending = store().trashFlow().pendingTrash();
        store().trashFlow().cancelTrash();
        return pending.size() == 1 ? pending[0].file.url.filename().native() : "nothing";
    };
    struct Case {
        const char* sort;
        const char* query;
        std::vector<std::string> rows;
    };
    // The scan's order is by size: d, c-xq7, b, a, e-xq7. By name, row 0 is a.mov, which is fourth
    // in the scan. For "xq7" the order turns with the sort: e-xq7.mov is 400 days old against 10,
    // but 0.5 GB against 3 GB.
    const std::vector<Case> cases = {
        {"Name", "", {"a.mov", "b.mov", "c-xq7.mov", "d.mov", "e-xq7.mov"}},
        // The search matches whole paths: a token no folder of the test holds.
        {"Oldest first", "xq7", {"e-xq7.mov", "c-xq7.mov"}},
        {"Largest first", "xq7", {"c-xq7.mov", "e-xq7.mov"}},
    };
    for (const Case& c : cases) {
        FileFilters filters = store().navigation().filters();
        filters.sort = c.sort;
        filters.query = c.query;
        store().navigation().setFilters(filters);
        // The loop below reads a name for each expected row, so the counts must agree first.
        ASSERT_EQ(rowNames().size(), c.rows.size()) << c.sort;
        for (std::size_t row = 0; row < c.rows.size(); ++row) {
            EXPECT_EQ(rowNames()[row], c.rows[row]) << c.sort;
            EXPECT_EQ(menuOfRow(static_cast<int>(row)), c.rows[row]) << c.sort << ", row " << row;
        }
    }
}

TEST_F(FileListScreenTest, KeysExtendTheSelectionFromTheUsersOwnRow) {
    open(
        {file("a.mov", 4'000'000'000), file("b.mov", 3'000'000'000), file("c.mov", 2'000'000'000)});
    auto* rows = screen().rows();
    // A real click and not select(), because the keys extend from the row the user last touched in
    // the view.
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rowCenter(0));
    QTest::keyClick(rows, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(rows, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(store().navigation().selection().size(), 3U);
    EXPECT_EQ(screen().selectedVisible(), (std::vector<std::size_t>{0, 1, 2}));
    // The store keeps its focus on the first file, which stays selected.
    EXPECT_EQ(store().navigation().focusedID(), (home() / "a.mov").native());
    // A plain arrow moves on from the user's last row, not from the focus.
    QTest::keyClick(rows, Qt::Key_Up);
    EXPECT_EQ(store().navigation().selection(), std::set<std::string>{(home() / "b.mov").native()});
}

// Qt scrolls by multiples of the scroll bar's single step when the wheel turns, so the test checks
// that step and sends no wheel events. It must equal one row's height for a long list and for a
// short one, at several window sizes.
TEST_F(FileListScreenTest, TheWheelMovesTheListByARowWhateverItsLength) {
    std::vector<FileRecord> files;
    for (int i = 0; i < 300; ++i) {
        files.push_back(file("f" + std::to_string(i) + ".mov", 1'000'000'000 + i));
    }
    open(files);
    auto* rows = screen().rows();
    for (const QSize size : {QSize(1240, 760), QSize(980, 680), QSize(1240, 300)}) {
        screen().resize(size);
        // Lets the new size reach the list's layout before the step is read.
        QApplication::processEvents();
        EXPECT_EQ(rows->verticalScrollBar()->singleStep(), ui::FileRowsView::kRowHeight)
            << size.height();
    }
    // A short list the same.
    FileFilters filters = store().navigation().filters();
    // Of the 300 names only f29.mov itself holds this text: f290.mov has a 0 before the dot, and
    // f129.mov has no f right before the 29.
    filters.query = "f29.mov";
    store().navigation().setFilters(filters);
    QApplication::processEvents();
    ASSERT_LT(screen().model()->rowCount(), 20);
    EXPECT_EQ(rows->verticalScrollBar()->singleStep(), ui::FileRowsView::kRowHeight);
}

TEST_F(FileListScreenTest, ASelectedRowIsFilledInsideThePaneOnly) {
    open({file("a.mov", 2'000'000'000), file("b.mov", 1'000'000'000)});
    auto* rows = screen().rows();
    // Taken before selecting, so that each pixel is compared with itself and no colour has to be
    // written into the test.
    const QImage before = rows->viewport()->grab().toImage();
    select({"a.mov"});
    const QImage after = rows->viewport()->grab().toImage();
    // Both columns joined, so that left and right are the edges of the whole row.
    const QRect row = rows->visualRect(rows->model()->index(0, 0))
                          .united(rows->visualRect(rows->model()->index(0, 1)));
    const qreal ratio = after.devicePixelRatio();
    // Rectangles are in logical pixels and the image in device pixels: at a ratio of 2, x = 10 is
    // read at pixel 20.
    const auto at = [&](const QImage& image, int x) {
        return image.pixelColor(static_cast<int>(x * ratio),
                                static_cast<int>(row.center().y() * ratio));
    };
    // The row's edges stay as the pane draws them; its middle is filled.
    EXPECT_EQ(at(after, row.left() + 1), at(before, row.left() + 1));
    EXPECT_EQ(at(after, row.right() - 1), at(before, row.right() - 1));
    EXPECT_NE(at(after, row.left() + 9), at(before, row.left() + 9));
    // The fill runs on under the size and date, in the row's second column.
    EXPECT_NE(at(after, row.right() - 9), at(before, row.right() - 9));
}

// The three conditions hold together for the first row only. The second row then lacks the
// selection, and moving to the search field takes the focus away while the first row stays
// selected.
TEST_F(FileListScreenTest, TheHighlightNeedsSelectionFocusAndAnActiveWindow) {
    open({file("a.mov", 2'000'000'000), file("b.mov", 1'000'000'000)});
    select({"a.mov"});
    auto* rows = screen().rows();
    const QModelIndex first = rows->model()->index(0, 0);
    screen().activateWindow();
    rows->setFocus();
    // Activation comes through the event loop, so it can't be relied on until the events have run.
    QApplication::processEvents();
    // Whether a window can become active is up to the platform, so without it the test is skipped
    // and does not fail.
    if (!screen().isActiveWindow()) {
        GTEST_SKIP() << "the offscreen platform did not activate the window";
    }
    EXPECT_TRUE(rows->isHighlighted(first));
    EXPECT_FALSE(rows->isHighlighted(rows->model()->index(1, 0)));
    child<QLineEdit>(QStringLiteral("search"))->setFocus();
    EXPECT_FALSE(rows->isHighlighted(first));
}

} // namespace
} // namespace dornave::testing
