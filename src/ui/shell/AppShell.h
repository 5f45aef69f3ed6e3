#pragma once

// What runs around the window for the whole run: it creates the main window
// on its first showing, installs the show-main-window action and the quit
// hook each time the window is shown, starts the low-storage check and the
// first analyzer setup attempt (neither in preview mode), keeps the tray's
// quick actions for as long as the desktop has a tray (from the first
// showing on; the window comes back when the tray goes while it is
// closed, so the application is never left invisible), routes a
// click on the low-storage notification to the Storage browser (keeping a
// click that comes before the window exists until its first showing), and
// owns the one quit path.

#include "base/Launcher.h"
#include "screens/shared/ScreenContext.h"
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
class MenuBarController;
class TrayAvailability;

struct ShellOptions {
    // The help page, or none; without one the window has no Help menu.
    std::optional<std::filesystem::path> helpPage;
};

class AppShell : public QObject {
    Q_OBJECT
public:
    AppShell(const ScreenContext& context, ShellOptions options = {}, QObject* parent = nullptr);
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

    // The one way to quit: the panel's "Quit", the "Quit" command, closing
    // the window where there is no tray, and SIGTERM. While files move to
    // the Trash it lets the move in progress finish and its receipt be
    // saved, moves nothing more, and quits then; otherwise it quits at once.
    void requestQuit();
    bool isQuitPending() const { return quitPending_; }
    // What ends the application (QCoreApplication::quit unless a test gives
    // its own), and whether the desktop has a tray: followed for the whole
    // run (unless a test gives its own, the desktop's, asked again every
    // few seconds); setTrayAvailable gives a fixed answer.
    void setQuitAction(std::function<void()> quit) { quit_ = std::move(quit); }
    void setTrayAvailability(std::unique_ptr<TrayAvailability> availability);
    void setTrayAvailable(bool available);
    // Catches SIGTERM, SIGHUP, SIGINT and SIGQUIT into a self-pipe, so that
    // one sent while the program is still starting (its data folder already
    // claimed) ends it as one sent later does. The program calls it first.
    static void catchTermination();
    // Turns what catchTermination caught, before and from now on, into
    // requestQuit() on the main thread (a socket notifier on the pipe). Once
    // per process; the program calls it.
    void watchTermination();
    // The tray's controller: made at the first showing, or later when a
    // tray appears; gone while there is no tray.
    MenuBarController* quickActions() const { return quickActions_.get(); }

private:
    void appeared();
    void bringForward();
    TrayAvailability& trayAvailability();
    void trayChanged(bool available);
    void makeQuickActions();

    // What the window's screens are made from.
    ScreenContext context_;
    AppStore& store_;
    std::shared_ptr<Launcher> launcher_;
    ShellOptions options_;
    QPointer<MainWindow> window_;
    bool showMainInstalled_ = false;
    bool quitHookInstalled_ = false;
    bool pendingStorageAlert_ = false;
    bool quitPending_ = false;
    std::function<void()> quit_;
    std::unique_ptr<TrayAvailability> trayAvailability_;
    std::unique_ptr<MenuBarController> quickActions_;
};

// The application icon: the first candidate file that holds a readable
// image; none when no candidate does.
std::optional<QString> chooseIcon(const QStringList& candidates);
// The installed icon beside the program, then the compiled-in one.
QStringList iconCandidates(const QString& programFolder);
// The help page beside the program (a build tree) or in the installation's
// shared data; none when there is none.
std::optional<std::filesystem::path> findHelpPage(const std::filesystem::path& programFolder);
// The notice when no program opens the help page: where the page is.
QString helpNotOpenedText(const std::filesystem::path& page);

} // namespace dornave::ui
