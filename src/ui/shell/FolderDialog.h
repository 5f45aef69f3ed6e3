#pragma once

// The store's folder chooser on the desktop: a window-modal folder dialog
// over the main window (folders only, one choice, the prompt "Scan folder"),
// opening in the folder being scanned, else the home folder.

#include "store/FolderPicker.h"

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>

namespace dornave::ui {

class FolderDialogPicker final : public FolderPicker {
public:
    // The dialog's window; none until the main window exists (the dialog is
    // then a window of its own).
    void setWindow(QWidget* window) { window_ = window; }
    // The folder the dialog opens in; none, or one that is no folder, opens
    // the home folder.
    void setStartFolder(std::function<std::filesystem::path()> folder) {
        startFolder_ = std::move(folder);
    }
    // The folder the next dialog opens in.
    QString startFolder() const;
    void chooseFolder(QObject* context, const QString& message,
                      std::function<void(std::optional<std::filesystem::path>)> done) override;

private:
    QPointer<QWidget> window_;
    std::function<std::filesystem::path()> startFolder_;
};

} // namespace dornave::ui
