#pragma once

// The small pieces the monitor's views are built from: the usage bar, the
// memory-pressure badge, a label-and-value row, a disclosure group, a label
// that shrinks before it elides, and the last-minute history chart.

#include "monitor/SystemMonitor.h"
#include "screens/shared/Disclosure.h"

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <optional>

class QToolButton;

namespace dornave::ui {

// A plain-text label in the given size, weight and colour.
QLabel* makeLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
                  QWidget* parent = nullptr);

// A symbol followed by a text, both in one colour.
class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    SymbolLabel(const QString& symbol, const QString& text, int pixelSize, QFont::Weight weight,
                const QColor& color, QWidget* parent = nullptr);
    QLabel* textLabel() const { return text_; }
    QWidget* glyph() const { return glyph_; }
    QString symbol() const { return symbol_; }
    QColor color() const { return color_; }
    void set(const QString& symbol, const QString& text, const QColor& color);

private:
    QString symbol_;
    QColor color_;
    QWidget* glyph_;
    QLabel* text_;
};

// One line of text that first shrinks its font, down to `minimumScale` of
// its size, and only then elides, so it never wraps.
class ShrinkingLabel : public QWidget {
    Q_OBJECT
public:
    ShrinkingLabel(int pixelSize, QFont::Weight weight, double minimumScale, const QColor& color,
                   QWidget* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& text);
    // The pixel size the text is drawn at within the current width.
    int drawnPixelSize() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont fontAt(int pixelSize) const;

    QString text_;
    int pixelSize_;
    QFont::Weight weight_;
    double minimumScale_;
    QColor color_;
};

// The track of a share and its fill, `height` px high, as wide as it is
// given. Hidden from accessibility.
class ResourceBar : public QWidget {
    Q_OBJECT
public:
    ResourceBar(std::optional<double> fraction, const QColor& color, int height,
                QWidget* parent = nullptr);
    void setFraction(std::optional<double> fraction);
    std::optional<double> fraction() const { return fraction_; }
    QColor color() const { return color_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<double> fraction_;
    QColor color_;
};

// The pressure's title in its level's colour on a pale capsule.
class PressureBadge : public QWidget {
    Q_OBJECT
public:
    explicit PressureBadge(MemoryPressure pressure, QWidget* parent = nullptr);
    void setPressure(MemoryPressure pressure);
    MemoryPressure pressure() const { return pressure_; }
    QString title() const;
    QColor color() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MemoryPressure pressure_;
};

// A label in the secondary colour, a flexible space and a value; 13 px.
class MetricRow : public QWidget {
    Q_OBJECT
public:
    MetricRow(const QString& label, const QString& value, QWidget* parent = nullptr);
    QString label() const;
    QString value() const;
    void setValue(const QString& value);

private:
    QLabel* label_;
    QLabel* value_;
};
MetricRow* metricRow(const QString& label, const QString& value, QWidget* parent = nullptr);

// A note under a panel: a title with an arrow, under a pointing hand, that
// shows or hides a wrapped text; collapsed at first. Title and text are
// 12 px in the secondary colour, the text not indented.
Disclosure* aboutNote(const QString& title, const QString& text, QWidget* parent = nullptr);

// The chart of a history panel: the last minute of one share on a fixed
// 0–100 % scale, an area under a 2 px line, grid lines at 0, 50 and 100 %.
class HistoryChart : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 96;

    HistoryChart(SystemMonitor& monitor, bool memory, QWidget* parent = nullptr);
    bool showsCollecting() const;
    // Where the plot lies inside the widget, right of the axis labels.
    QRectF plotRect() const;
    QColor color() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    SystemMonitor& monitor_;
    bool memory_;
};

// "CPU usage" or "RAM usage" with "Last minute", the chart, and the fixed
// time line under it.
class HistoryPanel : public QWidget {
    Q_OBJECT
public:
    HistoryPanel(SystemMonitor& monitor, bool memory, QWidget* parent = nullptr);
    HistoryChart* chart() const { return chart_; }

private:
    HistoryChart* chart_;
};

} // namespace dornave::ui
