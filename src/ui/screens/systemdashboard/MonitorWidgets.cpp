/*
 * Implements the small painted and composed widgets that the monitor's views share. Most hold a
 * value, and their setters store it and ask for a repaint, plus a new layout pass where the size
 * hint depends on it; the paint handlers then work out colours, widths and font sizes afresh. The
 * history chart differs in that it stores no samples: it reads the monitor's latest reading and
 * history each time it paints, and the History functions turn them into points. All drawing is
 * done in logical widget coordinates, with shares running from 0 to 1.
 */
#include "screens/systemdashboard/MonitorWidgets.h"

#include "kit/Decorative.h"
#include "kit/OutsideText.h"
#include "kit/Symbols.h"
#include "kit/Theme.h"
#include "screens/systemdashboard/MonitorDisplay.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace dornave::ui {

namespace {

// Starts from the widget's own palette so that its other roles survive. Setting three roles covers
// labels, text views and buttons, which take their text colour from different ones.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

// A symbol painted in the widget's square; it follows its owner's symbol.
class Glyph : public QWidget {
public:
    // The pointers refer to the owner's fields, so the owner must keep them valid for as long as
    // this can paint, and must call update() after changing them, since nothing here notices a
    // change.
    Glyph(const QString* symbol, const QColor* color, int side, QWidget* parent)
        : QWidget(parent)
        , symbol_(symbol)
        , color_(color) {
        setFixedSize(side, side);
        markDecorative(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        Symbols::paint(painter, *symbol_, QRectF(rect()), *color_);
    }

private:
    const QString* symbol_;
    const QColor* color_;
};

// A radius of half the height makes the ends semicircles. Qt limits the radius to half the width
// as well, so a 2 px fill in a 5 px high bar becomes a narrow ellipse rather than spilling past
// its bounds.
QPainterPath capsule(const QRectF& bounds) {
    QPainterPath path;
    const qreal radius = bounds.height() / 2;
    path.addRoundedRect(bounds, radius, radius);
    return path;
}

} // namespace

QLabel* makeLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
                  QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setFont(systemFont(pixelSize, weight));
    setTextColor(label, color);
    return label;
}

// The glyph is given the addresses of symbol_ and color_, which are declared before glyph_ and are
// therefore already initialised. Moving them below it in the class would break that order.
SymbolLabel::SymbolLabel(const QString& symbol, const QString& text, int pixelSize,
                         QFont::Weight weight, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , symbol_(symbol)
    , color_(color)
    , glyph_(new Glyph(&symbol_, &color_, pixelSize, this))
    , text_(makeLabel(text, pixelSize, weight, color, this)) {
    Symbols::tag(this, symbol);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The gap is a third of the text size but at least 4 px: 14 px text gives 4, 18 px text gives
    // 6.
    row->setSpacing(std::max(4, pixelSize / 3));
    row->addWidget(glyph_, 0, Qt::AlignVCenter);
    row->addWidget(text_, 0, Qt::AlignVCenter);
}

// The glyph sees the new symbol and colour through its pointers and only needs a repaint, whereas
// the text label has its own copy of both text and colour to update.
void SymbolLabel::set(const QString& symbol, const QString& text, const QColor& color) {
    symbol_ = symbol;
    color_ = color;
    Symbols::tag(this, symbol);
    text_->setText(text);
    setTextColor(text_, color);
    glyph_->update();
}

ShrinkingLabel::ShrinkingLabel(int pixelSize, QFont::Weight weight, double minimumScale,
                               const QColor& color, QWidget* parent)
    : QWidget(parent)
    , pixelSize_(pixelSize)
    , weight_(weight)
    , minimumScale_(minimumScale)
    , color_(color) {
    // Ignoring the hint lets a layout make the label narrower than its text, which is what
    // triggers the shrinking. The height is fixed for the full font size, so a smaller font does
    // not move the rows below.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(QFontMetrics(fontAt(pixelSize)).height());
}

QFont ShrinkingLabel::fontAt(int pixelSize) const {
    return systemFont(pixelSize, weight_);
}

// An unchanged text costs no layout pass or repaint, which matters because the views set it again
// on every reading.
void ShrinkingLabel::setText(const QString& text) {
    if (text_ != text) {
        text_ = text;
        setAccessibleName(text);
        updateGeometry();
        update();
    }
}

// Tries each whole pixel size from the full one downwards and returns the first that fits. The
// smallest size is returned without measuring, as paintEvent() elides whatever is still too wide.
// With 24 px and a scale of 0.7 the product is 16.8, so the smallest size is 17.
int ShrinkingLabel::drawnPixelSize() const {
    const int smallest =
        std::max(1, static_cast<int>(std::ceil(pixelSize_ * minimumScale_ - 1e-9)));
    for (int size = pixelSize_; size > smallest; --size) {
        if (QFontMetrics(fontAt(size)).horizontalAdvance(text_) <= width()) {
            return size;
        }
    }
    return smallest;
}

// Measured at the full size, not the drawn one, so the hint does not depend on the current width.
QSize ShrinkingLabel::sizeHint() const {
    return {QFontMetrics(fontAt(pixelSize_)).horizontalAdvance(text_), height()};
}

QSize ShrinkingLabel::minimumSizeHint() const {
    return {0, height()};
}

void ShrinkingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFont font = fontAt(drawnPixelSize());
    painter.setFont(font);
    painter.setPen(color_);
    // Text that fits comes back unchanged; an ellipsis appears only when even the smallest size is
    // too wide.
    const QString shown = QFontMetrics(font).elidedText(text_, Qt::ElideRight, width());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

ResourceBar::ResourceBar(std::optional<double> fraction, const QColor& color, int height,
                         QWidget* parent)
    : QWidget(parent)
    , fraction_(fraction)
    , color_(color) {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    markDecorative(this);
}

void ResourceBar::setFraction(std::optional<double> fraction) {
    fraction_ = fraction;
    update();
}

QSize ResourceBar::sizeHint() const {
    return {120, height()};
}

void ResourceBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(rect());
    painter.fillPath(capsule(track), Theme::well());
    const double fill = barFill(fraction_, track.width());
    if (fill > 0) {
        painter.fillPath(capsule(QRectF(track.left(), track.top(), fill, track.height())), color_);
    }
}

PressureBadge::PressureBadge(MemoryPressure pressure, QWidget* parent)
    : QWidget(parent)
    , pressure_(pressure) {
    setFont(systemFont(12, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(pressureLook(pressure).accessibleName);
}

// A different level has a different title, so the badge's width can change and the layout must be
// told along with the repaint.
void PressureBadge::setPressure(MemoryPressure pressure) {
    if (pressure_ != pressure) {
        pressure_ = pressure;
        setAccessibleName(pressureLook(pressure).accessibleName);
        updateGeometry();
        update();
    }
}

QString PressureBadge::title() const {
    return pressureLook(pressure_).title;
}

QColor PressureBadge::color() const {
    return pressureLook(pressure_).color;
}

// The extra 16 and 8 px are the 8 px side and 4 px top and bottom insets that paintEvent() takes
// off again; change both together or the title no longer fits its capsule.
QSize PressureBadge::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(title()) + 16, metrics.height() + 8};
}

void PressureBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The same colour at 8% opacity forms the capsule, so the background behind the badge shows
    // through.
    QColor pale = color();
    pale.setAlphaF(0.08);
    painter.fillPath(capsule(QRectF(rect())), pale);
    painter.setPen(color());
    painter.drawText(rect().adjusted(8, 4, -8, -4), Qt::AlignCenter | Qt::TextSingleLine, title());
}

MetricRow::MetricRow(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent)
    , label_(makeLabel(label, 13, QFont::Normal, Theme::secondary(), this))
    , value_(makeLabel(value, 13, QFont::Normal, Theme::ink(), this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(value_, 0, Qt::AlignVCenter);
}

QString MetricRow::label() const {
    return label_->text();
}

QString MetricRow::value() const {
    return value_->text();
}

void MetricRow::setValue(const QString& value) {
    value_->setText(value);
}

MetricRow* metricRow(const QString& label, const QString& value, QWidget* parent) {
    return new MetricRow(label, value, parent);
}

Disclosure* aboutNote(const QString& title, const QString& text, QWidget* parent) {
    return new Disclosure(
        title, text,
        {.pixelSize = 12, .spacing = 4, .indent = 0, .quietArrow = true, .pointingHand = true},
        parent);
}

// Both signals are needed: the latest reading sets the right edge and the current value in the
// accessible name, while the history supplies the line.
HistoryChart::HistoryChart(SystemMonitor& monitor, bool memory, QWidget* parent)
    : QWidget(parent)
    , monitor_(monitor)
    , memory_(memory) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(systemFont(10));
    connect(&monitor, &SystemMonitor::latestChanged, this, &HistoryChart::refresh);
    connect(&monitor, &SystemMonitor::historyChanged, this, &HistoryChart::refresh);
    refresh();
}

void HistoryChart::refresh() {
    setAccessibleName(History::accessibleName(monitor_.latest(), monitor_.history(), memory_));
    update();
}

bool HistoryChart::showsCollecting() const {
    return History::collecting(monitor_.history(), memory_);
}

QColor HistoryChart::color() const {
    return memory_ ? Theme::memory() : Theme::cpu();
}

QSize HistoryChart::sizeHint() const {
    return {240, kHeight};
}

// Half a text line is kept free above and below because the 100% and 0% labels are centred on the
// plot's edges. With a 12 px line height the 96 px widget gets a plot from 6 to 90. On the left,
// the widest label plus a 6 px gap is reserved, and a widget narrower than that gets a plot of
// zero width.
QRectF HistoryChart::plotRect() const {
    const QFontMetrics metrics(font());
    int labels = 0;
    for (const double mark : {0.0, 0.5, 1.0}) {
        labels = std::max(labels, metrics.horizontalAdvance(monitorPercent(mark)));
    }
    const qreal half = metrics.height() / 2.0;
    return QRectF(labels + 6, half, std::max(0, width() - labels - 6), height() - 2 * half);
}

void HistoryChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF plot = plotRect();
    // Widget coordinates grow downwards, so the share is subtracted from the bottom: in a plot
    // from 6 to 90, a value of 0.5 lands at 48.
    const auto yAt = [&](double value) { return plot.bottom() - value * plot.height(); };

    // The y axis: grid lines and labels at exactly 0, 50 and 100 %.
    const QFontMetrics metrics(font());
    for (const double mark : {0.0, 0.5, 1.0}) {
        const qreal y = yAt(mark);
        painter.setPen(QPen(Theme::rule(), 1));
        // Half a pixel past a whole coordinate is the centre of a pixel row, so at a scale of 1
        // the antialiased 1 px line stays sharp instead of blurring over two rows.
        painter.drawLine(QPointF(plot.left(), std::round(y) + 0.5),
                         QPointF(plot.right(), std::round(y) + 0.5));
        painter.setPen(Theme::secondary());
        painter.drawText(QRectF(0, y - metrics.height() / 2.0, plot.left() - 6, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, monitorPercent(mark));
    }

    // The current time is used only when there is no reading. Otherwise the edge is tied to the
    // latest reading, so a mere repaint does not shift the line.
    const Date end = History::end(monitor_.latest(), Date::now());
    const auto points = History::points(monitor_.history(), end, memory_);
    if (points.size() >= 2) {
        painter.save();
        // Clipping keeps the stroke's width, and any point beyond the plot's range, from running
        // into the axis labels.
        painter.setClipRect(plot);
        QPainterPath line;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const QPointF at(plot.left() + points[i].x * plot.width(), yAt(points[i].y));
            if (i == 0) {
                line.moveTo(at);
            } else {
                line.lineTo(at);
            }
        }
        // The area follows the line, drops to the 0% level below the last point and returns below
        // the first. It covers just the time that has points: with x from 0.5 to 1, the left half
        // stays empty.
        QPainterPath area = line;
        area.lineTo(plot.left() + points.back().x * plot.width(), yAt(0));
        area.lineTo(plot.left() + points.front().x * plot.width(), yAt(0));
        area.closeSubpath();
        QColor fill = color();
        fill.setAlphaF(0.1);
        painter.fillPath(area, fill);
        QPen pen(color(), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        painter.strokePath(line, pen);
        // This also lifts the clip, so the text below can be centred on the whole widget rather
        // than cut at the plot.
        painter.restore();
    }
    if (showsCollecting()) {
        painter.setFont(systemFont(12));
        painter.setPen(Theme::secondary());
        painter.drawText(QRectF(rect()), Qt::AlignCenter, QStringLiteral("Collecting samples…"));
    }
}

HistoryPanel::HistoryPanel(SystemMonitor& monitor, bool memory, QWidget* parent)
    : QWidget(parent)
    , chart_(new HistoryChart(monitor, memory, this)) {
    setObjectName(memory ? QStringLiteral("ramHistory") : QStringLiteral("cpuHistory"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(makeLabel(History::title(memory), 14, QFont::DemiBold, Theme::ink(), this), 0,
                      Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(
        makeLabel(QStringLiteral("Last minute"), 12, QFont::Normal, Theme::secondary(), this), 0,
        Qt::AlignVCenter);
    column->addLayout(header);
    column->addWidget(chart_);

    auto* times = new QWidget(this);
    markDecorative(times);
    auto* timeRow = new QHBoxLayout(times);
    timeRow->setContentsMargins(0, 0, 0, 0);
    const QStringList texts{QStringLiteral("60s ago"), QStringLiteral("30s ago"),
                            QStringLiteral("Now")};
    // Stretches between the labels, but none at the ends, put the outer two at the panel's edges.
    // The texts are fixed, since the chart always spans the same minute.
    for (int i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            timeRow->addStretch(1);
        }
        auto* label = makeLabel(texts[i], 11, QFont::Normal, Theme::secondary(), times);
        markDecorative(label);
        timeRow->addWidget(label);
    }
    column->addWidget(times);
}

} // namespace dornave::ui
