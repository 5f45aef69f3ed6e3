// The `dornave` program: the desktop application's entry point. The store
// reads the command line itself ("--demo", "--data-directory", "--scan").

#include "kit/Motion.h"
#include "kit/Theme.h"
#include "shell/AppShell.h"
#include "shell/FolderDialog.h"
#include "shell/Launcher.h"
#include "shell/MainWindow.h"
#include "store/AppStore.h"

#include "platform/OpenFiles.h"

#include <QApplication>
#include <QIcon>

#include <memory>

int main(int argc, char* argv[]) {
    using namespace dornave;
    // Before any thread starts, so that every walk sees the raised limit.
    platform::raiseOpenFileLimit();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dornave"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.dornave.app"));
    ui::Motion::readEnvironment();
    ui::applyLook(application);
    const QString programFolder = QCoreApplication::applicationDirPath();
    if (const auto icon = ui::chooseIcon(ui::iconCandidates(programFolder))) {
        QApplication::setWindowIcon(QIcon(*icon));
    }

    StoreServices services = StoreServices::system();
    const auto launcher =
        ui::desktopLauncher(services.fileManager, services.monitor.openSystemMonitor,
                            services.monitor.hasSystemMonitor);
    ui::routeThrough(services, launcher);
    auto folders = std::make_shared<ui::FolderDialogPicker>();
    services.folderPicker = folders;
    AppStore store(std::move(services));
    folders->setStartFolder(
        [&store] { return store.snapshot() ? store.snapshot()->root : store.root(); });

    ui::AppShell shell(store, launcher,
                       {.helpPage = ui::findHelpPage(
                            std::filesystem::path(programFolder.toLocal8Bit().toStdString()))});
    shell.watchTermination();
    shell.showWindow();
    folders->setWindow(shell.window());
    return application.exec();
}
