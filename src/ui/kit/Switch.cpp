/*
 * Paints a checkable button as a track with a knob, reading the checked, enabled and focus state
 * that the base class keeps.
 */
#include "kit/Switch.h"

#include "kit/Accessibility.h"
#include "kit/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace dornave::ui {

Switch::Switch(const QString& label, QWidget* parent)
    : QAbstractButton(parent) {
    // Before anything asks for its accessible interface.
    installAccessibility();
    setCheckable(true);
    setAccessibleName(label);
    setFixedSize(kWidth, kHeight);
    // Tab reaches the switch but a click does not move the focus to it, so clicking does not bring
    // up the focus ring.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

void Switch::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    // The half pixel inset puts the 1 px outline on whole pixels.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = track.height() / 2;
    painter.setPen(QPen(isChecked() ? Theme::accent() : Theme::rule(), 1));
    painter.setBrush(isChecked() ? Theme::accent() : Theme::well());
    painter.drawRoundedRect(track, radius, radius);
    // The knob keeps 2 px from the track: the track is 31 by 17, the knob 13 wide, and x is 2.5
    // when off and 16.5 when on.
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::surface());
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::accent(), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    }
}

} // namespace dornave::ui
