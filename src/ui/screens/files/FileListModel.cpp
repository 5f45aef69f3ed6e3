#include "screens/files/FileListModel.h"

#include "kit/OutsideText.h"
#include "model/Format.h"

#include "base/EnumText.h"
#include "base/Saturating.h"
#include "screens/files/FileListText.h"

namespace dornave::ui {

namespace {
// Internal ids: 0 for a top-level row, else the section's index plus one.
constexpr quintptr kTopLevel = 0;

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
    : QAbstractItemModel(parent)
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
    sectionOf_.clear();
    rowInSection_.clear();
    if (sectioned_) {
        const Date now = Date::now();
        std::vector<Section> all;
        for (const SuggestionReason reason : SuggestionReasons::allCases) {
            all.push_back({reason, {}});
        }
        for (std::size_t i = 0; i < count; ++i) {
            const auto reason = SuggestionReasons::reason(files_[i], now);
            if (reason) {
                const auto at = static_cast<std::size_t>(*reason);
                all[at].rows.push_back(static_cast<std::uint32_t>(i));
            }
        }
        sectionOf_.assign(count, UINT32_MAX);
        rowInSection_.assign(count, 0);
        for (Section& section : all) {
            if (section.rows.empty()) {
                continue;
            }
            const auto at = static_cast<std::uint32_t>(sections_.size());
            for (std::size_t row = 0; row < section.rows.size(); ++row) {
                sectionOf_[section.rows[row]] = at;
                rowInSection_[section.rows[row]] = static_cast<std::uint32_t>(row);
            }
            sections_.push_back(std::move(section));
        }
    }
    endResetModel();
}

std::int64_t FileListModel::position(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) {
        return -1;
    }
    std::size_t at = 0;
    if (!sectioned_) {
        at = static_cast<std::size_t>(index.row());
    } else if (index.internalId() == kTopLevel) {
        return -1;
    } else {
        const Section& section = sections_[index.internalId() - 1];
        at = section.rows[static_cast<std::size_t>(index.row())];
    }
    return at < files_.size() ? static_cast<std::int64_t>(at) : -1;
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
        return createIndex(static_cast<int>(at), 0, kTopLevel);
    }
    if (sectionOf_[at] == UINT32_MAX) {
        return {};
    }
    return createIndex(static_cast<int>(rowInSection_[at]), 0,
                       static_cast<quintptr>(sectionOf_[at]) + 1);
}

QModelIndex FileListModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0 || row >= rowCount(parent)) {
        return {};
    }
    if (!parent.isValid()) {
        return createIndex(row, 0, kTopLevel);
    }
    return createIndex(row, 0, static_cast<quintptr>(parent.row()) + 1);
}

QModelIndex FileListModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || !sectioned_ || child.internalId() == kTopLevel) {
        return {};
    }
    return createIndex(static_cast<int>(child.internalId() - 1), 0, kTopLevel);
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) {
        return 0;
    }
    if (!parent.isValid()) {
        return static_cast<int>(sectioned_ ? sections_.size() : fileCount());
    }
    if (sectioned_ && parent.internalId() == kTopLevel &&
        static_cast<std::size_t>(parent.row()) < sections_.size()) {
        return static_cast<int>(sections_[static_cast<std::size_t>(parent.row())].rows.size());
    }
    return 0;
}

int FileListModel::columnCount(const QModelIndex& /*parent*/) const {
    return 1;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    if (sectioned_ && index.internalId() == kTopLevel) {
        const Section& section = sections_[static_cast<std::size_t>(index.row())];
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return sectionTitle(section.reason, section.rows.size());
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
    switch (role) {
    case Qt::DisplayRole:
        return oneLine(QString::fromStdString(file->name()));
    case Qt::AccessibleTextRole:
        // What the row shows, in its order: name, size, folder, date.
        return QStringList{oneLine(QString::fromStdString(file->name())), files::sizeText(*file),
                           oneLine(QString::fromStdString(Format::path(file->url.parent_path()))),
                           files::dateText(file->modified)}
            .join(QStringLiteral(", "));
    case Qt::ToolTipRole:
        return plainToolTip(QString::fromStdString(file->url.native()));
    case kPathRole:
        return QString::fromStdString(file->url.native());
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
    if (sectioned_ && index.internalId() == kTopLevel) {
        return Qt::ItemIsEnabled;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

} // namespace dornave::ui
