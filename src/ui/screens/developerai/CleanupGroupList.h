#pragma once

// The Developer & AI screen's list: a model over the visible groups of the
// controller's report and a delegate that paints each row, so a report of
// thousands of groups makes no widget per row. The model holds pointers into
// the report, valid until the controller's next report change, which resets
// it.

#include <QAbstractListModel> // first: moc needs QtCore set up before the standard headers
#include <QStyledItemDelegate>

#include "cleanup/CleanupGroup.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QListView;

namespace dornave::ui {

class CleanupGroupModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { GroupRole = Qt::UserRole + 1, ReasonRole, IdRole };

    using QAbstractListModel::QAbstractListModel;

    using ReasonSource = std::function<std::optional<std::string>(const CleanupGroup&)>;

    // Replaces the rows.
    void setGroups(std::vector<const CleanupGroup*> groups);
    // Why a group cannot be cleaned, asked each time a row is drawn or the
    // rows are chosen: the age limit is crossed by time passing, without any
    // rebuild. None blocks nothing.
    void setReasonSource(ReasonSource source) { source_ = std::move(source); }
    const std::vector<const CleanupGroup*>& groups() const { return groups_; }
    std::optional<std::string> reason(const CleanupGroup& group) const {
        return source_ ? source_(group) : std::nullopt;
    }
    // Parallel to `groups`, as of now.
    std::vector<std::optional<std::string>> reasons() const;
    const CleanupGroup* group(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<const CleanupGroup*> groups_;
    ReasonSource source_;
};

class CleanupGroupDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 76;
    static constexpr int kRevealSide = 32;

    // `reveal` runs for a click on a row's reveal button.
    CleanupGroupDelegate(QListView* list, std::function<void(const CleanupGroup&)> reveal);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The reveal button's square in a row's rectangle.
    static QRect revealRect(const QRect& row);

private:
    // Highlighted: selected while the list has the focus in the active window,
    // or the row whose menu is open.
    bool highlighted(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    QListView* list_;
    std::function<void(const CleanupGroup&)> reveal_;
};

} // namespace dornave::ui
