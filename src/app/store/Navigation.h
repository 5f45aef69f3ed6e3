#pragma once

// The store's part that holds where the user is: the screen, selection,
// filters, preview, Map mode and window size.

#include <QObject> // first: moc needs QtCore set up before the standard headers

#include "data/Preferences.h"
#include "model/FileFilters.h"
#include "model/FileRecord.h"
#include "store/Destination.h"

#include <QSize>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace dornave {

class DataFolder;

// Where the user is: the screen, its selection and filters, the in-app
// preview, the storage browser's mode and the window's size. The filters,
// the mode and the size are stored in the settings when the store's
// preferences persist outside preview mode.
class Navigation : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kFileFiltersKey = "fileFilters";
    static constexpr const char* kStorageTreemapKey = "storageTreemap";
    static constexpr const char* kWindowWidthKey = "windowWidth";
    static constexpr const char* kWindowHeightKey = "windowHeight";

    Navigation(const DataFolder& data, platform::Preferences& settings, QObject* parent = nullptr);

    Destination destination() const { return destination_; }
    void setDestination(Destination destination);
    const std::set<std::string>& selection() const { return selection_; }
    // Keeps focusedID inside the selection.
    void setSelection(std::set<std::string> selection);
    const std::optional<std::string>& focusedID() const { return focusedID_; }
    const std::optional<std::filesystem::path>& previewURL() const { return previewURL_; }
    void setPreviewURL(std::optional<std::filesystem::path> url);
    const std::map<std::string, FileFilters>& screenFilters() const { return screenFilters_; }
    // The current screen's filters, the defaults when it has none.
    FileFilters filters() const;
    // Stores them for the current screen, and in the settings store when
    // preferences persist outside preview mode.
    void setFilters(FileFilters filters);
    // The storage browser's Map mode (else List); stored like the filters.
    bool storageTreemap() const { return storageTreemap_; }
    void setStorageTreemap(bool treemap);
    // The main window's size as the user last left it; none until then, and
    // always none unless preferences persist outside preview mode.
    std::optional<QSize> windowSize() const { return windowSize_; }
    void setWindowSize(QSize size);
    // Moves on with the screen and its filters: the visible list's input.
    std::uint64_t screenRevision() const { return screenRevision_; }

    // Shows a screen (when it differs) and always empties the selection.
    void navigate(Destination destination);
    // Large files with only `file` selected and focused, the filters reset
    // (limited to its folder when `folderOnly`).
    void showInLargeFiles(const FileRecord& file, bool folderOnly);

    // The stored mode, window size and filters, read once the store knows
    // whether its preferences persist and whether it is in preview mode.
    void readStored();

signals:
    void destinationChanged();
    void selectionChanged();
    void focusedIDChanged();
    void previewURLChanged();
    void screenFiltersChanged();
    void storageTreemapChanged();

private:
    void setFocusedID(std::optional<std::string> id);
    void setScreenFilters(std::map<std::string, FileFilters> filters);
    template <class Value>
    void persist(const char* key, Value value);

    const DataFolder& data_;
    platform::Preferences& settings_;

    Destination destination_ = Destination::overview;
    std::set<std::string> selection_;
    std::optional<std::string> focusedID_;
    std::optional<std::filesystem::path> previewURL_;
    std::map<std::string, FileFilters> screenFilters_;
    bool storageTreemap_ = false;
    std::optional<QSize> windowSize_;
    std::uint64_t screenRevision_ = 0;
};

} // namespace dornave
