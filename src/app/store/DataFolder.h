#pragma once

// The store's part that decides the data folder and preview mode at launch
// and saves the data files there.

#include <QObject> // first: moc needs QtCore set up before the standard headers

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dornave {

class Messages;

struct StoreOptions {
    // The data folder; also given by "--data-directory" on the command line,
    // which wins. With one, no setting is written.
    std::optional<std::filesystem::path> storageDirectory = std::nullopt;
    // Preview mode; when none, "--demo" on the command line decides.
    std::optional<bool> demo = std::nullopt;
    // Whether the saved scans are read at launch.
    bool loadScans = true;
};

// Where the store keeps its files and in which mode it runs, decided once at
// launch from the options and the command line; and the data files that may
// not be written for the rest of the run.
class DataFolder : public QObject {
    Q_OBJECT

public:
    // `defaultSupport` is the data folder when neither the options nor the
    // command line give one.
    DataFolder(const StoreOptions& options, QStringList arguments,
               const std::function<std::filesystem::path()>& defaultSupport, Messages& messages,
               QObject* parent = nullptr);

    bool isDemo() const { return isDemo_; }
    bool persistsPreferences() const { return persistsPreferences_; }
    const std::filesystem::path& support() const { return support_; }
    std::filesystem::path dataFile(const char* name) const { return support_ / name; }
    // The command line the store was started with.
    const QStringList& arguments() const { return arguments_; }

    const std::set<std::string>& blockedStateFiles() const { return blockedStateFiles_; }
    // Keeps every save from writing the data file `name` for the rest of the run.
    void block(const std::string& name);
    // A data file that could not be used: `error` says what became of it,
    // and `block` keeps every save from writing it for the rest of the run.
    // The error banner then names every file that could not be used since
    // launch, one line each with what it held, which starts empty.
    void reportUnusable(const std::string& name, const QString& error, bool block);
    // Saves the data file `name` through `write`, given the file's path,
    // unless its saves are blocked; a failure becomes the store's error,
    // `failure` followed by its sentence.
    void save(const char* name, const QString& failure,
              const std::function<void(const std::filesystem::path&)>& write) const;

signals:
    void blockedStateFilesChanged();

private:
    void setBlockedStateFiles(std::set<std::string> files);

    Messages& messages_;
    QStringList arguments_;
    bool isDemo_ = false;
    bool persistsPreferences_ = true;
    std::filesystem::path support_;
    std::set<std::string> blockedStateFiles_;
    std::vector<std::pair<std::string, QString>> unusable_;
};

} // namespace dornave
