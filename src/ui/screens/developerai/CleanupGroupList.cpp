/*
 * Supplies the rows of a flat list from borrowed group pointers and draws each row by hand. The
 * view asks the model for a group by row number, and the delegate paints it, shows its tooltips
 * and handles clicks on its reveal button. Painting, clicks and tooltips all take the button's
 * place from revealRect, so the drawn square and the active one agree. The delegate casts the
 * index's model straight to CleanupGroupModel, so the list must use that model directly, without a
 * proxy in between. Reasons are asked for on demand and not stored.
 */
#include "screens/developerai/CleanupGroupList.h"

#include "kit/MenuRow.h"
#include "kit/OutsideText.h"
#include "kit/Symbols.h"
#include "kit/Theme.h"
#include "model/CleanupCategory.h"
#include "model/Format.h"
#include "screens/developerai/CleanupCareText.h"

#include <QApplication>
#include <QHelpEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>

namespace dornave::ui {

namespace {

constexpr int kPadding = 10;
constexpr int kIconWidth = 20;
constexpr int kSpacing = 12;
// A minimum: paint widens the column when a size text needs more room.
constexpr int kTrailingWidth = 112;

QString utf8(std::string_view text) {
    // A string_view need not end in a zero byte, so its length is passed along.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Draws `text` wrapped into at most `lines` lines of `rect`, the last one
// elided; returns the height used.
int drawWrapped(QPainter& painter, const QRect& rect, const QString& text, int lines) {
    const QFontMetrics metrics(painter.font());
    QTextLayout layout(text, painter.font());
    layout.beginLayout();
    int y = rect.top();
    for (int n = 0; n < lines; ++n) {
        QTextLine line = layout.createLine();
        // The text ran out before the allowed number of lines, so the returned height covers just
        // the lines drawn.
        if (!line.isValid()) {
            break;
        }
        // Setting the width is what breaks the line. Its start and length can be read only after
        // this, and the next createLine continues from where it ended.
        line.setLineWidth(rect.width());
        const QString shown = text.mid(line.textStart(), line.textLength());
        const bool last = n == lines - 1;
        // The last line takes all the remaining text, not just its own share, so that an ellipsis
        // appears when something is left over. With two lines, the first draws its wrapped piece
        // and the second everything from its start onwards, cut to the width.
        const QString drawn =
            last ? metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, rect.width())
                 : shown;
        painter.drawText(QRect(rect.left(), y, rect.width(), metrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, drawn);
        y += metrics.height();
    }
    layout.endLayout();
    return y - rect.top();
}

} // namespace

void CleanupGroupModel::setGroups(std::vector<const CleanupGroup*> groups) {
    // The reset makes attached views drop their selection and stored indexes, which matters
    // because a row number may now stand for another group. The pointers are swapped between the
    // two calls, and the groups themselves are not owned here.
    beginResetModel();
    groups_ = std::move(groups);
    endResetModel();
}

std::vector<std::optional<std::string>> CleanupGroupModel::reasons() const {
    std::vector<std::optional<std::string>> reasons;
    reasons.reserve(groups_.size());
    for (const CleanupGroup* group : groups_) {
        // An empty reason is stored too, so that entry i still belongs to row i.
        reasons.push_back(reason(*group));
    }
    return reasons;
}

const CleanupGroup* CleanupGroupModel::group(int row) const {
    // An invalid index has row -1, so it ends here as well. data, paint and the event handlers
    // rely on getting null for a row that does not exist.
    if (row < 0 || static_cast<std::size_t>(row) >= groups_.size()) {
        return nullptr;
    }
    return groups_[static_cast<std::size_t>(row)];
}

int CleanupGroupModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children: a valid parent is itself a row, and answering with the full count
    // would make the list look like an endless tree.
    return parent.isValid() ? 0 : static_cast<int>(groups_.size());
}

QVariant CleanupGroupModel::data(const QModelIndex& index, int role) const {
    const CleanupGroup* shown = group(index.row());
    if (shown == nullptr) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return CareText::titleText(*shown);
    case Qt::ToolTipRole:
        return plainToolTip(QString::fromStdString(shown->id()));
    case Qt::AccessibleDescriptionRole:
        // What the row shows beside its title, as Activity's cards read.
        return QStringList{QString::fromStdString(Format::path(shown->url.path())),
                           CareText::sizeText(*shown), CareText::entriesText(*shown, QLocale()),
                           CareText::statusText(*shown, reason(*shown), QLocale())}
            .join(QStringLiteral(", "));
    case ReasonRole: {
        // Without a reason the result is an invalid QVariant, which a caller can tell apart from
        // an empty text.
        const auto reason = this->reason(*shown);
        return reason ? QVariant(QString::fromStdString(*reason)) : QVariant();
    }
    case IdRole:
        return QString::fromStdString(shown->id());
    default:
        return {};
    }
}

// The list is also the delegate's QObject parent, so it deletes the delegate and list_ does not
// outlive its target.
CleanupGroupDelegate::CleanupGroupDelegate(QListView* list,
                                           std::function<void(const CleanupGroup&)> reveal)
    : QStyledItemDelegate(list)
    , list_(list)
    , reveal_(std::move(reveal)) {}

// QRect's right() is the last pixel inside, hence the + 1. In a row 400 wide and 76 high at the
// origin, the square starts at x = 399 - 10 - 32 + 1 = 358 and y = 37 - 16 + 1 = 22, which leaves
// 10 pixels on its right and 22 above and below.
QRect CleanupGroupDelegate::revealRect(const QRect& row) {
    return {row.right() - kPadding - kRevealSide + 1, row.center().y() - kRevealSide / 2 + 1,
            kRevealSide, kRevealSide};
}

bool CleanupGroupDelegate::highlighted(const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    return drawnHighlighted(list_, index,
                            (option.state & QStyle::State_Selected) && list_->hasFocus() &&
                                list_->window()->isActiveWindow());
}

// The height is the same for each row whatever its text, so no group has to be measured. In
// return, paint must fit the title, the path and two status lines into kRowHeight.
QSize CleanupGroupDelegate::sizeHint(const QStyleOptionViewItem& option,
                                     const QModelIndex& /*index*/) const {
    return {option.rect.width(), kRowHeight};
}

// Widths are settled from the right: first the reveal button, then the size column, and the text
// gets what is left between that and the icon.
void CleanupGroupDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const auto* model = static_cast<const CleanupGroupModel*>(index.model());
    const CleanupGroup* group = model->group(index.row());
    if (group == nullptr) {
        return;
    }
    // Asked once per paint, so that the status text and its colour cannot disagree if the reason
    // changes in the meantime.
    const std::optional<std::string> reason = model->reason(*group);
    const bool lit = highlighted(option, index);
    const bool selected = option.state & QStyle::State_Selected;
    // The view reuses its painter for other rows, so pens and fonts set here must not leak. The
    // early return above comes before the save, which keeps save and restore paired.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect;
    if (lit) {
        painter->fillRect(row, Theme::accent());
    } else if (selected) {
        // A selected row that is not highlighted, for instance when the list has lost the focus,
        // gets the quiet fill and keeps its normal text colours.
        painter->fillRect(row, Theme::well());
    }
    const QColor ink = lit ? Theme::onAccent() : Theme::ink();
    const QColor secondary = lit ? Theme::onAccent() : Theme::secondary();

    // The icon.
    const QRect icon(row.left() + kPadding, row.top(), kIconWidth, row.height());
    const bool inspection = group->inspectionOnly();
    Symbols::paint(*painter, CareText::symbolName(*group),
                   QRectF(icon.left(), icon.center().y() - 8, kIconWidth, 16),
                   lit          ? Theme::onAccent()
                   : inspection ? Theme::secondary()
                                : Theme::accent());

    // The symbol is drawn 9 pixels in from each side, 14 across, while the whole 32-pixel square
    // takes the click.
    const QRect reveal = revealRect(row);
    const int trailingRight = reveal.left() - 8;
    const int textLeft = icon.right() + 1 + kSpacing;
    // A size with its figure on disk beside it is wider than the column.
    const QFont sizeFont = systemFont(13, QFont::DemiBold);
    const QFontMetrics sizeMetrics(sizeFont);
    const QString sizeText = CareText::sizeText(*group);
    const int trailingWidth = std::max(kTrailingWidth, sizeMetrics.horizontalAdvance(sizeText) + 2);
    const int textRight = trailingRight - trailingWidth - 8;
    // For a row 400 wide with the minimum size column, text runs from 10 + 20 + 12 = 42 to 350 -
    // 112 - 8 = 230, so it gets 188 pixels. In a very narrow list the difference turns negative
    // and is held at 0.
    const int textWidth = std::max(0, textRight - textLeft);
    int y = row.top() + 4;

    // Owner and name, then the category.
    const QFont title = systemFont(13, QFont::Medium);
    const QFont small = systemFont(11);
    painter->setFont(title);
    const QFontMetrics titleMetrics(title);
    const QFontMetrics smallMetrics(small);
    const QString category = utf8(CleanupCategories::title(group->category));
    // The category may take a third of the text width at most, and the name gives way to it. Of
    // 188 pixels a long category gets 62, leaving the name 188 - 62 - 6 = 120.
    const int categoryWidth = std::min(smallMetrics.horizontalAdvance(category) + 2, textWidth / 3);
    const QString name = titleMetrics.elidedText(CareText::titleText(*group), Qt::ElideMiddle,
                                                 std::max(0, textWidth - categoryWidth - 6));
    painter->setPen(ink);
    painter->drawText(QRect(textLeft, y, textWidth, titleMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
    painter->setFont(small);
    painter->setPen(secondary);
    // Placed by the width of the name as drawn, after eliding, so the category follows a short
    // name directly instead of standing in a column of its own.
    const int categoryLeft = textLeft + titleMetrics.horizontalAdvance(name) + 6;
    painter->drawText(QRect(categoryLeft, y, categoryWidth, titleMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      smallMetrics.elidedText(category, Qt::ElideRight, categoryWidth));
    y += titleMetrics.height() + 3;

    // The path.
    const QFont pathFont = systemFont(12);
    const QFontMetrics pathMetrics(pathFont);
    painter->setFont(pathFont);
    painter->drawText(
        QRect(textLeft, y, textWidth, pathMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        pathMetrics.elidedText(QString::fromStdString(Format::path(group->url.path())),
                               Qt::ElideMiddle, textWidth));
    y += pathMetrics.height() + 3;

    // The status, on at most two lines.
    painter->setFont(small);
    // Highlighting decides first, because the accent fill needs its own text colour. Otherwise a
    // group with a reason against cleaning is muted and one without is shown as positive.
    painter->setPen(lit ? Theme::onAccent() : reason ? Theme::secondary() : Theme::positive());
    drawWrapped(*painter, QRect(textLeft, y, textWidth, 2 * smallMetrics.height()),
                CareText::statusText(*group, reason, QLocale()), 2);

    // Size and entries, right-aligned.
    const int blockHeight = sizeMetrics.height() + 3 + smallMetrics.height();
    const int top = row.center().y() - blockHeight / 2;
    const QRect trailing(trailingRight - trailingWidth, top, trailingWidth, blockHeight);
    painter->setFont(sizeFont);
    painter->setPen(ink);
    painter->drawText(QRect(trailing.left(), top, trailingWidth, sizeMetrics.height()),
                      Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, sizeText);
    painter->setFont(small);
    painter->setPen(secondary);
    // The column was widened for the size only, so this line is the one that may have to be
    // elided.
    painter->drawText(QRect(trailing.left(), top + sizeMetrics.height() + 3, trailingWidth,
                            smallMetrics.height()),
                      Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                      smallMetrics.elidedText(CareText::entriesText(*group, QLocale()),
                                              Qt::ElideLeft, trailingWidth));

    // The reveal button.
    Symbols::paint(*painter, QStringLiteral("arrow.up.right"),
                   QRectF(reveal).adjusted(9, 9, -9, -9),
                   lit ? Theme::onAccent() : Theme::secondary());

    // Filled rows need no separator. On the others, the half pixel puts the one-pixel line on the
    // centre of the row's last pixel line, so antialiasing does not smear it over two.
    if (!lit && !selected) {
        painter->setPen(QPen(Theme::rule(), 1));
        painter->drawLine(QPointF(textLeft, row.bottom() + 0.5),
                          QPointF(row.right(), row.bottom() + 0.5));
    }
    painter->restore();
}

bool CleanupGroupDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                       const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
    // Only these three types are handled as mouse events below; the cast depends on this check
    // coming first.
    if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonPress &&
        event->type() != QEvent::MouseButtonDblClick) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton ||
        !revealRect(option.rect).contains(mouse->position().toPoint())) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    // The button's whole square is its own: a click there reveals and never
    // changes the selection.
    if (event->type() == QEvent::MouseButtonRelease) {
        if (const CleanupGroup* group =
                static_cast<const CleanupGroupModel*>(index.model())->group(index.row())) {
            reveal_(*group);
        }
    }
    // Press and double-click in the square are consumed too, although only the release reveals.
    return true;
}

bool CleanupGroupDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                     const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto* model = static_cast<const CleanupGroupModel*>(index.model());
    const CleanupGroup* group = model->group(index.row());
    if (group != nullptr && event->type() == QEvent::ToolTip) {
        // The event position and the row's rectangle are both in viewport coordinates, so they can
        // be compared directly.
        const bool onReveal = revealRect(option.rect).contains(event->pos());
        showPlainToolTip(
            event->globalPos(),
            onReveal ? CareText::revealText(*group) : QString::fromStdString(group->id()), view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace dornave::ui
