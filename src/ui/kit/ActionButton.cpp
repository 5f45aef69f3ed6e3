/*
 * Turns a button's state into colours and a pose, and paints the button from them. Changes of
 * state reach updatePose(), which sets a new target pose and either jumps to it or starts an
 * animation whose ticks move current_ from from_ to target_. paintEvent() draws box, symbol and
 * label into one image, then puts that image on screen with the opacity and scale of current_. The
 * size depends on text, font and symbol alone, so a new style or pose needs a repaint but no new
 * layout.
 */
#include "kit/ActionButton.h"

#include "kit/FocusRing.h"
#include "kit/LiteralText.h"
#include "kit/Motion.h"
#include "kit/Surfaces.h"
#include "kit/Symbols.h"
#include "kit/Theme.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace dornave::ui {

// The order decides: primary wins over selected, and destructive without primary has no effect.
ActionStyle::Colors ActionStyle::colors() const {
    if (primary) {
        return {Theme::onAccent(), destructive ? Theme::negative() : Theme::accent(),
                Theme::clear()};
    }
    if (selected) {
        QColor border = Theme::accent();
        border.setAlphaF(0.35f);
        return {Theme::accent(), Theme::paleAccent(), border};
    }
    return {Theme::ink(), Theme::surface(), Theme::rule()};
}

// Disabled is tested first, so a button disabled while held down shows 0.5 at full size, not the
// pressed pose.
ActionStyle::Pose ActionStyle::pose(bool enabled, bool pressed, bool reduceMotion) {
    if (!enabled) {
        return {0.5, 1};
    }
    if (pressed) {
        return {0.75, reduceMotion ? 1.0 : 0.96};
    }
    return {1, 1};
}

namespace {
ActionStyle::Pose mix(const ActionStyle::Pose& from, const ActionStyle::Pose& to, qreal t) {
    return {from.opacity + (to.opacity - from.opacity) * t,
            from.scale + (to.scale - from.scale) * t};
}
} // namespace

ActionButton::ActionButton(const QString& text, ActionStyle style, QWidget* parent)
    : QAbstractButton(parent)
    , style_(style)
    , ring_(new FocusRing(this, kRingOutset, kRingRadius)) {
    setText(text);
    setFont(systemFont(12, QFont::Medium));
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    animation_.setDuration(Motion::kPressMilliseconds);
    animation_.setEasingCurve(Motion::easeOut());
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    // The animation only runs from 0 to 1; the poses are blended here. Halfway along the curve
    // from {1, 1} to {0.75, 0.96}, current_ is {0.875, 0.98}.
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        current_ = mix(from_, target_, value.toReal());
        update();
    });
    // A blend can end a rounding error away from its target, and paintEvent() compares the scale
    // with exactly 1.
    connect(&animation_, &QVariantAnimation::finished, this, [this] {
        current_ = target_;
        update();
    });
    // Both signals are emitted after isDown() has changed, so updatePose() can read the new state
    // from the button itself.
    connect(this, &QAbstractButton::pressed, this, &ActionButton::updatePose);
    connect(this, &QAbstractButton::released, this, &ActionButton::updatePose);
    current_ = target_ = ActionStyle::pose(isEnabled(), isDown(), Motion::reduced());
}

// The QPointer is null if the ring was destroyed earlier, and the delete then does nothing.
ActionButton::~ActionButton() {
    delete ring_.data();
}

// QAbstractButton::setText is not virtual: a call through a base pointer bypasses this method and
// its handling of "&".
void ActionButton::setText(const QString& text) {
    setLiteralText(this, text);
    updateGeometry();
}

void ActionButton::setSymbol(const QString& name, int frameWidth) {
    symbol_ = name;
    symbolFrame_ = frameWidth;
    Symbols::tag(this, name);
    updateGeometry();
    update();
}

void ActionButton::setActionStyle(ActionStyle style) {
    if (!(style_ == style)) {
        style_ = style;
        update();
    }
}

// A label 41.2 px wide counts as 42, plus 20 for padding: 62. With a 16 px symbol frame and the 6
// px gap it is 84; the symbol alone gives 36.
QSize ActionButton::sizeHint() const {
    int label = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
    if (!symbol_.isEmpty()) {
        label += symbolFrame_ + (text().isEmpty() ? 0 : kSymbolSpacing);
    }
    return {label + 2 * kPadding, kHeight};
}

QSize ActionButton::minimumSizeHint() const {
    return sizeHint();
}

void ActionButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        updatePose();
    } else if (event->type() == QEvent::FontChange) {
        updateGeometry();
    }
    QAbstractButton::changeEvent(event);
}

// Does nothing when the target is unchanged, so repeated calls never restart a running animation.
void ActionButton::updatePose() {
    const bool reduce = Motion::reduced();
    const ActionStyle::Pose wanted = ActionStyle::pose(isEnabled(), isDown(), reduce);
    if (wanted == target_) {
        return;
    }
    animation_.stop();
    target_ = wanted;
    if (reduce) {
        current_ = wanted;
    } else {
        // Starts from the pose shown now, so a release in the middle of the press animation turns
        // back without a jump.
        from_ = current_;
        animation_.start();
    }
    update();
}

// Tests the pixel's centre against the rounded box at full size: the pixel at (0, 0) misses, and
// the shrinking of a pressed button does not move its edge away from the pointer.
bool ActionButton::hitButton(const QPoint& position) const {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    return shape.contains(QPointF(position) + QPointF(0.5, 0.5));
}

void ActionButton::paintContent(QPainter& content, const QRectF& box,
                                const ActionStyle::Colors& colors) {
    content.setPen(colors.label);
    content.setFont(font());
    QRectF labelBox = box.adjusted(kPadding, 0, -kPadding, 0);
    const QFontMetricsF metrics(font());
    if (!symbol_.isEmpty()) {
        // Symbol and label are centred together.
        const qreal wanted =
            symbolFrame_ +
            (text().isEmpty() ? 0.0 : kSymbolSpacing + metrics.horizontalAdvance(text()));
        // In a 120 px box with a 41.2 px label, 63.2 of the 100 px inside the padding are wanted,
        // so the group starts at 28.4 and the label at 50.4. If space is short, max() keeps the
        // start at the left padding and the label is elided.
        const qreal left = labelBox.left() + std::max(0.0, (labelBox.width() - wanted) / 2);
        const qreal glyph = std::min<qreal>(symbolFrame_, 14);
        Symbols::paint(
            content, symbol_,
            QRectF(left + (symbolFrame_ - glyph) / 2, box.center().y() - glyph / 2, glyph, glyph),
            colors.label);
        labelBox.setLeft(left + symbolFrame_ + kSymbolSpacing);
        labelBox.setWidth(std::min(labelBox.width(), metrics.horizontalAdvance(text()) + 1));
    }
    const QString label = metrics.elidedText(text(), Qt::ElideRight, labelBox.width() + 0.5);
    content.drawText(labelBox,
                     (symbol_.isEmpty() ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter) |
                         Qt::TextSingleLine,
                     label);
}

void ActionButton::paintEvent(QPaintEvent*) {
    // A state set without the press signals (setDown) still gets its pose.
    if (!(ActionStyle::pose(isEnabled(), isDown(), Motion::reduced()) == target_)) {
        // The target then matches the state, so the update() requested from within this paint
        // cannot repeat endlessly.
        updatePose();
    }
    // The button is drawn whole first, then faded and scaled as one, so the
    // label does not show the fill through it while the button is dimmed.
    const qreal ratio = devicePixelRatioF();
    QImage layer(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    // Must come before the painter is opened, so that drawing is in logical pixels: an 84 x 32
    // button at ratio 1.5 fills a 126 x 48 image.
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    const QRectF box(rect());
    {
        QPainter content(&layer);
        content.setRenderHint(QPainter::Antialiasing);
        const ActionStyle::Colors colors = style_.colors();
        paintRoundedBox(content, box, kRadius, colors.fill, colors.border, 1);
        paintContent(content, box, colors);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(current_.opacity);
    if (current_.scale != 1) {
        // Moving the origin to the centre and back makes the box shrink evenly on all sides.
        painter.translate(box.center());
        painter.scale(current_.scale, current_.scale);
        painter.translate(-box.center());
    }
    painter.drawImage(QPointF(0, 0), layer);
}

} // namespace dornave::ui
