#include "shell/MainWindow.h"

#include "shell/NavigationSection.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShowEvent>

namespace dornave::ui {

MainWindow::MainWindow(AppStore& store, MenuActions actions, std::shared_ptr<Launcher> launcher,
                       QWidget* parent)
    : QMainWindow(parent)
    , store_(store)
    , actions_(std::move(actions))
    , launcher_(launcher) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Dornave"));

    content_ = new ContentView(store_, std::move(launcher), this);
    content_->setMinimumSize(kMinimumContentSize);
    setCentralWidget(content_);
    buildMenus();

    // The menu bar adds its height to the content's. A screen smaller than
    // that (a high scale on a laptop) gets a window as large as it has room
    // for, never below the minimum.
    QSize wanted = kDefaultContentSize + QSize(0, menuBar()->sizeHint().height());
    if (const QScreen* shown = screen()) {
        wanted = wanted.boundedTo(shown->availableGeometry().size());
    }
    resize(wanted);
}

QMenu* MainWindow::menu(const QString& title) const {
    for (QAction* action : menuBar()->actions()) {
        if (action->menu() != nullptr && action->text() == title) {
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

    QMenu* application = menuBar()->addMenu(QStringLiteral("Dornave"));
    application->addAction(QStringLiteral("Settings\u2026"), QKeySequence(Qt::CTRL | Qt::Key_Comma),
                           this, show(Destination::settings));
    application->addSeparator();
    application->addAction(QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), this,
                           [this] {
                               if (actions_.quit) {
                                   actions_.quit();
                               }
                           });

    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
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
    file->addAction(QStringLiteral("Quick Actions"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K),
                    this, [this] {
                        if (actions_.quickActions) {
                            actions_.quickActions();
                        }
                    });

    QMenu* navigate = menuBar()->addMenu(QStringLiteral("Navigate"));
    for (std::size_t n = 0; n < 9; ++n) {
        const Destination destination = Destinations::allCases[n];
        navigate->addAction(title(destination),
                            QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + n)), this,
                            show(destination));
    }

    QMenu* system = menuBar()->addMenu(QStringLiteral("System"));
    system->addAction(QStringLiteral("System dashboard"),
                      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M), this,
                      show(Destination::monitor));
    systemMonitor_ = system->addAction(QStringLiteral("Open System Monitor"), this,
                                       [this] { store_.monitor().openActivityMonitor(); });
    // Only where the desktop has a system monitor to open.
    systemMonitor_->setEnabled(launcher_ && launcher_->hasSystemMonitor());

    if (actions_.openHelp) {
        QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
        help->addAction(QStringLiteral("Dornave Help"), this, [this] { actions_.openHelp(); });
    }

    connect(&store_, &AppStore::isScanningChanged, this, &MainWindow::refreshCommands);
    connect(&store_, &AppStore::isTrashingChanged, this, &MainWindow::refreshCommands);
    refreshCommands();
}

void MainWindow::refreshCommands() {
    scanAgain_->setEnabled(!store_.isScanning() && !store_.isTrashing());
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
        emit shown();
    }
}

} // namespace dornave::ui
