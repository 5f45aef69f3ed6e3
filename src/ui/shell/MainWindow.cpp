#include "shell/MainWindow.h"

#include "base/NavigationSection.h"
#include "kit/ButtonKeys.h"
#include "kit/FocusRing.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace dornave::ui {

QString shownMenuText(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
        }
        shown += text[i];
    }
    return shown;
}

MainWindow::MainWindow(const ScreenContext& context, MenuActions actions, QWidget* parent)
    : QMainWindow(parent)
    , store_(context.store)
    , actions_(std::move(actions))
    , launcher_(context.launcher) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Dornave"));
    installButtonKeys();
    installFocusRings();

    keepSize_ = new QTimer(this);
    keepSize_->setSingleShot(true);
    keepSize_->setInterval(500);
    connect(keepSize_, &QTimer::timeout, this, &MainWindow::keepSize);

    content_ = new ContentView(context, this);
    buildMenus();
    // The menu bar is part of the 980 × 680 minimum, as a title bar would be
    // of a window without one.
    content_->setMinimumSize(kMinimumContentSize - QSize(0, menuBar()->sizeHint().height()));
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("contentScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    // Scrolls only for a window below the minimum; the keys stay the screens'.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidget(content_);
    setCentralWidget(scroll_);
    fitToScreen();
}

QSize MainWindow::minimumIn(QSize room) {
    return kMinimumContentSize.boundedTo(room);
}

QSize MainWindow::openingIn(QSize room, std::optional<QSize> stored, int menuBarHeight) {
    return stored.value_or(kDefaultContentSize + QSize(0, menuBarHeight))
        .boundedTo(room)
        .expandedTo(minimumIn(room));
}

QSize MainWindow::room() const {
    const QScreen* shown = screen();
    if (shown == nullptr) {
        return kDefaultContentSize;
    }
    return (shown->availableGeometry().size() - frame_).expandedTo(QSize(1, 1));
}

void MainWindow::fitToScreen() {
    const QSize room = this->room();
    setMinimumSize(minimumIn(room));
    if (!isVisible()) {
        resize(openingIn(room, store_.navigation().windowSize(), menuBar()->sizeHint().height()));
    } else if (size().width() > room.width() || size().height() > room.height()) {
        resize(size().boundedTo(room));
    }
    keepFrameInside();
}

void MainWindow::keepFrameInside() {
    const QScreen* shown = screen();
    if (shown == nullptr || !isVisible() ||
        (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) != 0) {
        return;
    }
    const QRect area = shown->availableGeometry();
    const QRect frame = geometry().marginsAdded(margins_);
    if (area.contains(frame)) {
        return;
    }
    // The frame's corner, moved as little as brings the whole frame inside.
    const int x = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
    const int y = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
    if (QPoint(x, y) != frame.topLeft()) {
        move(x, y);
    }
}

void MainWindow::followFrame() {
    if (windowHandle() == nullptr || !isVisible()) {
        return;
    }
    // Asked of the window itself: the window manager says what it draws
    // (_NET_FRAME_EXTENTS) some time after the window is mapped, and the
    // widget's own frame geometry is only brought up to date by a move.
    const QMargins margins = windowHandle()->frameMargins();
    if (margins != margins_ && margins.left() >= 0 && margins.top() >= 0 && margins.right() >= 0 &&
        margins.bottom() >= 0) {
        margins_ = margins;
        frame_ = QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
        fitToScreen();
    }
}

void MainWindow::setVisible(bool visible) {
    if (visible == isVisible()) {
        QMainWindow::setVisible(visible);
        return;
    }
    if (!visible) {
        // Window managers place a window anew when it is mapped again; the
        // tray brings it back where the user left it.
        if (isWindow() && !isMinimized()) {
            place_ = pos();
        }
    } else if (place_) {
        move(*place_);
    }
    QMainWindow::setVisible(visible);
}

MainWindow::~MainWindow() {
    // Quitting right after a resize still keeps it.
    if (keepSize_->isActive()) {
        keepSize();
    }
}

void MainWindow::keepSize() {
    keepSize_->stop();
    // A maximised or full-screen window says nothing of the size wanted for
    // a normal one.
    if ((windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) == 0) {
        store_.navigation().setWindowSize(size());
    }
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    followFrame();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        followFrame();
    }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    followFrame();
    // The first size comes before the window is shown; it is ours, not the
    // user's.
    if (isVisible()) {
        keepSize_->start();
    }
}

void MainWindow::hideEvent(QHideEvent* event) {
    if (keepSize_->isActive()) {
        keepSize();
    }
    QMainWindow::hideEvent(event);
}

QMenu* MainWindow::menu(const QString& title) const {
    for (QAction* action : menuBar()->actions()) {
        if (action->menu() != nullptr && shownMenuText(action->text()) == title) {
            return action->menu();
        }
    }
    return nullptr;
}

void MainWindow::buildMenus() {
    const auto show = [this](Destination destination) {
        return [this, destination] {
            if (actions_.showMain) {
                actions_.showMain(destination);
            }
        };
    };

    QMenu* application = menuBar()->addMenu(QStringLiteral("&Dornave"));
    application->addAction(QStringLiteral("Settings\u2026"), QKeySequence(Qt::CTRL | Qt::Key_Comma),
                           this, show(Destination::settings));
    application->addSeparator();
    application->addAction(QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), this,
                           [this] {
                               if (actions_.quit) {
                                   actions_.quit();
                               }
                           });

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("Choose Folder\u2026"), QKeySequence(Qt::CTRL | Qt::Key_O), this,
                    [this, overview = show(Destination::overview)] {
                        overview();
                        store_.chooseFolder();
                    });
    scanAgain_ = file->addAction(QStringLiteral("Scan Again"), QKeySequence(Qt::CTRL | Qt::Key_R),
                                 this, [this, overview = show(Destination::overview)] {
                                     overview();
                                     store_.scan();
                                 });
    file->addSeparator();
    quickActions_ = file->addAction(QStringLiteral("Quick Actions"),
                                    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K), this, [this] {
                                        if (actions_.quickActions) {
                                            actions_.quickActions();
                                        }
                                    });
    quickActions_->setEnabled(static_cast<bool>(actions_.quickActions));

    QMenu* navigate = menuBar()->addMenu(QStringLiteral("&Navigate"));
    for (std::size_t n = 0; n < 9; ++n) {
        const Destination destination = Destinations::allCases[n];
        navigate->addAction(title(destination),
                            QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + n)), this,
                            show(destination));
    }
    // The one screen of a section without a digit of its own.
    navigate->addSeparator();
    navigate->addAction(QStringLiteral("Developer && AI"),
                        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D), this,
                        show(Destination::developerAI));

    QMenu* system = menuBar()->addMenu(QStringLiteral("&System"));
    system->addAction(QStringLiteral("System dashboard"),
                      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M), this,
                      show(Destination::systemDashboard));
    systemMonitor_ = system->addAction(QStringLiteral("Open System Monitor"), this,
                                       [this] { store_.monitor().openActivityMonitor(); });
    // Only where the desktop has a system monitor to open: an entry that
    // could do nothing is not shown at all.
    const bool installed = launcher_ && launcher_->hasSystemMonitor();
    systemMonitor_->setEnabled(installed);
    systemMonitor_->setVisible(installed);

    if (actions_.openHelp) {
        QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
        help->addAction(QStringLiteral("Dornave Help"), this, [this] { actions_.openHelp(); });
    }

    // F10 opens the first menu, as on other desktop applications.
    auto* menus = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menus, &QShortcut::activated, this, [this] {
        const QList<QAction*> all = menuBar()->actions();
        if (!all.isEmpty()) {
            menuBar()->setActiveAction(all.first());
        }
    });

    connect(&store_.session(), &ScanSession::isScanningChanged, this, &MainWindow::refreshCommands);
    connect(&store_.trashFlow(), &TrashFlow::isTrashingChanged, this, &MainWindow::refreshCommands);
    refreshCommands();
}

void MainWindow::setQuickActions(std::function<void()> open) {
    actions_.quickActions = std::move(open);
    quickActions_->setEnabled(static_cast<bool>(actions_.quickActions));
}

void MainWindow::refreshCommands() {
    scanAgain_->setEnabled(!store_.session().isScanning() && !store_.trashFlow().isTrashing());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted() && actions_.closed) {
        actions_.closed();
    }
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (QWidget* focused = focusWidget(); focused == nullptr || focused == content_) {
        content_->setFocus(Qt::OtherFocusReason);
    }
    if (!event->spontaneous()) {
        if (!screenFollowed_ && windowHandle() != nullptr) {
            screenFollowed_ = true;
            connect(windowHandle(), &QWindow::screenChanged, this, [this](QScreen* now) {
                followScreen(now);
                fitToScreen();
            });
            followScreen(windowHandle()->screen());
        }
        // The frame is the window manager's, known some time after the
        // window is mapped: each move, resize or state change looks again,
        // and a few looks after the showing catch a frame that comes without one.
        for (const int after : {0, 100, 400, 1500}) {
            QTimer::singleShot(after, this, &MainWindow::followFrame);
        }
        emit shown();
    }
}

void MainWindow::followScreen(QScreen* now) {
    disconnect(screenRoom_);
    if (now != nullptr) {
        screenRoom_ =
            connect(now, &QScreen::availableGeometryChanged, this, &MainWindow::fitToScreen);
    }
}

} // namespace dornave::ui
