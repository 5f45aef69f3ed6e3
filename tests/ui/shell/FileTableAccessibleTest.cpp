// The file list as a screen reader's bridge reads it: a cell in view reads
// its row, its column's header and its states, and selects its row when
// toggled; scrolled out of view it is nowhere and not focusable; and no cell
// made before the list was read anew is ever handed out after.

#include "shell/AppShell.h"
#include "shell/MainWindow.h"

#include "support/CleanPaths.h"
#include "ui/support/StoreHarness.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace dornave::testing {
namespace {

class FileTableAccessibleTest : public ::testing::Test {
protected:
    FileTableAccessibleTest()
        : harness_(HarnessOptions{.demo = false}) {}

    // `count` large files named `stem`0, `stem`1, ..., largest first.
    void scan(int count, const std::string& stem) {
        ScanSnapshot snapshot;
        snapshot.root = harness_.home().home();
        snapshot.date = Date::now();
        for (int i = 0; i < count; ++i) {
            FileRecord record;
            record.url = cleanPath(harness_.home().write(
                "home/" + stem + "/" + stem + std::to_string(i) + ".mov", "x"));
            record.bytes = 4'000'000'000 - i * 10'000'000;
            record.allocatedBytes = record.bytes;
            record.kind = FileKind::video;
            record.modified = Date::now();
            record.identity = FileIdentity::read(record.url.path());
            snapshot.native.files.push_back(record);
        }
        harness_.store().session().setSnapshot(std::move(snapshot));
        QCoreApplication::processEvents();
    }

    QAbstractItemView* open() {
        shell_ = std::make_unique<ui::AppShell>(harness_.context());
        shell_->showWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(shell_->window()));
        shell_->window()->resize(1100, 700);
        harness_.store().navigation().navigate(Destination::largeFiles);
        QCoreApplication::processEvents();
        for (auto* view : shell_->window()->findChildren<QAbstractItemView*>()) {
            if (view->objectName() == QStringLiteral("fileRows") && view->isVisible()) {
                return view;
            }
        }
        ADD_FAILURE() << "no file list shown";
        return nullptr;
    }

    StoreHarness harness_;
    std::unique_ptr<ui::AppShell> shell_;
};

TEST_F(FileTableAccessibleTest, ACellReadsItsRowIsFocusableOnlyInViewAndSelectsItsRow) {
    scan(30, "film");
    QAbstractItemView* view = open();
    ASSERT_NE(view, nullptr);
    view->setFocus();
    view->setCurrentIndex(view->model()->index(1, 0));
    QCoreApplication::processEvents();
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view);
    QAccessibleTableInterface* cells = table->tableInterface();
    ASSERT_NE(cells, nullptr);
    ASSERT_EQ(cells->rowCount(), 30);
    ASSERT_EQ(cells->columnCount(), 2);
    const QRect port(view->viewport()->mapToGlobal(QPoint(0, 0)), view->viewport()->size());
    const struct {
        int row;
        int column;
        const char* header;
        bool current;
    } cases[] = {
        {1, 0, "Name and location", true},
        {1, 1, "Size \u00B7 Modified", false},
        {2, 0, "Name and location", false},
    };
    for (const auto& at : cases) {
        SCOPED_TRACE(at.row * 10 + at.column);
        QAccessibleInterface* cell = cells->cellAt(at.row, at.column);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->role(), QAccessible::Cell);
        EXPECT_EQ(cell->parent(), table);
        EXPECT_EQ(table->child(table->indexOfChild(cell)), cell);
        EXPECT_EQ(cell->text(QAccessible::Name),
                  view->model()->index(at.row, at.column).data(Qt::AccessibleTextRole));
        const QAccessible::State state = cell->state();
        EXPECT_FALSE(state.invisible);
        EXPECT_TRUE(state.focusable);
        EXPECT_TRUE(state.selectable);
        EXPECT_EQ(bool(state.focused), at.current);
        EXPECT_EQ(bool(state.selected), at.row == 1);
        EXPECT_TRUE(port.contains(cell->rect())) << "the cell lies outside the list";
        EXPECT_EQ(table->childAt(cell->rect().center().x(), cell->rect().center().y()), cell);
        QAccessibleTableCellInterface* place = cell->tableCellInterface();
        ASSERT_NE(place, nullptr);
        EXPECT_EQ(place->rowIndex(), at.row);
        EXPECT_EQ(place->columnIndex(), at.column);
        EXPECT_EQ(place->table(), table);
        ASSERT_EQ(place->columnHeaderCells().size(), 1);
        EXPECT_EQ(place->columnHeaderCells()[0]->text(QAccessible::Name),
                  QString::fromUtf8(at.header));
        EXPECT_EQ(place->columnHeaderCells()[0]->role(), QAccessible::ColumnHeader);
    }
    EXPECT_EQ(table->focusChild(), cells->cellAt(1, 0));

    // Toggled, the second column's cell of the third row selects that whole
    // row beside the second; toggled again, it leaves the second alone.
    QAccessibleInterface* cell = cells->cellAt(2, 1);
    ASSERT_NE(cell->actionInterface(), nullptr);
    cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(cells->selectedRows(), (QList<int>{1, 2}));
    EXPECT_TRUE(cells->cellAt(2, 0)->state().selected);
    cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(cells->selectedRows(), (QList<int>{1}));

    // The same cells follow the list as it scrolls: the last row, out of
    // view, is nowhere and not focusable until it is scrolled into view,
    // and then the second is.
    QAccessibleInterface* far = cells->cellAt(29, 0);
    QAccessibleInterface* near = cells->cellAt(1, 0);
    for (const bool scrolled : {false, true}) {
        SCOPED_TRACE(scrolled);
        if (scrolled) {
            view->scrollTo(view->model()->index(29, 0));
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(bool(far->state().invisible), !scrolled);
        EXPECT_EQ(bool(far->state().focusable), scrolled);
        EXPECT_EQ(far->rect().isEmpty(), !scrolled);
        EXPECT_EQ(bool(near->state().invisible), scrolled);
        EXPECT_EQ(bool(near->state().focusable), !scrolled);
        EXPECT_EQ(near->rect().isEmpty(), scrolled);
    }
}

// A cell made before the list is read anew is gone after: its identifier
// leads nowhere, and the table hands out a new cell that reads the new list.
// The view tells the table of a reset only while a reader listens, so the
// table follows the model itself.
TEST_F(FileTableAccessibleTest, NoCellMadeBeforeTheListIsReadAnewIsHandedOutAfter) {
    scan(30, "film");
    QAbstractItemView* view = open();
    ASSERT_NE(view, nullptr);
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view);
    QAccessibleInterface* first = table->tableInterface()->cellAt(0, 0);
    QAccessibleInterface* last = table->tableInterface()->cellAt(29, 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    const QAccessible::Id firstId = QAccessible::uniqueId(first);
    const QAccessible::Id lastId = QAccessible::uniqueId(last);
    ASSERT_TRUE(first->text(QAccessible::Name).startsWith(QStringLiteral("film0.mov")));

    scan(5, "clip");
    ASSERT_EQ(view->model()->rowCount(), 5);
    EXPECT_EQ(QAccessible::accessibleInterface(firstId), nullptr);
    EXPECT_EQ(QAccessible::accessibleInterface(lastId), nullptr);
    EXPECT_EQ(table->tableInterface()->cellAt(29, 1), nullptr);
    EXPECT_EQ(table->childCount(), 6 * 3);
    QAccessibleInterface* now = table->tableInterface()->cellAt(0, 0);
    ASSERT_NE(now, nullptr);
    EXPECT_TRUE(now->isValid());
    EXPECT_TRUE(now->text(QAccessible::Name).startsWith(QStringLiteral("clip0.mov")))
        << now->text(QAccessible::Name).toStdString();
    EXPECT_EQ(table->indexOfChild(now), 4);
}

} // namespace
} // namespace dornave::testing
