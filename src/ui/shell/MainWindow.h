#pragma once

// The one main window, "Dornave" (object name "main"): the content view and
// the window's menus. Linux has no application menu, so the first menu,
// "Dornave", holds "Settings…" and "Quit". The window keeps the desktop's
// native frame; its content opens at 1240 × 820 px below the menu bar, and
// the window, menu bar included, cannot be made smaller than 980 × 680 px
// where the screen's available area has room for that with the frame. Where it has not (a 1280 ×
// 720 desktop, a large scale factor), the window opens at the available area and cannot be made
// smaller than it, and the content scrolls inside it so that every control can be reached. The size
// the user gives it is kept in the store and is the next window's size, within the same room;
// hidden to the tray and shown again, it comes back where it was.

#include "shell/ContentView.h"
#include "store/AppStore.h"

#include <QMainWindow>
#include <QMargins>
#include <QSize>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QScreen;
class QScrollArea;
class QTimer;
class QMenu;

namespace dornave::ui {

// A menu text as it is shown: "&File" reads "File", "Developer && AI"
// reads "Developer & AI".
QString shownMenuText(const QString& text);

// What the menu commands do outside the window.
struct MenuActions {
    // Shows the window on a destination (the show-main-window action).
    std::function<void(Destination)> showMain;
    // Opens the tray's quick-actions panel; none while there is no tray.
    std::function<void()> quickActions;
    // Opens the help page; none when there is no help page.
    std::function<void()> openHelp;
    std::function<void()> quit;
    // The window was closed by the user or the window manager.
    std::function<void()> closed;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize kDefaultContentSize{1240, 820};
    static constexpr QSize kMinimumContentSize{980, 680};

    MainWindow(const ScreenContext& context, MenuActions actions, QWidget* parent = nullptr);
    ~MainWindow() override;

    ContentView* content() const { return content_; }
    // What scrolls the content where the window is smaller than its minimum.
    QScrollArea* contentScroll() const { return scroll_; }
    // The room the window's screen leaves it: the available area less the
    // window manager's frame, as last seen (none before the first showing).
    QSize room() const;
    // The window's minimum and opening size in `room`, for a stored size or
    // none; the content minimum never exceeds the room.
    static QSize minimumIn(QSize room);
    // The default opening size is the content's below the menu bar.
    static QSize openingIn(QSize room, std::optional<QSize> stored, int menuBarHeight = 0);
    // Fits the minimum, and the size where it no longer fits, to the room.
    void fitToScreen();
    void setVisible(bool visible) override;
    // The menu of that shown title in the menu bar, or nullptr. Each menu
    // opens with Alt and its first letter; F10 opens the first.
    QMenu* menu(const QString& title) const;
    QAction* scanAgainAction() const { return scanAgain_; }
    QAction* systemMonitorAction() const { return systemMonitor_; }
    // Gives "Quick Actions" its panel while the tray exists, and takes it
    // away (the item is disabled) while there is none.
    void setQuickActions(std::function<void()> open);
    QAction* quickActionsAction() const { return quickActions_; }

signals:
    // Each time the window is shown.
    void shown();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildMenus();
    void refreshCommands();
    void keepSize();
    void followScreen(QScreen* now);
    // Takes the window manager's frame as it now is and fits to it.
    void followFrame();
    // Moves the window so that its frame lies inside the available area.
    void keepFrameInside();

    AppStore& store_;
    MenuActions actions_;
    ContentView* content_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    // The frame's extent and the window's place when it was last hidden.
    QSize frame_{0, 0};
    QMargins margins_;
    std::optional<QPoint> place_;
    bool screenFollowed_ = false;
    QMetaObject::Connection screenRoom_;
    QAction* scanAgain_ = nullptr;
    QAction* systemMonitor_ = nullptr;
    QAction* quickActions_ = nullptr;
    std::shared_ptr<Launcher> launcher_;
    // A drag resizes many times; the size is stored once it rests.
    QTimer* keepSize_ = nullptr;
};

} // namespace dornave::ui
