/*
 * Paints the glasses mark, adds pupils whose place and shape follow from an elapsed time, and
 * moves that time on with a timer. Each frame reads the clock, stores the elapsed seconds and asks
 * for a repaint, which computes the pose anew. The timer runs only while the widget is visible, in
 * the active window and motion is not reduced.
 */
#include "brand/GlassesMark.h"

#include "brand/DornaveBrand.h"
#include "kit/Decorative.h"
#include "kit/Motion.h"
#include "kit/Theme.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace dornave::ui {

GlassesMark::GlassesMark(QWidget* parent)
    : QWidget(parent) {
    markDecorative(this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QRectF GlassesMark::markRect() const {
    return DornaveBrand::glasses().fittedRect(QRectF(rect()));
}

void GlassesMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DornaveBrand::glasses().paint(painter, QRectF(rect()), Theme::ink());
}

// At t = 3.96 the distance from the peak is 0.06, so the depth is 0.9 * (1 - 0.5) = 0.45. From
// 0.12 s away the formula is zero or negative, and the result is held at 0.
double GlassesPose::blink(double t) {
    const double m = std::fmod(t, 4.8);
    const double b = 0.9 * (1 - std::abs(m - 3.9) / 0.12);
    return b < 0 ? 0 : b;
}

// For a mark of 100 by 40 at the origin and t = 0, dx is 0 and dy is 1.6, so the pupils are at
// (27.5, 21.6) and (72.5, 21.6), 8.5 wide and fully open. Both share dx and y, so they move
// together.
GlassesPose GlassesPose::at(double t, const QRectF& mark) {
    const double w = mark.width();
    const double h = mark.height();
    const double dx = std::sin(1.25 * t) * 0.045 * w;
    const double dy = std::cos(0.8 * t) * 0.04 * h;
    const double y = mark.top() + 0.5 * h + dy;
    GlassesPose pose;
    pose.left = QPointF(mark.left() + 0.275 * w + dx, y);
    pose.right = QPointF(mark.left() + 0.725 * w + dx, y);
    pose.diameter = 0.085 * w;
    pose.verticalScale = 1 - blink(t);
    return pose;
}

GlassesEyes::GlassesEyes(QWidget* parent)
    : GlassesMark(parent) {}

void GlassesEyes::setElapsed(double seconds) {
    if (elapsed_ != seconds) {
        elapsed_ = seconds;
        update();
    }
}

void GlassesEyes::paintEvent(QPaintEvent* event) {
    GlassesMark::paintEvent(event);
    const GlassesPose p = pose();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::ink());
    const double rx = p.diameter / 2;
    const double ry = rx * p.verticalScale;
    for (const QPointF& centre : {p.left, p.right}) {
        painter.drawEllipse(centre, rx, ry);
    }
}

// The start time is read through clock_, so that member must stay declared before began_.
ScanningGlasses::ScanningGlasses(QWidget* parent, Clock clock)
    : GlassesEyes(parent)
    , clock_(clock ? std::move(clock) : Clock(Motion::steadySeconds))
    , began_(clock_()) {
    timer_.setInterval(kFrameMilliseconds);
    connect(&timer_, &QTimer::timeout, this, &ScanningGlasses::frame);
    connect(&Motion::instance(), &Motion::reducedChanged, this, &ScanningGlasses::updateRunning);
}

bool ScanningGlasses::event(QEvent* event) {
    // The base class handles the event first, so the checks that follow see the widget's updated
    // state.
    const bool handled = GlassesEyes::event(event);
    if (Motion::mayChangeRunning(event->type())) {
        updateRunning();
    }
    return handled;
}

void ScanningGlasses::updateRunning() {
    const bool run = isVisible() && isActiveWindow() && !Motion::reduced();
    // Without a change nothing is done, so repeated events do not restart the timer's interval.
    if (run == timer_.isActive()) {
        return;
    }
    if (run) {
        timer_.start();
        frame(); // resumes at the full time since it began, not from a pause
    } else {
        timer_.stop();
        setElapsed(0);
    }
}

// Time comes from the clock and not from counting frames, so late or skipped ticks do not slow the
// movement.
void ScanningGlasses::frame() {
    setElapsed(clock_() - began_);
}

} // namespace dornave::ui
