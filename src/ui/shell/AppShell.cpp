#include "shell/AppShell.h"

#include "kit/Symbols.h"
#include "shell/MainWindow.h"
#include "shell/MenuBarController.h"
#include "shell/TrayAvailability.h"

#include <QApplication>
#include <QDialog>
#include <QImageReader>
#include <QSocketNotifier>
#include <QSvgRenderer>

#include <cerrno>
#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace dornave::ui {

namespace {

// The write end of the termination self-pipe; the handler only writes a byte.
int terminationPipe[2] = {-1, -1};

void onTermination(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(terminationPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

AppShell::AppShell(const ScreenContext& context, ShellOptions options, QObject* parent)
    : QObject(parent)
    , context_(context)
    , store_(context.store)
    , launcher_(context.launcher)
    , options_(std::move(options)) {
    connect(&store_.storageAlerts(), &StorageAlerts::notificationClicked, this,
            &AppShell::storageNotificationClicked);
}

AppShell::~AppShell() {
    quickActions_.reset();
    trayAvailability_.reset();
    delete window_.data();
}

MainWindow* AppShell::window() const {
    return window_;
}

void AppShell::showWindow() {
    if (!window_) {
        MenuActions actions;
        actions.showMain = [this](Destination destination) {
            if (showMainInstalled_) {
                showMain(destination);
            }
        };
        if (options_.helpPage) {
            actions.openHelp = [this, page = *options_.helpPage] {
                if (!launcher_->openHelpPage(page)) {
                    store_.messages().setNotice(helpNotOpenedText(page));
                }
            };
        }
        actions.quit = [this] { requestQuit(); };
        actions.closed = [this] {
            // With a tray the application stays there; without one at this
            // moment, closing the window quits, so no invisible process is
            // left behind.
            if (!quickActions_ || !trayAvailability().check()) {
                requestQuit();
            }
        };
        window_ = new MainWindow(context_, std::move(actions));
        connect(window_, &MainWindow::shown, this, &AppShell::appeared);
        // Quitting always goes through requestQuit, so a move to the Trash
        // is never cut short by the last window closing.
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }
    window_->show();
    bringForward();
}

void AppShell::bringForward() {
    // A minimised window comes back too (a later launch asks for it).
    if (window_->isMinimized()) {
        window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    }
    window_->raise();
    window_->activateWindow();
    // A sheet that the showing opened (the analyzer setup) stays above the
    // window even where no window manager keeps transients on top.
    for (QDialog* sheet : window_->findChildren<QDialog*>()) {
        if (sheet->isVisible()) {
            sheet->raise();
        }
    }
}

void AppShell::appeared() {
    if (!store_.data().isDemo()) {
        store_.storageAlerts().start();
    }
    if (!quitHookInstalled_) {
        quitHookInstalled_ = true;
        connect(qApp, &QCoreApplication::aboutToQuit, this, &AppShell::terminate);
    }
    showMainInstalled_ = true;
    if (!quickActions_ && trayAvailability().available()) {
        makeQuickActions();
    }
    if (pendingStorageAlert_) {
        pendingStorageAlert_ = false;
        showMain(Destination::storageBrowser);
    }
    // The first analyzer setup attempt of the run; it does nothing once a
    // scan or an earlier showing made it.
    if (!store_.data().isDemo()) {
        store_.moleSetup().startAutomatically(store_.settings().molePath());
    }
}

void AppShell::setTrayAvailability(std::unique_ptr<TrayAvailability> availability) {
    trayAvailability_ = std::move(availability);
    connect(trayAvailability_.get(), &TrayAvailability::changed, this, &AppShell::trayChanged);
}

void AppShell::setTrayAvailable(bool available) {
    setTrayAvailability(std::make_unique<TrayAvailability>(available));
}

TrayAvailability& AppShell::trayAvailability() {
    if (!trayAvailability_) {
        setTrayAvailability(std::make_unique<SystemTrayAvailability>());
    }
    return *trayAvailability_;
}

void AppShell::makeQuickActions() {
    quickActions_ = std::make_unique<MenuBarController>(
        store_, [this](Destination destination) { showMain(destination); },
        [this] { requestQuit(); }, trayAvailability().kind());
    window_->setQuickActions([this] { quickActions_->show(); });
}

void AppShell::trayChanged(bool available) {
    // Before the first showing the window's appear steps decide.
    if (!showMainInstalled_ || !window_) {
        return;
    }
    if (available) {
        // A tray of another kind took over (a StatusNotifierItem panel
        // started on a desktop with an XEmbed tray, or the reverse): the
        // icon moves there.
        if (quickActions_ && quickActions_->kind() != trayAvailability().kind()) {
            quickActions_.reset();
        }
        if (!quickActions_) {
            makeQuickActions();
        }
        return;
    }
    if (!quickActions_) {
        return;
    }
    quickActions_.reset();
    window_->setQuickActions({});
    // The tray was the way back to a closed window; without it the window
    // itself is.
    if (!window_->isVisible()) {
        showWindow();
    }
}

void AppShell::showMain(Destination destination) {
    store_.navigation().navigate(destination);
    if (!window_) {
        return;
    }
    window_->show();
    bringForward();
}

void AppShell::storageNotificationClicked() {
    if (showMainInstalled_) {
        showMain(Destination::storageBrowser);
    } else {
        pendingStorageAlert_ = true;
    }
}

void AppShell::terminate() {
    store_.care().cancel();
    store_.storageAlerts().stop();
    if (store_.session().isScanning()) {
        store_.cancelScan();
    }
}

void AppShell::requestQuit() {
    const auto quit = [this] {
        if (quit_) {
            quit_();
        } else {
            QCoreApplication::quit();
        }
    };
    if (!store_.trashFlow().isTrashing()) {
        quitPending_ = false;
        quit();
        return;
    }
    if (quitPending_) {
        return;
    }
    quitPending_ = true;
    store_.trashFlow().stopTrash();
    store_.messages().setNotice(QStringLiteral(
        "Dornave will quit once the file being moved is in the Trash and recorded in Activity."));
    auto* once = new QObject(this);
    connect(&store_.trashFlow(), &TrashFlow::isTrashingChanged, once, [this, once, quit] {
        if (store_.trashFlow().isTrashing()) {
            return;
        }
        once->deleteLater();
        if (quitPending_) {
            quitPending_ = false;
            quit();
        }
    });
}

void AppShell::catchTermination() {
    if (terminationPipe[0] >= 0 || ::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = onTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A closed terminal, Ctrl+C and Ctrl+\ end the app as a logout does: the
    // file being moved and its receipt are finished first.
    for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        ::sigaction(signal, &action, nullptr);
    }
}

void AppShell::watchTermination() {
    static bool installed = false;
    catchTermination();
    if (installed || terminationPipe[0] < 0) {
        return;
    }
    installed = true;
    // A byte already in the pipe wakes the notifier at once.
    auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(terminationPipe[0], bytes, sizeof bytes) > 0) {
        }
        requestQuit();
    });
}

std::optional<QString> chooseIcon(const QStringList& candidates) {
    ensureResources();
    for (const QString& candidate : candidates) {
        if (candidate.endsWith(QLatin1String(".svg"))) {
            if (QSvgRenderer(candidate).isValid()) {
                return candidate;
            }
            continue;
        }
        QImageReader reader(candidate);
        if (reader.canRead() && !reader.read().isNull()) {
            return candidate;
        }
    }
    return std::nullopt;
}

QStringList iconCandidates(const QString& programFolder) {
    return {programFolder + QStringLiteral("/" DORNAVE_SHARE_FROM_PROGRAM
                                           "/icons/hicolor/scalable/apps/org.dornave.app.svg"),
            QStringLiteral(":/app/org.dornave.app.svg")};
}

std::optional<std::filesystem::path> findHelpPage(const std::filesystem::path& programFolder) {
    for (const auto& candidate :
         {programFolder / "Help.html",
          programFolder / DORNAVE_SHARE_FROM_PROGRAM / "dornave" / "Help.html"}) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate.lexically_normal();
        }
    }
    return std::nullopt;
}

QString helpNotOpenedText(const std::filesystem::path& page) {
    return QStringLiteral("No program on this computer opens HTML pages, so Dornave Help "
                          "didn\u2019t open. Open it from your file manager: ") +
           QString::fromStdString(page.native());
}

} // namespace dornave::ui
