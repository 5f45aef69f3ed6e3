/*
 * Shows one folder's content as a flat list made of two stretches: rows held by value (folders,
 * headers, notes) and, after them, files read by position from a shared record list. The model
 * maps a row number onto the right stretch and answers by role; the delegate paints from those
 * answers and turns clicks into callbacks, and the view turns keys and accessible buttons into
 * signals. Neither of the two changes the model: rows change through a reset or the replacement of
 * one folder's subtree. The set of open folders belongs to the caller and is held here by pointer.
 * Painting, clicks, tooltips and accessible buttons share the same rectangle helpers, so a moved
 * control moves for all of them.
 */
#include "screens/storagebrowser/FolderTable.h"

#include "kit/FileArtwork.h"
#include "kit/MenuRow.h"
#include "kit/OutsideText.h"
#include "kit/RowButtons.h"
#include "kit/Symbols.h"
#include "kit/Theme.h"
#include "model/Format.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

namespace dornave::ui {

namespace {

// The length is passed along, so a view into the middle of a longer string works without a
// terminating null.
QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Depth as the subtree walk sees it. Anything that is not a folder counts as -1, which is below a
// top folder's 0, so a header or a note ends the walk.
int expandedDepth(const FolderTableModel::Row& row) {
    return row.kind == FolderTableModel::Kind::folder ? row.folder.depth : -1;
}

// Answers for a file straight from its record, since files have no Row of their own. A role not
// listed gives an invalid QVariant, which leaves the choice to the view's defaults.
QVariant fileData(const FileRecord& file, int role) {
    switch (role) {
    case FolderTableModel::KindRole:
        return static_cast<int>(FolderTableModel::Kind::file);
    case FolderTableModel::ExpandableRole:
    case FolderTableModel::ExpandedRole:
        return false;
    case FolderTableModel::DepthRole:
        return 0;
    case Qt::DisplayRole:
        return StorageBrowser::displayName(file.url.native());
    case Qt::AccessibleTextRole:
        return StorageBrowser::displayName(file.url.native()) + QStringLiteral(", ") +
               QString::fromStdString(Format::fileBytes(file.bytes, file.countedBytes()));
    case Qt::ToolTipRole:
        return plainToolTip(fromUtf8(Format::path(file.url.path())));
    case FolderTableModel::PathRole:
        return fromUtf8(file.url.native());
    default:
        return {};
    }
}

// A row's fill: the selected one, or the one under the pointer. While a
// row's menu is open, that row is drawn selected and no other is lit.
struct Lit {
    // Wins over `hovered` where both are set: the fill is then drawn at 0.9 opacity instead of
    // 0.6.
    bool selected = false;
    bool hovered = false;
};

// The selected state goes through drawnHighlighted and the hover through hasMenuRow, so both file
// and folder rows follow the same rule while a menu is open. Reading option.state directly in a
// paint method would bypass it.
Lit litOf(const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    return {drawnHighlighted(view, index, option.state.testFlag(QStyle::State_Selected)),
            option.state.testFlag(QStyle::State_MouseOver) && !hasMenuRow(view)};
}

} // namespace

// --- the model ---------------------------------------------------------------

QString FolderTableModel::filesHeader() {
    return QStringLiteral("Matching files in this folder");
}

FolderTableModel::FolderTableModel(QObject* parent)
    : QAbstractListModel(parent) {}

// Compares what the two would show, cheapest test first. With a shared list, equal positions mean
// equal records. With different lists the positions prove nothing, so records are compared in
// order: positions {4, 7} in the old list and {5, 8} in the new one still match if record 4 equals
// 5 and record 7 equals 8.
bool FolderTableModel::Files::sameAs(const Files& other) const {
    if (size() != other.size()) {
        return false;
    }
    // The size test stands before the dereference, so two empty selections match without their
    // positions being read.
    if (list.shares(other.list)) {
        return positions == other.positions || size() == 0 || *positions == *other.positions;
    }
    for (std::size_t file = 0; file < size(); ++file) {
        if (!(at(file) == other.at(file))) {
            return false;
        }
    }
    return true;
}

// Replaces the whole content, or keeps the view's state when nothing visible differs. `expanded`
// may be null, which reads as no folder open; otherwise the set must outlive its use here, because
// the pointer is stored and read again on each data call. A changed total forces a reset even with
// equal rows, as each folder's share is worked out from it.
void FolderTableModel::reset(std::vector<Row> rows, Files files, std::int64_t total,
                             const std::set<std::string>* expanded) {
    // The file comparison comes last because it can walk every record. `expanded` is compared by
    // address, so a set whose content has changed still passes.
    if (rows == rows_ && total == total_ && expanded == expanded_ && files.sameAs(files_)) {
        // A refresh of the store that left this folder as it was: the view
        // keeps its rows, its scroll position and its current row. The rows
        // read the new list from now on, so the old one is let go.
        files_ = std::move(files);
        // The open set may have gained or lost entries behind the same pointer, so the rows are
        // told to read that role again. The range stops before the files, which cannot be
        // expanded. With no rows, the last index is built from -1, is invalid, and nothing is
        // emitted.
        const QModelIndex first = index(0);
        const QModelIndex last = index(static_cast<int>(rows_.size()) - 1);
        if (first.isValid() && last.isValid()) {
            emit dataChanged(first, last, {ExpandedRole});
        }
        return;
    }
    beginResetModel();
    rows_ = std::move(rows);
    files_ = std::move(files);
    total_ = total;
    expanded_ = expanded;
    endResetModel();
}

// Swaps the rows beneath a folder for `shown`; an empty `shown` collapses it. The subtree is the
// run of deeper folders right after the row. With depths 0, 1, 2, 1, 0 from row 1 on, a call for
// row 1 moves `end` from 2 to 5, removes rows 2 to 4 and inserts at 2. `row` should name a folder:
// the -1 of another kind would take the folders after it for its children.
void FolderTableModel::replaceSubtree(int row, std::vector<Row> shown) {
    // Rows beyond rows_ are files and have no subtree, so they are turned away along with negative
    // numbers.
    if (row < 0 || row >= static_cast<int>(rows_.size())) {
        return;
    }
    const int depth = expandedDepth(rows_[static_cast<std::size_t>(row)]);
    int end = row + 1;
    while (end < static_cast<int>(rows_.size()) &&
           expandedDepth(rows_[static_cast<std::size_t>(end)]) > depth) {
        ++end;
    }
    // Qt wants the last removed row inclusive, while erase takes an end one past it, hence `end -
    // 1` beside `end`. The guard matters: with no children the range would run backwards, which
    // beginRemoveRows does not accept. The insertion below is guarded for the same reason.
    if (end > row + 1) {
        beginRemoveRows({}, row + 1, end - 1);
        rows_.erase(rows_.begin() + row + 1, rows_.begin() + end);
        endRemoveRows();
    }
    if (!shown.empty()) {
        beginInsertRows({}, row + 1, row + static_cast<int>(shown.size()));
        rows_.insert(rows_.begin() + row + 1, std::make_move_iterator(shown.begin()),
                     std::make_move_iterator(shown.end()));
        endInsertRows();
    }
    // The folder's own row stays in place, but its chevron and its spoken "Expand" or "Collapse"
    // depend on the open set, which the caller changes outside the model. Without this signal they
    // could stay stale on screen.
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed);
}

// Null for a file's row as well as for one out of range. The pointer leads into rows_, so it must
// not be kept across a reset or a subtree change.
const FolderTableModel::Row* FolderTableModel::rowAt(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) ? &rows_[static_cast<std::size_t>(row)]
                                                            : nullptr;
}

// Files start where rows_ ends: with 3 rows, row 5 is file 2.
const FileRecord* FolderTableModel::fileAt(int row) const {
    // Negative rows leave here too, so the unsigned subtraction below cannot wrap around.
    if (row < static_cast<int>(rows_.size())) {
        return nullptr;
    }
    const auto file = static_cast<std::size_t>(row) - rows_.size();
    return file < files_.size() ? &files_.at(file) : nullptr;
}

// A row past the end reports `empty`, the same as a note row, so this is no test of whether a row
// exists.
FolderTableModel::Kind FolderTableModel::kindAt(int row) const {
    if (const Row* shown = rowAt(row)) {
        return shown->kind;
    }
    return fileAt(row) != nullptr ? Kind::file : Kind::empty;
}

// A flat list has no children: a valid parent must report 0 rows, or the model would read as a
// tree. Folder nesting lives in each row's depth instead.
int FolderTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size() + files_.size());
}

// Files are tried first, then rows_; a row in neither gives an invalid QVariant. The structural
// roles are answered for every kind before the texts, so the delegate can ask any row for its kind
// or depth.
QVariant FolderTableModel::data(const QModelIndex& index, int role) const {
    if (const FileRecord* file = fileAt(index.row())) {
        return fileData(*file, role);
    }
    const Row* row = rowAt(index.row());
    if (!row) {
        return {};
    }
    // Looked up on each call and not stored in the row, so a change to the set shows at the next
    // repaint without touching rows_.
    const bool expanded =
        row->kind == Kind::folder && expanded_ && expanded_->contains(row->folder.folder.url);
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
            // One arg call with all four texts fills the places in a single pass. Chained calls
            // would replace a "%2" that happens to be part of a folder's name.
            return QStringLiteral("%1, %2, %3, %4")
                .arg(name, StorageBrowser::fileCountText(folder.fileCount),
                     StorageBrowser::folderShare(folder.bytes, total_),
                     QString::fromStdString(Format::bytes(folder.bytes)));
        // Names the action a press would have, not the present state: an open folder reads
        // "Collapse".
        case Qt::AccessibleDescriptionRole:
            if (!row->expandable) {
                return QString();
            }
            return (expanded ? QStringLiteral("Collapse ") : QStringLiteral("Expand ")) + name;
        default:
            return {};
        }
    }
    case Kind::file:
        break;
    case Kind::header:
    case Kind::empty:
        return role == Qt::DisplayRole || role == Qt::AccessibleTextRole ? QVariant(row->text)
                                                                         : QVariant();
    }
    return {};
}

// Headers and notes are enabled but not selectable, so a selection lands on a folder or a file.
Qt::ItemFlags FolderTableModel::flags(const QModelIndex& index) const {
    if (fileAt(index.row()) != nullptr) {
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }
    const Row* row = rowAt(index.row());
    if (!row) {
        return Qt::NoItemFlags;
    }
    return row->kind == Kind::folder || row->kind == Kind::file
               ? Qt::ItemIsEnabled | Qt::ItemIsSelectable
               : Qt::ItemIsEnabled;
}

// --- the rows ----------------------------------------------------------------

FolderRowDelegate::FolderRowDelegate(Toggle toggle, Open open, FileActions fileActions,
                                     QObject* parent)
    : QStyledItemDelegate(parent)
    , toggle_(std::move(toggle))
    , open_(std::move(open))
    , fileActions_(std::move(fileActions)) {}

// QRect::right() is the last pixel inside, so 1 is added to reach the true edge. For a row at 0
// with width 400, right() is 399 and the button ends 12 short of 400, at 388.
QRect FolderRowDelegate::revealArea(const QRect& rowRect) {
    return QRect(rowRect.right() + 1 - 12 - kFileAction,
                 rowRect.top() + (rowRect.height() - kFileAction) / 2, kFileAction, kFileAction);
}

QRect FolderRowDelegate::quickLookArea(const QRect& rowRect) {
    return revealArea(rowRect).translated(-(kFileAction + 8), 0);
}

// Draws a file's row within the painter state that paint has saved. The cast needs the index to
// come from a FolderTableModel itself; a proxy model in between would break it, here and in paint.
void FolderRowDelegate::paintFile(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const auto* model = static_cast<const FolderTableModel*>(index.model());
    const FileRecord* file = model->fileAt(index.row());
    if (file == nullptr) {
        return;
    }
    const QRect rect = option.rect;
    const QRect quickLook = quickLookArea(rect);
    // The open area: everything left of the two buttons.
    const QRectF open = QRectF(rect.left() + 4, rect.top() + 2,
                               quickLook.left() - 8 - (rect.left() + 4), rect.height() - 4);
    const Lit lit = litOf(option, index);
    // The fill covers the open area alone, and its right edge is where a click stops opening the
    // file, so the lit shape shows what a click reaches.
    if (lit.selected || lit.hovered) {
        QColor fill = Theme::well();
        fill.setAlphaF(lit.selected ? 0.9f : 0.6f);
        QPainterPath shape;
        shape.addRoundedRect(open, 6, 6);
        painter->fillPath(shape, fill);
    }
    // Without an `enabled` callback this is false; it takes a callback that answers no to make it
    // true.
    const bool demo = fileActions_.enabled && !fileActions_.enabled();
    const QRect icon(rect.left() + 16, rect.top() + (rect.height() - kFileIcon) / 2, kFileIcon,
                     kFileIcon);
    FileArtwork::icon(*file, demo).paint(painter, icon);
    const qreal middle = rect.center().y() + 0.5;
    const QFont font = systemFont(13);
    const QString size =
        QString::fromStdString(Format::fileBytes(file->bytes, file->countedBytes()));
    const QFontMetricsF metrics(font);
    const qreal sizeWidth = metrics.horizontalAdvance(size);
    const qreal sizeRight = open.right() - 4;
    painter->setFont(font);
    painter->setPen(Theme::ink());
    painter->drawText(QRectF(sizeRight - sizeWidth, rect.top(), sizeWidth + 1, rect.height()),
                      Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, size);
    // The name gets what the size text leaves over. In a very narrow row the difference turns
    // negative and is held at 0: 300 - 50 - 8 - 260 gives -18, so the width is 0.
    const qreal nameLeft = icon.right() + 1 + 8;
    const QRectF name(nameLeft, rect.top(),
                      std::max<qreal>(sizeRight - sizeWidth - 8 - nameLeft, 0), rect.height());
    painter->drawText(name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      metrics.elidedText(index.data().toString(), Qt::ElideMiddle, name.width()));
    QColor glyph = Theme::secondary();
    if (!fileActionsEnabled()) {
        glyph.setAlphaF(0.4f);
    }
    for (const auto& [symbol, area] : {std::pair{QStringLiteral("eye"), quickLook},
                                       std::pair{QStringLiteral("folder"), revealArea(rect)}}) {
        // center() is a whole pixel whose middle lies 0.5 further on. Half of the 14 wide glyph is
        // 7, hence -6.5 across, while `middle` already includes the 0.5 and takes the full 7.
        Symbols::paint(*painter, symbol, QRectF(area.center().x() - 6.5, middle - 7, 14, 14),
                       glyph);
    }
}

// The square that takes the click on a folder's chevron, moved right by kIndent for each level.
// The depth must be the row's own, or the control would react beside its drawing.
QRect FolderRowDelegate::expandArea(const QRect& rowRect, int depth) {
    return QRect(rowRect.left() + kLeading + depth * kIndent,
                 rowRect.top() + (rowRect.height() - kHitArea) / 2, kHitArea, kHitArea);
}

// Height depends on the kind alone, so rows differ in height and the view must not assume uniform
// sizes. The return after the switch serves a value outside the enum.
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

// Every exit must restore the painter saved here, or one row's font, pen and render hint would
// leak into the next.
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
    // The half pixel puts the 1 wide pen on the middle of the row's last pixel line, so
    // antialiasing does not smear it over two. The folder fill below stops one pixel short to
    // leave the line visible.
    painter->drawLine(QPointF(rect.left() + 16, rect.bottom() + 0.5),
                      QPointF(rect.right() - 16, rect.bottom() + 0.5));
    if (kind == FolderTableModel::Kind::file) {
        paintFile(painter, option, index);
        painter->restore();
        return;
    }
    const Lit lit = litOf(option, index);
    if (lit.selected || lit.hovered) {
        QColor hover = Theme::well();
        hover.setAlphaF(lit.selected ? 0.9f : 0.6f);
        painter->fillRect(rect.adjusted(0, 0, 0, -1), hover);
    }
    const auto* model = static_cast<const FolderTableModel*>(index.model());
    // Headers, notes and files have returned by now, so this is a folder from rows_ and rowAt
    // finds it.
    const FolderTableModel::Row* row = model->rowAt(index.row());
    const int depth = row->folder.depth;
    const QRect expand = expandArea(rect, depth);
    // A folder without a chevron still keeps the chevron's space, since the icon starts from
    // expand.right() either way. Names at one depth therefore line up.
    if (row->expandable) {
        const bool expanded = index.data(FolderTableModel::ExpandedRole).toBool();
        Symbols::paint(*painter,
                       expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                       QRectF(expand.center().x() - 5.0, expand.center().y() - 5.0, 11, 11),
                       Theme::secondary());
    }
    const qreal middle = rect.center().y() + 0.5;
    qreal x = expand.right() + 1;
    // Colour numbers above 7 share the colour of 7.
    Symbols::paint(*painter, QStringLiteral("folder.fill"), QRectF(x, middle - 9, 18, 18),
                   Theme::folderColor(std::min(row->folder.color, 7)));
    x += 18 + kSpacing;

    // The columns are laid from the right edge inwards: `right` is the free edge, and each column
    // takes its width and then a gap off it. The order of these steps is the order on screen,
    // right to left: chevron, size, share, file count. Widths are fixed, so the columns align
    // across rows whatever the depth.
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
    // What remains between the icon and the file count goes to the name. Deep nesting moves `x`
    // right and shortens the name, down to 0, while the columns stay put.
    const QRectF name(x, rect.top(), std::max<qreal>(right - x, 0), rect.height());
    painter->drawText(
        name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        QFontMetricsF(nameFont).elidedText(index.data().toString(), Qt::ElideMiddle, name.width()));
    painter->restore();
}

// Acts on the release of the left button; true means the event is used up, false or the base call
// leaves it to the default handling. Selection is not touched here, and the callbacks receive the
// row number as the model counts it, files included.
bool FolderRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto kind =
        static_cast<FolderTableModel::Kind>(index.data(FolderTableModel::KindRole).toInt());
    if (kind == FolderTableModel::Kind::file) {
        // Counted as handled, so the view does not add an activation of its own to the double
        // click.
        if (event->type() == QEvent::MouseButtonDblClick) {
            return true;
        }
        if (event->type() != QEvent::MouseButtonRelease) {
            return QStyledItemDelegate::editorEvent(event, model, option, index);
        }
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        if (mouse->button() != Qt::LeftButton || !option.rect.contains(at)) {
            return false;
        }
        if (quickLookArea(option.rect).contains(at) || revealArea(option.rect).contains(at)) {
            const auto& action = quickLookArea(option.rect).contains(at) ? fileActions_.quickLook
                                                                         : fileActions_.reveal;
            // A click on a disabled or unset button does nothing, yet is still used up below, so
            // it does not open the file instead.
            if (fileActionsEnabled() && action) {
                action(index.row());
            }
        } else if (at.x() < quickLookArea(option.rect).left() - 8) {
            open_(index.row());
        }
        return true;
    }
    if (kind != FolderTableModel::Kind::folder) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    if (event->type() == QEvent::MouseButtonDblClick) {
        return true;
    }
    if (event->type() != QEvent::MouseButtonRelease) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton || !option.rect.contains(mouse->position().toPoint())) {
        return false;
    }
    const bool expandable = index.data(FolderTableModel::ExpandableRole).toBool();
    const int depth = index.data(FolderTableModel::DepthRole).toInt();
    // On a folder that cannot expand, a click where the chevron would be fails both tests: it
    // neither toggles nor opens. Anywhere else in the row opens the folder.
    if (expandable && expandArea(option.rect, depth).contains(mouse->position().toPoint())) {
        toggle_(index.row());
    } else if (!expandArea(option.rect, depth).contains(mouse->position().toPoint())) {
        open_(index.row());
    }
    return true;
}

// A file's row has three tips, chosen by the pointer's place: one for each button and the path for
// the rest. Other kinds go to the base class, which shows their ToolTipRole.
bool FolderRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto kind =
        static_cast<FolderTableModel::Kind>(index.data(FolderTableModel::KindRole).toInt());
    if (event->type() == QEvent::ToolTip && kind == FolderTableModel::Kind::file) {
        QString tip =
            fromUtf8(Format::path(index.data(FolderTableModel::PathRole).toString().toStdString()));
        if (quickLookArea(option.rect).contains(event->pos())) {
            tip = QStringLiteral("Preview");
        } else if (revealArea(option.rect).contains(event->pos())) {
            tip = QStringLiteral("Show in File Manager");
        }
        showPlainToolTip(event->globalPos(), tip, view->viewport(), option.rect);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// --- the view ------------------------------------------------------------------

FolderTableView::FolderTableView(QWidget* parent)
    : QListView(parent) {
    setObjectName(QStringLiteral("folderTable"));
    // A screen reader finds a folder's expand control as a button in its
    // row, which reads as expanded or collapsed, and a file row's two
    // buttons named for their file. Set before the list's first
    // accessibility event, which fixes its interface.
    exposeRowButtons(this, [this](int row) {
        // Built afresh from the model on each call, so names and states are current. The button
        // actions capture the row number, not an index, and so refer to whatever holds that row
        // when pressed.
        RowParts parts;
        const QModelIndex index = model() != nullptr ? model()->index(row, 0) : QModelIndex();
        // An invalid index has no data and its kind reads as 0, a number that may stand for a real
        // kind, so validity is tested as well.
        if (static_cast<FolderTableModel::Kind>(index.data(FolderTableModel::KindRole).toInt()) ==
                FolderTableModel::Kind::file &&
            index.isValid()) {
            const QString name = index.data(Qt::DisplayRole).toString();
            const QRect rect = visualRect(index);
            parts.buttons.push_back({QStringLiteral("Preview ") + name,
                                     FolderRowDelegate::quickLookArea(rect),
                                     [this, row] { emit quickLookRequested(row); }});
            parts.buttons.push_back(
                {QStringLiteral("Show ") + name + QStringLiteral(" in File Manager"),
                 FolderRowDelegate::revealArea(rect), [this, row] { emit revealRequested(row); }});
            return parts;
        }
        if (!index.data(FolderTableModel::ExpandableRole).toBool()) {
            return parts;
        }
        parts.expandable = true;
        parts.expanded = index.data(FolderTableModel::ExpandedRole).toBool();
        // The wanted state is fixed when the button is described: one that reads "Expand" asks for
        // true when pressed, even if the folder has been opened since.
        const bool expand = !parts.expanded;
        parts.buttons.push_back(
            {(expand ? QStringLiteral("Expand ") : QStringLiteral("Collapse ")) +
                 index.data(Qt::DisplayRole).toString(),
             FolderRowDelegate::expandArea(visualRect(index),
                                           index.data(FolderTableModel::DepthRole).toInt()),
             [this, row, expand] { emit toggleRequested(row, expand); }});
        return parts;
    });
    setFrameShape(QFrame::NoFrame);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setMouseTracking(true);
    setUniformItemSizes(false);
    // Rows are laid out a page at a time, so a folder of many thousands of
    // files shows its first rows at once and the rest while the user reads.
    setLayoutMode(QListView::Batched);
    // With 1,050 rows this makes 11 batches, the last of 50.
    setBatchSize(100);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A right click arrives as the customContextMenuRequested signal; the view opens no menu by
    // itself.
    setContextMenuPolicy(Qt::CustomContextMenu);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    setAccessibleName(QStringLiteral("Folders"));
}

// Keys ask for a change through signals and leave the rows alone. Right is taken for a closed
// folder that can expand and Left for an open one; in other states both fall through to QListView,
// as do all keys on a header or a note.
void FolderTableView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    const auto kind =
        static_cast<FolderTableModel::Kind>(current.data(FolderTableModel::KindRole).toInt());
    if (current.isValid() && kind == FolderTableModel::Kind::folder) {
        const bool expandable = current.data(FolderTableModel::ExpandableRole).toBool();
        const bool expanded = current.data(FolderTableModel::ExpandedRole).toBool();
        if (event->key() == Qt::Key_Right && expandable && !expanded) {
            emit toggleRequested(current.row(), true);
            return;
        }
        if (event->key() == Qt::Key_Left && expanded) {
            emit toggleRequested(current.row(), false);
            return;
        }
        // Key_Return is the main key and Key_Enter the one on the keypad; both must be named to
        // work alike.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            emit openRequested(current.row());
            return;
        }
    }
    if (current.isValid() && kind == FolderTableModel::Kind::file &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        emit openRequested(current.row());
        return;
    }
    QListView::keyPressEvent(event);
}

} // namespace dornave::ui
