#include "screens/storagebrowser/StorageWidgets.h"

#include "kit/OutsideText.h"
#include "kit/Surfaces.h"
#include "kit/Symbols.h"
#include "kit/Theme.h"
#include "screens/storagebrowser/StorageBrowserModel.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <cmath>

namespace dornave::ui {

SymbolActionButton::SymbolActionButton(const QString& symbol, const QString& text, QWidget* parent)
    : ActionButton(text, {}, parent)
    , symbol_(symbol) {
    Symbols::tag(this, symbol);
    if (text.isEmpty()) {
        setFixedSize(kHeight, kHeight);
    }
}

QSize SymbolActionButton::sizeHint() const {
    if (text().isEmpty()) {
        return {kHeight, kHeight};
    }
    const int label = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
    return {label + kSymbolSize + kSymbolSpacing + 2 * kPadding, kHeight};
}

void SymbolActionButton::paintContent(QPainter& content, const QRectF& box,
                                      const ActionStyle::Colors& colors) {
    if (text().isEmpty()) {
        const QPointF centre = box.center();
        Symbols::paint(content, symbol_,
                       QRectF(centre.x() - kSymbolSize / 2.0, centre.y() - kSymbolSize / 2.0,
                              kSymbolSize, kSymbolSize),
                       colors.label);
    } else {
        const QFontMetricsF metrics(font());
        const qreal room = box.width() - 2 * kPadding - kSymbolSize - kSymbolSpacing;
        const QString label = metrics.elidedText(text(), Qt::ElideRight, room + 0.5);
        const qreal width = kSymbolSize + kSymbolSpacing + metrics.horizontalAdvance(label);
        const qreal left = box.center().x() - width / 2;
        Symbols::paint(content, symbol_,
                       QRectF(left, box.center().y() - kSymbolSize / 2.0, kSymbolSize, kSymbolSize),
                       colors.label);
        content.setPen(colors.label);
        content.setFont(font());
        content.drawText(
            QRectF(left + kSymbolSize + kSymbolSpacing, 0,
                   box.width() - (left + kSymbolSize + kSymbolSpacing), box.height()),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextHideMnemonic, label);
    }
}

TextButton::TextButton(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : QAbstractButton(parent)
    , color_(color) {
    setText(oneLine(text));
    setAccessibleName(oneLine(text));
    setFont(font);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TextButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 2, 28};
}

void TextButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(color_);
    painter.setFont(font());
    painter.setOpacity(isDown() ? 0.6 : 1.0);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

} // namespace dornave::ui
