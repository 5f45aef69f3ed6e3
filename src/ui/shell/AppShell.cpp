#include "shell/AppShell.h"

#include "kit/Symbols.h"
#include "shell/MainWindow.h"

#include <QApplication>
#include <QImageReader>
#include <QSvgRenderer>

#include <system_error>

namespace dornave::ui {

AppShell::AppShell(AppStore& store, std::shared_ptr<Launcher> launcher, ShellOptions options,
                   QObject* parent)
    : QObject(parent)
    , store_(store)
    , launcher_(std::move(launcher))
    , options_(std::move(options)) {
    connect(&store_.storageAlerts(), &StorageAlerts::notificationClicked, this,
            &AppShell::storageNotificationClicked);
}

AppShell::~AppShell() {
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
            actions.openHelp = [this, page = *options_.helpPage] { launcher_->openHelpPage(page); };
        }
        actions.quit = [] { QCoreApplication::quit(); };
        window_ = new MainWindow(store_, std::move(actions), launcher_);
        connect(window_, &MainWindow::shown, this, &AppShell::appeared);
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void AppShell::appeared() {
    if (!store_.isDemo()) {
        store_.storageAlerts().start();
    }
    if (!quitHookInstalled_) {
        quitHookInstalled_ = true;
        connect(qApp, &QCoreApplication::aboutToQuit, this, &AppShell::terminate);
    }
    showMainInstalled_ = true;
    if (pendingStorageAlert_) {
        pendingStorageAlert_ = false;
        showMain(Destination::storage);
    }
    // The first analyzer setup attempt of the run; it does nothing once a
    // scan or an earlier showing made it.
    if (!store_.isDemo()) {
        store_.moleSetup().startAutomatically(store_.molePath());
    }
}

void AppShell::showMain(Destination destination) {
    store_.navigate(destination);
    if (!window_) {
        return;
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void AppShell::storageNotificationClicked() {
    if (showMainInstalled_) {
        showMain(Destination::storage);
    } else {
        pendingStorageAlert_ = true;
    }
}

void AppShell::terminate() {
    store_.care().cancel();
    store_.storageAlerts().stop();
    if (store_.isScanning()) {
        store_.cancelScan();
    }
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

} // namespace dornave::ui
