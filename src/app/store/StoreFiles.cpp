#include "store/AppStore.h"

#include "model/Text.h"

#include "model/FilePath.h"
#include "model/SuggestionReason.h"
#include "platform/VolumeCapacity.h"
#include "safety/PathRules.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace dornave {

namespace {

constexpr double kMinuteSeconds = 60;

} // namespace

// --- derived lists -----------------------------------------------------------

std::uint64_t AppStore::minute() const {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(
        std::floor(services_.now().secondsSinceReference / kMinuteSeconds)));
}

const std::vector<FileRecord>& AppStore::files() const {
    const std::vector<FileRecord>& base = snapshot_ ? snapshot_->native.files : liveFiles_;
    if (removed_.empty()) {
        return base;
    }
    const std::array key{revisions_.files};
    if (files_.key != key) {
        files_.value.clear();
        for (const auto& file : base) {
            if (!removed_.contains(file.id())) {
                files_.value.push_back(file);
            }
        }
        files_.key = key;
    }
    return files_.value;
}

const std::vector<FileRecord>& AppStore::suggestions() const {
    const std::array key{revisions_.files, revisions_.rules, revisions_.ignored, minute()};
    if (suggestions_.key != key) {
        const Date now = services_.now();
        suggestions_.value.clear();
        for (const auto& file : files()) {
            if (!PathRules::isProtected(file.url) && !rules_.keeps(file.url) &&
                !rules_.excludes(file.url) && SuggestionReasons::reason(file, now) &&
                !ignored_.contains(file.id())) {
                suggestions_.value.push_back(file);
            }
        }
        suggestions_.key = key;
    }
    return suggestions_.value;
}

const std::vector<FileRecord>& AppStore::queue() const {
    const std::array key{revisions_.review};
    if (queue_.key != key) {
        queue_.value.clear();
        queue_.value.reserve(reviewItems_.size());
        for (const auto& item : reviewItems_) {
            queue_.value.push_back(item.file);
        }
        queue_.key = key;
    }
    return queue_.value;
}

const std::vector<FileRecord>& AppStore::visibleFiles() const {
    const std::array key{revisions_.files,  revisions_.rules,  revisions_.ignored,
                         revisions_.review, revisions_.screen, minute()};
    if (visibleFiles_.key == key) {
        return visibleBase_ != nullptr ? *visibleBase_ : visibleFiles_.value;
    }
    const FileFilters current = filters();
    const Date now = services_.now();
    const std::vector<FileRecord>& base = destination_ == Destination::review        ? queue()
                                          : destination_ == Destination::suggestions ? suggestions()
                                                                                     : files();
    // Only the screen's filters changed, on the same screen: a new sort
    // orders the kept list again, and a search that narrows the last one (a
    // keystroke) drops from it what no longer matches. Neither copies the
    // records the list keeps.
    const bool sameInputs =
        visibleFiles_.key && visibleFilesShown_ &&
        visibleFilesShown_->destination == destination_ && (*visibleFiles_.key)[0] == key[0] &&
        (*visibleFiles_.key)[1] == key[1] && (*visibleFiles_.key)[2] == key[2] &&
        (*visibleFiles_.key)[3] == key[3] && (*visibleFiles_.key)[5] == key[5];
    const FileFilters* previous = sameInputs ? &visibleFilesShown_->filters : nullptr;
    const auto sameBut = [&](auto change) {
        FileFilters adjusted = *previous;
        change(adjusted);
        return adjusted == current;
    };
    const auto admitted = [&](const FileRecord& file) { return current.admits(file, rules_, now); };
    if (previous && sameBut([&](FileFilters& f) { f.sort = current.sort; })) {
        if (visibleBase_ != nullptr) {
            visibleFiles_.value = *visibleBase_;
            visibleBase_ = nullptr;
        }
        current.order(visibleFiles_.value);
    } else if (previous && sameBut([&](FileFilters& f) { f.query = current.query; }) &&
               text::localizedCaseInsensitiveContains(current.query, previous->query)) {
        if (visibleBase_ != nullptr) {
            visibleFiles_.value.clear();
            std::copy_if(visibleBase_->begin(), visibleBase_->end(),
                         std::back_inserter(visibleFiles_.value), admitted);
            visibleBase_ = nullptr;
        } else {
            std::erase_if(visibleFiles_.value,
                          [&](const FileRecord& file) { return !admitted(file); });
        }
    } else if (std::all_of(base.begin(), base.end(), admitted) && current.isOrdered(base)) {
        // Every file shows, already in order (a scan comes largest first):
        // the list is the base list itself, as `files()` is the scan's.
        visibleFiles_.value = {};
        visibleBase_ = &base;
    } else {
        visibleFiles_.value = current.apply(base, rules_, now);
        visibleBase_ = nullptr;
    }
    visibleFiles_.key = key;
    visibleFilesShown_ = VisibleInputs{destination_, current};
    return visibleBase_ != nullptr ? *visibleBase_ : visibleFiles_.value;
}

// --- file lists and navigation -------------------------------------------------

void AppStore::navigate(Destination destination) {
    setDestination(destination);
    setSelection({});
}

std::set<std::string> AppStore::queuedIDs() const {
    std::set<std::string> paths;
    for (const auto& item : reviewItems_) {
        paths.insert(item.file.id());
    }
    return paths;
}

std::optional<FileRecord> AppStore::focusedFile() const {
    if (!focusedID_) {
        return std::nullopt;
    }
    for (const auto& item : reviewItems_) {
        if (item.file.id() == *focusedID_) {
            return item.file;
        }
    }
    for (const auto& file : files()) {
        if (file.id() == *focusedID_) {
            return file;
        }
    }
    return std::nullopt;
}

std::optional<AppStore::Volume> AppStore::volume() const {
    const std::filesystem::path& folder = snapshot_ ? snapshot_->root : root_;
    const auto capacity = platform::volumeCapacity(folder);
    if (!capacity) {
        return std::nullopt;
    }
    return Volume{
        .totalCapacity = capacity->total,
        .availableCapacity = capacity->available,
        .name = capacity->name.value_or(lastPathComponent(root_.native())),
    };
}

void AppStore::showInLargeFiles(const FileRecord& file, bool folderOnly) {
    navigate(Destination::files);
    FileFilters filters;
    if (folderOnly) {
        filters.location = file.url.parent_path().native();
    }
    setFilters(std::move(filters));
    setFocusedID(file.id());
    setSelection({file.id()});
}

bool AppStore::inspectionAvailable(const std::filesystem::path& url) {
    if (isDemo_) {
        setNotice(QStringLiteral(
            "Sample items can\u2019t be opened. Scan a real folder to inspect files."));
        return false;
    }
    // The item itself, a link included: the preview and the file manager
    // show what is there without following it.
    // A NUL would end the path early and ask about another item.
    struct stat item {};
    if (url.is_absolute() && url.native().find('\0') == std::string::npos &&
        ::lstat(url.c_str(), &item) == 0) {
        return true;
    }
    setNotice(QStringLiteral("This item is no longer available or can\u2019t be accessed. Scan "
                             "again to refresh the results."));
    return false;
}

void AppStore::preview(const std::filesystem::path& url) {
    setPreviewURL(inspectionAvailable(url) ? std::optional<std::filesystem::path>(url)
                                           : std::nullopt);
}

void AppStore::revealInFileManager(const std::filesystem::path& url) {
    if (inspectionAvailable(url) && services_.fileManager) {
        services_.fileManager->reveal(url);
    }
}

} // namespace dornave
