#pragma once

// The store's folder chooser on the desktop: a window-modal folder dialog
// over the main window (folders only, one choice, the prompt "Scan folder").

#include "store/FolderPicker.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace dornave::ui {

class FolderDialogPicker final : public FolderPicker {
public:
    // The dialog's window; none until the main window exists (the dialog is
    // then a window of its own).
    void setWindow(QWidget* window) { window_ = window; }
    void chooseFolder(QObject* context, const QString& message,
                      std::function<void(std::optional<std::filesystem::path>)> done) override;

private:
    QPointer<QWidget> window_;
};

} // namespace dornave::ui
