/*
 * Holds a symbol name and a colour and hands both to Symbols at each paint, so a change needs no
 * more than storing the value and asking for a repaint.
 */
#include "kit/SymbolView.h"

#include "kit/Symbols.h"

#include <QPainter>

namespace dornave::ui {

SymbolView::SymbolView(const QString& symbol, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , symbol_(symbol)
    , color_(color) {
    Symbols::tag(this, symbol);
}

void SymbolView::setColor(const QColor& color) {
    color_ = color;
    update();
}

void SymbolView::setSymbol(const QString& symbol) {
    if (symbol_ != symbol) {
        symbol_ = symbol;
        // The tag has to change with the name, or the property would still tell the old symbol.
        Symbols::tag(this, symbol_);
        update();
    }
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Symbols::paint(painter, symbol_, QRectF(rect()), color_);
}

} // namespace dornave::ui
