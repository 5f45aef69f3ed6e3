#pragma once

// The rows of the file screens over the store's visible files. The model
// holds no copy of the records: at every refresh(), which the screen calls on
// each change of the list's inputs, it takes the store's view of the list,
// which keeps the records it points into alive and unchanged until the next
// refresh, whatever the store does in between. On "Consider removing" the
// files are grouped under their reason, one section per reason that has
// files, each after a header row of its own; elsewhere the rows are the list
// itself, in its order. The rows are one flat list either way, so a view
// lays out half a million of them without a record per row.

#include <QAbstractListModel> // first: moc needs QtCore set up before the standard headers

#include "model/FileRecord.h"
#include "model/FileView.h"
#include "model/SuggestionReason.h"
#include "store/AppStore.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace dornave::ui {

class FileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    // The record's path as text, for the tests and the selection.
    static constexpr int kPathRole = Qt::UserRole + 1;
    // True on a section's header row.
    static constexpr int kHeaderRole = Qt::UserRole + 2;

    explicit FileListModel(AppStore& store, QObject* parent = nullptr);

    // Reads the store's visible files anew (a reset of the model).
    void refresh();
    bool isSectioned() const { return sectioned_; }

    // The file of a row; nullptr on a header row or an index of another model.
    const FileRecord* record(const QModelIndex& index) const;
    // The position in the visible list of a file row, or -1.
    std::int64_t position(const QModelIndex& index) const;
    // The visible files, in list order (each once, sections or not).
    std::size_t fileCount() const { return files_.size(); }
    const FileRecord& file(std::size_t position) const { return files_[position]; }
    // The index of the file at `position` of the visible list, in this model.
    QModelIndex indexOfFile(std::size_t position) const;
    // The sum of the visible files' logical sizes.
    std::int64_t totalBytes() const { return totalBytes_; }

    // "Older downloads · 3 files".
    static QString sectionTitle(SuggestionReason reason, std::size_t count);

    // Two columns, as the list's header shows them: "Name and location" and
    // "Size · Modified"; a row is selected whole.
    static constexpr int kNameColumn = 0;
    static constexpr int kValuesColumn = 1;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Section {
        SuggestionReason reason;
        std::size_t count = 0;
    };
    // A row of a sectioned list: a position in the visible list, or a
    // section's header (kHeader plus the section's index).
    static constexpr std::uint32_t kHeader = 0x8000'0000U;
    // The section whose header is at `row`, or nullptr.
    const Section* header(int row) const;
    AppStore& store_;
    // The store's list as read at the last refresh.
    FileView files_;
    std::int64_t totalBytes_ = 0;
    bool sectioned_ = false;
    std::vector<Section> sections_;
    // Sectioned only: what each row shows, and the row of each visible
    // position (UINT32_MAX for a file of no section).
    std::vector<std::uint32_t> rows_;
    std::vector<std::uint32_t> rowOf_;
};

} // namespace dornave::ui
