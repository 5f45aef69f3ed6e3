/*
 * Draws rounded boxes and builds the card, field and page widgets that use them. Painting ends in
 * paintRoundedBox: cards call it directly, while fields go through paintControlSurface, which
 * turns the focus flag into a border colour and width. A field surface learns its focus from a
 * direct call or from an event filter on the field it follows. The free functions hand back new
 * widgets, and one made without a parent is the caller's until a layout or a parent takes it.
 */
#include "kit/Surfaces.h"

#include "kit/FocusRing.h"
#include "kit/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace dornave::ui {

void paintRoundedBox(QPainter& painter, const QRectF& bounds, qreal radius, const QColor& fill,
                     const QColor& border, qreal borderWidth) {
    // Saved and restored so that the antialiasing hint does not stay on in the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(bounds, radius, radius);
    painter.fillPath(shape, fill);
    if (border.alpha() > 0 && borderWidth > 0) {
        const qreal half = borderWidth / 2;
        // A stroke is centred on its path, so the path moves in by half the width and its radius
        // shrinks as much: a 2 px border at radius 8 follows a path of radius 7, and its outer
        // edge lands on the bounds.
        QPainterPath outline;
        outline.addRoundedRect(bounds.adjusted(half, half, -half, -half), radius - half,
                               radius - half);
        painter.strokePath(outline, QPen(border, borderWidth));
    }
    painter.restore();
}

void paintControlSurface(QPainter& painter, const QRectF& bounds, bool focused) {
    paintRoundedBox(painter, bounds, ControlSurface::kRadius, Theme::surface(),
                    focused ? Theme::accent() : Theme::rule(), focused ? 2 : 1);
}

CardFrame::CardFrame(QWidget* parent)
    : QWidget(parent) {}

void CardFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintRoundedBox(painter, QRectF(rect()), kRadius, Theme::surface(), Theme::rule(), 1);
}

Panel::Panel(QWidget* parent)
    : CardFrame(parent)
    , layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout_->setSpacing(0);
    // Maximum makes the size hint the upper limit of the height, so a card in a taller column is
    // not stretched.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

Panel* panel(QWidget* content) {
    auto* card = new Panel;
    card->contentLayout()->addWidget(content);
    return card;
}

ControlSurface::ControlSurface(QWidget* content, QWidget* parent)
    : QWidget(parent) {
    // Of the 32 px, the border room of 2 px at top and bottom leaves the content 28 px.
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    // The content stays inside the widest border, which is drawn under it.
    row->setContentsMargins(kBorderRoom, kBorderRoom, kBorderRoom, kBorderRoom);
    row->setSpacing(0);
    if (content != nullptr) {
        row->addWidget(content);
    }
}

void ControlSurface::setFocused(bool focused) {
    if (focused_ != focused) {
        focused_ = focused;
        update();
    }
}

// One field is followed at a time. Null ends the following and leaves the border as it was last
// set.
void ControlSurface::followFocusOf(QWidget* field) {
    if (followed_ != nullptr) {
        followed_->removeEventFilter(this);
    }
    followed_ = field;
    if (field != nullptr) {
        setShowsOwnFocus(field);
        field->installEventFilter(this);
        // A field that already has the focus sends no new FocusIn, so its state is read once here.
        setFocused(field->hasFocus());
    }
}

bool ControlSurface::eventFilter(QObject* watched, QEvent* event) {
    if (watched == followed_) {
        if (event->type() == QEvent::FocusIn) {
            setFocused(true);
        } else if (event->type() == QEvent::FocusOut) {
            setFocused(false);
        } else if (event->type() == QEvent::Destroy) {
            // The field is being destroyed; without this the next followFocusOf would call
            // removeEventFilter on a dead widget.
            followed_ = nullptr;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ControlSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintControlSurface(painter, QRectF(rect()), focused_);
}

ControlSurface* controlSurface(QWidget* content, bool focused) {
    auto* surface = new ControlSurface(content);
    surface->setFocused(focused);
    return surface;
}

QWidget* ruleLine(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // A plain QWidget paints no ground of its own; with this on, Qt fills it with the palette's
    // Window colour, which is set below.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, Theme::rule());
    line->setPalette(palette);
    return line;
}

// The host must not have a layout yet, since a widget takes only one.
Panel* fillWithPanel(QWidget* host, int spacing) {
    auto* outer = new QVBoxLayout(host);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new Panel(host);
    outer->addWidget(panel);
    panel->contentLayout()->setSpacing(spacing);
    return panel;
}

QScrollArea* compactPage(QWidget* content) {
    auto* padded = new QWidget;
    auto* column = new QVBoxLayout(padded);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(0);
    column->addWidget(content);

    auto* page = new QScrollArea;
    page->setFrameShape(QFrame::NoFrame);
    // Keeps the content at the viewport's width, as there is no horizontal bar to reach anything
    // wider.
    page->setWidgetResizable(true);
    page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    page->setWidget(padded);
    // Tab moves between the page's controls; the page itself is no stop
    // (the wheel and the scroll bar still scroll it).
    page->setFocusPolicy(Qt::NoFocus);
    page->viewport()->setAutoFillBackground(false);
    // Must come after setWidget, which turns the background fill of its widget on.
    padded->setAutoFillBackground(false);
    return page;
}

} // namespace dornave::ui
