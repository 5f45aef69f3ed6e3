// The `dornave` program: the desktop application's entry point. The store
// reads the options itself ("--demo", "--data-directory", "--scan"), from the
// parsed line in its one spelling, so "--scan=FOLDER" and "--" mean to it
// what they meant to the parser.

#include "base/Launcher.h"
#include "kit/Motion.h"
#include "kit/Theme.h"
#include "shell/AppShell.h"
#include "shell/FolderDialog.h"
#include "shell/MainWindow.h"
#include "shell/SingleInstance.h"
#include "shell/StartRefusal.h"
#include "shell/Startup.h"
#include "store/AppStore.h"

#include "ProcessProtection.h"
#include "platform/CommandLine.h"
#include "platform/Folders.h"
#include "platform/OpenFiles.h"

#include <QApplication>
#include <QIcon>
#include <QStringList>

#include <memory>

int main(int argc, char* argv[]) {
    using namespace dornave;
    // First of all, before any thread or library code runs.
    protectInstalledProcess();
    const ui::Start start = ui::settleStart({argv + (argc > 0 ? 1 : 0), argv + argc});
    const char* program = argc > 0 ? argv[0] : "dornave";
    if (start.exit) {
        return *start.exit;
    }
    // Before anything reads a data file: this run's data folder is its own,
    // or the Dornave that has it takes the request.
    const ui::InstanceStart instance =
        ui::claimInstance(start.command, platform::dataHome() / "Dornave");
    if (instance.exit) {
        return instance.refusal
                   ? ui::sayStartRefusal(program, start.command, *instance.refusal, *instance.exit)
                   : *instance.exit;
    }
    // From here this run holds a data folder: a request to end it, however
    // early, ends the run in order and lets go of the folder.
    ui::AppShell::catchTermination();
    // Before any thread starts, so that every walk sees the raised limit.
    platform::raiseOpenFileLimit();
    // Qt reads its own options from a line of its own, and nothing of
    // Dornave's.
    ui::QtArguments qtArguments(program, start.command);
    QApplication application(qtArguments.argc(), qtArguments.argv());
    QApplication::setApplicationName(QStringLiteral("Dornave"));
    QApplication::setApplicationVersion(QString::fromLatin1(platform::programVersion()));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.dornave.app"));
    ui::Motion::readEnvironment();
    ui::applyLook(application, start.command.passedValue("-style").has_value());
    const QString programFolder = QCoreApplication::applicationDirPath();
    if (const auto icon = ui::chooseIcon(ui::iconCandidates(programFolder))) {
        QApplication::setWindowIcon(QIcon(*icon));
    }

    ui::InstanceServer requests(instance.socket);

    StoreServices services = StoreServices::system();
    QStringList options{QCoreApplication::arguments().value(0)};
    for (const std::string& argument :
         platform::canonicalArguments(ui::commandLine(), start.command)) {
        options.append(QString::fromLocal8Bit(argument));
    }
    services.arguments = [options] { return options; };
    services.defaultSupport = [folder = instance.dataFolder] { return folder; };
    const auto launcher =
        ui::desktopLauncher(services.fileManager, services.monitor.openSystemMonitor,
                            services.monitor.hasSystemMonitor);
    ui::routeThrough(services, launcher);
    auto folders = std::make_shared<ui::FolderDialogPicker>();
    services.folderPicker = folders;
    AppStore store(std::move(services));
    folders->setStartFolder([&store] {
        return store.session().snapshot() ? store.session().snapshot()->root
                                          : store.session().root().path();
    });

    ui::AppShell shell({store, launcher}, {.helpPage = ui::findHelpPage(std::filesystem::path(
                                               programFolder.toLocal8Bit().toStdString()))});
    shell.watchTermination();
    shell.showWindow();
    folders->setWindow(shell.window());
    requests.setHandler([&](const ui::Handover& handover) { ui::honour(shell, store, handover); });
    return application.exec();
}
