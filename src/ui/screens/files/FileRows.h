#pragma once

// The list of the file screens: a table over FileListModel whose rows are
// painted, never widgets, so a scan of a whole home folder lists at once. Its
// two columns are those of the pane's header, for a screen reader, which reads
// them through the kit's table interface (a row out of view is neither shown
// nor focusable); each cell paints its share of the whole row, so a row reads
// as one line. A table of fixed-height rows lays
// out half a million of them in constant time, where a tree keeps a record per row. A right-click
// opens the row's menu and leaves the selection as it is; Space and Return ask the screen to
// preview.

#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>

namespace dornave {
class AppStore;
}

namespace dornave::ui {

class FileListModel;

class FileRowsView : public QTableView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 44;
    // The width of the "Size · Modified" column, lock included.
    static constexpr int kValuesWidth = 170;

    FileRowsView(AppStore& store, FileListModel* model, QWidget* parent = nullptr);

    // Space and Return: answers whether the key was used (a file was focused).
    std::function<bool()> onPreviewKey;
    // Whether the row at `index` is drawn highlighted now: selected, the list
    // focused and the window active, or the row whose context menu is open.
    bool isHighlighted(const QModelIndex& index) const;
    // A hidden list's rows, and rows scrolled out of view, lie nowhere on
    // the screen, so a reader finds them neither shown nor at a place.
    QRect visualRect(const QModelIndex& index) const override;

signals:
    // The row's own menu, at a global position; the selection is untouched.
    void rowMenuRequested(const QModelIndex& index, const QPoint& globalPosition);

protected:
    // The keys that move the current row move between rows, as in a list,
    // and pass over section headers, which hold no file and can't be
    // selected.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The ring of the current row spans both cells of the row.
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void fitColumns();
};

class FileRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    FileRowDelegate(AppStore& store, FileRowsView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    AppStore& store_;
    FileRowsView* view_;
};

} // namespace dornave::ui
