/*
 * Asks the user for a folder, or for a file or folder, and hands the answer to a callback. The
 * three choosers differ only in title, button text and kind of item; all of them end in open(),
 * which returns at once while the dialog stays up. The callback runs later, from the dialog's
 * finished signal, with a path or with nullopt when the dialog was cancelled. The dialog deletes
 * itself once closed, so the picker keeps no pointer to it.
 */
#include "shell/FolderDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <system_error>

namespace dornave::ui {

QString FolderDialogPicker::startFolder() const {
    if (startFolder_) {
        const std::filesystem::path folder = startFolder_();
        std::error_code failure;
        // The error_code form reports a failed lookup as false instead of throwing, so a folder
        // since removed or unreadable falls through to the home folder.
        if (!folder.empty() && std::filesystem::is_directory(folder, failure)) {
            return QString::fromLocal8Bit(folder.native().c_str());
        }
    }
    return QDir::homePath();
}

namespace {

// A file dialog that also takes a folder: its confirming button accepts the
// folder selected, or the one shown when nothing is, where a dialog for
// files would only open it.
class ItemDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    // What the confirming button took; empty until then.
    const QString& chosen() const { return chosen_; }

    void accept() override {
        const QStringList selected = selectedFiles();
        // In ExistingFile mode selectedFiles() is empty when nothing is picked, so confirming
        // inside /home/a with no selection takes /home/a itself.
        const QString item = selected.isEmpty() ? directory().absolutePath() : selected.front();
        chosen_ = item;
        if (QFileInfo(item).isDir()) {
            // Skips QFileDialog::accept(), which would enter the folder and leave the dialog open.
            QDialog::accept();
            return;
        }
        // May refuse, for instance a typed name that does not exist, and keep the dialog open with
        // chosen_ already set; open() therefore looks at the result code too.
        QFileDialog::accept();
    }

private:
    QString chosen_;
};

} // namespace

void FolderDialogPicker::chooseFolder(
    QObject* context, const QString& message,
    std::function<void(std::optional<std::filesystem::path>)> done) {
    open(context, message, QStringLiteral("Scan folder"), false, std::move(done));
}

void FolderDialogPicker::chooseFolderFor(
    QObject* context, const QString& message, const QString& accept,
    std::function<void(std::optional<std::filesystem::path>)> done) {
    open(context, message, accept, false, std::move(done));
}

void FolderDialogPicker::chooseItem(
    QObject* context, const QString& prompt, bool files,
    std::function<void(std::optional<std::filesystem::path>)> done) {
    open(context, prompt, prompt, files, std::move(done));
}

void FolderDialogPicker::open(QObject* context, const QString& title, const QString& accept,
                              bool files,
                              std::function<void(std::optional<std::filesystem::path>)> done) {
    QFileDialog* dialog = files ? new ItemDialog(window_.data(), title, startFolder())
                                : new QFileDialog(window_.data(), title, startFolder());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(window_ ? Qt::WindowModal : Qt::ApplicationModal);
    if (files) {
        // Only the toolkit's own dialog lets a folder be confirmed as well.
        dialog->setOption(QFileDialog::DontUseNativeDialog, true);
        dialog->setFileMode(QFileDialog::ExistingFile);
    } else {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
    }
    dialog->setLabelText(QFileDialog::Accept, accept);
    // A context destroyed while the dialog is open means `done` is not called at all, not even
    // with nullopt, since what it captured may be gone with the context.
    const QPointer<QObject> guard(context);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, guard, done](int result) {
        if (!guard) {
            return;
        }
        QStringList chosen = dialog->selectedFiles();
        // The cast gives null for the plain folder dialog, which keeps its selectedFiles().
        if (const auto* item = dynamic_cast<const ItemDialog*>(dialog);
            item != nullptr && !item->chosen().isEmpty()) {
            chosen = QStringList{item->chosen()};
        }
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
