#include "screens/files/FileRows.h"

#include "kit/FileArtwork.h"
#include "kit/FocusRing.h"
#include "kit/MenuRow.h"
#include "kit/OutsideText.h"
#include "kit/Symbols.h"
#include "kit/TableAccessible.h"
#include "kit/Theme.h"
#include "model/Format.h"
#include "screens/files/FileListModel.h"
#include "screens/files/FileListText.h"
#include "store/AppStore.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>

namespace dornave::ui {

namespace {
constexpr int kInset = 6; // the highlight's gap to the pane's edges
constexpr int kSide = 12; // padding inside a row
constexpr int kArtwork = 32;
constexpr int kSpacing = 12;
constexpr int kLineGap = 5;
constexpr int kLockSize = 12;
constexpr int kMinimumGap = 8;

QRect lockRect(const QRect& row) {
    return {row.right() - kSide - kLockSize + 1, row.center().y() - kLockSize / 2, kLockSize,
            kLockSize};
}
} // namespace

FileRowsView::FileRowsView(AppStore& store, FileListModel* model, QWidget* parent)
    : QTableView(parent) {
    readCellsInView(this);
    setObjectName(QStringLiteral("fileRows"));
    // The current row has the ring.
    setShowsOwnFocus(this);
    setAccessibleName(QStringLiteral("Files"));
    setModel(model);
    setItemDelegate(new FileRowDelegate(store, this));
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(false);
    connect(model, &QAbstractItemModel::modelReset, this, &FileRowsView::fitColumns);
    fitColumns();
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(kRowHeight);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // Tab leaves the list, as it leaves every other list of the window.
    setTabKeyNavigation(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A wheel's step is a row, however long the list; a table would make
    // it a share of the pane's height.
    verticalScrollBar()->setSingleStep(kRowHeight);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // The delegate draws the highlight, inset from the pane's edges; a
    // table's own fill of a selected row would reach them.
    QPalette colours = palette();
    colours.setColor(QPalette::Highlight, Qt::transparent);
    setPalette(colours);
}

bool FileRowsView::isHighlighted(const QModelIndex& index) const {
    return drawnHighlighted(this, index,
                            selectionModel() != nullptr && selectionModel()->isSelected(index) &&
                                hasFocus() && window()->isActiveWindow());
}

void FileRowsView::fitColumns() {
    const int values = std::min(kValuesWidth, viewport()->width() / 2);
    setColumnWidth(FileListModel::kValuesColumn, values);
    setColumnWidth(FileListModel::kNameColumn, std::max(0, viewport()->width() - values));
}

QRect FileRowsView::visualRect(const QModelIndex& index) const {
    if (!isVisible()) {
        return {};
    }
    const QRect rect = QTableView::visualRect(index);
    return rect.intersects(viewport()->rect()) ? rect : QRect();
}

void FileRowsView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    fitColumns();
}

QModelIndex FileRowsView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    QAbstractItemModel* rows = model();
    const int count = rows->rowCount();
    if (count == 0) {
        return {};
    }
    const int now = currentIndex().isValid() ? currentIndex().row() : -1;
    // A table's Home and End stay in the row; a list's go to its ends.
    int row = now;
    switch (action) {
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = count - 1;
        break;
    case MoveLeft:
    case MoveRight:
        return currentIndex();
    default:
        // A page is measured from the current row, so it is brought into
        // view first (a row out of view has no place).
        if (now >= 0 && visualRect(currentIndex()).isEmpty()) {
            scrollTo(currentIndex());
        }
        row = QTableView::moveCursor(action, modifiers).row();
        break;
    }
    const auto selectable = [&](int at) {
        return (rows->index(at, 0).flags() & Qt::ItemIsSelectable) != 0;
    };
    if (row < 0) {
        return {};
    }
    if (selectable(row)) {
        return rows->index(row, 0);
    }
    const bool upwards =
        action == MoveUp || action == MovePageUp || action == MoveEnd || action == MovePrevious;
    // On in the key's direction; where the list ends first, back the other way
    // (Page Up onto the first header lands on the first file).
    for (const bool up : {upwards, !upwards}) {
        for (int at = row; at >= 0 && at < count; at += up ? -1 : 1) {
            if (selectable(at)) {
                return rows->index(at, 0);
            }
        }
    }
    return now < 0 ? QModelIndex() : rows->index(now, 0);
}

void FileRowsView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier && onPreviewKey && onPreviewKey()) {
        event->accept();
        return;
    }
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Nothing focused: the key goes on, as if the list had not seen it.
        event->ignore();
        return;
    }
    QTableView::keyPressEvent(event);
}

void FileRowsView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        // The row's menu acts on its own row, so a right-click selects nothing.
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void FileRowsView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTableView::mouseReleaseEvent(event);
}

void FileRowsView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
}

void FileRowsView::contextMenuEvent(QContextMenuEvent* event) {
    QModelIndex index;
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Mouse) {
        index = indexAt(event->pos());
    } else {
        index = currentIndex();
        // The menu opens at its row, so the row is brought into view.
        scrollTo(index);
        at = viewport()->mapToGlobal(visualRect(index).bottomLeft());
    }
    if (index.isValid() && (index.flags() & Qt::ItemIsSelectable)) {
        emit rowMenuRequested(index.siblingAtColumn(FileListModel::kNameColumn), at);
    }
    event->accept();
}

void FileRowsView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    for (const QModelIndex& index : {previous, current}) {
        if (index.isValid()) {
            const QRect cell = QTableView::visualRect(index);
            viewport()->update(QRect(0, cell.top(), viewport()->width(), cell.height()));
        }
    }
}

void FileRowsView::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    viewport()->update();
}

void FileRowsView::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    viewport()->update();
}

void FileRowsView::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        viewport()->update();
    }
}

FileRowDelegate::FileRowDelegate(AppStore& store, FileRowsView* view)
    : QStyledItemDelegate(view)
    , store_(store)
    , view_(view) {}

QSize FileRowDelegate::sizeHint(const QStyleOptionViewItem& /*option*/,
                                const QModelIndex& /*index*/) const {
    return {200, FileRowsView::kRowHeight};
}

void FileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& cell) const {
    const auto* model = static_cast<const FileListModel*>(cell.model());
    const QModelIndex index = cell.siblingAtColumn(FileListModel::kNameColumn);
    // The whole row, of which this cell shows its own share.
    const QRect row = QRect(0, option.rect.top(), view_->viewport()->width(), option.rect.height())
                          .adjusted(kInset, 0, -kInset, 0);
    painter->save();
    painter->setClipRect(option.rect, Qt::IntersectClip);
    painter->setRenderHint(QPainter::Antialiasing);
    if (index.data(FileListModel::kHeaderRole).toBool()) {
        painter->setFont(systemFont(12, QFont::DemiBold));
        painter->setPen(Theme::secondary());
        painter->drawText(row.adjusted(kSide, 0, -kSide, -6),
                          Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
        return;
    }
    const FileRecord* file = model->record(index);
    if (file == nullptr) {
        painter->restore();
        return;
    }
    const bool highlighted = view_->isHighlighted(index);
    // The row's selection, whichever of its cells this is.
    const bool selected = highlighted || (view_->selectionModel() != nullptr &&
                                          view_->selectionModel()->isSelected(index));
    if (selected) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(highlighted ? Theme::accent() : Theme::well());
        painter->drawRoundedRect(QRectF(row).adjusted(0, 1, 0, -1), 6, 6);
    }
    // The row the keys are on: a ring while the list has them, which a
    // highlighted row shows as a light line inside its fill.
    if (view_->hasFocus() && view_->window()->isActiveWindow() &&
        view_->currentIndex().row() == index.row() && !hasMenuRow(view_)) {
        const QRectF outline = QRectF(row).adjusted(1, 2, -1, -2);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(Theme::accent(), 2));
        painter->drawRoundedRect(outline, 6, 6);
        if (highlighted) {
            painter->setPen(QPen(Theme::onAccent(), 1));
            painter->drawRoundedRect(outline.adjusted(2, 2, -2, -2), 4, 4);
        }
    }
    const QColor ink = highlighted ? QColor(Qt::white) : Theme::ink();
    QColor quiet = highlighted ? QColor(Qt::white) : Theme::secondary();
    if (highlighted) {
        quiet.setAlphaF(0.9F);
    }

    const QRect art(row.left() + kSide, row.center().y() - kArtwork / 2, kArtwork, kArtwork);
    FileArtwork::icon(*file, store_.data().isDemo()).paint(painter, art);

    const bool removable = store_.trashFlow().canTrash(*file);
    // The lock has its place on every row, so sizes and dates line up
    // whether a row shows it or not.
    const int right = row.right() - kSide - kLockSize - kSpacing;
    if (!removable) {
        Symbols::paint(*painter, QStringLiteral("lock"), lockRect(row),
                       highlighted ? QColor(Qt::white) : Theme::secondary());
    }

    const QFont strong = systemFont(13, QFont::Medium);
    const QFont plain = systemFont(12);
    const QFontMetrics strongMetrics(strong);
    const QFontMetrics plainMetrics(plain);
    const int block = strongMetrics.height() + kLineGap + plainMetrics.height();
    const int top = row.center().y() - block / 2;

    const QString size = files::sizeText(*file);
    const QString date = files::dateText(file->modified);
    const int valueWidth =
        std::max(strongMetrics.horizontalAdvance(size), plainMetrics.horizontalAdvance(date));
    const QRect values(right - valueWidth + 1, top, valueWidth, block);
    painter->setFont(strong);
    painter->setPen(ink);
    painter->drawText(QRect(values.left(), top, valueWidth, strongMetrics.height()),
                      Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, size);
    painter->setFont(plain);
    painter->setPen(quiet);
    painter->drawText(QRect(values.left(), top + strongMetrics.height() + kLineGap, valueWidth,
                            plainMetrics.height()),
                      Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, date);

    const int textLeft = art.right() + 1 + kSpacing;
    const int textWidth = std::max(0, values.left() - kMinimumGap - textLeft);
    const QString name = oneLine(QString::fromStdString(file->name()));
    // A name that isn't text says so where its folder would be: the folder is
    // in the tooltip and the inspector.
    const bool notText = files::nameIsNotText(*file);
    const QString folder =
        notText ? files::nameNotTextNote()
                : oneLine(QString::fromStdString(Format::path(file->url.parent_path())));
    painter->setFont(strong);
    painter->setPen(ink);
    painter->drawText(QRect(textLeft, top, textWidth, strongMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      strongMetrics.elidedText(name, Qt::ElideMiddle, textWidth));
    painter->setFont(plain);
    painter->setPen(quiet);
    painter->drawText(
        QRect(textLeft, top + strongMetrics.height() + kLineGap, textWidth, plainMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        plainMetrics.elidedText(folder, notText ? Qt::ElideRight : Qt::ElideMiddle, textWidth));
    painter->restore();
}

bool FileRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                const QStyleOptionViewItem& option, const QModelIndex& cell) {
    if (event->type() != QEvent::ToolTip) {
        return QStyledItemDelegate::helpEvent(event, view, option, cell);
    }
    const QModelIndex index = cell.siblingAtColumn(FileListModel::kNameColumn);
    const auto* model = static_cast<const FileListModel*>(index.model());
    const FileRecord* file = model->record(index);
    if (file == nullptr) {
        QToolTip::hideText();
        return true;
    }
    const QRect row = QRect(0, option.rect.top(), view_->viewport()->width(), option.rect.height())
                          .adjusted(kInset, 0, -kInset, 0);
    QString tip;
    if (!store_.trashFlow().canTrash(*file) &&
        lockRect(row).adjusted(-4, -4, 4, 4).contains(event->pos())) {
        tip = QStringLiteral("Protected or retained file \u00B7 inspection only");
    } else {
        tip = QString::fromUtf8(file->url.native());
        if (files::nameIsNotText(*file)) {
            tip += QStringLiteral("\n") + files::nameNotTextNote();
        }
    }
    showPlainToolTip(event->globalPos(), tip, view);
    return true;
}

} // namespace dornave::ui
