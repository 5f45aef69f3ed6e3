#pragma once

// What runs around the window for the whole run: it creates the main window
// on its first showing, installs the show-main-window action and the quit
// hook each time the window is shown, starts the low-storage check and the
// first analyzer setup attempt (neither in preview mode), and routes a click
// on the low-storage notification to the Storage browser, keeping a click
// that comes before the window exists until the window's first showing.

#include "shell/Launcher.h"
#include "store/AppStore.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace dornave::ui {

class MainWindow;

struct ShellOptions {
    // The help page, or none; without one the window has no Help menu.
    std::optional<std::filesystem::path> helpPage;
};

class AppShell : public QObject {
    Q_OBJECT
public:
    AppShell(AppStore& store, std::shared_ptr<Launcher> launcher, ShellOptions options = {},
             QObject* parent = nullptr);
    ~AppShell() override;

    // Creates the window on the first call, then shows it (each call runs
    // the window's appear steps).
    void showWindow();
    // The window, none before its first showing.
    MainWindow* window() const;

    // The show-main-window action: navigates the store and opens or raises
    // the window. Before the window's first showing it is not installed,
    // and only the store's part of a command happens.
    bool hasShowMain() const { return showMainInstalled_; }
    void showMain(Destination destination);
    // A click on the low-storage notification.
    void storageNotificationClicked();
    bool pendingStorageAlert() const { return pendingStorageAlert_; }
    // The quit hook: stops the Developer & AI check, the low-storage loop
    // and a running scan. Runs when the application is about to quit, once
    // the window has been shown.
    void terminate();

private:
    void appeared();

    AppStore& store_;
    std::shared_ptr<Launcher> launcher_;
    ShellOptions options_;
    QPointer<MainWindow> window_;
    bool showMainInstalled_ = false;
    bool quitHookInstalled_ = false;
    bool pendingStorageAlert_ = false;
};

// The application icon: the first candidate file that holds a readable
// image; none when no candidate does.
std::optional<QString> chooseIcon(const QStringList& candidates);
// The installed icon beside the program, then the compiled-in one.
QStringList iconCandidates(const QString& programFolder);
// The help page beside the program (a build tree) or in the installation's
// shared data; none when there is none.
std::optional<std::filesystem::path> findHelpPage(const std::filesystem::path& programFolder);

} // namespace dornave::ui
