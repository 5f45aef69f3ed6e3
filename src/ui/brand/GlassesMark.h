#pragma once

// The brand mark in its three forms: GlassesMark, the plain glasses in ink;
// GlassesEyes, the mark with two pupils whose wander and blink are pure
// functions of an elapsed time; ScanningGlasses, those eyes driven by a
// clock at no more than 30 frames a second while work is in progress. All
// fill the frame their parent gives them, keeping the drawing's aspect
// ratio, and all are hidden from assistive technologies.

#include <QPointF>
#include <QRectF>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace dornave::ui {

class GlassesMark : public QWidget {
    Q_OBJECT
public:
    explicit GlassesMark(QWidget* parent = nullptr);
    // Where the drawing lies in the widget.
    QRectF markRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The pupils for one moment.
struct GlassesPose {
    QPointF left;  // centre of the pupil at 27.5 % of the width
    QPointF right; // centre of the pupil at 72.5 %
    qreal diameter = 0;
    qreal verticalScale = 1; // 1 open, 0.1 at the flattest of a blink

    // The pupils for elapsed time t (seconds) over a mark occupying `mark`.
    static GlassesPose at(double t, const QRectF& mark);
    // The blink's depth b at t: 0 except during 0.24 s of every 4.8 s,
    // peaking at 0.9 at 3.9 s; the vertical scale is 1 - b.
    static double blink(double t);
};

class GlassesEyes : public GlassesMark {
    Q_OBJECT
public:
    explicit GlassesEyes(QWidget* parent = nullptr);

    double elapsed() const { return elapsed_; }
    void setElapsed(double seconds);
    GlassesPose pose() const { return GlassesPose::at(elapsed_, markRect()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double elapsed_ = 0;
};

class ScanningGlasses : public GlassesEyes {
    Q_OBJECT
public:
    // Seconds on a clock that only moves forward; a test gives its own.
    using Clock = std::function<double()>;
    static constexpr int kFrameMilliseconds = 34; // at most 30 frames a second

    explicit ScanningGlasses(QWidget* parent = nullptr, Clock clock = {});

    // Whether frames are being drawn: only while shown in the active window
    // and with reduce motion off. Otherwise the still pose (elapsed 0) shows.
    bool isRunning() const { return timer_.isActive(); }
    double began() const { return began_; }

protected:
    bool event(QEvent* event) override;

private:
    void updateRunning();
    void frame();

    Clock clock_;
    double began_;
    QTimer timer_;
};

} // namespace dornave::ui
