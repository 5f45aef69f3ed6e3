#include "store/DataFolder.h"

#include "cleanup/CleanupLocations.h"

#include "store/FailureText.h"
#include "store/Messages.h"
#include "store/StorePart.h"

#include <algorithm>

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

// What a data file held, which now starts empty; said after what became of
// the file, so that nothing the user relies on is reset in silence.
QString startsEmpty(const std::string& name) {
    static const std::pair<const char*, const char*> held[] = {
        {"scans.json", "The saved scans start empty."},
        // Restores from Activity need its history; the Trash keeps its own
        // record of every item.
        {"activity.json", "Activity\u2019s history of moves starts empty. Items moved to the Trash "
                          "before can still be restored from the Trash in your file manager."},
        {"review.json", "Saved files start empty."},
        {"rules.json", "The keep and exclusion rules start empty."},
        {"cleanup.json", "The last Developer & AI check starts empty."},
        {"preferences.json", "Settings start from their defaults."},
    };
    for (const auto& [file, sentence] : held) {
        if (name == file) {
            return QStringLiteral(" ") + QString::fromUtf8(sentence);
        }
    }
    return {};
}

// The banner of the files that could not be used, in the order they were told.
QString unusableText(const std::vector<std::pair<std::string, QString>>& files) {
    QStringList lines;
    for (const auto& [name, error] : files) {
        lines.push_back(error + startsEmpty(name));
    }
    return lines.join(QLatin1Char('\n'));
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
    // Said once per file: a later report of the same file replaces its line.
    const auto known = std::find_if(unusable_.begin(), unusable_.end(),
                                    [&](const auto& file) { return file.first == name; });
    if (known != unusable_.end()) {
        known->second = error;
    } else {
        unusable_.emplace_back(name, error);
    }
    messages_.setError(unusableText(unusable_));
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
