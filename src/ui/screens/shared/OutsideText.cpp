/*
 * Turns text from outside into forms fit for a single line or for a tooltip, working on copies.
 */
#include "screens/shared/OutsideText.h"

namespace dornave::ui {

QString oneLine(const QString& text) {
    QString shown = text;
    // The pair goes first, so "a\r\nb" gets one mark; the two replacements below would give it
    // two.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\u2424"));
    shown.replace(QChar(u'\n'), QChar(u'\u2424'));
    shown.replace(QChar(u'\r'), QChar(u'\u2424'));
    return shown;
}

QString plainLine(const QString& text) {
    QString line;
    line.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E ||
            u == 0x200F || u == 0x061C) {
            continue;
        }
        // The two Unicode separators are not in the control category and have to be named.
        const bool breaks = c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
                            c == QChar::ParagraphSeparator;
        line.append(breaks ? QChar(QLatin1Char(' ')) : c);
    }
    return line;
}

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) {
        return {};
    }
    // The paragraph makes Qt treat the tooltip as rich text for certain, and the escaping then
    // shows "<b>" as typed.
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

} // namespace dornave::ui
