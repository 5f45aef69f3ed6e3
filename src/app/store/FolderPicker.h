#pragma once

// The folder-choice dialog the store's operations open. It lives in the
// window's toolkit, so the store only sees this interface; tests answer it.

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace dornave {

class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // Lets the user choose one existing folder (never a file), showing
    // `message`. Calls `done` once on the main thread with the folder as the
    // dialog returned it, or none when the user cancelled, unless `context`
    // is gone by then.
    virtual void chooseFolder(QObject* context, const QString& message,
                              std::function<void(std::optional<std::filesystem::path>)> done) = 0;
    // Lets the user choose one existing item: a folder, or, when `files` is
    // true, a file or a folder; `prompt` labels the confirming button. Calls
    // `done` as chooseFolder does. A picker that cannot offer files offers
    // folders only, through chooseFolder.
    // The same as chooseFolder, the confirming button labelled `accept`
    // rather than as the scan's chooser labels it.
    virtual void chooseFolderFor(QObject* context, const QString& message, const QString& accept,
                                 std::function<void(std::optional<std::filesystem::path>)> done) {
        static_cast<void>(accept);
        chooseFolder(context, message, std::move(done));
    }
    virtual void chooseItem(QObject* context, const QString& prompt, bool files,
                            std::function<void(std::optional<std::filesystem::path>)> done) {
        static_cast<void>(files);
        chooseFolder(context, prompt, std::move(done));
    }
};

// Answers every request with none: what a program without a window offers.
std::shared_ptr<FolderPicker> noFolderPicker();

} // namespace dornave
