#include "screens/files/FileListModel.h"

#include "kit/OutsideText.h"
#include "model/Format.h"

#include "base/EnumText.h"
#include "base/Saturating.h"
#include "screens/files/FileListText.h"

namespace dornave::ui {

namespace {
// The bytes of `files`, read in the records' own order: the positions of a
// sorted list jump through the records, which waits on memory at every file
// (about three times as long at half a million). Sizes are never negative,
// so the order of a saturating sum does not change it.
std::int64_t totalBytesOf(const FileView& files) {
    const auto bytesOf = [](const FileRecord& file) { return file.countedBytes(); };
    const FileView::Records& records = files.records();
    if (!records || files.showsAllOf(*records) || files.size() * 4 < records->size()) {
        return saturatingSum(files, bytesOf);
    }
    std::vector<std::uint32_t> times(records->size(), 0);
    for (std::size_t at = 0; at < files.size(); ++at) {
        ++times[files.positionOf(at)];
    }
    std::int64_t total = 0;
    for (std::size_t at = 0; at < times.size(); ++at) {
        for (std::uint32_t n = 0; n < times[at]; ++n) {
            total = saturatingAdd(total, bytesOf((*records)[at]));
        }
    }
    return total;
}
} // namespace

FileListModel::FileListModel(AppStore& store, QObject* parent)
    : QAbstractListModel(parent)
    , store_(store) {}

QString FileListModel::sectionTitle(SuggestionReason reason, std::size_t count) {
    return QString::fromUtf8(enumText(reason)) + QStringLiteral(" \u00B7 ") +
           QString::number(count) +
           (count == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

void FileListModel::refresh() {
    beginResetModel();
    files_ = store_.lists().visibleFiles();
    const std::size_t count = files_.size();
    totalBytes_ = totalBytesOf(files_);
    sectioned_ = store_.navigation().destination() == Destination::considerRemoving;
    sections_.clear();
    rows_.clear();
    rowOf_.clear();
    if (sectioned_) {
        const Date now = Date::now();
        std::vector<std::vector<std::uint32_t>> byReason(SuggestionReasons::allCases.size());
        for (std::size_t i = 0; i < count; ++i) {
            if (const auto reason = SuggestionReasons::reason(files_[i], now)) {
                byReason[static_cast<std::size_t>(*reason)].push_back(
                    static_cast<std::uint32_t>(i));
            }
        }
        rowOf_.assign(count, UINT32_MAX);
        for (const SuggestionReason reason : SuggestionReasons::allCases) {
            const std::vector<std::uint32_t>& positions =
                byReason[static_cast<std::size_t>(reason)];
            if (positions.empty()) {
                continue;
            }
            rows_.push_back(kHeader | static_cast<std::uint32_t>(sections_.size()));
            sections_.push_back({reason, positions.size()});
            for (const std::uint32_t at : positions) {
                rowOf_[at] = static_cast<std::uint32_t>(rows_.size());
                rows_.push_back(at);
            }
        }
    }
    endResetModel();
}

const FileListModel::Section* FileListModel::header(int row) const {
    if (!sectioned_ || row < 0 || static_cast<std::size_t>(row) >= rows_.size() ||
        (rows_[static_cast<std::size_t>(row)] & kHeader) == 0) {
        return nullptr;
    }
    return &sections_[rows_[static_cast<std::size_t>(row)] & ~kHeader];
}

std::int64_t FileListModel::position(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this || index.column() != 0 || index.row() < 0) {
        return -1;
    }
    const auto row = static_cast<std::size_t>(index.row());
    if (!sectioned_) {
        return row < files_.size() ? static_cast<std::int64_t>(row) : -1;
    }
    if (row >= rows_.size() || (rows_[row] & kHeader) != 0) {
        return -1;
    }
    return rows_[row];
}

const FileRecord* FileListModel::record(const QModelIndex& index) const {
    const std::int64_t at = position(index);
    return at < 0 ? nullptr : &files_[static_cast<std::size_t>(at)];
}

QModelIndex FileListModel::indexOfFile(std::size_t at) const {
    if (at >= fileCount()) {
        return {};
    }
    if (!sectioned_) {
        return index(static_cast<int>(at), 0);
    }
    return rowOf_[at] == UINT32_MAX ? QModelIndex() : index(static_cast<int>(rowOf_[at]), 0);
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) {
        return 0;
    }
    return static_cast<int>(sectioned_ ? rows_.size() : fileCount());
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal ||
        (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) {
        return {};
    }
    switch (section) {
    case kNameColumn:
        return QStringLiteral("Name and location");
    case kValuesColumn:
        return QStringLiteral("Size \u00B7 Modified");
    default:
        return {};
    }
}

QVariant FileListModel::data(const QModelIndex& cell, int role) const {
    if (!cell.isValid()) {
        return {};
    }
    // Each column reads its row's file; the second shows its figures.
    const QModelIndex index = cell.siblingAtColumn(kNameColumn);
    const bool values = cell.column() == kValuesColumn;
    if (const Section* section = header(index.row())) {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return values ? QVariant() : QVariant(sectionTitle(section->reason, section->count));
        case kHeaderRole:
            return true;
        default:
            return {};
        }
    }
    const FileRecord* file = record(index);
    if (file == nullptr) {
        return {};
    }
    if (values && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)) {
        return QStringList{files::sizeText(*file), files::dateText(file->modified)}.join(
            QStringLiteral(", "));
    }
    switch (role) {
    case Qt::DisplayRole:
        return oneLine(QString::fromStdString(file->name()));
    case Qt::AccessibleTextRole:
        // What the row shows, in its order: name, size, folder, date.
        {
            QStringList parts{
                oneLine(QString::fromStdString(file->name())), files::sizeText(*file),
                oneLine(QString::fromStdString(Format::path(file->url.parent_path()))),
                files::dateText(file->modified)};
            if (files::nameIsNotText(*file)) {
                parts.append(files::nameNotTextNote());
            }
            return parts.join(QStringLiteral(", "));
        }
    case Qt::ToolTipRole:
        return plainToolTip(QString::fromUtf8(file->url.native()));
    case kPathRole:
        return QString::fromUtf8(file->url.native());
    case kHeaderRole:
        return false;
    default:
        return {};
    }
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    if (header(index.row()) != nullptr) {
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

} // namespace dornave::ui
