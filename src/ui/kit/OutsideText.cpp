#include "kit/OutsideText.h"

#include <QLabel>
#include <QPalette>
#include <QTextDocument>

namespace dornave::ui {

namespace {

bool isDirectionMark(char16_t u) {
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E ||
           u == 0x200F || u == 0x061C;
}

} // namespace

QString oneLine(const QString& text) {
    QString line;
    line.reserve(text.size());
    for (const QChar c : text) {
        if (isDirectionMark(c.unicode())) {
            continue;
        }
        const bool breaks = c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
                            c == QChar::ParagraphSeparator;
        line.append(breaks ? QChar(QLatin1Char(' ')) : c);
    }
    return line;
}

QString plainToolTip(const QString& text) {
    const QString line = oneLine(text);
    if (line.isEmpty() || !Qt::mightBeRichText(line)) {
        // Qt shows a tooltip that does not look like markup as plain text,
        // on one line.
        return line;
    }
    return QStringLiteral("<p style='white-space:pre'>") + line.toHtmlEscaped() +
           QStringLiteral("</p>");
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace dornave::ui
