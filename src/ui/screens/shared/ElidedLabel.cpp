/*
 * Shows a single line of text cut in the middle to the label's present width. The full text and
 * its one-line form are kept apart from what QLabel holds, so each new text, width or font elides
 * afresh from the whole line. Size hints come from that line too, not from the shortened text.
 */
#include "screens/shared/ElidedLabel.h"

#include "kit/OutsideText.h"
#include "kit/Theme.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QResizeEvent>

#include <cmath>

namespace dornave::ui {

ElidedLabel::ElidedLabel(int roomBelow, int minimumWidth, QWidget* parent)
    : QLabel(parent)
    , roomBelow_(roomBelow)
    , minimumWidth_(minimumWidth) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Inside a button a label would otherwise draw in the button's text role.
    setForegroundRole(QPalette::WindowText);
}

ElidedLabel::ElidedLabel(QWidget* parent)
    : ElidedLabel(0, 0, parent) {
    // Ignored lets a layout give the label less than the hint, down to the minimum of 0 px.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

ElidedLabel::ElidedLabel(const QString& text, const QFont& font, const QColor& color,
                         QWidget* parent)
    : ElidedLabel(0, 24, parent) {
    setFont(font);
    setColor(color);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Comes after the font is set, since eliding measures with it.
    setFullText(text);
}

ElidedLabel::ElidedLabel(const QString& text, int pixelSize, QFont::Weight weight,
                         const QColor& color, QWidget* parent)
    : ElidedLabel(2, 0, parent) {
    setFont(systemFont(pixelSize, weight));
    setColor(color);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFullText(text);
}

void ElidedLabel::setColor(const QColor& color) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, color);
    setPalette(palette);
}

void ElidedLabel::setFullText(const QString& text) {
    full_ = text;
    line_ = oneLine(text);
    setPlainToolTip(this, text);
    setAccessibleName(text);
    // The hint follows line_, which can change while the elided text stays the same, so the layout
    // is told here and not left to setText().
    updateGeometry();
    elide();
}

QSize ElidedLabel::minimumSizeHint() const {
    return {minimumWidth_, sizeHint().height()};
}

QSize ElidedLabel::sizeHint() const {
    // Rounded up so that the hinted width holds the line: 80.2 px asks for 81, where 80 would
    // already elide it. Measuring the shown text instead would keep a once narrowed label from
    // asking for its width back.
    const QFontMetricsF metrics(font());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(line_))),
            fontMetrics().height() + roomBelow_};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        elide();
    }
}

void ElidedLabel::elide() {
    const QString shown = fontMetrics().elidedText(line_, Qt::ElideMiddle, std::max(0, width()));
    // Setting the same text again would only trigger another layout pass.
    if (shown != text()) {
        setText(shown);
    }
}

} // namespace dornave::ui
