#include "shell/FolderDialog.h"

#include <QFileDialog>

namespace dornave::ui {

void FolderDialogPicker::chooseFolder(
    QObject* context, const QString& message,
    std::function<void(std::optional<std::filesystem::path>)> done) {
    auto* dialog = new QFileDialog(window_.data(), message);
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
