#include "store/DataFolder.h"

#include "cleanup/CleanupLocations.h"

#include "store/FailureText.h"
#include "store/Messages.h"
#include "store/StorePart.h"

namespace dornave {

namespace {

// The folder after the first "--data-directory" that has a value after it.
std::optional<std::filesystem::path> dataDirectoryArgument(const QStringList& arguments) {
    const auto at = arguments.indexOf(QStringLiteral("--data-directory"));
    if (at < 0 || at + 1 >= arguments.size()) {
        return std::nullopt;
    }
    const std::filesystem::path folder(arguments[at + 1].toLocal8Bit().toStdString());
    // Relative to the current folder; when that cannot be asked, as given.
    std::error_code failed;
    auto absolute = std::filesystem::absolute(folder, failed);
    return failed ? folder : absolute;
}

} // namespace

DataFolder::DataFolder(const StoreOptions& options, QStringList arguments,
                       const std::function<std::filesystem::path()>& defaultSupport,
                       Messages& messages, QObject* parent)
    : QObject(parent)
    , messages_(messages)
    , arguments_(std::move(arguments)) {
    isDemo_ = options.demo.value_or(arguments_.contains(QStringLiteral("--demo")));
    std::optional<std::filesystem::path> folder = options.storageDirectory;
    if (auto given = dataDirectoryArgument(arguments_)) {
        folder = std::move(given);
    }
    persistsPreferences_ = !folder.has_value();
    support_ = folder ? *folder : defaultSupport();
    CleanupDiscovery::setDataFolder(support_);
}

void DataFolder::block(const std::string& name) {
    auto blocked = blockedStateFiles_;
    blocked.insert(name);
    setBlockedStateFiles(std::move(blocked));
}

void DataFolder::reportUnusable(const std::string& name, const QString& error, bool block) {
    if (block) {
        this->block(name);
    }
    messages_.setError(error);
}

void DataFolder::save(const char* name, const QString& failure,
                      const std::function<void(const std::filesystem::path&)>& write) const {
    if (blockedStateFiles_.contains(name)) {
        return;
    }
    try {
        write(dataFile(name));
    } catch (...) {
        messages_.setError(failure + currentFailureText());
    }
}

void DataFolder::setBlockedStateFiles(std::set<std::string> files) {
    assignProperty(*this, blockedStateFiles_, std::move(files),
                   &DataFolder::blockedStateFilesChanged);
}

} // namespace dornave
