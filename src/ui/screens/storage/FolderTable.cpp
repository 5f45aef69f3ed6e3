/*
 * Shows a folder tree, and the files and messages listed with it, as one flat list whose rows
 * carry their own depth. The model holds the rows and answers by role, the delegate paints them
 * and turns clicks into callbacks, and the view turns keys into signals. Neither input path
 * changes the model: whoever receives the request updates the expanded set and then calls reset()
 * or replaceSubtree(). The model only borrows that set, so it has to outlive its use here.
 */
#include "screens/storage/FolderTable.h"

#include "kit/OutsideText.h"
#include "kit/Symbols.h"
#include "kit/Theme.h"
#include "model/Format.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace dornave::ui {

namespace {

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Rows that are not folders count as -1, below the top folders' 0, so a subtree scan stops at
// them.
int expandedDepth(const FolderTableModel::Row& row) {
    return row.kind == FolderTableModel::Kind::folder ? row.folder.depth : -1;
}

} // namespace

// --- the model ---------------------------------------------------------------

QString FolderTableModel::filesHeader() {
    return QStringLiteral("Matching files in this folder");
}

FolderTableModel::FolderTableModel(QObject* parent)
    : QAbstractListModel(parent) {}

void FolderTableModel::reset(std::vector<Row> rows, std::int64_t total,
                             const std::set<std::string>* expanded) {
    beginResetModel();
    rows_ = std::move(rows);
    total_ = total;
    // Kept as a pointer, not a copy: later changes to the set are seen by data() at once, but
    // views hear of them only through a model signal. Null means that nothing is expanded.
    expanded_ = expanded;
    endResetModel();
}

// Swaps the rows below a folder for `shown`, which is empty when it collapses. Descendants are the
// rows right after it that are deeper: with depths 0, 1, 2, 1 and row 1 given, only row 2 goes, as
// row 3 is a sibling. `row` has to be a folder's; another kind counts as -1, and the folders
// following it would all be taken for its children.
void FolderTableModel::replaceSubtree(int row, std::vector<Row> shown) {
    if (row < 0 || row >= static_cast<int>(rows_.size())) {
        return;
    }
    const int depth = expandedDepth(rows_[static_cast<std::size_t>(row)]);
    int end = row + 1;
    while (end < static_cast<int>(rows_.size()) &&
           expandedDepth(rows_[static_cast<std::size_t>(end)]) > depth) {
        ++end;
    }
    // Qt's ranges include their last row, so an empty one can't be expressed and has to be
    // skipped.
    if (end > row + 1) {
        beginRemoveRows({}, row + 1, end - 1);
        rows_.erase(rows_.begin() + row + 1, rows_.begin() + end);
        endRemoveRows();
    }
    if (!shown.empty()) {
        // With row 4 and three new rows, this announces 5 to 7.
        beginInsertRows({}, row + 1, row + static_cast<int>(shown.size()));
        rows_.insert(rows_.begin() + row + 1, std::make_move_iterator(shown.begin()),
                     std::make_move_iterator(shown.end()));
        endInsertRows();
    }
    // The folder's own row stays in place, so its selection survives, but its arrow and
    // description follow the expanded set and need a refresh.
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed);
}

// The pointer leads into rows_ and holds only until the next reset() or replaceSubtree(). An
// invalid index has row -1 and gives null.
const FolderTableModel::Row* FolderTableModel::rowAt(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) ? &rows_[static_cast<std::size_t>(row)]
                                                            : nullptr;
}

// A flat list: rows have no children in Qt's sense, whatever their depth.
int FolderTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant FolderTableModel::data(const QModelIndex& index, int role) const {
    const Row* row = rowAt(index.row());
    if (!row) {
        return {};
    }
    const bool expanded =
        row->kind == Kind::folder && expanded_ && expanded_->contains(row->folder.folder.url);
    // Roles that mean the same for each kind are answered first; the rest depend on the kind
    // below.
    switch (role) {
    case KindRole:
        return static_cast<int>(row->kind);
    case ExpandableRole:
        return row->expandable;
    case ExpandedRole:
        return expanded;
    case DepthRole:
        return row->kind == Kind::folder ? row->folder.depth : 0;
    default:
        break;
    }
    switch (row->kind) {
    case Kind::folder: {
        const FolderUsage& folder = row->folder.folder;
        const QString name = StorageBrowser::displayName(folder.url);
        switch (role) {
        case Qt::DisplayRole:
            return name;
        case PathRole:
            return fromUtf8(folder.url);
        case Qt::ToolTipRole:
            return plainToolTip(fromUtf8(Format::path(folder.url)));
        case Qt::AccessibleTextRole:
            // One arg() call fills all four places in a single pass, so a folder named "%2" is not
            // itself filled in.
            return QStringLiteral("%1, %2, %3, %4")
                .arg(name, StorageBrowser::fileCountText(folder.fileCount),
                     StorageBrowser::folderShare(folder.bytes, total_),
                     QString::fromStdString(Format::bytes(folder.bytes)));
        case Qt::AccessibleDescriptionRole:
            if (!row->expandable) {
                return QString();
            }
            // Names what activating the arrow would do, hence "Collapse" for an expanded folder.
            return (expanded ? QStringLiteral("Collapse ") : QStringLiteral("Expand ")) + name;
        default:
            return {};
        }
    }
    case Kind::file:
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return StorageBrowser::displayName(row->file.url.native());
        case PathRole:
            return fromUtf8(row->file.url.native());
        default:
            return {};
        }
    case Kind::header:
    case Kind::empty:
        return role == Qt::DisplayRole || role == Qt::AccessibleTextRole ? QVariant(row->text)
                                                                         : QVariant();
    }
    return {};
}

Qt::ItemFlags FolderTableModel::flags(const QModelIndex& index) const {
    const Row* row = rowAt(index.row());
    if (!row) {
        return Qt::NoItemFlags;
    }
    return row->kind == Kind::folder ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

// --- the rows ----------------------------------------------------------------

FolderRowDelegate::FolderRowDelegate(Toggle toggle, Open open, QObject* parent)
    : QStyledItemDelegate(parent)
    , toggle_(std::move(toggle))
    , open_(std::move(open)) {}

// The square that holds a folder's arrow, centred in the row's height and moved right by kIndent
// per level. Painting and hit testing both use it, so the arrow and its click target can't drift
// apart.
QRect FolderRowDelegate::expandArea(const QRect& rowRect, int depth) {
    return QRect(rowRect.left() + kLeading + depth * kIndent,
                 rowRect.top() + (rowRect.height() - kHitArea) / 2, kHitArea, kHitArea);
}

QSize FolderRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const auto kind =
        static_cast<FolderTableModel::Kind>(index.data(FolderTableModel::KindRole).toInt());
    switch (kind) {
    case FolderTableModel::Kind::folder:
        return {option.rect.width(), kFolderRowHeight};
    case FolderTableModel::Kind::file:
        return {option.rect.width(), kFileRowHeight};
    case FolderTableModel::Kind::header:
        return {option.rect.width(), kHeaderHeight};
    case FolderTableModel::Kind::empty:
        return {option.rect.width(), kEmptyHeight};
    }
    return {option.rect.width(), kFolderRowHeight};
}

void FolderRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const auto kind =
        static_cast<FolderTableModel::Kind>(index.data(FolderTableModel::KindRole).toInt());
    const QRect rect = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (kind == FolderTableModel::Kind::header) {
        painter->setFont(systemFont(12, QFont::DemiBold));
        painter->setPen(Theme::secondary());
        // The text sits 6 px above the bottom edge, close to the rows it heads.
        painter->drawText(rect.adjusted(16, 0, -16, -6),
                          Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                          index.data().toString());
        painter->restore();
        return;
    }
    if (kind == FolderTableModel::Kind::empty) {
        painter->setFont(systemFont(13));
        painter->setPen(Theme::secondary());
        painter->drawText(rect.adjusted(20, 0, -20, 0),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                          index.data().toString());
        painter->restore();
        return;
    }
    // A hairline between rows, as a plain list draws.
    painter->setPen(QPen(Theme::rule(), 1));
    // QRect::bottom() is the last pixel row, so half a pixel more is its middle: a 40 px row at 0
    // has bottom 39 and its line at 39.5, which stays one sharp pixel.
    painter->drawLine(QPointF(rect.left() + 16, rect.bottom() + 0.5),
                      QPointF(rect.right() - 16, rect.bottom() + 0.5));
    // Has to return before the code below, which reads the row's folder.
    if (kind == FolderTableModel::Kind::file) {
        painter->restore();
        return;
    }
    if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected)) {
        QColor hover = Theme::well();
        hover.setAlphaF(option.state & QStyle::State_Selected ? 0.9f : 0.6f);
        // Stops one pixel short so that the hairline drawn above stays uncovered. A row both
        // selected and hovered gets the stronger 0.9.
        painter->fillRect(rect.adjusted(0, 0, 0, -1), hover);
    }
    // The cast holds only while the view shows this model directly; a proxy model in between would
    // break it.
    const auto* model = static_cast<const FolderTableModel*>(index.model());
    const FolderTableModel::Row* row = model->rowAt(index.row());
    const int depth = row->folder.depth;
    const QRect expand = expandArea(rect, depth);
    if (row->expandable) {
        const bool expanded = index.data(FolderTableModel::ExpandedRole).toBool();
        Symbols::paint(*painter,
                       expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                       QRectF(expand.center().x() - 5.0, expand.center().y() - 5.0, 11, 11),
                       Theme::secondary());
    }
    const qreal middle = rect.center().y() + 0.5;
    // Starts after the arrow's square even when no arrow is drawn, so names of one depth line up.
    qreal x = expand.right() + 1;
    // Colour numbers above 7 share the last one.
    Symbols::paint(*painter, QStringLiteral("folder.fill"), QRectF(x, middle - 9, 18, 18),
                   Theme::folderColor(std::min(row->folder.color, 7)));
    x += 18 + kSpacing;

    // The columns are laid out from the right edge inwards, each taking its width and a gap. Depth
    // plays no part in it, so they line up over all folder rows, and the name gets what is left.
    qreal right = rect.right() + 1 - kTrailing;
    Symbols::paint(*painter, QStringLiteral("chevron.right"),
                   QRectF(right - kChevronWidth + 2.5, middle - 5.5, 11, 11), Theme::secondary());
    right -= kChevronWidth + kSpacing;
    const QRectF size(right - kSizeWidth, rect.top(), kSizeWidth, rect.height());
    right -= kSizeWidth + kSpacing;
    const QRectF share(right - kShareWidth, rect.top(), kShareWidth, rect.height());
    right -= kShareWidth + kSpacing;
    const QRectF files(right - kFilesWidth, rect.top(), kFilesWidth, rect.height());
    right -= kFilesWidth + kSpacing;

    const FolderUsage& folder = row->folder.folder;
    const int cell = Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine;
    painter->setFont(systemFont(13));
    painter->setPen(Theme::secondary());
    painter->drawText(files, cell, StorageBrowser::integerText(folder.fileCount));
    painter->drawText(share, cell, StorageBrowser::folderShare(folder.bytes, model->total()));
    painter->setFont(systemFont(13, QFont::DemiBold));
    painter->setPen(Theme::ink());
    painter->drawText(size, cell, QString::fromStdString(Format::bytes(folder.bytes)));

    const QFont nameFont = systemFont(13, QFont::Medium);
    painter->setFont(nameFont);
    // Deep nesting in a narrow window can use up the room: with x at 300 and right at 280 the
    // width is 0, not -20.
    const QRectF name(x, rect.top(), std::max<qreal>(right - x, 0), rect.height());
    painter->drawText(
        name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        QFontMetricsF(nameFont).elidedText(index.data().toString(), Qt::ElideMiddle, name.width()));
    painter->restore();
}

bool FolderRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto kind =
        static_cast<FolderTableModel::Kind>(index.data(FolderTableModel::KindRole).toInt());
    if (kind != FolderTableModel::Kind::folder) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    // Swallowed, as the mouse releases around a double click already act on the row.
    if (event->type() == QEvent::MouseButtonDblClick) {
        return true;
    }
    if (event->type() != QEvent::MouseButtonRelease) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // False leaves the event to the view. A left press dragged off the row and released elsewhere
    // does nothing here.
    if (mouse->button() != Qt::LeftButton || !option.rect.contains(mouse->position().toPoint())) {
        return false;
    }
    const bool expandable = index.data(FolderTableModel::ExpandableRole).toBool();
    const int depth = index.data(FolderTableModel::DepthRole).toInt();
    if (expandable && expandArea(option.rect, depth).contains(mouse->position().toPoint())) {
        toggle_(index.row());
    } else if (!expandArea(option.rect, depth).contains(mouse->position().toPoint())) {
        open_(index.row());
    }
    return true;
}

// --- the view ------------------------------------------------------------------

FolderTableView::FolderTableView(QWidget* parent)
    : QListView(parent) {
    setObjectName(QStringLiteral("folderTable"));
    setFrameShape(QFrame::NoFrame);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // Without tracking, hover would update only while a button is held.
    setMouseTracking(true);
    // The delegate's heights differ by kind, so each row has to be measured.
    setUniformItemSizes(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::CustomContextMenu);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    setAccessibleName(QStringLiteral("Folders"));
}

void FolderTableView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    // With no current row this reads as 0, so the kind means nothing until isValid() is checked as
    // well.
    const auto kind =
        static_cast<FolderTableModel::Kind>(current.data(FolderTableModel::KindRole).toInt());
    if (current.isValid() && kind == FolderTableModel::Kind::folder) {
        const bool expandable = current.data(FolderTableModel::ExpandableRole).toBool();
        const bool expanded = current.data(FolderTableModel::ExpandedRole).toBool();
        // Right only expands and Left only collapses; in other cases the key falls through to the
        // list's own handling. The signal carries the state wanted, unlike the delegate's toggle,
        // which passes just the row.
        if (event->key() == Qt::Key_Right && expandable && !expanded) {
            emit toggleRequested(current.row(), true);
            return;
        }
        if (event->key() == Qt::Key_Left && expanded) {
            emit toggleRequested(current.row(), false);
            return;
        }
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            emit openRequested(current.row());
            return;
        }
    }
    QListView::keyPressEvent(event);
}

} // namespace dornave::ui
