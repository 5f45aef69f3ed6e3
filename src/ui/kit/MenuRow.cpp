/*
 * Keeps the marked row in a small child object of the view, found again by its object name, so
 * views need no field or base class for it. Marking sets the row and ties its clearing to the
 * menu's hiding; delegates ask drawnHighlighted() while they paint.
 */
#include "kit/MenuRow.h"

#include <QAbstractItemView>
#include <QMenu>
#include <QPersistentModelIndex>

namespace dornave::ui {

namespace {

constexpr const char* kMenuRowName = "dornaveMenuRow";

// Held by the view, so the mark dies with it.
class MenuRowHolder final : public QObject {
public:
    explicit MenuRowHolder(QAbstractItemView* view)
        : QObject(view) {
        setObjectName(QLatin1String(kMenuRowName));
    }
    // A persistent index follows its row when others are inserted or removed above it, and turns
    // invalid when the row itself goes, which ends the mark.
    QPersistentModelIndex row;
};

MenuRowHolder* holderOf(const QAbstractItemView* view) {
    return view != nullptr ? view->findChild<MenuRowHolder*>(QLatin1String(kMenuRowName),
                                                             Qt::FindDirectChildrenOnly)
                           : nullptr;
}

void setRow(QAbstractItemView* view, const QModelIndex& index) {
    MenuRowHolder* holder = holderOf(view);
    if (holder == nullptr) {
        holder = new MenuRowHolder(view);
    }
    holder->row = index;
    view->viewport()->update();
}

} // namespace

void markMenuRow(QAbstractItemView* view, const QModelIndex& index, QMenu* menu) {
    setRow(view, index);
    if (menu != nullptr && index.isValid()) {
        // The view is the connection's context, so a menu that outlives it does not call back with
        // a dangling pointer.
        QObject::connect(menu, &QMenu::aboutToHide, view, [view] { clearMenuRow(view); });
    }
}

void clearMenuRow(QAbstractItemView* view) {
    if (holderOf(view) != nullptr) {
        setRow(view, {});
    }
}

bool isMenuRow(const QAbstractItemView* view, const QModelIndex& index) {
    const MenuRowHolder* holder = holderOf(view);
    // The column is left out, so every cell of the marked row matches.
    return holder != nullptr && holder->row.isValid() && index.isValid() &&
           index.row() == holder->row.row() && index.parent() == holder->row.parent();
}

bool hasMenuRow(const QAbstractItemView* view) {
    const MenuRowHolder* holder = holderOf(view);
    return holder != nullptr && holder->row.isValid();
}

bool drawnHighlighted(const QAbstractItemView* view, const QModelIndex& index, bool highlighted) {
    if (isMenuRow(view, index)) {
        return true;
    }
    return highlighted && !hasMenuRow(view);
}

} // namespace dornave::ui
