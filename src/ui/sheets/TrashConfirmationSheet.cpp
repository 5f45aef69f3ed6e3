/*
 * Asks for confirmation before files are moved, showing what the store's TrashFlow holds as
 * pending. refresh() copies the pending items into a list model, and the delegate draws each row
 * from the model's roles; the title, the note and the size line come from free functions that
 * depend only on their arguments. The buttons call TrashFlow and change nothing in the sheet
 * themselves. Its two signals lead back to refresh(), which ends by fitting the height to the new
 * content.
 */
#include "sheets/TrashConfirmationSheet.h"

#include "kit/ButtonKeys.h"

#include "base/Saturating.h"
#include "kit/ActionButton.h"
#include "kit/OutsideText.h"
#include "kit/Theme.h"
#include "model/Format.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace dornave::ui {

namespace {

constexpr int kSpacing = 16;
constexpr int kListSpacing = 8;
// Rows shown before the list scrolls: 5 rows of 44 px make 220 px.
constexpr int kVisibleRows = 5;

QString pathText(const std::filesystem::path& path) {
    return QString::fromStdString(path.native());
}

void setColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Digits of equal width: the desktop fonts' default figures already are (Qt
// 6.4 has no font-feature switch).
QFont digitsFont(int pixelSize) {
    return systemFont(pixelSize);
}

} // namespace

// Only a count of exactly 1 takes the singular, so 0 reads "0 files".
QString trashTitle(std::size_t count) {
    return QStringLiteral("Move ") + QString::number(count) +
           (count == 1 ? QStringLiteral(" file") : QStringLiteral(" files")) +
           QStringLiteral(" to Trash?");
}

// The empty result also serves as a flag: refresh() hides the label when it gets one. A count of 3
// gives "3 protected or retained files are not included."
QString excludedNote(std::int64_t excluded) {
    if (excluded < 1) {
        return {};
    }
    return QString::number(excluded) + QStringLiteral(" protected or retained ") +
           (excluded == 1 ? QStringLiteral("file is") : QStringLiteral("files are")) +
           QStringLiteral(" not included.");
}

// Each case has its whole sentence because the number changes several words: "this file" and
// "these files", "stays" and "stay".
QString trashSizeLine(std::int64_t totalBytes, std::size_t count) {
    // Counted nouns agree with their number (D37).
    if (count == 1) {
        return QString::fromStdString(Format::bytes(totalBytes)) +
               QStringLiteral(" selected. You can restore this file from Trash in Activity or "
                              "your file manager. A changed or protected file stays in place.");
    }
    return QString::fromStdString(Format::bytes(totalBytes)) +
           QStringLiteral(" selected. You can restore these files from Trash in Activity or your "
                          "file manager. Changed or protected files stay in place.");
}

// The count is capped before it is narrowed to int, so a huge count cannot overflow. 0 files give
// 0 px, 3 give 132 and 1234 give 220.
int trashListHeight(std::size_t count) {
    return static_cast<int>(std::min<std::size_t>(count, kVisibleRows)) *
           PendingTrashDelegate::kRowHeight;
}

PendingTrashModel::PendingTrashModel(QObject* parent)
    : QAbstractListModel(parent) {}

// The reset tells the view to drop its indexes and ask for everything again, so the items must
// change between the two calls.
void PendingTrashModel::setItems(std::vector<ReviewItem> items) {
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
}

// A valid parent asks for the children of a row, and a flat list has none.
int PendingTrashModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant PendingTrashModel::data(const QModelIndex& index, int role) const {
    // Rows are checked as signed numbers first, because a negative row cast to size_t would become
    // a huge index.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
        return {};
    }
    const FileRecord& file = items_[static_cast<std::size_t>(index.row())].file;
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return QString::fromStdString(file.url.filename().native());
    case FolderRole:
        return QString::fromStdString(Format::path(file.url.parent_path()));
    case SizeRole:
        return QString::fromStdString(Format::fileBytes(file.bytes, file.countedBytes()));
    // The path as it is, for the delegate's own tooltip; ToolTipRole below gives the prepared form
    // to a view that uses the standard one.
    case PathRole:
        return pathText(file.url.path());
    case Qt::ToolTipRole:
        return plainToolTip(pathText(file.url.path()));
    // Joins name and size into one phrase, so a screen reader announces both for the row.
    case Qt::AccessibleTextRole:
        return QString::fromStdString(file.url.filename().native()) + QStringLiteral(", ") +
               QString::fromStdString(Format::fileBytes(file.bytes, file.countedBytes()));
    default:
        return {};
    }
}

void PendingTrashDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    // paint() is const, so the set is mutable. Rows are only added, and a refresh does not empty
    // it.
    painted_.insert(index.row());
    painter->save();
    // Takes 4 px off the top and bottom, so a 44 px row has 36 px of content and neighbours stand
    // 8 px apart. The right edge also moves in by 4 px.
    const QRectF row = QRectF(option.rect).adjusted(0, kListSpacing / 2.0, -4, -kListSpacing / 2.0);
    const QFont size = digitsFont(13);
    const QString sizeText = index.data(PendingTrashModel::SizeRole).toString();
    // The size is measured first and the name and folder get what is left. In a row 412 px wide
    // with a size text of 50 px, they get 408 - 50 - 12 = 346 px.
    const qreal sizeWidth = QFontMetricsF(size).horizontalAdvance(sizeText);
    const qreal textRight = row.right() - sizeWidth - 12;

    const QFont nameFont = systemFont(13);
    const QFont folderFont = systemFont(11);
    const QFontMetricsF nameMetrics(nameFont);
    const QFontMetricsF folderMetrics(folderFont);
    // The height of both lines with the 3 px between them, used to centre them in the row as one
    // block.
    const qreal block = nameMetrics.height() + 3 + folderMetrics.height();
    const qreal top = row.center().y() - block / 2;
    // A row too narrow for the size text would give a negative width, so it stops at 0.
    const qreal textWidth = std::max<qreal>(0, textRight - row.left());

    painter->setFont(nameFont);
    painter->setPen(Theme::ink());
    // The name goes through oneLine before it is shortened, since a file name may hold a line
    // break. Shortening in the middle keeps the start of the name and its extension in view.
    painter->drawText(
        QRectF(row.left(), top, textWidth, nameMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        nameMetrics.elidedText(oneLine(index.data(PendingTrashModel::NameRole).toString()),
                               Qt::ElideMiddle, textWidth));
    painter->setFont(folderFont);
    painter->setPen(Theme::secondary());
    painter->drawText(
        QRectF(row.left(), top + nameMetrics.height() + 3, textWidth, folderMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        folderMetrics.elidedText(oneLine(index.data(PendingTrashModel::FolderRole).toString()),
                                 Qt::ElideMiddle, textWidth));
    // Only the font changes here: the size is drawn with the secondary colour still set for the
    // folder.
    painter->setFont(size);
    painter->drawText(QRectF(row.right() - sizeWidth - 1, row.top(), sizeWidth + 1, row.height()),
                      Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, sizeText);
    painter->restore();
}

// The height is the same for each row, as the list's uniform item sizes require and as
// trashListHeight() assumes.
QSize PendingTrashDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), kRowHeight};
}

// Returning true keeps the base class from showing the ToolTipRole text as well. Other help
// events, and places without a row, go to the base class.
bool PendingTrashDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                     const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() == QEvent::ToolTip && index.isValid()) {
        // The full path shows as plain text, whatever characters it holds.
        showPlainToolTip(event->globalPos(), index.data(PendingTrashModel::PathRole).toString(),
                         view, option.rect);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

TrashConfirmationSheet::TrashConfirmationSheet(AppStore& store, QWidget* parent)
    : QDialog(parent)
    , store_(store) {
    setObjectName(QStringLiteral("trashSheet"));
    setWindowTitle(QStringLiteral("Move to Trash"));
    setWindowModality(Qt::WindowModal);
    setReturnInert(this);
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, Theme::ground());
    setPalette(ground);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);
    // Leaves the dialog's size limits to fitHeight(), so the layout does not set its own over
    // them.
    column->setSizeConstraint(QLayout::SetNoConstraint);

    title_ = plainLabel(this);
    title_->setObjectName(QStringLiteral("trashTitle"));
    title_->setFont(systemFont(21, QFont::DemiBold));
    column->addWidget(title_);

    model_ = new PendingTrashModel(this);
    delegate_ = new PendingTrashDelegate(this);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("pendingTrash"));
    list_->setModel(model_);
    list_->setItemDelegate(delegate_);
    // Every row is 44 px, so the view lays out only the rows in view.
    list_->setUniformItemSizes(true);
    // The list is for reading only. Without selection or focus, the Tab key goes past it to the
    // buttons.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setFrameShape(QFrame::NoFrame);
    // Long names are shortened to the row's width, so there is nothing to scroll to sideways.
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setTextElideMode(Qt::ElideMiddle);
    QPalette listPalette = list_->palette();
    listPalette.setColor(QPalette::Base, Theme::ground());
    list_->setPalette(listPalette);
    column->addWidget(list_);

    excluded_ = plainLabel(this);
    excluded_->setObjectName(QStringLiteral("trashExcluded"));
    excluded_->setFont(systemFont(12));
    excluded_->setWordWrap(true);
    setColor(excluded_, Theme::warning());
    column->addWidget(excluded_);

    size_ = plainLabel(this);
    size_->setObjectName(QStringLiteral("trashSize"));
    size_->setFont(systemFont(12));
    size_->setWordWrap(true);
    setColor(size_, Theme::secondary());
    column->addWidget(size_);

    auto* buttons = new QHBoxLayout();
    cancel_ = new ActionButton(QStringLiteral("Cancel"), ActionStyle{}, this);
    cancel_->setObjectName(QStringLiteral("cancelTrash"));
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    confirm_ = new ActionButton(QStringLiteral("Move to Trash"),
                                ActionStyle{.primary = true, .destructive = true}, this);
    confirm_->setObjectName(QStringLiteral("confirmTrash"));
    buttons->addWidget(confirm_);
    column->addLayout(buttons);

    // Neither button closes the dialog here; each hands the decision to the store's flow.
    connect(cancel_, &QAbstractButton::clicked, this, [this] { store_.trashFlow().cancelTrash(); });
    connect(confirm_, &QAbstractButton::clicked, this,
            [this] { store_.trashFlow().confirmTrash(); });
    // The number of files left out has its own signal, so both are followed; refresh() rereads
    // everything and may run twice for one change.
    connect(&store_.trashFlow(), &TrashFlow::pendingTrashChanged, this,
            &TrashConfirmationSheet::refresh);
    connect(&store_.trashFlow(), &TrashFlow::excludedFromTrashChanged, this,
            &TrashConfirmationSheet::refresh);
    refresh();
}

// The texts, the list's height and the visibility must all be set before fitHeight() at the end,
// because hidden widgets take no part in the measured height.
void TrashConfirmationSheet::refresh() {
    const std::vector<ReviewItem>& pending = store_.trashFlow().pendingTrash();
    title_->setText(trashTitle(pending.size()));
    // The model takes its items by value, so it keeps a copy of its own and does not depend on the
    // store's vector afterwards.
    model_->setItems(pending);
    list_->setFixedHeight(trashListHeight(pending.size()));
    list_->setVisible(!pending.empty());
    const QString note = excludedNote(store_.trashFlow().excludedFromTrash());
    setPlainText(excluded_, note);
    excluded_->setVisible(!note.isEmpty());
    // Adds up countedBytes() rather than the plain file size, so the total follows the counted
    // value that each row also passes to its size text.
    size_->setText(trashSizeLine(
        saturatingSum(pending, [](const ReviewItem& item) { return item.file.countedBytes(); }),
        pending.size()));
    // In demo mode only the confirming button is disabled and Cancel still works. The mode is read
    // again only when refresh() runs.
    confirm_->setEnabled(!store_.data().isDemo());
    fitHeight();
}

void TrashConfirmationSheet::fitHeight() {
    // The wrapped texts decide the height, so it follows them exactly.
    setFixedHeight(layout()->totalHeightForWidth(kWidth));
}

void TrashConfirmationSheet::keyPressEvent(QKeyEvent* event) {
    // Return and Enter confirm nothing here; Escape cancels as in any sheet.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Accepting the key here keeps it from QDialog, which would press the default button on
        // Return.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace dornave::ui
