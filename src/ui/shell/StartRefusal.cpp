#include "shell/StartRefusal.h"

#include "kit/OutsideText.h"
#include "kit/Theme.h"
#include "shell/Startup.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdlib>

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

int sayStartRefusal(int argc, char* argv[], const StartRefusal& refusal, int status) {
    const auto variable = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    if (!windowsReachAUser(variable)) {
        return status;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dornave"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.dornave.app"));
    applyLook(application);
    startRefusalBox(refusal)->exec();
    return status;
}

} // namespace dornave::ui
