/*
 * Paints a symbol over an optional circle and leaves clicks and keys to QAbstractButton. The
 * setters store a value and ask for a repaint, and paintEvent() reads them all afresh.
 */
#include "kit/IconButton.h"

#include "kit/Symbols.h"
#include "kit/Theme.h"

#include <QPainter>

namespace dornave::ui {

IconButton::IconButton(const QString& symbol, int glyphSize, QWidget* parent)
    : QAbstractButton(parent)
    , glyphSize_(glyphSize)
    , glyph_(Theme::ink())
    , circle_(Theme::clear()) {
    // Tab reaches the button, but a click does not take the focus from where it was.
    setFocusPolicy(Qt::TabFocus);
    setSymbol(symbol);
    iconHitArea(this, 32);
}

void IconButton::setSymbol(const QString& name) {
    symbol_ = name;
    Symbols::tag(this, name);
    update();
}

void IconButton::setGlyphColor(const QColor& color) {
    glyph_ = color;
    update();
}

void IconButton::setCircleColor(const QColor& color) {
    circle_ = color;
    update();
}

// The hint is the current size, which iconHitArea() fixes in the constructor.
QSize IconButton::sizeHint() const {
    return size();
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square(rect());
    if (circle_.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(circle_);
        painter.drawEllipse(square);
    }
    const QPointF centre = square.center();
    // A 16 px glyph in a 32 px button starts at 16 - 8 = 8 on both axes.
    Symbols::paint(painter, symbol_,
                   QRectF(centre.x() - glyphSize_ / 2.0, centre.y() - glyphSize_ / 2.0, glyphSize_,
                          glyphSize_),
                   glyph_);
}

void iconHitArea(IconButton* button, int side) {
    button->setFixedSize(side, side);
}

} // namespace dornave::ui
