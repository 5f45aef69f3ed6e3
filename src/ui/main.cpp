// The `dornave` program: the desktop application's entry point.

#include "kit/Motion.h"
#include "kit/Theme.h"
#include "shell/MainWindow.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dornave"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.dornave.app"));
    dornave::ui::Motion::readEnvironment();
    dornave::ui::applyLook(application);

    dornave::ui::MainWindow window;
    window.show();
    return application.exec();
}
