// The window as a screen reader finds it, walked through Qt's accessibility
// interfaces from the window down (what the AT-SPI bridge hands on): the
// section bar and the tab rows are page tab lists of page tabs, selected
// rather than checked; page titles are headings; the Activity list has a
// name, its cards read their item and hold "Show in Trash" and "Restore" as
// buttons; and an item is restored from the keyboard alone.

#include "base/NavigationSection.h"
#include "shell/AppShell.h"
#include "shell/MainWindow.h"
#include "support/CleanPaths.h"

#include "kit/SectionTab.h"
#include "safety/TrashService.h"
#include "screens/activity/ActivityView.h"
#include "ui/support/StoreHarness.h"

#include <QAccessible>
#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;
using D = Destination;

// Every interface below `root`, depth first, the shown ones only.
void walk(QAccessibleInterface* root, const std::function<void(QAccessibleInterface*)>& visit,
          int depth = 0) {
    // An interface turns invalid when its object is gone, so it is passed over before being asked
    // anything else. The depth limit ends the walk even if the tree should loop back on itself.
    if (root == nullptr || !root->isValid() || depth > 40) {
        return;
    }
    // A node is visited before its children, so callers collect their hits in the order of the
    // tree.
    visit(root);
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface* child = root->child(i);
        // A hidden node drops out with everything below it. The root's own visibility isn't
        // checked.
        if (child != nullptr && !child->state().invisible) {
            walk(child, visit, depth + 1);
        }
    }
}

// An empty name accepts each node of the role; otherwise the name must match exactly. The pointers
// still belong to Qt's accessibility cache: callers must not delete them, nor keep them past their
// widgets.
std::vector<QAccessibleInterface*> found(QWidget* window, QAccessible::Role role,
                                         const QString& name = {}) {
    std::vector<QAccessibleInterface*> hits;
    walk(QAccessible::queryAccessibleInterface(window), [&](QAccessibleInterface* node) {
        if (node->role() == role && (name.isEmpty() || node->text(QAccessible::Name) == name)) {
            hits.push_back(node);
        }
    });
    return hits;
}

struct Tab {
    QString name;
    bool selected;
};

// The page tabs of a tab list, with the states a reader announces.
std::vector<Tab> tabs(QAccessibleInterface* list) {
    std::vector<Tab> shown;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* child = list->child(i);
        if (child == nullptr || child->state().invisible) {
            continue;
        }
        // These checks run for each shown tab whenever a list is read, so selectedTab() and
        // names(tabs()) test the roles and states as well.
        EXPECT_EQ(child->role(), QAccessible::PageTab)
            << child->text(QAccessible::Name).toStdString();
        EXPECT_FALSE(child->state().checkable) << "a tab is no check box";
        EXPECT_FALSE(child->state().checked);
        EXPECT_TRUE(child->state().selectable);
        // The state is a bit field of integer type, and braces refuse the narrowing to bool
        // without the cast.
        shown.push_back({child->text(QAccessible::Name), bool(child->state().selected)});
    }
    return shown;
}

// Returns an empty string when no tab is selected, which a test on Settings expects. A second
// selected tab is a failure.
QString selectedTab(QAccessibleInterface* list) {
    QString selected;
    for (const Tab& tab : tabs(list)) {
        if (tab.selected) {
            EXPECT_TRUE(selected.isEmpty()) << "two tabs selected";
            selected = tab.name;
        }
    }
    return selected;
}

QStringList names(const std::vector<Tab>& shown) {
    QStringList all;
    for (const Tab& tab : shown) {
        all << tab.name;
    }
    return all;
}

// Reads the raw bytes. A file that can't be opened gives an empty string, so a comparison with the
// expected text fails without a check of its own.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Holds a store with its window and a home folder with a Trash. Tests of the Activity list fill
// the history with receipts from trashed() before open(), then navigate and look up interfaces
// from the window down. A restore is started from the window but needs finishRestore() to run the
// store's background work to its end.
class AccessibilityTest : public ::testing::Test {
protected:
    // Restores go through the real service, so a test can read the restored file back from the
    // disk.
    AccessibilityTest()
        : harness_(HarnessOptions{.restoreFromTrash = [](const TrashReceipt& receipt) {
            TrashService::restore(receipt);
        }}) {}

    // A failed assertion leaves only this function, not the test that called it. The window has to
    // be active, since key presses are sent to the focused widget.
    void open() {
        shell_ = std::make_unique<ui::AppShell>(harness_.context());
        shell_->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(shell_->window()));
    }
    ui::MainWindow* window() { return shell_->window(); }
    AppStore& store() { return harness_.store(); }

    // Expects one shown list of that name and returns null when there is none, so callers assert
    // on the result. Finding it again after a change of screen avoids a stale pointer.
    QAccessibleInterface* tabList(const QString& name) {
        const auto lists = found(window(), QAccessible::PageTabList, name);
        EXPECT_EQ(lists.size(), 1U) << name.toStdString();
        return lists.empty() ? nullptr : lists.front();
    }

    // A file of the test's home moved to its Trash, as the store records it.
    TrashReceipt trashed(const std::string& name, const std::string& bytes) {
        const fs::path file = harness_.home().write("home/Documents/" + name, bytes);
        FileRecord record;
        record.url = cleanPath(file);
        record.bytes = static_cast<std::int64_t>(bytes.size());
        // Read while the file is still at its place, since the move on the next line takes it
        // away.
        record.identity = FileIdentity::read(file);
        return TrashService::move(record, cleanPath(file.parent_path()), FileRules{}, std::nullopt);
    }

    // Runs the store's background work until the restore under way ends.
    bool finishRestore() {
        // Each round runs one job. When none is queued it waits 10 ms for other work to deliver
        // one, so an idle loop gives up after roughly a second.
        for (int i = 0; i < 100 && store().trashFlow().restoring(); ++i) {
            if (!harness_.executor().runNext()) {
                QTest::qWait(10);
            }
        }
        return !store().trashFlow().restoring();
    }

    // Declared before the shell and so destroyed after it; the shell was built with its context.
    StoreHarness harness_;
    std::unique_ptr<ui::AppShell> shell_;
};

TEST_F(AccessibilityTest, TabsArePageTabsWithTheSelectedOneSelected) {
    open();
    store().navigation().navigate(D::storageBrowser);
    QAccessibleInterface* sections = tabList(QStringLiteral("Sections"));
    ASSERT_NE(sections, nullptr);
    EXPECT_EQ(names(tabs(sections)), (QStringList{"Overview", "Storage", "Cleanup", "System"}));
    EXPECT_EQ(selectedTab(sections), QStringLiteral("Storage"));

    QAccessibleInterface* screens = tabList(QStringLiteral("Screens"));
    ASSERT_NE(screens, nullptr);
    EXPECT_EQ(names(tabs(screens)),
              (QStringList{"Storage browser", "Large files", "Duplicates", "What grew"}));
    EXPECT_EQ(selectedTab(screens), QStringLiteral("Storage browser"));

    // A reader presses a tab as a click would, and hears the selection move.
    QAccessibleInterface* cleanup = sections->child(2);
    ASSERT_NE(cleanup, nullptr);
    ASSERT_NE(cleanup->actionInterface(), nullptr);
    cleanup->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::processEvents(); // the new tabs are shown
    EXPECT_EQ(store().navigation().destination(), D::considerRemoving);
    EXPECT_EQ(selectedTab(sections), QStringLiteral("Cleanup"));
    // The screens' list is looked up again, as a change of section brings other tabs; the section
    // bar's interface is kept.
    EXPECT_EQ(selectedTab(tabList(QStringLiteral("Screens"))), QStringLiteral("Consider removing"));

    // Settings' categories are page tabs too, and on Settings no section
    // is selected.
    store().navigation().navigate(D::settings);
    QCoreApplication::processEvents();
    EXPECT_EQ(selectedTab(sections), QString());
    QStringList categories;
    for (QAccessibleInterface* tab : found(window(), QAccessible::PageTab)) {
        // Tabs outside the section bar are taken to be the categories. A star marks the selected
        // one, so names, order and selection are compared at once.
        if (tab->parent() != sections) {
            categories << tab->text(QAccessible::Name) + (tab->state().selected ? " *" : "");
        }
    }
    EXPECT_EQ(categories, (QStringList{"Scanning *", "System", "AI & integrations"}));
}

TEST_F(AccessibilityTest, PagesHaveHeadingsAndTheActivityListReadsItsCards) {
    const TrashReceipt moved = trashed("report.pdf", "the report");
    store().trashFlow().setHistory({moved});
    open();
    store().navigation().navigate(D::activity);
    EXPECT_EQ(found(window(), QAccessible::Heading, QStringLiteral("Activity")).size(), 1U);

    // The page's heading bears the same name, so it is the role that tells the two apart.
    const auto lists = found(window(), QAccessible::List, QStringLiteral("Activity"));
    ASSERT_EQ(lists.size(), 1U);
    ASSERT_EQ(lists[0]->childCount(), 1);
    QAccessibleInterface* card = lists[0]->child(0);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->role(), QAccessible::ListItem);
    EXPECT_EQ(card->text(QAccessible::Name), QStringLiteral("report.pdf"));
    const QString description = card->text(QAccessible::Description);
    EXPECT_TRUE(description.contains(QStringLiteral("~/Documents/report.pdf")))
        << description.toStdString();
    EXPECT_TRUE(description.contains(QStringLiteral("In Trash"))) << description.toStdString();
    // "the report" is ten characters long, and that is the size trashed() recorded.
    EXPECT_TRUE(description.contains(QStringLiteral("10 bytes"))) << description.toStdString();
    // A reader moves both down and up the tree, so the child's index and its parent must agree
    // with the list.
    EXPECT_EQ(lists[0]->indexOfChild(card), 0);
    EXPECT_EQ(card->parent(), lists[0]);

    ASSERT_EQ(card->childCount(), 2);
    QAccessibleInterface* show = card->child(0);
    QAccessibleInterface* restore = card->child(1);
    EXPECT_EQ(show->role(), QAccessible::Button);
    EXPECT_EQ(show->text(QAccessible::Name), QStringLiteral("Show in Trash"));
    EXPECT_EQ(restore->role(), QAccessible::Button);
    EXPECT_EQ(restore->text(QAccessible::Name), QStringLiteral("Restore"));
    EXPECT_EQ(restore->text(QAccessible::Description),
              QStringLiteral("Restore this recorded move without overwriting an existing file."));
    EXPECT_FALSE(show->state().disabled);
    EXPECT_FALSE(restore->state().disabled);
    EXPECT_EQ(show->parent(), card);
    // A reader may point at this rectangle or click in it, so it must have a size and lie on its
    // card.
    EXPECT_FALSE(restore->rect().isEmpty());
    EXPECT_TRUE(card->rect().contains(restore->rect()));

    // Pressed by a reader, "Show in Trash" reveals the item.
    ASSERT_NE(show->actionInterface(), nullptr);
    show->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(harness_.launcher()->calls,
              std::vector<std::string>{"reveal " + moved.trashPath.text()});
}

TEST_F(AccessibilityTest, RestoresAnActivityItemWithKeysAlone) {
    const TrashReceipt first = trashed("first.txt", "the first file");
    const TrashReceipt second = trashed("second.txt", "the second file");
    store().trashFlow().setHistory({first, second});
    open();
    store().navigation().navigate(D::activity);
    auto* view = window()->findChild<ui::ActivityView*>();
    ASSERT_NE(view, nullptr);
    QListView* list = view->list();

    // Tab reaches the cards.
    for (int i = 0; i < 60 && QApplication::focusWidget() != list; ++i) {
        // Keys go to whatever has the focus, or to the window when nothing has it. Tab goes round
        // in a circle, so the loop is limited to 60 presses.
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused != nullptr ? focused : window(), Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), list) << "Tab never reached the Activity list";
    QTest::keyClick(list, Qt::Key_Home);
    ASSERT_EQ(list->currentIndex().row(), 0);
    QAccessibleInterface* history = QAccessible::queryAccessibleInterface(list);
    // The reader's focus follows the list's current row, though the keyboard focus stays on the
    // list widget.
    ASSERT_NE(history->focusChild(), nullptr);
    EXPECT_EQ(history->focusChild()->text(QAccessible::Name), QStringLiteral("first.txt"));

    // The Menu key offers the card's buttons; Return takes the first.
    QTest::keyClick(list, Qt::Key_Menu);
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QStringList offered;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            offered << action->text() + (action->isEnabled() ? "" : " (disabled)");
        }
    }
    EXPECT_EQ(offered, (QStringList{"Restore", "Show in Trash", "Copy Path"}));
    QTest::keyClick(menu, Qt::Key_Return);
    // The restore is still under way here, with the receipt's id as its mark; the file is back
    // only after the background work has run.
    EXPECT_EQ(store().trashFlow().restoring(), first.id);
    ASSERT_TRUE(finishRestore());
    ASSERT_FALSE(store().messages().error()) << store().messages().error()->toStdString();
    EXPECT_EQ(readFile(first.originalPath.text()), "the first file");

    // Down to the next card, and Return restores it.
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(list->currentIndex().row(), 1);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(store().trashFlow().restoring(), second.id);
    ASSERT_TRUE(finishRestore());
    EXPECT_EQ(readFile(second.originalPath.text()), "the second file");
    // Restored entries stay in the history and are marked as restored instead of being removed.
    ASSERT_EQ(store().trashFlow().history().size(), 2U);
    EXPECT_TRUE(store().trashFlow().history()[0].restoredAt);
    EXPECT_TRUE(store().trashFlow().history()[1].restoredAt);

    // Restored: the buttons read as disabled, and Return does nothing.
    QAccessibleInterface* card = history->child(1);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->child(1)->state().disabled);
    // Child 1 is the Restore button. Pressing it through the accessibility interface goes past the
    // mouse and the keyboard, so its disabled state must be respected there as well.
    card->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(store().trashFlow().restoring()) << "a disabled button was pressed";
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(store().trashFlow().restoring());
}

// Tab walks a Cleanup screen as it is laid out, top to bottom and left to
// right in a row: the top bar, the screen tabs, the toolbar, the screen.
TEST(TabOrder, FollowsTheLayoutOnTheCleanupScreens) {
    StoreHarness harness(HarnessOptions{.demo = true});
    ui::AppShell shell(harness.context());
    shell.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.window()));
    for (const D destination : {D::developerAI, D::activity}) {
        SCOPED_TRACE(static_cast<int>(destination));
        harness.store().navigation().navigate(destination);
        QCoreApplication::processEvents();
        QWidget* first = shell.window()->content()->sectionButton(ui::NavigationSection::overview);
        first->setFocus(Qt::TabFocusReason);
        std::vector<QPoint> stops;
        QStringList names;
        // 60 stops are the limit should the focus never come back to the first button; i > 0 keeps
        // the start itself from ending the loop.
        for (int i = 0; i < 60; ++i) {
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            if (i > 0 && focused == first) {
                break;
            }
            // Corners are taken in window coordinates, as positions within different parents can't
            // be compared.
            stops.push_back(focused->mapTo(shell.window(), QPoint(0, 0)));
            names << focused->accessibleName() + "@" + QString::number(stops.back().y());
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        ASSERT_GT(stops.size(), 6U);
        for (std::size_t i = 1; i < stops.size(); ++i) {
            // Widgets of different heights in one row needn't have equal tops, so up to 16 px
            // counts as the same row. From y 100 to 110 the next stop must lie further right; from
            // 100 to 130 it is a new row and only y counts.
            const bool sameRow = std::abs(stops[i].y() - stops[i - 1].y()) <= 16;
            EXPECT_TRUE(sameRow ? stops[i].x() > stops[i - 1].x() : stops[i].y() > stops[i - 1].y())
                << "stop " << i << " of " << names.join(QStringLiteral(", ")).toStdString();
        }
    }
}

// Every list of the window's screens has a name, and a file row reads what
// it shows: name, size, folder and date.
TEST(AccessibleLists, FileRowsReadTheirWholeLine) {
    StoreHarness harness(HarnessOptions{.demo = true});
    ui::AppShell shell(harness.context());
    shell.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.window()));
    harness.store().navigation().navigate(D::largeFiles);
    QCoreApplication::processEvents();

    std::vector<QAccessibleInterface*> views;
    walk(QAccessible::queryAccessibleInterface(shell.window()), [&](QAccessibleInterface* node) {
        // How a list is built decides which of the three roles it reports, so all three are
        // gathered.
        if (node->role() == QAccessible::List || node->role() == QAccessible::Tree ||
            node->role() == QAccessible::Table) {
            views.push_back(node);
        }
    });
    ASSERT_FALSE(views.empty());
    QAccessibleInterface* files = nullptr;
    for (QAccessibleInterface* view : views) {
        EXPECT_FALSE(view->text(QAccessible::Name).isEmpty()) << "a list without a name";
        if (view->text(QAccessible::Name) == QStringLiteral("Files")) {
            files = view;
        }
    }
    ASSERT_NE(files, nullptr);
    const auto* table = files->tableInterface();
    ASSERT_NE(table, nullptr);
    ASSERT_GT(table->rowCount(), 0);
    QAccessibleInterface* cell = table->cellAt(0, 0);
    ASSERT_NE(cell, nullptr);
    // The pieces are name, size, folder and date. A date with a comma splits in two and makes five
    // pieces, so the date is judged by the last piece and the others by their index; this needs a
    // first file whose name has no comma followed by a space.
    const QStringList parts = cell->text(QAccessible::Name).split(QStringLiteral(", "));
    // The date may hold a comma of its own ("Jul 30, 2026").
    ASSERT_GE(parts.size(), 4) << cell->text(QAccessible::Name).toStdString();
    EXPECT_FALSE(parts[0].isEmpty());
    EXPECT_TRUE(parts[1].endsWith(QStringLiteral("B"))) << parts[1].toStdString();
    EXPECT_TRUE(parts[2].startsWith(QStringLiteral("~")) ||
                parts[2].startsWith(QStringLiteral("/")))
        << parts[2].toStdString();
    EXPECT_TRUE(parts.last().back().isDigit()) << parts.last().toStdString();
}

} // namespace
} // namespace dornave::testing
