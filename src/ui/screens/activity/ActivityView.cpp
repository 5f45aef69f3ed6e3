/*
 * Shows the Trash history as a list of painted cards and lets the user restore, reveal or copy the
 * path of each. HistoryModel reads receipts straight from the store, ReceiptDelegate paints them
 * and tests clicks against the rectangles of layoutCard(), and HistoryList handles the keys.
 * Mouse, keys, menu and screen reader all end in canAct() and act(). Whether an item still exists
 * is remembered per receipt in `existing_`, which is cleared when the history changes, on a
 * refresh and when the application becomes active again.
 */
#include "screens/activity/ActivityView.h"

#include "kit/ActionButton.h"
#include "kit/FocusRing.h"
#include "kit/MenuRow.h"
#include "kit/OutsideText.h"
#include "kit/RowButtons.h"
#include "kit/ScreenTitle.h"
#include "kit/Surfaces.h"
#include "kit/Symbols.h"
#include "kit/Theme.h"
#include "screens/activity/ActivityRules.h"
#include "screens/shared/Disclosure.h"

#include <QAbstractListModel>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

namespace dornave::ui {

namespace {

// The gap under a card belongs to its row: sizeHint() adds it and layoutCard() takes it off again.
constexpr int kCardSpacing = 8;
constexpr int kInnerSpacing = 12;
constexpr int kLineSpacing = 3;
constexpr int kIconSize = 18;

// Identifies a receipt by its id rather than its row, which can change when the history does.
QString receiptKey(const TrashReceipt& receipt) {
    return QString::fromStdString(receipt.id.toString());
}

// The history as a list model: one row per receipt, in the store's order.
class HistoryModel final : public QAbstractListModel {
public:
    HistoryModel(AppStore& store, const ActivityView& view, QObject* parent)
        : QAbstractListModel(parent)
        , store_(store)
        , view_(view) {}

    int rowCount(const QModelIndex& parent) const override {
        // A valid parent is a row, and rows of a flat list have no children. The count is read
        // live from the store, so the model has no copy that could fall behind.
        return parent.isValid() ? 0 : static_cast<int>(store_.trashFlow().history().size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        // An index made before the history shrank may point past its end, so it is checked against
        // the current count.
        if (!index.isValid() || index.row() >= rowCount({})) {
            return {};
        }
        const TrashReceipt& receipt =
            store_.trashFlow().history()[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            return activity::title(receipt);
        }
        if (role == Qt::ToolTipRole) {
            return plainToolTip(QString::fromStdString(receipt.originalPath.text()));
        }
        if (role == Qt::AccessibleDescriptionRole) {
            // Gives a screen reader what the card shows beneath its title, with the same
            // remembered existence answer that the painting uses.
            return QStringList{activity::shownPath(receipt),
                               activity::statusLine(receipt, view_.exists(receipt)),
                               activity::sizeText(receipt)}
                .join(QStringLiteral(", "));
        }
        return {};
    }

    // There is no data here to change: the pair of calls makes the list drop what it knows and
    // read the rows again. It also clears the current index, which the historyChanged handler puts
    // back.
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    AppStore& store_;
    const ActivityView& view_;
};

struct CardFonts {
    QFont title = systemFont(13, QFont::DemiBold);
    QFont path = systemFont(12);
    QFont status = systemFont(11);
    // The system fonts draw digits of one width, which keeps sizes aligned;
    // Qt 6.4 has no switch for the tabular-digit feature.
    QFont size = systemFont(13);
    QFont button = systemFont(12, QFont::Medium);
};

const CardFonts& fonts() {
    // Made on first use, when the QApplication that systemFont() asks already exists. A later
    // change of the application font does not reach these.
    static const CardFonts shared;
    return shared;
}

// The rectangles of one card, computed the same way for painting, clicks
// and tooltips.
struct CardLayout {
    QRect card;
    QRect icon;
    QRect title;
    QRect path;
    QRect status;
    QRect size;
    QRect showInTrash;
    QRect restore;
};

// The same for every receipt: the three text lines with their two gaps, or a button if that is
// taller, plus the padding above and below. Line heights of 17, 15 and 14 give 17 + 15 + 14 + 6 =
// 52 before padding.
int cardHeight() {
    const int text = QFontMetrics(fonts().title).height() + QFontMetrics(fonts().path).height() +
                     QFontMetrics(fonts().status).height() + 2 * kLineSpacing;
    return qMax(text, ActionButton::kHeight) + 2 * Panel::kPadding;
}

int buttonWidth(const QString& text) {
    // The measured width is fractional; rounding it up keeps the label from being cut.
    return qCeil(QFontMetricsF(fonts().button).horizontalAdvance(text)) +
           2 * ActionButton::kPadding;
}

// Works from both ends: the buttons and size take their full width from the right, the icon sits
// at the left, and the three text lines get what remains. Nothing is remembered, so callers must
// pass the same row rectangle to get the same boxes.
CardLayout layoutCard(const QRect& row, const TrashReceipt& receipt) {
    CardLayout layout;
    layout.card = row.adjusted(0, 0, 0, -kCardSpacing);
    const QRect inner =
        layout.card.adjusted(Panel::kPadding, Panel::kPadding, -Panel::kPadding, -Panel::kPadding);
    const int middle = inner.center().y();
    layout.icon = QRect(inner.left(), middle - kIconSize / 2, kIconSize, kIconSize);

    // Right to left: restore, show in Trash, the size. The restore button
    // is as wide as its longer title, so it does not move while restoring.
    const int restoreWidth = qMax(buttonWidth(QStringLiteral("Restore")),
                                  buttonWidth(QStringLiteral("Restoring\u2026")));
    // QRect::right() is the last pixel inside, so one is added to get the edge just past it. If
    // the inner area starts at 0 and is 100 wide, `right` is 100, and an 80 wide button covers
    // pixels 20 to 99.
    int right = inner.right() + 1;
    layout.restore = QRect(right - restoreWidth, middle - ActionButton::kHeight / 2, restoreWidth,
                           ActionButton::kHeight);
    // `right` becomes the edge for the next box. With the button starting at 20 it is 8, so the
    // next box ends at pixel 7 and twelve pixels stay free between them.
    right = layout.restore.left() - kInnerSpacing;
    const int showWidth = buttonWidth(QStringLiteral("Show in Trash"));
    layout.showInTrash =
        QRect(right - showWidth, layout.restore.top(), showWidth, ActionButton::kHeight);
    right = layout.showInTrash.left() - kInnerSpacing;
    const QString size = activity::sizeText(receipt);
    // The size is painted without shortening, so its box is measured from the text itself, rounded
    // up with one pixel to spare.
    const int sizeWidth = qCeil(QFontMetricsF(fonts().size).horizontalAdvance(size)) + 1;
    layout.size = QRect(right - sizeWidth, inner.top(), sizeWidth, inner.height());
    right = layout.size.left() - kInnerSpacing;

    const int left = layout.icon.right() + 1 + kInnerSpacing;
    // In a narrow window the right-hand boxes can pass the icon; the text then gets zero width
    // instead of a negative one.
    const int width = qMax(0, right - left);
    const int titleHeight = QFontMetrics(fonts().title).height();
    const int pathHeight = QFontMetrics(fonts().path).height();
    const int statusHeight = QFontMetrics(fonts().status).height();
    // Centres the block of three lines on the card. With heights of 17, 15 and 14 the block is 52
    // high: the title starts 26 above the middle, the path 20 below the title's top and the status
    // 38 below it.
    int top = middle - (titleHeight + pathHeight + statusHeight + 2 * kLineSpacing) / 2;
    layout.title = QRect(left, top, width, titleHeight);
    top += titleHeight + kLineSpacing;
    layout.path = QRect(left, top, width, pathHeight);
    top += pathHeight + kLineSpacing;
    layout.status = QRect(left, top, width, statusHeight);
    return layout;
}

// `enabled` changes only the look, by halving the opacity; whether a click acts is decided by
// canAct(). Saving and restoring the painter keeps the opacity, font and pen from reaching what is
// drawn next.
void paintButton(QPainter& painter, const QRect& box, const QString& text, bool enabled) {
    const ActionStyle::Colors colors = ActionStyle{}.colors();
    painter.save();
    painter.setOpacity(enabled ? 1.0 : 0.5);
    paintRoundedBox(painter, QRectF(box), ActionButton::kRadius, colors.fill, colors.border, 1);
    painter.setFont(fonts().button);
    painter.setPen(colors.label);
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text);
    painter.restore();
}

class ReceiptDelegate final : public QStyledItemDelegate {
public:
    explicit ReceiptDelegate(ActivityView& view)
        : QStyledItemDelegate(&view)
        , view_(view) {}

    // The height does not depend on the index, which the list's uniform item sizes rely on.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), cardHeight() + kCardSpacing};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const TrashReceipt* receipt = receiptAt(index);
        if (receipt == nullptr) {
            return;
        }
        // Asked once, so the status line and both buttons of a card agree within one painting.
        const bool exists = view_.exists(*receipt);
        const CardLayout layout = layoutCard(option.rect, *receipt);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        paintRoundedBox(*painter, QRectF(layout.card), Panel::kRadius, Theme::surface(),
                        Theme::rule(), 1);
        if (drawnHighlighted(qobject_cast<const QAbstractItemView*>(option.widget), index,
                             option.state.testFlag(QStyle::State_HasFocus))) {
            // The card the keys act on, or the one whose menu is open.
            painter->setPen(QPen(Theme::accent(), 2));
            painter->setBrush(Qt::NoBrush);
            // The pen is two pixels wide and centred on the outline, so drawing one pixel inwards
            // keeps the whole stroke inside the card.
            painter->drawRoundedRect(QRectF(layout.card).adjusted(1, 1, -1, -1), Panel::kRadius,
                                     Panel::kRadius);
        }
        Symbols::paint(*painter, activity::symbol(*receipt), QRectF(layout.icon), Theme::accent());

        auto drawLine = [&](const QRect& box, const QFont& font, const QColor& color,
                            const QString& text) {
            painter->setFont(font);
            painter->setPen(color);
            // Line breaks are dealt with before shortening, and the cut is made in the middle, so
            // both the start of a path and its file name stay readable.
            const QString shown =
                QFontMetrics(font).elidedText(oneLine(text), Qt::ElideMiddle, box.width());
            painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        };
        drawLine(layout.title, fonts().title, Theme::ink(), activity::title(*receipt));
        drawLine(layout.path, fonts().path, Theme::secondary(), activity::shownPath(*receipt));
        drawLine(layout.status, fonts().status,
                 activity::isRestored(*receipt) ? Theme::positive() : Theme::secondary(),
                 activity::statusLine(*receipt, exists));
        painter->setFont(fonts().size);
        painter->setPen(Theme::ink());
        painter->drawText(layout.size, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                          activity::sizeText(*receipt));

        paintButton(*painter, layout.showInTrash, QStringLiteral("Show in Trash"),
                    activity::canShowInTrash(*receipt, exists));
        paintButton(*painter, layout.restore,
                    activity::restoreTitle(*receipt, view_.store().trashFlow().restoring()),
                    activity::canRestore(*receipt, exists, flags()));
        painter->restore();
    }

    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        // The buttons are only painted, so the click is recognised here on release; other events
        // are left to the list.
        if (event->type() != QEvent::MouseButtonRelease) {
            return false;
        }
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const TrashReceipt* receipt = receiptAt(index);
        if (mouse->button() != Qt::LeftButton || receipt == nullptr) {
            return false;
        }
        const CardLayout layout = layoutCard(option.rect, *receipt);
        const QPoint at = mouse->position().toPoint();
        for (const auto part : {ActivityView::Part::showInTrash, ActivityView::Part::restore}) {
            const QRect& box =
                part == ActivityView::Part::restore ? layout.restore : layout.showInTrash;
            // A release on a disabled button acts on nothing and returns false, just as one
            // elsewhere on the card does.
            if (box.contains(at) && view_.canAct(index.row(), part)) {
                view_.act(index.row(), part);
                return true;
            }
        }
        return false;
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        const TrashReceipt* receipt = receiptAt(index);
        if (receipt == nullptr) {
            return false;
        }
        const CardLayout layout = layoutCard(option.rect, *receipt);
        QString tip;
        // Title and path may be shortened on the card, so both offer the whole original path. The
        // size and "Show in Trash" have no tip.
        if (layout.title.contains(event->pos()) || layout.path.contains(event->pos())) {
            tip = QString::fromStdString(receipt->originalPath.text());
        } else if (layout.status.contains(event->pos())) {
            tip = activity::statusLine(*receipt, view_.exists(*receipt));
        } else if (layout.restore.contains(event->pos())) {
            tip = activity::restoreHelp(*receipt);
        }
        // Moving to a part without a tip has to take down the one still showing. Returning true
        // keeps the base class from showing the model's tooltip instead.
        if (tip.isEmpty()) {
            QToolTip::hideText();
            return true;
        }
        showPlainToolTip(event->globalPos(), tip, view->viewport());
        return true;
    }

private:
    // The pointer leads into the store's own history, so it must not be kept past anything that
    // may change that history.
    const TrashReceipt* receiptAt(const QModelIndex& index) const {
        const auto& history = view_.store().trashFlow().history();
        if (!index.isValid() || index.row() < 0 ||
            static_cast<std::size_t>(index.row()) >= history.size()) {
            return nullptr;
        }
        return &history[static_cast<std::size_t>(index.row())];
    }

    // Read afresh for each painting, so a repaint is enough to show a restore starting or ending.
    activity::RestoreFlags flags() const {
        return {view_.store().trashFlow().restoring(), view_.store().trashFlow().isTrashing(),
                view_.store().data().isDemo()};
    }

    ActivityView& view_;
};

// The list sized to its rows, so a short history leaves the rest of the page
// empty below "About recovery" instead of below the list; a long one
// scrolls inside.
class HistoryList final : public QListView {
public:
    explicit HistoryList(ActivityView& view)
        : QListView(&view)
        , view_(view) {}

    QSize sizeHint() const override {
        const int rows = model() != nullptr ? model()->rowCount() : 0;
        // Multiplied in 64 bits and capped at 1 << 24 before narrowing, so a very long history
        // cannot overflow int. Ten rows of 90 pixels simply give 900.
        const qint64 height = static_cast<qint64>(rows) * (cardHeight() + kCardSpacing);
        return {QListView::sizeHint().width(), static_cast<int>(qMin<qint64>(height, 1 << 24))};
    }
    QSize minimumSizeHint() const override {
        const int rows = model() != nullptr ? model()->rowCount() : 0;
        // Room for at most two cards: one receipt asks for one card, five ask for two, and the
        // rest is reached by scrolling.
        return {0, qMin(rows, 2) * (cardHeight() + kCardSpacing)};
    }

protected:
    // The arrows move between cards; Return restores the current one, and
    // the Menu key (or Shift+F10) offers everything its buttons do.
    void keyPressEvent(QKeyEvent* event) override {
        // With no current card the row is -1, and the keys below fall through to the list's usual
        // handling.
        const int row = currentIndex().isValid() ? currentIndex().row() : -1;
        const bool menuKey =
            event->key() == Qt::Key_Menu ||
            (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
        if (row >= 0 && menuKey) {
            const QRect card = visualRect(currentIndex());
            // A key press has no pointer position, so the menu opens at the middle of the card.
            view_.openCardMenu(row, viewport()->mapToGlobal(card.center()));
            event->accept();
            return;
        }
        // Return with Control or Alt is passed on, while Shift and the keypad's Enter count as
        // plain Return.
        if (row >= 0 && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == 0) {
            if (view_.canAct(row, ActivityView::Part::restore)) {
                view_.act(row, ActivityView::Part::restore);
            }
            // Accepted even when the card cannot be restored, so that Return does nothing else in
            // that case.
            event->accept();
            return;
        }
        QListView::keyPressEvent(event);
    }

private:
    ActivityView& view_;
};

} // namespace

// The order matters: makeHeader(), makeEmpty() and makeList() set the members that the connections
// and refresh() use further down. `check_` starts as the real check and can be replaced through
// setExistenceCheck().
ActivityView::ActivityView(const ScreenContext& context, QWidget* parent)
    : QWidget(parent)
    , store_(context.store)
    , launcher_(context.launcher)
    , check_(&activity::exists) {
    setObjectName(QStringLiteral("activity"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(12);

    column->addLayout(makeHeader());
    column->addWidget(makeEmpty());

    auto* model = new HistoryModel(store_, *this, this);
    column->addWidget(makeList(model));

    about_ = new Disclosure(QStringLiteral("About recovery"),
                            QStringLiteral("Status checks the recorded Trash path. Items moved "
                                           "elsewhere or emptied in your file manager are shown "
                                           "as unavailable. Legacy activity entries can be "
                                           "located in your file manager; new entries also "
                                           "support verified restoration."),
                            Disclosure::raisedLook(12), this);
    column->addWidget(about_);
    // Takes up the height that a short list leaves over, keeping the content at the top.
    column->addStretch(1);

    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The position is in viewport coordinates, as indexAt() expects. A click below the last
        // card finds no index and opens no menu.
        const QModelIndex index = list_->indexAt(at);
        if (index.isValid()) {
            openCardMenu(index.row(), list_->viewport()->mapToGlobal(at));
        }
    });
    connect(openTrash_, &QAbstractButton::clicked, this, [this] {
        // The launcher may be absent; the button then does nothing.
        if (launcher_) {
            launcher_->openTrash();
        }
    });
    connect(refresh_, &QAbstractButton::clicked, this, &ActivityView::refreshStatus);
    connect(&store_.trashFlow(), &TrashFlow::historyChanged, this, [this, model] {
        // Cleared before the model is reset, so the rows that are read again do not get answers
        // from before the change.
        existing_.clear();
        // The keys stay on the card they were on (a restore rewrites the
        // history it is part of).
        const int current = list_->currentIndex().row();
        model->reset();
        // The reset has cleared the current index. If row 4 was current and four rows remain, the
        // last one, row 3, becomes current; an empty history leaves none.
        if (current >= 0 && model->rowCount({}) > 0) {
            list_->setCurrentIndex(model->index(std::min(current, model->rowCount({}) - 1), 0));
        }
        refresh();
    });
    // These two flags change only button titles and enabled looks, not rows, so a repaint is
    // enough and the model is not reset.
    connect(&store_.trashFlow(), &TrashFlow::restoringChanged, list_->viewport(),
            qOverload<>(&QWidget::update));
    connect(&store_.trashFlow(), &TrashFlow::isTrashingChanged, list_->viewport(),
            qOverload<>(&QWidget::update));
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            &ActivityView::applicationStateChanged);
    // Sets the starting visibility, since no historyChanged signal announces a history that was
    // there before this view.
    refresh();
}

QHBoxLayout* ActivityView::makeHeader() {
    // The layout has no parent until the constructor adds it to the column, whereas the widgets
    // get this view as their parent at once.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new ScreenTitle(QStringLiteral("Activity"),
                                      QStringLiteral("Find or restore individual files moved to "
                                                     "Trash. Restoring never overwrites an "
                                                     "existing file."),
                                      this),
                      0, Qt::AlignVCenter);
    header->addStretch(1);
    openTrash_ = new ActionButton(QStringLiteral("Open Trash in your file manager"), {}, this);
    refresh_ = new ActionButton(QStringLiteral("Refresh status"), {}, this);
    header->addWidget(openTrash_, 0, Qt::AlignVCenter);
    header->addWidget(refresh_, 0, Qt::AlignVCenter);
    return header;
}
QWidget* ActivityView::makeEmpty() {
    auto* emptyText = plainLabel(QStringLiteral("No files have been moved to Trash yet."), nullptr);
    emptyText->setFont(systemFont(15));
    emptyText->setAlignment(Qt::AlignCenter);
    // Leaves room for the padding above and below within the 70 pixels set on the panel: the two
    // together make 70 again.
    emptyText->setMinimumHeight(70 - 2 * Panel::kPadding);
    empty_ = panel(emptyText);
    empty_->setParent(this);
    empty_->setMinimumHeight(70);
    return empty_;
}
QWidget* ActivityView::makeList(QAbstractItemModel* model) {
    list_ = new HistoryList(*this);
    list_->setObjectName(QStringLiteral("activityList"));
    // A screen reader finds a list item per card (its title, then its path,
    // status and size) and in it the two buttons the card draws. Set before
    // the list's first accessibility event, which fixes its interface.
    exposeRowButtons(list_, [this](int row) {
        // Builds the description of one row from the current state: titles, places and enabled
        // flags match what the delegate paints. A row without a receipt has no buttons.
        RowParts parts;
        const TrashReceipt* receipt = receiptAt(row);
        if (receipt == nullptr) {
            return parts;
        }
        for (const Part part : {Part::showInTrash, Part::restore}) {
            const bool restore = part == Part::restore;
            parts.buttons.push_back(
                {restore ? activity::restoreTitle(*receipt, store_.trashFlow().restoring())
                         : QStringLiteral("Show in Trash"),
                 partRect(row, part),
                 [this, row, part] {
                     // Checked again when pressed, because the state may have changed since this
                     // description was made.
                     if (canAct(row, part)) {
                         act(row, part);
                     }
                 },
                 restore ? activity::restoreHelp(*receipt) : QString(), canAct(row, part)});
        }
        return parts;
    });
    list_->setModel(model);
    list_->setItemDelegate(new ReceiptDelegate(*this));
    // All cards share one height, so the list can measure one row instead of each.
    list_->setUniformItemSizes(true);
    // Cards are never selected; the current index alone marks the card that the keys act on.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::StrongFocus);
    // The current card is outlined.
    setShowsOwnFocus(list_);
    list_->setAccessibleName(QStringLiteral("Activity"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->verticalScrollBar()->setSingleStep(24);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setMouseTracking(true);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    // Maximum makes the size hint, the height of all rows, an upper limit: the list never grows
    // past its cards but may shrink and scroll.
    list_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    return list_;
}

void ActivityView::setExistenceCheck(ExistenceCheck check) {
    check_ = std::move(check);
    // Answers from the previous check must not outlive it.
    refreshStatus();
}

// Runs the check once per receipt and remembers the answer, yes or no, so painting and mouse
// handling do not repeat it. An item that leaves the Trash by other means therefore keeps its old
// status until `existing_` is cleared.
bool ActivityView::exists(const TrashReceipt& receipt) const {
    const QString key = receiptKey(receipt);
    const auto known = existing_.constFind(key);
    if (known != existing_.constEnd()) {
        return *known;
    }
    // An empty check counts as "not there", which disables both buttons.
    const bool present = check_ && check_(receipt);
    existing_.insert(key, present);
    return present;
}

void ActivityView::refreshStatus() {
    existing_.clear();
    // The rows are the same, only their status may differ, so the cards are repainted and the
    // current one is kept.
    list_->viewport()->update();
}

// Copies the full recorded path, not the shortened one on the card. A row of -1, meaning the
// receipt is gone, leaves the clipboard as it was.
void ActivityView::copyPath(int row) const {
    const auto& history = store_.trashFlow().history();
    if (row < 0 || static_cast<std::size_t>(row) >= history.size()) {
        return;
    }
    QGuiApplication::clipboard()->setText(
        QString::fromStdString(history[static_cast<std::size_t>(row)].originalPath.text()));
}

// Gives null for a row outside the history, including the -1 that the menu passes for a vanished
// receipt.
const TrashReceipt* ActivityView::receiptAt(int row) const {
    const auto& history = store_.trashFlow().history();
    if (row < 0 || static_cast<std::size_t>(row) >= history.size()) {
        return nullptr;
    }
    return &history[static_cast<std::size_t>(row)];
}

// The one place that decides whether a button works, shared by clicks, keys, the menu and the
// screen reader's buttons.
bool ActivityView::canAct(int row, Part part) const {
    const TrashReceipt* receipt = receiptAt(row);
    if (receipt == nullptr) {
        return false;
    }
    const bool present = exists(*receipt);
    switch (part) {
    case Part::showInTrash:
        return activity::canShowInTrash(*receipt, present);
    case Part::restore:
        return activity::canRestore(*receipt, present,
                                    {store_.trashFlow().restoring(),
                                     store_.trashFlow().isTrashing(), store_.data().isDemo()});
    // Title, path and status are parts with a place on the card but no action.
    default:
        return false;
    }
}

void ActivityView::act(int row, Part part) {
    const TrashReceipt* receipt = receiptAt(row);
    // Asked again even though callers usually did: a menu can stay open while a restore starts or
    // the receipt disappears.
    if (receipt == nullptr || !canAct(row, part)) {
        return;
    }
    // The store may replace the history while acting: act on a copy.
    const TrashReceipt chosen = *receipt;
    if (part == Part::restore) {
        store_.trashFlow().restore(chosen);
    } else if (part == Part::showInTrash) {
        store_.trashFlow().revealReceipt(chosen);
    }
}

void ActivityView::openCardMenu(int row, const QPoint& global) {
    const TrashReceipt* receipt = receiptAt(row);
    if (receipt == nullptr) {
        return;
    }
    auto* menu = new QMenu(this);
    // The menu is shown without waiting, so it has to outlive this function; it deletes itself
    // once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Acts on the receipt it was opened for, wherever its row is by then.
    const QString id = receiptKey(*receipt);
    // Looks the row up at the moment an entry is chosen. If the receipt was at row 2 and two newer
    // ones now precede it, this gives 4; if it is gone, -1, which act() and copyPath() ignore.
    const auto rowOf = [this, id] {
        const auto& history = store_.trashFlow().history();
        for (std::size_t i = 0; i < history.size(); ++i) {
            if (receiptKey(history[i]) == id) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    QAction* restore =
        menu->addAction(activity::restoreTitle(*receipt, store_.trashFlow().restoring()), this,
                        [this, rowOf] { act(rowOf(), Part::restore); });
    // The enabled state is that of the moment of opening; act() checks again when the entry is
    // chosen.
    restore->setEnabled(canAct(row, Part::restore));
    QAction* show = menu->addAction(QStringLiteral("Show in Trash"), this,
                                    [this, rowOf] { act(rowOf(), Part::showInTrash); });
    show->setEnabled(canAct(row, Part::showInTrash));
    menu->addSeparator();
    menu->addAction(QStringLiteral("Copy Path"), this, [this, rowOf] { copyPath(rowOf()); });
    // Starts the keyboard on Restore where it is possible, otherwise on "Show in Trash".
    menu->setActiveAction(restore->isEnabled() ? restore : show);
    // Marks the card before the menu appears, so the delegate can outline the one it belongs to.
    markMenuRow(list_, list_->model()->index(row, 0), menu);
    menu->popup(global);
}

void ActivityView::applicationStateChanged(Qt::ApplicationState state) {
    // The first state change seen by this view only sets the flag. After that, each return to the
    // application drops the remembered answers, so changes made meanwhile in a file manager show
    // up.
    if (!sawFirstState_) {
        sawFirstState_ = true;
        return;
    }
    if (state == Qt::ApplicationActive) {
        refreshStatus();
    }
}

QRect ActivityView::partRect(int row, Part part) const {
    const auto& history = store_.trashFlow().history();
    if (row < 0 || static_cast<std::size_t>(row) >= history.size()) {
        return {};
    }
    // Uses the same row rectangle and layoutCard() as the painting, so the result is where the
    // part is drawn, in viewport coordinates.
    const QRect visual = list_->visualRect(list_->model()->index(row, 0));
    const CardLayout layout = layoutCard(visual, history[static_cast<std::size_t>(row)]);
    switch (part) {
    case Part::title:
        return layout.title;
    case Part::path:
        return layout.path;
    case Part::status:
        return layout.status;
    case Part::showInTrash:
        return layout.showInTrash;
    case Part::restore:
        return layout.restore;
    }
    return {};
}

void ActivityView::refresh() {
    // The list and the empty notice are never shown together.
    const bool empty = store_.trashFlow().history().empty();
    empty_->setVisible(empty);
    list_->setVisible(!empty);
    // The size hint depends on the number of rows, and the layout asks for it again only when told
    // that it changed.
    list_->updateGeometry();
}

} // namespace dornave::ui
