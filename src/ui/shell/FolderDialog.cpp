#include "shell/FolderDialog.h"

#include <QDir>
#include <QFileDialog>

#include <system_error>

namespace dornave::ui {

QString FolderDialogPicker::startFolder() const {
    if (startFolder_) {
        const std::filesystem::path folder = startFolder_();
        std::error_code failure;
        if (!folder.empty() && std::filesystem::is_directory(folder, failure)) {
            return QString::fromLocal8Bit(folder.native().c_str());
        }
    }
    return QDir::homePath();
}

void FolderDialogPicker::chooseFolder(
    QObject* context, const QString& message,
    std::function<void(std::optional<std::filesystem::path>)> done) {
    auto* dialog = new QFileDialog(window_.data(), message, startFolder());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(window_ ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Scan folder"));
    const QPointer<QObject> guard(context);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, guard, done](int result) {
        if (!guard) {
            return;
        }
        const QStringList chosen = dialog->selectedFiles();
        if (result != QDialog::Accepted || chosen.isEmpty()) {
            done(std::nullopt);
            return;
        }
        // The path's bytes as the file system has them.
        done(std::filesystem::path(chosen.front().toLocal8Bit().toStdString()));
    });
    dialog->open();
}

} // namespace dornave::ui
