/*
 * Gives marked table views an accessible interface that hands out their cells and headers by
 * number. When a child is asked for, its number is turned into a row and a column, a part is made
 * for that place and registered with QAccessible, and its id is kept for the next time. Parts read
 * text, place and selection from the view and model at each call, and find the table's interface
 * again through the view. The table deletes its parts when the model or its shape changes, so a
 * pointer to a part must not be kept across such a change.
 */
#include "kit/TableAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTableView>

#include <algorithm>
#include <memory>
#include <utility>

namespace dornave::ui {

namespace {

// Set by readCellsInView and checked by the factory, which makes no interface for a view without
// it.
constexpr const char* kCellsInViewProperty = "dornaveCellsInView";

// The table's children are numbered as the view numbers them in the focus
// and selection events it sends: a grid one column and one row wider than
// the model's, the corner first, then the column headers, then each row led
// by its row header. Both headers keep their places, shown or not.
int gridWidth(const QTableView* view) {
    // The view must have a model; the callers check this first.
    return view->model()->columnCount() + 1;
}

// With three columns the grid is 4 wide: the corner (-1, -1) is 0, the header of column 0 is 1,
// the header of row 0 is 4, cell (0, 0) is 5 and cell (1, 2) is 2 * 4 + 2 + 1 = 11.
// TableAccessible::child does the reverse, so the two must change together.
int childIndexOf(const QTableView* view, int row, int column) {
    return (row + 1) * gridWidth(view) + column + 1;
}

// A cell that shows only in part counts as in view. Both rectangles are in viewport coordinates.
bool cellInView(const QTableView* view, const QModelIndex& index) {
    return view->isVisible() && view->visualRect(index).intersects(view->viewport()->rect());
}

// The box must be in the widget's own coordinates, so callers pass the viewport of the table or
// header and not the table itself.
QRect onScreen(const QWidget* widget, const QRect& box) {
    return {widget->mapToGlobal(box.topLeft()), box.size()};
}

// The model's accessible text comes first; the text it displays is used when that is empty.
QString headerText(const QAbstractItemModel* model, int section, Qt::Orientation orientation) {
    const QString text = model->headerData(section, orientation, Qt::AccessibleTextRole).toString();
    return text.isEmpty() ? model->headerData(section, orientation, Qt::DisplayRole).toString()
                          : text;
}

// Selects or deselects `index` as the view's mode allows, with its row or
// column where `span` says so; false where the view selects nothing so.
bool select(QTableView* view, const QModelIndex& index, bool on,
            QItemSelectionModel::SelectionFlags span) {
    QItemSelectionModel* selection = view->selectionModel();
    if (selection == nullptr || !index.isValid() ||
        view->selectionMode() == QAbstractItemView::NoSelection ||
        (index.flags() & Qt::ItemIsSelectable) == 0) {
        return false;
    }
    QItemSelectionModel::SelectionFlags how = span;
    if (!on) {
        // The selection model does not know the view's selection mode, so a single selection is
        // kept single here by clearing the rest first. Deselecting needs no such care and comes
        // before that test.
        how |= QItemSelectionModel::Deselect;
    } else if (view->selectionMode() == QAbstractItemView::SingleSelection) {
        how |= QItemSelectionModel::ClearAndSelect;
    } else {
        how |= QItemSelectionModel::Select;
    }
    selection->select(index, how);
    return true;
}

QItemSelectionModel::SelectionFlags spanOf(const QTableView* view) {
    switch (view->selectionBehavior()) {
    case QAbstractItemView::SelectRows:
        return QItemSelectionModel::Rows;
    case QAbstractItemView::SelectColumns:
        return QItemSelectionModel::Columns;
    default:
        // NoUpdate has no bits set, so it adds nothing to the flags and just the cell itself is
        // selected.
        return QItemSelectionModel::NoUpdate;
    }
}

// Where in its table a child is: a cell, a header (row or column -1) or the
// corner (both -1).
class TablePart : public QAccessibleInterface {
public:
    TablePart(QTableView* view, int row, int column)
        : view_(view)
        , row_(row)
        , column_(column) {}

    const QTableView* view() const { return view_; }
    int row() const { return row_; }
    int column() const { return column_; }

    // A part has no QObject behind it; it is known by its view, row and column.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    // Looked up through the view at each call, so a part holds no pointer to the table's interface
    // that could go stale.
    QAccessibleInterface* parent() const override {
        return view_ ? QAccessible::queryAccessibleInterface(view_) : nullptr;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}

protected:
    bool hasModel() const { return view_ && view_->model() != nullptr; }

    // Becomes null when the view is destroyed; hasModel is then false and the part reports itself
    // invalid.
    QPointer<QTableView> view_;
    const int row_;
    const int column_;
};

// A header of a column or a row, read with the model's header text; the
// corner has no text and no place of its own.
class HeaderAccessible final : public TablePart {
public:
    using TablePart::TablePart;

    // The -1 of a header is below any count, so column headers stay valid in a model without rows,
    // and the corner is valid with any model.
    bool isValid() const override {
        return hasModel() && row_ < view_->model()->rowCount() &&
               column_ < view_->model()->columnCount();
    }
    QString text(QAccessible::Text kind) const override {
        if (kind != QAccessible::Name || !isValid() || isCorner()) {
            return {};
        }
        return headerText(view_->model(), section(), row_ < 0 ? Qt::Horizontal : Qt::Vertical);
    }
    QRect rect() const override {
        const QHeaderView* header = this->header();
        if (header == nullptr || !view_->isVisible() || !header->isVisible() ||
            header->isSectionHidden(section())) {
            return {};
        }
        // This position takes the header's scrolling into account. A section scrolled out of sight
        // falls outside the viewport, gets an empty rectangle below, and is reported as invisible
        // by state.
        const int at = header->sectionViewportPosition(section());
        const int size = header->sectionSize(section());
        const QRect box = header->orientation() == Qt::Horizontal
                              ? QRect(at, 0, size, header->viewport()->height())
                              : QRect(0, at, header->viewport()->width(), size);
        return box.intersects(header->viewport()->rect()) ? onScreen(header->viewport(), box)
                                                          : QRect();
    }
    QAccessible::Role role() const override {
        if (isCorner()) {
            return QAccessible::Pane;
        }
        return row_ < 0 ? QAccessible::ColumnHeader : QAccessible::RowHeader;
    }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.invisible = rect().isEmpty();
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType) override { return nullptr; }

private:
    bool isCorner() const { return row_ < 0 && column_ < 0; }
    int section() const { return row_ < 0 ? column_ : row_; }
    // Null for the corner and for a part that is no longer valid, so rect needs no check of its
    // own for them.
    const QHeaderView* header() const {
        if (!isValid() || isCorner()) {
            return nullptr;
        }
        return row_ < 0 ? view_->horizontalHeader() : view_->verticalHeader();
    }
};

// A cell, read from the model's accessible texts. Its toggle selects or
// deselects it (with its row, in a table of rows).
class CellAccessible final : public TablePart,
                             public QAccessibleTableCellInterface,
                             public QAccessibleActionInterface {
public:
    // Needs a view with a model; child makes no cell without one, because its count is then 0.
    CellAccessible(QTableView* view, int row, int column)
        : TablePart(view, row, column)
        , index_(view->model()->index(row, column)) {}

    bool isValid() const override {
        // The model is compared as well, so a cell of an earlier model is invalid even while that
        // model lives on.
        return hasModel() && index_.isValid() && index_.model() == view_->model();
    }
    QString text(QAccessible::Text kind) const override {
        if (!isValid()) {
            return {};
        }
        if (kind == QAccessible::Name) {
            const QString text = index_.data(Qt::AccessibleTextRole).toString();
            return text.isEmpty() ? index_.data(Qt::DisplayRole).toString() : text;
        }
        if (kind == QAccessible::Description) {
            return index_.data(Qt::AccessibleDescriptionRole).toString();
        }
        return {};
    }
    QRect rect() const override {
        return isValid() && cellInView(view_, index_)
                   ? onScreen(view_->viewport(), view_->visualRect(index_))
                   : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::Cell; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const Qt::ItemFlags flags = index_.flags();
        const bool inView = cellInView(view_, index_);
        const QAbstractItemView::SelectionMode mode = view_->selectionMode();
        state.invisible = !inView;
        state.disabled = (flags & Qt::ItemIsEnabled) == 0;
        state.selectable =
            (flags & Qt::ItemIsSelectable) != 0 && mode != QAbstractItemView::NoSelection;
        state.focusable = inView && (flags & Qt::ItemIsSelectable) != 0;
        // At most the view's current cell has the focus, and only while the view itself has it.
        state.focused = view_->hasFocus() && view_->currentIndex() == index_;
        state.selected = isSelected();
        state.extSelectable = mode == QAbstractItemView::ExtendedSelection;
        state.multiSelectable = mode == QAbstractItemView::MultiSelection;
        state.editable = (flags & Qt::ItemIsEditable) != 0;
        // The check state is read for user-checkable cells alone; the others leave these flags
        // unset.
        if ((flags & Qt::ItemIsUserCheckable) != 0) {
            const auto check = index_.data(Qt::CheckStateRole).value<Qt::CheckState>();
            state.checkable = true;
            state.checked = check == Qt::Checked;
            state.checkStateMixed = check == Qt::PartiallyChecked;
        }
        return state;
    }
    // The caller turns the untyped pointer straight back into the interface it asked for. Each
    // base sits at its own address in the object, so the cast to that base has to be made here.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableCellInterface) {
            return static_cast<QAccessibleTableCellInterface*>(this);
        }
        if (type == QAccessible::ActionInterface) {
            return static_cast<QAccessibleActionInterface*>(this);
        }
        return nullptr;
    }

    bool isSelected() const override {
        return isValid() && view_->selectionModel() != nullptr &&
               view_->selectionModel()->isSelected(index_);
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return header(-1, column_); }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return header(row_, -1); }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override {
        // Kept at 1 or more, and 1 for a cell that is no longer valid.
        return isValid() ? std::max(1, view_->columnSpan(row_, column_)) : 1;
    }
    int rowExtent() const override {
        return isValid() ? std::max(1, view_->rowSpan(row_, column_)) : 1;
    }
    QAccessibleInterface* table() const override { return parent(); }

    QStringList actionNames() const override { return {toggleAction()}; }
    void doAction(const QString& action) override {
        if (action == toggleAction() && isValid() && view_->isEnabled()) {
            // In a single-selection table of rows, toggling an unselected cell clears the
            // selection and selects the cell's row; toggling it again deselects that row.
            select(view_, index_, !isSelected(), spanOf(view_));
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Goes through the table's child, so a reader gets the same registered header here as when it
    // walks the children. The list is empty if the cell is invalid or there is no such child.
    QList<QAccessibleInterface*> header(int row, int column) const {
        QAccessibleInterface* table = isValid() ? parent() : nullptr;
        QAccessibleInterface* cell =
            table != nullptr ? table->child(childIndexOf(view_, row, column)) : nullptr;
        return cell != nullptr ? QList<QAccessibleInterface*>{cell}
                               : QList<QAccessibleInterface*>{};
    }

    // Follows its cell when the model shifts rows or columns and turns invalid when the cell is
    // removed, while row_ and column_ keep the place the part was made at.
    const QPersistentModelIndex index_;
};

// The interface of the view itself. It creates parts on demand, finds them again by child number,
// and answers questions on selection from the view's selection model.
class TableAccessible final : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit TableAccessible(QTableView* view)
        : QAccessibleWidget(view, QAccessible::Table) {}
    // Registered parts belong to QAccessible and do not go away with this object, so they are
    // deleted by id here.
    ~TableAccessible() override { forget(); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface) {
            return static_cast<QAccessibleTableInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    int childCount() const override {
        // Comes before the count so that stale parts are gone; child depends on this through its
        // call to childCount. Two rows and three columns count 3 * 4 = 12 children.
        sync();
        return model() != nullptr ? (rowCount() + 1) * (columnCount() + 1) : 0;
    }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) {
            return nullptr;
        }
        auto found = parts_.constFind(index);
        if (found == parts_.constEnd()) {
            // Reverses childIndexOf: with a grid 4 wide, 11 gives row 11 / 4 - 1 = 1 and column 11
            // % 4 - 1 = 2, a cell, while 4 gives row 0 and column -1, a row header.
            const int row = index / gridWidth(view()) - 1;
            const int column = index % gridWidth(view()) - 1;
            QAccessibleInterface* part = nullptr;
            if (row >= 0 && column >= 0) {
                part = new CellAccessible(view(), row, column);
            } else {
                part = new HeaderAccessible(view(), row, column);
            }
            // Registering hands the part over to QAccessible; from here on the table keeps just
            // the id.
            found = parts_.insert(index, QAccessible::registerAccessibleInterface(part));
        }
        return QAccessible::accessibleInterface(*found);
    }
    // A place alone is not enough: the number is returned only if the part kept for it is this
    // very child. A null child, a part of another table and one that has been replaced all give
    // -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        sync();
        const auto* part = dynamic_cast<const TablePart*>(child);
        if (part == nullptr || part->view() != view() || model() == nullptr) {
            return -1;
        }
        const int index = childIndexOf(view(), part->row(), part->column());
        const auto found = parts_.constFind(index);
        return found != parts_.constEnd() && QAccessible::accessibleInterface(*found) == child
                   ? index
                   : -1;
    }
    // The point is in screen coordinates. Only the viewport is searched, so a point on a header,
    // or on empty ground beyond the cells, finds nothing.
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint at = view()->viewport()->mapFromGlobal(QPoint(x, y));
        if (model() == nullptr || !view()->viewport()->rect().contains(at)) {
            return nullptr;
        }
        const QModelIndex index = view()->indexAt(at);
        return index.isValid() ? cellAt(index.row(), index.column()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = view()->currentIndex();
        return view()->hasFocus() && current.isValid() ? cellAt(current.row(), current.column())
                                                       : nullptr;
    }

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        // Without the bounds a wrong column would silently name another child: with three columns,
        // (0, 3) works out to 8, the header of row 1.
        if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) {
            return nullptr;
        }
        return child(childIndexOf(view(), row, column));
    }
    int selectedCellCount() const override { return static_cast<int>(selectedIndexes().size()); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        for (const QModelIndex& index : selectedIndexes()) {
            if (QAccessibleInterface* cell = cellAt(index.row(), index.column())) {
                cells.append(cell);
            }
        }
        return cells;
    }
    QString columnDescription(int column) const override {
        return model() != nullptr ? headerText(model(), column, Qt::Horizontal) : QString();
    }
    QString rowDescription(int row) const override {
        return model() != nullptr ? headerText(model(), row, Qt::Vertical) : QString();
    }
    int selectedColumnCount() const override { return static_cast<int>(selectedColumns().size()); }
    int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
    int columnCount() const override { return model() != nullptr ? model()->columnCount() : 0; }
    int rowCount() const override { return model() != nullptr ? model()->rowCount() : 0; }
    // The selection model gives one index for each column selected in full, so no column is listed
    // twice and partly selected ones are left out. selectedRows does the same for rows.
    QList<int> selectedColumns() const override {
        QList<int> columns;
        if (view()->selectionModel() != nullptr) {
            for (const QModelIndex& index : view()->selectionModel()->selectedColumns()) {
                columns.append(index.column());
            }
        }
        return columns;
    }
    QList<int> selectedRows() const override {
        QList<int> rows;
        if (view()->selectionModel() != nullptr) {
            for (const QModelIndex& index : view()->selectionModel()->selectedRows()) {
                rows.append(index.row());
            }
        }
        return rows;
    }
    bool isColumnSelected(int column) const override {
        return view()->selectionModel() != nullptr &&
               view()->selectionModel()->isColumnSelected(column);
    }
    bool isRowSelected(int row) const override {
        return view()->selectionModel() != nullptr && view()->selectionModel()->isRowSelected(row);
    }
    // A row is selected through its cell in column 0, so a model without columns gives an invalid
    // index and the answer is false.
    bool selectRow(int row) override {
        return selectLine(row, 0, true, QAbstractItemView::SelectColumns);
    }
    bool unselectRow(int row) override {
        return selectLine(row, 0, false, QAbstractItemView::SelectColumns);
    }
    bool selectColumn(int column) override {
        return selectLine(0, column, true, QAbstractItemView::SelectRows);
    }
    bool unselectColumn(int column) override {
        return selectLine(0, column, false, QAbstractItemView::SelectRows);
    }
    // Sent by the view on a change of the model's shape, while a reader
    // listens; the model's own signals drop the parts whether or not.
    void modelChange(QAccessibleTableModelChangeEvent*) override { forget(); }

private:
    // The cast holds because the constructor accepts nothing but a QTableView.
    QTableView* view() const { return static_cast<QTableView*>(widget()); }
    QAbstractItemModel* model() const { return view()->model(); }
    QModelIndexList selectedIndexes() const {
        return view()->selectionModel() != nullptr ? view()->selectionModel()->selectedIndexes()
                                                   : QModelIndexList();
    }
    // A whole row (or column) by the cell at `row` and `column`, unless the
    // view selects only the other way.
    bool selectLine(int row, int column, bool on, QAbstractItemView::SelectionBehavior other) {
        if (model() == nullptr || view()->selectionBehavior() == other) {
            return false;
        }
        // The refused behaviour also tells the direction: a call that refuses column-only views is
        // asking for a row.
        const bool rows = other == QAbstractItemView::SelectColumns;
        return select(view(), model()->index(row, column), on,
                      rows ? QItemSelectionModel::Rows : QItemSelectionModel::Columns);
    }

    // A part stands for the row and column it was made at, so every part is
    // dropped at a change of the model's shape, or of the model: none is
    // ever handed out for a place that now holds something else.
    void sync() const {
        QAbstractItemModel* now = model();
        // Without a model watched_ is null both before the first call and after it; guard_ tells
        // the two apart.
        if (watched_ == now && guard_ != nullptr) {
            return;
        }
        forget();
        watched_ = now;
        // The guard is the context object of the connections below. Replacing it ends those to the
        // model watched before, and its end with this object keeps the lambda from running on a
        // dead `this`.
        guard_ = std::make_unique<QObject>();
        if (now == nullptr) {
            return;
        }
        const auto drop = [this] { forget(); };
        QObject* guard = guard_.get();
        QObject::connect(now, &QAbstractItemModel::modelReset, guard, drop);
        QObject::connect(now, &QAbstractItemModel::layoutChanged, guard, drop);
        QObject::connect(now, &QAbstractItemModel::rowsInserted, guard, drop);
        QObject::connect(now, &QAbstractItemModel::rowsRemoved, guard, drop);
        QObject::connect(now, &QAbstractItemModel::rowsMoved, guard, drop);
        QObject::connect(now, &QAbstractItemModel::columnsInserted, guard, drop);
        QObject::connect(now, &QAbstractItemModel::columnsRemoved, guard, drop);
        QObject::connect(now, &QAbstractItemModel::columnsMoved, guard, drop);
    }
    void forget() const {
        // The map is emptied before the parts are deleted, so a call that comes back in meanwhile
        // finds no id that is about to go.
        const QHash<int, QAccessible::Id> parts = std::exchange(parts_, {});
        for (const QAccessible::Id id : parts) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    // These three are mutable because the const queries of the interface fill and drop the cache.
    // The map goes from child number to the id of the registered part.
    mutable QHash<int, QAccessible::Id> parts_;
    mutable QPointer<QAbstractItemModel> watched_;
    mutable std::unique_ptr<QObject> guard_;
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    auto* view = qobject_cast<QTableView*>(object);
    // Asked once per class of the object, most derived first.
    if (view == nullptr || className != QLatin1String(object->metaObject()->className()) ||
        !view->property(kCellsInViewProperty).toBool()) {
        return nullptr;
    }
    // QAccessible takes over the new interface and keeps it for the view.
    return new TableAccessible(view);
}

} // namespace

// Call this before anything asks for the table's accessible interface: QAccessible keeps the first
// one it gets for an object, so a mark set later would have no effect on it.
void readCellsInView(QTableView* table) {
    // The factory is installed at the first call and serves every table marked afterwards.
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    (void)installed;
    table->setProperty(kCellsInViewProperty, true);
}

} // namespace dornave::ui
