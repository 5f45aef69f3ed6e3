#pragma once

// The store's folder chooser on the desktop: a window-modal dialog over the
// main window, one choice, opening in the folder being scanned, else the home
// folder. The scan's chooser offers folders, confirmed by "Scan folder";
// another folder's chooser names its own confirming button; an item's
// chooser offers files and folders alike, titled and confirmed by its prompt.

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
    void chooseFolderFor(QObject* context, const QString& message, const QString& accept,
                         std::function<void(std::optional<std::filesystem::path>)> done) override;
    void chooseItem(QObject* context, const QString& prompt, bool files,
                    std::function<void(std::optional<std::filesystem::path>)> done) override;

private:
    void open(QObject* context, const QString& title, const QString& accept, bool files,
              std::function<void(std::optional<std::filesystem::path>)> done);

    QPointer<QWidget> window_;
    std::function<std::filesystem::path()> startFolder_;
};

} // namespace dornave::ui
