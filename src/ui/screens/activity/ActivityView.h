#pragma once

// The Activity screen: every recorded move to the Trash, newest first, each
// a card with its status and the buttons that show it in the Trash or put it
// back. The history may hold thousands of receipts, so the cards are painted
// rows of a list view and only the rows drawn ask the disk whether their
// item is still in the Trash; the answers hold until the status is read
// again ("Refresh status", the application coming back to the front, or a
// change of the history).

#include <QHash> // first: moc needs QtCore set up before the standard headers
#include <QListView>
#include <QWidget>

#include "base/Launcher.h"
#include "safety/TrashService.h"
#include "screens/shared/ScreenContext.h"
#include "store/AppStore.h"

#include <functional>
#include <memory>

class QAbstractItemModel;
class QHBoxLayout;
class QLabel;

namespace dornave::ui {

class ActionButton;
class Disclosure;
class Panel;

class ActivityView : public QWidget {
    Q_OBJECT

public:
    using ExistenceCheck = std::function<bool(const TrashReceipt&)>;

    explicit ActivityView(const ScreenContext& context, QWidget* parent = nullptr);

    // Tests count or fake the disk reads.
    void setExistenceCheck(ExistenceCheck check);

    // Whether the receipt's item is in the Trash, read once per status
    // refresh.
    bool exists(const TrashReceipt& receipt) const;

    // Reads every shown status again.
    void refreshStatus();

    // Puts the receipt's original path on the clipboard: the painted card's
    // path cannot be selected, so its menu offers the copy.
    void copyPath(int row) const;

    // The application's state changed; the first report is its initial
    // state, not a return to the front. Public for tests.
    void applicationStateChanged(Qt::ApplicationState state);

    AppStore& store() const { return store_; }
    QListView* list() const { return list_; }
    Panel* emptyState() const { return empty_; }
    Disclosure* about() const { return about_; }
    ActionButton* openTrashButton() const { return openTrash_; }
    ActionButton* refreshButton() const { return refresh_; }

    enum class Part { title, path, status, showInTrash, restore };
    // Where a part of a row's card lies in the list's viewport.
    QRect partRect(int row, Part part) const;

    // Whether the card's "Show in Trash" or "Restore" may be pressed now,
    // and pressing it; a click, Return, the card's menu and a screen
    // reader all come here.
    bool canAct(int row, Part part) const;
    void act(int row, Part part);
    // The card's menu ("Restore", "Show in Trash", "Copy Path") at a point
    // of the screen, opened without waiting for it to close.
    void openCardMenu(int row, const QPoint& global);

private:
    QHBoxLayout* makeHeader();
    QWidget* makeEmpty();
    QWidget* makeList(QAbstractItemModel* model);
    const TrashReceipt* receiptAt(int row) const;
    void refresh();

    AppStore& store_;
    std::shared_ptr<Launcher> launcher_;
    ExistenceCheck check_;
    mutable QHash<QString, bool> existing_;
    bool sawFirstState_ = false;

    ActionButton* openTrash_;
    ActionButton* refresh_;
    Panel* empty_;
    QListView* list_;
    Disclosure* about_;
};

} // namespace dornave::ui
