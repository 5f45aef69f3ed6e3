/*
 * Gives assistive technologies a tree of three levels for a QListView: the list, its rows and the
 * buttons painted in the rows. exposeRowButtons hangs the caller's function on the list as a child
 * object, and the factory builds the tree only for lists that carry one. Rows and buttons store
 * just the list and their positions; names, rectangles and states are worked out at each query
 * from the model and that function. Each parent registers a child on first request, keeps its id
 * for later requests and deletes it in its own destructor.
 */
#include "kit/RowButtons.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QItemSelectionModel>
#include <QListView>
#include <QPointer>

#include <optional>
#include <utility>

namespace dornave::ui {

namespace {

// Holds the list's parts as a child of the list, where the factory finds it.
class PartsHolder final : public QObject {
public:
    // The list is the parent, so the holder and the function in it live exactly as long as the
    // list unless deleted earlier.
    PartsHolder(QListView* list, std::function<RowParts(int)> parts)
        : QObject(list)
        , parts(std::move(parts)) {
        // The class has no Q_OBJECT, so findChild tells it from other QObjects by this name alone:
        // it must match the one in holderOf, and no other direct child of the list may use it.
        setObjectName(QStringLiteral("dornaveRowButtons"));
    }
    std::function<RowParts(int)> parts;
};

// Accepts null, so callers can pass a QPointer whose list is already gone.
PartsHolder* holderOf(const QListView* list) {
    return list != nullptr ? list->findChild<PartsHolder*>(QStringLiteral("dornaveRowButtons"),
                                                           Qt::FindDirectChildrenOnly)
                           : nullptr;
}

int rowCount(const QListView* list) {
    // Zero without a list or a model, so the bounds checks built on it fail before anything
    // reaches for the model.
    return list != nullptr && list->model() != nullptr ? list->model()->rowCount() : 0;
}

QRect onScreen(const QListView* list, const QRect& box) {
    // Boxes are in viewport coordinates, so the viewport does the mapping; the list itself would
    // be off by its frame.
    return {list->viewport()->mapToGlobal(box.topLeft()), box.size()};
}

// A row scrolled out of view, or of a hidden list, has no place on the
// screen: it and its buttons are read as not shown, and the row is not
// offered for focus.
bool rowInView(const QListView* list, int row) {
    // The row is checked before an index is made for it. A partly visible row counts: in a
    // viewport 200 px high, one covering y -20 to 19 is in view, one covering -40 to -1 is not.
    return list != nullptr && list->isVisible() && row < rowCount(list) &&
           list->visualRect(list->model()->index(row, 0)).intersects(list->viewport()->rect());
}

// Stands for a position, not for one particular button: after a model change the same object
// describes whatever button is now at index_ in row_, and is invalid when there is none.
class ButtonAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    ButtonAccessible(QListView* list, int row, int index)
        : list_(list)
        , row_(row)
        , index_(index) {}

    bool isValid() const override { return button().has_value(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        // The row is looked up through the list instead of being stored, so no pointer to a
        // deleted row interface can be left behind here.
        QAccessibleInterface* list = list_ ? QAccessible::queryAccessibleInterface(list_) : nullptr;
        return list != nullptr ? list->child(row_) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override {
        const auto shown = button();
        if (!shown) {
            return {};
        }
        if (kind == QAccessible::Name) {
            return shown->name;
        }
        return kind == QAccessible::Description ? shown->description : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const auto shown = button();
        return shown && rowInView(list_, row_) ? onScreen(list_, shown->rect) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State state;
        const auto shown = button();
        // The order matters: button() is empty once the list is gone, so testing `shown` first
        // keeps list_ from being dereferenced when null.
        state.disabled = !shown || !shown->enabled || !list_->isEnabled();
        state.invisible = !rowInView(list_, row_);
        return state;
    }
    // Qt reaches actionNames and doAction only through this cast.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        // Fetched anew, so the press acts on what the row holds now. The function runs from this
        // local copy and no member is used after it, so it may change the model or the row. An
        // empty function is skipped, since calling it would throw.
        const auto shown = button();
        if (action == pressAction() && shown && shown->press && shown->enabled &&
            list_->isEnabled()) {
            shown->press();
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    std::optional<RowButton> button() const {
        PartsHolder* holder = holderOf(list_);
        // Checked before the call, so the caller's function is not asked about a row past the end.
        if (holder == nullptr || row_ >= rowCount(list_)) {
            return std::nullopt;
        }
        RowParts parts = holder->parts(row_);
        // A row can lose buttons between two queries: with two left, index 2 gives 2 >= 2 and the
        // interface turns invalid.
        if (index_ >= static_cast<int>(parts.buttons.size())) {
            return std::nullopt;
        }
        return std::move(parts.buttons[static_cast<std::size_t>(index_)]);
    }

    QPointer<QListView> list_;
    int row_;
    int index_;
};

class RowAccessible final : public QAccessibleInterface {
public:
    RowAccessible(QListView* list, int row)
        : list_(list)
        , row_(row) {}
    // The buttons have no QObject whose end would make Qt drop their interfaces, so the row that
    // registered them deletes them.
    ~RowAccessible() override {
        for (const QAccessible::Id id : std::as_const(buttons_)) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    bool isValid() const override { return list_ && row_ < rowCount(list_); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    // Takes screen coordinates, as rect() returns them. Buttons of a row out of view have a null
    // rectangle, which contains no point, so they are never hit.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* button = child(i);
            if (button != nullptr && button->rect().contains(x, y)) {
                return button;
            }
        }
        return nullptr;
    }
    QAccessibleInterface* parent() const override {
        return list_ ? QAccessible::queryAccessibleInterface(list_) : nullptr;
    }
    QAccessibleInterface* child(int index) const override {
        // Tested against the current count, so a button cached earlier is not handed out once its
        // place is gone; its entry stays in buttons_ and serves again if the place returns.
        if (index < 0 || index >= childCount()) {
            return nullptr;
        }
        auto found = buttons_.constFind(index);
        if (found == buttons_.constEnd()) {
            // Registered once per index, so repeated queries get the same object, which
            // indexOfChild relies on when it compares pointers. The cache is mutable because Qt's
            // query methods are const.
            found = buttons_.insert(index, QAccessible::registerAccessibleInterface(
                                               new ButtonAccessible(list_, row_, index)));
        }
        return QAccessible::accessibleInterface(*found);
    }
    int childCount() const override {
        return isValid() ? static_cast<int>(parts().buttons.size()) : 0;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (auto it = buttons_.constBegin(); it != buttons_.constEnd(); ++it) {
            if (QAccessible::accessibleInterface(it.value()) == child) {
                return it.key();
            }
        }
        return -1;
    }
    QString text(QAccessible::Text kind) const override {
        if (!isValid()) {
            return {};
        }
        const QModelIndex index = list_->model()->index(row_, 0);
        if (kind == QAccessible::Name) {
            // The accessible text wins; the display text stands in when the model gives none.
            const QString text = index.data(Qt::AccessibleTextRole).toString();
            return text.isEmpty() ? index.data(Qt::DisplayRole).toString() : text;
        }
        if (kind == QAccessible::Description) {
            return index.data(Qt::AccessibleDescriptionRole).toString();
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        return isValid() && rowInView(list_, row_)
                   ? onScreen(list_, list_->visualRect(list_->model()->index(row_, 0)))
                   : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const QModelIndex index = list_->model()->index(row_, 0);
        const bool inSight = rowInView(list_, row_);
        state.invisible = !inSight;
        state.focusable = inSight;
        // Keyboard focus stays on the list widget, so the focused row is the current one while the
        // list has focus.
        state.focused = list_->hasFocus() && list_->currentIndex() == index;
        state.selectable = list_->selectionMode() != QAbstractItemView::NoSelection;
        state.multiSelectable = list_->selectionMode() == QAbstractItemView::ExtendedSelection ||
                                list_->selectionMode() == QAbstractItemView::MultiSelection;
        state.selected =
            list_->selectionModel() != nullptr && list_->selectionModel()->isSelected(index);
        // Asked once, so the three flags agree. A row that is not expandable reads as neither
        // expanded nor collapsed, even with its `expanded` flag set.
        const RowParts shown = parts();
        state.expandable = shown.expandable;
        state.expanded = shown.expandable && shown.expanded;
        state.collapsed = shown.expandable && !shown.expanded;
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType) override { return nullptr; }

private:
    // Does not check row_ itself: callers must test isValid() first, as childCount and state do.
    RowParts parts() const {
        PartsHolder* holder = holderOf(list_);
        return holder != nullptr ? holder->parts(row_) : RowParts{};
    }

    QPointer<QListView> list_;
    int row_;
    mutable QHash<int, QAccessible::Id> buttons_;
};

// Keeps QAccessibleWidget's handling of the widget itself but replaces its children, so the rows
// are reported instead of the viewport and scroll bars.
class ListAccessible final : public QAccessibleWidget {
public:
    explicit ListAccessible(QListView* list)
        : QAccessibleWidget(list, QAccessible::List) {}
    ~ListAccessible() override {
        for (const QAccessible::Id id : std::as_const(rows_)) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    int childCount() const override { return rowCount(list()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) {
            return nullptr;
        }
        // Cached by row number, so nothing needs renumbering when rows are inserted or removed:
        // the object for row 3 describes whatever is in row 3.
        auto found = rows_.constFind(index);
        if (found == rows_.constEnd()) {
            found = rows_.insert(
                index, QAccessible::registerAccessibleInterface(new RowAccessible(list(), index)));
        }
        return QAccessible::accessibleInterface(*found);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (auto it = rows_.constBegin(); it != rows_.constEnd(); ++it) {
            if (QAccessible::accessibleInterface(it.value()) == child) {
                return it.key();
            }
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // indexAt expects viewport coordinates, the reverse of onScreen. A point below the last
        // row gives an invalid index and so no child.
        const QModelIndex index = list()->indexAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        return list()->hasFocus() && list()->currentIndex().isValid()
                   ? child(list()->currentIndex().row())
                   : nullptr;
    }

private:
    QListView* list() const { return static_cast<QListView*>(widget()); }

    mutable QHash<int, QAccessible::Id> rows_;
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    // The cast also yields null for a null object, which ends the test below before object is
    // used. Returning null leaves the object to Qt's other factories, so lists without a holder
    // keep their usual interface.
    auto* list = qobject_cast<QListView*>(object);
    // Asked once per class of the object, most derived first.
    if (list == nullptr || className != QLatin1String(object->metaObject()->className()) ||
        holderOf(list) == nullptr) {
        return nullptr;
    }
    return new ListAccessible(list);
}

} // namespace

// Call it while setting up the list, and once per list: Qt caches an object's interface, so one
// created before the holder exists stays in use, and with two holders findChild does not promise
// which it returns.
void exposeRowButtons(QListView* list, std::function<RowParts(int row)> parts) {
    // A static initialiser runs once, so the factory is installed a single time however many lists
    // are exposed.
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    (void)installed;
    new PartsHolder(list, std::move(parts));
}

} // namespace dornave::ui
