/*
 * Keeps the user's place in the app: filters, Map mode and window size can go to the settings,
 * while destination, selection, focus and preview last only for the run. Filters are held per
 * screen under the destination's raw value, so filters() answers differently as destination_
 * changes. screenRevision_ is handed to assignProperty for a new screen or a whole filter map, and
 * setFilters raises it itself.
 */
#include "store/Navigation.h"

#include "store/DataFolder.h"

#include "data/StoredForm.h"
#include "store/StorePart.h"

namespace dornave {

Navigation::Navigation(const DataFolder& data, platform::Preferences& settings, QObject* parent)
    : QObject(parent)
    , data_(data)
    , settings_(settings) {}

// Checks only whether preferences persist; keeping preview mode out of the settings is left to the
// callers, and both do so.
template <class Value>
void Navigation::persist(const char* key, Value value) {
    if (!data_.persistsPreferences()) {
        return;
    }
    try {
        settings_.set(key, std::move(value));
    } catch (...) {
        // A setting that cannot be stored lasts for the run, as the value in
        // memory does.
    }
}

void Navigation::setDestination(Destination destination) {
    assignProperty(*this, destination_, destination, &Navigation::destinationChanged,
                   &screenRevision_);
}

void Navigation::setSelection(std::set<std::string> selection) {
    assignProperty(*this, selection_, std::move(selection), &Navigation::selectionChanged);
    // A focus inside the new selection stays; otherwise it moves to the first identifier in the
    // set's order, or to none when the selection is empty. With the focus on b, selecting {a, b}
    // keeps b, while selecting {c, d} moves it to c.
    if (focusedID_ && selection_.contains(*focusedID_)) {
        return;
    }
    setFocusedID(selection_.empty() ? std::nullopt
                                    : std::optional<std::string>(*selection_.begin()));
}

void Navigation::setFocusedID(std::optional<std::string> id) {
    assignProperty(*this, focusedID_, std::move(id), &Navigation::focusedIDChanged);
}

void Navigation::setPreviewURL(std::optional<std::filesystem::path> url) {
    assignProperty(*this, previewURL_, std::move(url), &Navigation::previewURLChanged);
}

void Navigation::setScreenFilters(std::map<std::string, FileFilters> filters) {
    assignProperty(*this, screenFilters_, std::move(filters), &Navigation::screenFiltersChanged,
                   &screenRevision_);
}

void Navigation::setStorageTreemap(bool treemap) {
    assignProperty(*this, storageTreemap_, treemap, &Navigation::storageTreemapChanged);
    if (!data_.isDemo()) {
        persist(Navigation::kStorageTreemapKey, treemap);
    }
}

void Navigation::setWindowSize(QSize size) {
    // Preview mode and a given data folder leave the user's window alone.
    if (!data_.persistsPreferences() || data_.isDemo() || !size.isValid() || size == windowSize_) {
        return;
    }
    // Held as well as stored, so a repeated call with the same size returns above without writing.
    windowSize_ = size;
    persist(Navigation::kWindowWidthKey, static_cast<std::int64_t>(size.width()));
    persist(Navigation::kWindowHeightKey, static_cast<std::int64_t>(size.height()));
}

FileFilters Navigation::filters() const {
    const auto found = screenFilters_.find(std::string(Destinations::rawValue(destination_)));
    return found == screenFilters_.end() ? FileFilters() : found->second;
}

void Navigation::setFilters(FileFilters filters) {
    const std::string key(Destinations::rawValue(destination_));
    // A screen without filters gets a default entry here, so the comparison below is then against
    // the defaults: setting defaults on such a screen leaves the revision alone.
    auto& slot = screenFilters_[key];
    if (!(slot == filters)) {
        ++screenRevision_;
    }
    slot = std::move(filters);
    // Sent even when the filters are equal to the old ones; only the revision tells whether they
    // changed.
    emit screenFiltersChanged();
    if (data_.isDemo() || !data_.persistsPreferences()) {
        return;
    }
    try {
        // The screens share one settings key, so the whole map is written each time; writing the
        // current screen alone would drop the others.
        Json stored = Json::object();
        for (const auto& [screen, value] : screenFilters_) {
            stored[screen] = toJson(value);
        }
        settings_.setValue(Navigation::kFileFiltersKey, std::move(stored));
    } catch (...) {
        // Filters that cannot be stored last for the run.
    }
}

void Navigation::navigate(Destination destination) {
    setDestination(destination);
    setSelection({});
}

void Navigation::showInLargeFiles(const FileRecord& file, bool folderOnly) {
    // Must come first: setFilters writes to the current screen's entry, and navigate empties the
    // selection that is set at the end.
    navigate(Destination::largeFiles);
    FileFilters filters;
    if (folderOnly) {
        filters.location = file.url.parent_path().native();
    }
    setFilters(std::move(filters));
    // Focused before selecting, so setSelection finds the focus inside the selection and leaves
    // it.
    setFocusedID(file.id());
    setSelection({file.id()});
}

void Navigation::readStored() {
    // The mode and the window size are assigned directly, so reading them emits no signal and
    // writes nothing back.
    storageTreemap_ = data_.persistsPreferences() &&
                      settings_.boolean(Navigation::kStorageTreemapKey).value_or(false);
    if (data_.persistsPreferences() && !data_.isDemo()) {
        const auto width = settings_.integer(Navigation::kWindowWidthKey);
        const auto height = settings_.integer(Navigation::kWindowHeightKey);
        // Both sides must be present and between 1 and 100000, which also keeps the casts to int
        // in range. A stored 1200 by 0 is ignored as a whole.
        if (width && height && *width > 0 && *height > 0 && *width <= 100'000 &&
            *height <= 100'000) {
            windowSize_ = QSize(static_cast<int>(*width), static_cast<int>(*height));
        }
    }
    if (!data_.persistsPreferences() || data_.isDemo()) {
        return;
    }
    const auto stored = settings_.value(Navigation::kFileFiltersKey);
    if (!stored) {
        return;
    }
    std::map<std::string, FileFilters> filters;
    try {
        stored::requireObject(*stored);
        for (const auto& [screen, value] : stored->items()) {
            FileFilters read;
            fromJson(value, read);
            filters.emplace(screen, std::move(read));
        }
    } catch (const std::exception&) {
        // One unreadable screen discards them all: if the second of three throws, the first,
        // already read, goes too, and an empty map is set below.
        filters.clear();
    }
    setScreenFilters(std::move(filters));
}

} // namespace dornave
