#pragma once

// The row of a list whose context menu is open. While the menu is open that
// row is the one the list draws highlighted, and the highlight the
// selection or the keys' focus would give another row yields to it, so the
// user sees which row the menu acts on.

#include <QModelIndex>

class QAbstractItemView;
class QMenu;

namespace dornave::ui {

// Marks `index`'s row of `view` until `menu` hides (an invalid index clears
// the mark); the view is repainted at each change.
void markMenuRow(QAbstractItemView* view, const QModelIndex& index, QMenu* menu);
void clearMenuRow(QAbstractItemView* view);

// Whether `index` lies in the row whose menu is open.
bool isMenuRow(const QAbstractItemView* view, const QModelIndex& index);
// Whether some row of `view` has its menu open.
bool hasMenuRow(const QAbstractItemView* view);

// The highlight a delegate draws for `index`: the menu's row, else what the
// list's own rule (`highlighted`) says, unless another row's menu is open.
bool drawnHighlighted(const QAbstractItemView* view, const QModelIndex& index, bool highlighted);

} // namespace dornave::ui
