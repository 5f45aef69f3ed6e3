/*
 * Draws a ring with an arc that a timer turns; showing, hiding and a change of the motion setting
 * all lead to updateRunning(), which alone starts and stops the timer.
 */
#include "kit/BusyIndicator.h"

#include "kit/Decorative.h"
#include "kit/Motion.h"
#include "kit/Theme.h"

#include <QEvent>
#include <QPainter>

namespace dornave::ui {

BusyIndicator::BusyIndicator(QWidget* parent)
    : QWidget(parent) {
    markDecorative(this);
    setFixedSize(kSide, kSide);
    timer_.setInterval(34);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // 30 steps of 12 degrees at 34 ms make a turn in 1.02 seconds.
        angle_ = (angle_ + 12) % 360;
        update();
    });
    connect(&Motion::instance(), &Motion::reducedChanged, this, &BusyIndicator::updateRunning);
}

bool BusyIndicator::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        updateRunning();
    }
    return handled;
}

void BusyIndicator::updateRunning() {
    const bool run = isVisible() && !Motion::reduced();
    // An active timer is left alone, since start() would begin its interval again. Stopping keeps
    // angle_, so the arc rests where it was.
    if (run && !timer_.isActive()) {
        timer_.start();
    } else if (!run) {
        timer_.stop();
    }
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    painter.setPen(QPen(Theme::rule(), 2));
    painter.drawEllipse(ring);
    QPen arc(Theme::secondary(), 2);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    // Qt counts sixteenths of a degree, anticlockwise from three o'clock: angle 0 starts at the
    // top, and the negative span runs 100 degrees clockwise.
    painter.drawArc(ring, (90 - angle_) * 16, -100 * 16);
}

} // namespace dornave::ui
