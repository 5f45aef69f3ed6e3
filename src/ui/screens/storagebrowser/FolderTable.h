#pragma once

// The storage browser's folder table: one list model of the flattened
// rows (folders with their expanded subfolders, then the files that lie
// directly in the shown folder, or the empty text) and the view that draws
// every row in one pass: a folder of 100,000 matching files costs its rows,
// not a widget per file. Expanding a folder inserts its subfolders in
// place, so the list keeps its scroll position.

#include <QAbstractListModel> // first: moc needs QtCore set up before the standard headers
#include <QListView>
#include <QStyledItemDelegate>

#include "base/SharedList.h"
#include "screens/storagebrowser/StorageBrowserModel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace dornave::ui {

class FolderTableModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Kind { folder, header, file, empty };
    // A folder row, the files' header or the empty text: the rows above the
    // files.
    struct Row {
        Kind kind = Kind::folder;
        StorageBrowser::FolderRow folder; // Kind::folder
        bool expandable = false;          // Kind::folder
        QString text;                     // Kind::header, Kind::empty
        bool operator==(const Row&) const = default;
    };
    // The files of the shown folder: positions into a scan's list, which the
    // model holds, so the rows stay readable after the store has replaced
    // its scan. A folder's files are listed without copying a record.
    struct Files {
        SharedList<FileRecord> list;
        std::shared_ptr<const std::vector<std::uint32_t>> positions;

        std::size_t size() const { return positions ? positions->size() : 0; }
        const FileRecord& at(std::size_t file) const { return list[(*positions)[file]]; }
        // The same records in the same order; read record by record only
        // when the two lists are not one.
        bool sameAs(const Files& other) const;
    };
    enum Roles { KindRole = Qt::UserRole + 1, PathRole, ExpandableRole, ExpandedRole, DepthRole };

    static QString filesHeader();

    explicit FolderTableModel(QObject* parent = nullptr);

    // The whole table anew: `rows`, then a row for each of `files` (the
    // header is the last of `rows`). A table equal to the one shown is kept
    // as it is, so a refresh that changed nothing resets nothing.
    void reset(std::vector<Row> rows, Files files, std::int64_t total,
               const std::set<std::string>* expanded);
    // Replaces the rows below folder row `row` (its subfolders) with `shown`.
    void replaceSubtree(int row, std::vector<Row> shown);

    // The rows above the files.
    const std::vector<Row>& rows() const { return rows_; }
    const Files& files() const { return files_; }
    // The row at `row` when it lies above the files; none for a file row.
    const Row* rowAt(int row) const;
    // The file of file row `row`; none for any other row.
    const FileRecord* fileAt(int row) const;
    Kind kindAt(int row) const;
    std::int64_t total() const { return total_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<Row> rows_;
    Files files_;
    std::int64_t total_ = 0;
    const std::set<std::string>* expanded_ = nullptr;
};

// Folder rows: the expand control, the folder's symbol in its colour, its
// name shortened in the middle, then the Files, Share and Size columns.
// File rows: the file's icon, its name shortened in the middle and its size,
// then Quick Look and Show in File Manager; a click elsewhere on the row
// opens the file in Large files.
class FolderRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kFolderRowHeight = 36;
    static constexpr int kFileRowHeight = 40;
    static constexpr int kHeaderHeight = 30;
    static constexpr int kEmptyHeight = 60;
    static constexpr int kIndent = 18;
    static constexpr int kHitArea = 36;
    static constexpr int kLeading = 4;
    static constexpr int kTrailing = 16;
    static constexpr int kSpacing = 12;
    static constexpr int kFilesWidth = 70;
    static constexpr int kShareWidth = 64;
    static constexpr int kSizeWidth = 92;
    static constexpr int kChevronWidth = 16;

    static constexpr int kFileIcon = 32;
    static constexpr int kFileAction = 32;

    using Toggle = std::function<void(int row)>;
    using Open = std::function<void(int row)>;
    // What a file row's two buttons do, and whether they are on (not in
    // preview mode, where there are no real files to look at).
    struct FileActions {
        std::function<void(int row)> quickLook;
        std::function<void(int row)> reveal;
        std::function<bool()> enabled;
    };
    FolderRowDelegate(Toggle toggle, Open open, FileActions fileActions = {},
                      QObject* parent = nullptr);

    // The expand control of a folder row drawn in `rowRect`.
    static QRect expandArea(const QRect& rowRect, int depth);
    // A file row's Quick Look and Show in File Manager buttons in `rowRect`.
    static QRect quickLookArea(const QRect& rowRect);
    static QRect revealArea(const QRect& rowRect);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    void paintFile(QPainter* painter, const QStyleOptionViewItem& option,
                   const QModelIndex& index) const;
    bool fileActionsEnabled() const { return !fileActions_.enabled || fileActions_.enabled(); }

    Toggle toggle_;
    Open open_;
    FileActions fileActions_;
};

// The list: plain, no frame, no background of its own; Right expands and
// Left collapses the current folder row, Return opens it.
class FolderTableView : public QListView {
    Q_OBJECT
public:
    explicit FolderTableView(QWidget* parent = nullptr);

signals:
    void toggleRequested(int row, bool expand);
    void openRequested(int row);
    // A screen reader pressed a file row's Quick Look or Show in File
    // Manager button.
    void quickLookRequested(int row);
    void revealRequested(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace dornave::ui
