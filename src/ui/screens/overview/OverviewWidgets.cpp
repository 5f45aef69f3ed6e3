/*
 * Provides the small building blocks of the cards: a button made of child widgets, two painted
 * bars, and helpers that create layouts, symbols and labels. The bars keep the raw byte counts and
 * work out their pixel widths from the current width at each paint, so they follow a resize
 * without being told. RowButton leaves all drawing to its children and passes their clicks to
 * itself, and linkButton() assembles one from a label and an optional chevron. Widgets made by the
 * helpers without a parent belong to the caller until a layout or parent takes them.
 */
#include "screens/overview/OverviewWidgets.h"

#include "kit/FocusRing.h"
#include "kit/Label.h"
#include "kit/OutsideText.h"
#include "kit/Surfaces.h"
#include "kit/SymbolView.h"
#include "kit/Theme.h"
#include "screens/overview/OverviewValues.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace dornave::ui::overview {

RowButton::RowButton(QWidget* parent)
    : QAbstractButton(parent)
    , row_(new QHBoxLayout(this)) {
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    // Tab reaches the button, but a click doesn't move the focus to it.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
    new FocusRing(this, 2, 6);
}

void RowButton::add(QWidget* widget, int stretch, Qt::Alignment alignment) {
    // Without this the child under the pointer would be the target of the mouse event instead of
    // the button. It also means that a child added here can't be clicked on its own.
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    row_->addWidget(widget, stretch, alignment);
}

void RowButton::addStretch() {
    row_->addStretch(1);
}

QSize RowButton::sizeHint() const {
    return row_->sizeHint();
}

QSize RowButton::minimumSizeHint() const {
    return row_->minimumSize();
}

// QAbstractButton leaves this method pure virtual, so it must exist even though the children do
// the drawing.
void RowButton::paintEvent(QPaintEvent*) {}

void RowButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    // Qt also sends this event when an ancestor is disabled or enabled, so the row dims along with
    // its card.
    if (event->type() == QEvent::EnabledChange) {
        updateOpacity();
    }
}

void RowButton::updateOpacity() {
    // The plain style shows a disabled button dimmed.
    if (isEnabled()) {
        // The widget owns its effect and deletes the old one when another or null is set, so
        // repeated changes don't pile up effects.
        setGraphicsEffect(nullptr);
    } else {
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(0.4);
        setGraphicsEffect(effect);
    }
}

VolumeBar::VolumeBar(std::int64_t total, std::int64_t used, std::int64_t available, QWidget* parent)
    : QWidget(parent)
    , used_(used)
    , available_(available) {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // `total` is used only in this text. The bar compares used with used + available: with 100 in
    // total, 60 used and 30 available, it fills two thirds, not 60%.
    setAccessibleName(volumeAccessibleText(total, available));
}

double VolumeBar::usedWidth() const {
    return volumeUsedWidth(used_, available_, width());
}

void VolumeBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double used = std::min(usedWidth(), static_cast<double>(width()));
    if (used > 0) {
        paintRoundedBox(painter, QRectF(0, 0, used, height()), 3, Theme::accent(), Theme::clear(),
                        0);
    }
    // At 400 px with 300 used and 100 available, the accent part covers 0 to 297 and the rest 300
    // to 400. With nothing available the rest starts at 400 and is not drawn.
    const double rest = std::max(0.0, used) + 3; // the row's 3 px spacing
    if (width() - rest > 0) {
        paintRoundedBox(painter, QRectF(rest, 0, width() - rest, height()), 3, Theme::well(),
                        Theme::clear(), 0);
    }
}

SizeBar::SizeBar(std::int64_t size, std::int64_t largest, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , size_(size)
    , largest_(largest)
    , color_(color) {
    setFixedHeight(5);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

double SizeBar::barWidth() const {
    // The cap keeps the rounded right end inside the widget when `size_` is larger than
    // `largest_`.
    return std::min(sizeBarWidth(size_, largest_, width()), static_cast<double>(width()));
}

void SizeBar::paintEvent(QPaintEvent*) {
    const double w = barWidth();
    if (w <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintRoundedBox(painter, QRectF(0, 0, w, height()), height() / 2.0, color_, Theme::clear(), 0);
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// The row has no parent yet, so the caller must add it to a layout or set it on a widget.
QHBoxLayout* hbox(int spacing) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

QVBoxLayout* vbox(QWidget* owner, int spacing) {
    // This installs the column as the owner's layout. Qt allows one layout per widget, so the
    // owner must not have one already.
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

SymbolView* symbol(const QString& name, const QColor& color, int side, QWidget* parent) {
    auto* view = new SymbolView(name, color, parent);
    view->setFixedSize(side, side);
    return view;
}

QWidget* framedSymbol(const QString& name, const QColor& color, int side, int frame) {
    auto* holder = new QWidget;
    // The fixed frame lets texts beside symbols of different sizes start at the same x when the
    // rows share one `frame` value.
    holder->setFixedWidth(frame);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(symbol(name, color, side), 0, Qt::AlignCenter);
    return holder;
}

QLabel* wrapped(const QString& value, int pixelSize, const QColor& color) {
    QLabel* label = styledLabel(value, pixelSize, QFont::Normal, color);
    label->setWordWrap(true);
    return label;
}

RowButton* linkButton(const QString& title, int pixelSize, QFont::Weight weight, bool chevron) {
    auto* button = new RowButton;
    // The title is drawn by a child label and the button's own text stays empty, so a screen
    // reader needs the name set here.
    button->setAccessibleName(title);
    QLabel* label = styledLabel(title, pixelSize, weight, Theme::accent(), button);
    button->add(label, 0, Qt::AlignVCenter);
    if (chevron) {
        // The stretch takes up the spare width, which keeps the title at the left and moves the
        // chevron to the right edge.
        button->addStretch();
        button->add(symbol(QStringLiteral("chevron.right"), Theme::accent(), 10), 0,
                    Qt::AlignVCenter);
    }
    return button;
}

} // namespace dornave::ui::overview
