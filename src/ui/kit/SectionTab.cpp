/*
 * Paints a tab whose fill fades between states while its label changes at once. The pressed,
 * released and toggled signals all lead to updateFill, which compares the colour SectionTabStyle
 * gives for the state with target_ and moves current_ towards it, animated or directly. paintEvent
 * fills with current_ and places symbol, title and badge by the same measures contentWidth adds up
 * for sizeHint, so the two must change together.
 */
#include "kit/SectionTab.h"

#include "kit/Accessibility.h"
#include "kit/FocusRing.h"
#include "kit/LiteralText.h"
#include "kit/Motion.h"
#include "kit/Surfaces.h"
#include "kit/Symbols.h"
#include "kit/Theme.h"

#include <QAccessible>
#include <QPainter>

#include <cmath>

namespace dornave::ui {

namespace {
constexpr int kSymbolSize = 13;
constexpr int kBadgeHorizontal = 6;
constexpr int kBadgeVertical = 2;
} // namespace

QColor SectionTabStyle::labelColor() const {
    return selected ? Theme::accent() : Theme::secondary();
}

QFont::Weight SectionTabStyle::weight() const {
    return selected ? QFont::DemiBold : QFont::Medium;
}

QColor SectionTabStyle::fill(bool pressed) const {
    if (pressed) {
        return Theme::well();
    }
    return selected ? Theme::paleAccent() : Theme::clear();
}

SectionTab::SectionTab(const QString& text, QWidget* parent)
    : QAbstractButton(parent)
    , ring_(new FocusRing(this, 0, kRadius)) {
    installAccessibility();
    setText(text);
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    animation_.setDuration(Motion::kPressMilliseconds);
    animation_.setEasingCurve(Motion::easeOut());
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        current_ = value.value<QColor>();
        update();
    });
    // A fade to transparent ends on the old hue at alpha 0; this replaces it with the exact target
    // colour.
    connect(&animation_, &QVariantAnimation::finished, this, [this] {
        current_ = target_;
        update();
    });
    connect(this, &QAbstractButton::pressed, this, &SectionTab::updateFill);
    connect(this, &QAbstractButton::released, this, &SectionTab::updateFill);
    connect(this, &QAbstractButton::toggled, this, &SectionTab::updateFill);
    // Both start equal to the resting fill, so showing an unselected tab starts no fade.
    current_ = target_ = SectionTabStyle{false}.fill(false);
}

SectionTab::~SectionTab() {
    // The QPointer is null if the ring was destroyed earlier, and deleting null does nothing.
    delete ring_.data();
}

// The base class's setText is not virtual: a call through a QAbstractButton pointer would bypass
// this one and its literal text handling.
void SectionTab::setText(const QString& text) {
    setLiteralText(this, text);
    updateGeometry();
}

void SectionTab::setSelected(bool selected) {
    if (isChecked() != selected) {
        setChecked(selected);
        updateGeometry();
        update();
        QAccessible::State changed;
        // The state in this event names which flags changed, not their new values, so `selected`
        // is true for a deselection too.
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

// QAbstractButton calls this on a click to flip a checkable button; left empty, the click is still
// signalled but the checked state stays.
void SectionTab::nextCheckState() {}

void SectionTab::setSymbol(const QString& name) {
    symbol_ = name;
    Symbols::tag(this, name);
    updateGeometry();
    update();
}

void SectionTab::setBadge(const QString& badge) {
    badge_ = badge;
    updateGeometry();
    update();
}

void SectionTab::updateFill() {
    const QColor wanted = SectionTabStyle{isChecked()}.fill(isDown());
    // Compared with target_, not current_, so a repeated call during a fade does not restart it.
    if (wanted == target_) {
        return;
    }
    // Stopped before current_ is read or set: a running fade would go on overwriting it. The new
    // fade then starts from the colour reached so far.
    animation_.stop();
    target_ = wanted;
    if (Motion::reduced()) {
        current_ = wanted;
    } else {
        // Colours fade through the transparent fill with their own hue.
        QColor from = current_;
        if (from.alpha() == 0) {
            from = wanted;
            from.setAlpha(0);
        }
        QColor to = wanted;
        // On deselection the end is the current colour at alpha 0, so only the opacity falls and
        // no other hue shows on the way.
        if (to.alpha() == 0) {
            to = current_;
            to.setAlpha(0);
        }
        animation_.setStartValue(from);
        animation_.setEndValue(to);
        animation_.start();
    }
    update();
}

QFont SectionTab::labelFont() const {
    return systemFont(13, SectionTabStyle{isChecked()}.weight());
}

QFont SectionTab::badgeFont() const {
    return systemFont(11, QFont::DemiBold);
}

// Text widths are rounded up so the fixed size never cuts them. A title of 40.2 gives 41, a symbol
// adds 13 + 6, and a badge of 9.5 adds 7 + 10 + 12: 89 in all, which sizeHint's padding makes 111.
int SectionTab::contentWidth(const QFont& label) const {
    int width = static_cast<int>(std::ceil(QFontMetricsF(label).horizontalAdvance(text())));
    if (!symbol_.isEmpty()) {
        width += kSymbolSize + kSymbolSpacing;
    }
    if (!badge_.isEmpty()) {
        width += kBadgeSpacing +
                 static_cast<int>(std::ceil(QFontMetricsF(badgeFont()).horizontalAdvance(badge_))) +
                 2 * kBadgeHorizontal;
    }
    return width;
}

QSize SectionTab::sizeHint() const {
    // As wide as its selected, bolder label, so a selection moves no
    // neighbour.
    return {contentWidth(systemFont(13, SectionTabStyle{true}.weight())) + 2 * kPadding, kHeight};
}

QSize SectionTab::minimumSizeHint() const {
    return sizeHint();
}

void SectionTab::paintEvent(QPaintEvent*) {
    // Catches state changes that came without a signal, such as setDown, which emits neither
    // pressed nor released.
    if (SectionTabStyle{isChecked()}.fill(isDown()) != target_) {
        updateFill();
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    paintRoundedBox(painter, box, kRadius, current_, Theme::clear(), 0);

    const SectionTabStyle look{isChecked()};
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    // Centred by the width in the current weight, so the room sizeHint keeps for the bolder label
    // is split evenly on both sides.
    qreal x = box.center().x() - contentWidth(font) / 2.0;
    if (!symbol_.isEmpty()) {
        Symbols::paint(painter, symbol_,
                       QRectF(x, box.center().y() - kSymbolSize / 2.0, kSymbolSize, kSymbolSize),
                       look.labelColor());
        x += kSymbolSize + kSymbolSpacing;
    }
    const qreal titleWidth = metrics.horizontalAdvance(text());
    painter.setFont(font);
    painter.setPen(look.labelColor());
    painter.drawText(QRectF(x, 0, titleWidth + 1, box.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    x += titleWidth;
    if (!badge_.isEmpty()) {
        const QFont small = badgeFont();
        const QFontMetricsF smallMetrics(small);
        x += kBadgeSpacing;
        // Spacing and side padding match contentWidth; changing them only here would push the
        // badge off centre or past the tab's fixed width.
        const QRectF capsule(x, box.center().y() - smallMetrics.height() / 2.0 - kBadgeVertical,
                             smallMetrics.horizontalAdvance(badge_) + 2 * kBadgeHorizontal,
                             smallMetrics.height() + 2 * kBadgeVertical);
        paintRoundedBox(painter, capsule, capsule.height() / 2, Theme::paleAccent(), Theme::clear(),
                        0);
        painter.setFont(small);
        painter.drawText(capsule, Qt::AlignCenter | Qt::TextSingleLine, badge_);
    }
}

} // namespace dornave::ui
