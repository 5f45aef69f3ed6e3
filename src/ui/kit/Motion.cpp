/*
 * Holds one process-wide reduced-motion flag that announces its changes, and offers the easing
 * curve, clock and event test that animations can share.
 */
#include "kit/Motion.h"

#include <QEvent>
#include <QPointF>
#include <QtGlobal>

#include <chrono>

namespace dornave::ui {

Motion& Motion::instance() {
    // Never destroyed: widgets may still ask while the application exits.
    static Motion* motion = new Motion;
    return *motion;
}

bool Motion::reduced() {
    return instance().reduced_;
}

// The signal goes out only on a real change, so setting the same value twice notifies once.
void Motion::setReduced(bool reduced) {
    Motion& motion = instance();
    if (motion.reduced_ != reduced) {
        motion.reduced_ = reduced;
        emit motion.reducedChanged(reduced);
    }
}

// Blanks and case do not matter: " TRUE " turns reduction on. An unset variable or any other value
// turns it off, also when it was on before.
void Motion::readEnvironment() {
    const QString value = qEnvironmentVariable("DORNAVE_REDUCE_MOTION").trimmed().toLower();
    setReduced(value == QLatin1String("1") || value == QLatin1String("true") ||
               value == QLatin1String("yes"));
}

QEasingCurve Motion::easeOut() {
    // The standard ease-out timing curve, cubic Bézier (0, 0, 0.58, 1).
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

// Only differences between two readings mean anything; changes to the system's clock time do not
// disturb them.
double Motion::steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool Motion::mayChangeRunning(int type) {
    switch (type) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::ActivationChange:
    case QEvent::WindowStateChange:
        return true;
    default:
        return false;
    }
}

} // namespace dornave::ui
