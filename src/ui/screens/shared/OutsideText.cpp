#include "screens/shared/OutsideText.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace dornave::ui {

QString oneLine(const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\u2424"));
    shown.replace(QChar(u'\n'), QChar(u'\u2424'));
    shown.replace(QChar(u'\r'), QChar(u'\u2424'));
    return shown;
}

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) {
        return {};
    }
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

ElidedLabel::ElidedLabel(QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == full_ && !this->text().isEmpty()) {
        return;
    }
    full_ = text;
    setToolTip(plainToolTip(text));
    updateGeometry();
    elide();
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(oneLine(full_)) + 2, QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    const QString shown =
        fontMetrics().elidedText(oneLine(full_), Qt::ElideMiddle, qMax(0, width()));
    if (shown != text()) {
        setText(shown);
    }
}

} // namespace dornave::ui
