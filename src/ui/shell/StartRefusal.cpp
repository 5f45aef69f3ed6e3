#include "shell/StartRefusal.h"

#include "kit/OutsideText.h"
#include "kit/Theme.h"
#include "shell/Startup.h"

#include <QApplication>
#include <QMessageBox>

namespace dornave::ui {

std::unique_ptr<QMessageBox> startRefusalBox(const StartRefusal& refusal) {
    // The sentence names a folder the user chose: it is shown as it stands.
    std::unique_ptr<QMessageBox> box(plainMessageBox(nullptr));
    box->setIcon(QMessageBox::Critical);
    box->setWindowTitle(QString::fromUtf8(kStartRefusalTitle));
    box->setText(QString::fromStdString(refusal.sentence));
    setPlainInformativeText(box.get(), QString::fromStdString(refusal.advice));
    box->setStandardButtons(QMessageBox::Close);
    box->setDefaultButton(QMessageBox::Close);
    // Paths are long and unbroken: the text wraps where it can and stays
    // selectable, so a folder can be copied into a file manager.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return box;
}

bool windowsReachAUser(const std::function<std::optional<std::string>(const char*)>& variable) {
    if (const auto platform = variable("QT_QPA_PLATFORM");
        platform && (platform->starts_with("offscreen") || platform->starts_with("minimal"))) {
        return false;
    }
    return hasDisplay(variable);
}

int sayStartRefusal(const char* program, const platform::ParsedCommandLine& command,
                    const StartRefusal& refusal, int status) {
    if (!windowsReachAUser(qtEnvironment(command, systemEnvironment()))) {
        return status;
    }
    QtArguments arguments(program, command);
    QApplication application(arguments.argc(), arguments.argv());
    QApplication::setApplicationName(QStringLiteral("Dornave"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.dornave.app"));
    applyLook(application, command.passedValue("-style").has_value());
    startRefusalBox(refusal)->exec();
    return status;
}

} // namespace dornave::ui
