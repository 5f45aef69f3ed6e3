/*
 * Draws three small controls by hand: two kinds of button and a bar split into coloured segments.
 * The buttons derive their size hints from the text and font they paint with. The bar stores its
 * slices and total and works out the segment rectangles from them at the current width on demand,
 * so the painted colours and the child elements carrying the tooltips share one geometry. New data
 * rebuilds those children; a resize only moves them.
 */
#include "screens/storagebrowser/StorageWidgets.h"

#include "kit/OutsideText.h"
#include "kit/Surfaces.h"
#include "kit/Symbols.h"
#include "kit/Theme.h"
#include "screens/storagebrowser/StorageBrowserModel.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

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
    // Rounded up, since a hint cut to whole pixels could be narrower than the label: 61.2 counts
    // as 62.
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
        // The half pixel of slack keeps a label that just fits from being shortened over a
        // rounding difference.
        const QString label = metrics.elidedText(text(), Qt::ElideRight, room + 0.5);
        // Measured from the shortened label, so symbol and text are centred as one group. In a box
        // from 0 to 120 with a 60 wide label, the group is 80 wide, the symbol starts at 20 and
        // the text at 40.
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
    // Reached with the Tab key; a click leaves the focus where it was.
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

ShareBar::ShareBar(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("shareBar"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Share of this folder"));
}

void ShareBar::setSlices(std::vector<StorageBrowser::FolderSlice> slices, std::int64_t total) {
    slices_ = std::move(slices);
    total_ = total;
    // Deleting a child also detaches it from this widget, so only the stored pointers remain to be
    // cleared.
    for (QWidget* element : elements_) {
        delete element;
    }
    elements_.clear();
    for (const auto& slice : slices_) {
        auto* element = new QWidget(this);
        setPlainToolTip(element, StorageBrowser::sliceHelp(slice, total_));
        element->setAccessibleName(StorageBrowser::sliceAccessibleName(slice, total_));
        // A child added to a parent that is already visible stays hidden until shown.
        element->show();
        elements_.push_back(element);
    }
    // New slices cause no resize event, so the children are placed here.
    placeElements();
    update();
}

std::vector<QRectF> ShareBar::segments() const {
    std::vector<QRectF> result;
    // A total of zero or less counts as 1, which avoids a division by zero. At width 200 and total
    // 1000, slices of 500 and 300 bytes become 0 to 100 and 100 to 160; the rest stays unpainted.
    const double scale =
        static_cast<double>(width()) / static_cast<double>(std::max<std::int64_t>(total_, 1));
    double x = 0;
    for (const auto& slice : slices_) {
        const double w = static_cast<double>(slice.bytes) * scale;
        result.emplace_back(x, 0, w, height());
        x += w;
    }
    return result;
}

void ShareBar::placeElements() {
    const auto rects = segments();
    for (std::size_t i = 0; i < elements_.size() && i < rects.size(); ++i) {
        // Grown outwards to whole pixels, as widgets need: 10.4 to 20.6 becomes 10 to 21, so
        // neighbours may overlap by a pixel.
        elements_[i]->setGeometry(rects[i].toAlignedRect());
    }
}

void ShareBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeElements();
}

void ShareBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    // Rounds the bar's outer corners only; the segments inside keep straight edges.
    painter.setClipPath(clip);
    const auto rects = segments();
    for (std::size_t i = 0; i < slices_.size(); ++i) {
        const QRectF& r = rects[i];
        painter.fillRect(r, StorageBrowser::sliceColor(slices_[i].colorIndex));
        // A 2 px surface line along the trailing edge parts the segments.
        painter.fillRect(
            QRectF(r.right() - std::min(2.0, r.width()), 0, std::min(2.0, r.width()), height()),
            Theme::surface());
    }
}

} // namespace dornave::ui
