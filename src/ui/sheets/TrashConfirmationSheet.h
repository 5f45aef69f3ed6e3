#pragma once

// The one confirmation before scanned files go to the Trash: what will move
// (a list that builds only the rows in view, so thousands of files cost no
// more than five), how many requested files were left out and how much space
// the rest hold. "Cancel" and Escape cancel; "Move to Trash" has no keyboard
// shortcut, so Return never confirms, and it is disabled in preview mode.

#include "store/AppStore.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QStyledItemDelegate>

#include <set>

class QLabel;
class QListView;

namespace dornave::ui {

class ActionButton;

// The sheet's title: "Move 1 file to Trash?", "Move 1234 files to Trash?".
QString trashTitle(std::size_t count);
// The note on files left out, or empty when none were.
QString excludedNote(std::int64_t excluded);
// The size line under the list, of `count` files.
QString trashSizeLine(std::int64_t totalBytes, std::size_t count);
// The list's height: 44 px a row, never more than 220.
int trashListHeight(std::size_t count);

class PendingTrashModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { NameRole = Qt::UserRole + 1, FolderRole, SizeRole, PathRole };

    explicit PendingTrashModel(QObject* parent = nullptr);

    void setItems(std::vector<ReviewItem> items);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<ReviewItem> items_;
};

// Draws one pending file: its name over its folder, its size at the end.
class PendingTrashDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 44;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The rows drawn so far; a test's view of the list's laziness.
    const std::set<int>& paintedRows() const { return painted_; }

private:
    mutable std::set<int> painted_;
};

class TrashConfirmationSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 460;
    static constexpr int kPadding = 24;

    explicit TrashConfirmationSheet(AppStore& store, QWidget* parent = nullptr);

    QLabel* title() const { return title_; }
    QListView* list() const { return list_; }
    PendingTrashDelegate* delegate() const { return delegate_; }
    QLabel* excludedLabel() const { return excluded_; }
    QLabel* sizeLabel() const { return size_; }
    ActionButton* cancelButton() const { return cancel_; }
    ActionButton* confirmButton() const { return confirm_; }

    void refresh();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fitHeight();

    AppStore& store_;
    PendingTrashModel* model_ = nullptr;
    PendingTrashDelegate* delegate_ = nullptr;
    QLabel* title_ = nullptr;
    QListView* list_ = nullptr;
    QLabel* excluded_ = nullptr;
    QLabel* size_ = nullptr;
    ActionButton* cancel_ = nullptr;
    ActionButton* confirm_ = nullptr;
};

} // namespace dornave::ui
