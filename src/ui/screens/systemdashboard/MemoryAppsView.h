#pragma once

// The "Memory-heavy apps" card: the running applications with their memory,
// largest first and five at a time unless expanded, each with a Quit button
// that asks for a confirmation before the monitor sends a normal quit
// request. The list, its order and the quit itself are the monitor's; the
// card keeps only whether the list is expanded and the pending confirmation.

#include "kit/ActionButton.h"
#include "monitor/SystemMonitor.h"
#include "screens/systemdashboard/MonitorDisplay.h"

#include <QAbstractListModel>
#include <QHash>
#include <QIcon>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace dornave::ui {

// The shown rows of the apps list.
class AppMemoryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        detailRole = Qt::UserRole + 1,
        amountRole,
        quitTitleRole,
        quitEnabledRole,
        dividerRole,
        pidRole,
        quitAccessibleRole,
    };

    explicit AppMemoryModel(QObject* parent = nullptr);
    void setRows(std::vector<Apps::Row> rows, std::vector<QIcon> icons);
    const std::vector<Apps::Row>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<Apps::Row> rows_;
    std::vector<QIcon> icons_;
};

// Paints a row: icon, name over detail, amount, Quit button, divider.
class AppMemoryDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 40;
    static constexpr int kDividerRoom = 21; // 10 px, the 1 px rule, 10 px
    static constexpr int kIconSide = 24;
    static constexpr int kAmountWidth = 90;

    using QStyledItemDelegate::QStyledItemDelegate;
    // Where the Quit button lies within a row's rectangle.
    static QRect quitRect(const QRect& row, const QString& title, const QFont& font);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

signals:
    void quitClicked(int row);
};

class MemoryAppsView : public QWidget {
    Q_OBJECT
public:
    MemoryAppsView(SystemMonitor& monitor, bool demo, QWidget* parent = nullptr);

    // Whether an item may be offered a quit; the item's own check by default.
    void setQuitCheck(std::function<bool(const AppMemoryItem&)> check);
    // What "Manage autostart" does; the button stays disabled without one.
    void setAutostartOpener(std::function<void()> open);

    bool showsAll() const { return showAll_; }
    const std::optional<AppMemoryItem>& pendingQuit() const { return pending_; }
    AppMemoryModel* model() const { return model_; }
    QListView* list() const { return list_; }
    ActionButton* refreshButton() const { return refresh_; }
    QPushButton* expandButton() const { return expand_; }
    QLabel* emptyLabel() const { return empty_; }
    QLabel* noticeLabel() const { return notice_; }
    ActionButton* loginItemsButton() const { return loginItems_; }
    // The open confirmation, or nullptr.
    QMessageBox* confirmation() const { return confirmation_; }
    // The Quit button's rectangle of a shown row, in the list's viewport.
    QRect quitRect(int row) const;
    // What the row's Quit button does: opens the confirmation.
    void askToQuit(int row);

private:
    QHBoxLayout* makeHeader(QWidget* card);
    QHBoxLayout* makeLoginRow(QWidget* card);
    void refresh();
    QIcon iconOf(const AppMemoryItem& item);

    SystemMonitor& monitor_;
    bool demo_;
    std::function<bool(const AppMemoryItem&)> quitCheck_;
    bool showAll_ = false;
    std::optional<AppMemoryItem> pending_;
    QHash<QString, QIcon> icons_;

    ActionButton* refresh_;
    QLabel* empty_;
    AppMemoryModel* model_;
    AppMemoryDelegate* delegate_;
    QListView* list_;
    QPushButton* expand_;
    QLabel* notice_;
    ActionButton* loginItems_;
    QPointer<QMessageBox> confirmation_;
};

} // namespace dornave::ui
