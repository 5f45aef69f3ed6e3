/*
 * Builds coloured labels and prepares text for wrapping by putting invisible characters into its
 * paths, which steer the line breaker.
 */
#include "kit/Label.h"

#include "kit/OutsideText.h"
#include "kit/Theme.h"

#include <QLabel>
#include <QPalette>

namespace dornave::ui {

QLabel* styledLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
                    QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setFont(systemFont(pixelSize, weight));
    // Inside a button a label would otherwise draw in the button's text role.
    label->setForegroundRole(QPalette::WindowText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The result is for display only: the added characters would make a path taken from it a different
// one. Words without a slash and all blanks are copied unchanged.
QString wrappingPathsWhole(const QString& text) {
    constexpr QChar kJoiner(0x2060); // no break here
    constexpr QChar kBreak(0x200B);  // a break is allowed here
    QString out;
    out.reserve(text.size() * 2);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && !text[end].isSpace()) {
            ++end;
        }
        const QStringView word = QStringView(text).mid(start, end - start);
        if (word.contains(QLatin1Char('/'))) {
            for (qsizetype i = 0; i < word.size(); ++i) {
                if (i > 0) {
                    // In "/usr/local" the slash at index 4 has another before it and gets a break;
                    // the other characters after the first get joiners. In "a/b" the only slash
                    // has none before it, so the whole word stays together.
                    const bool component =
                        word[i] == QLatin1Char('/') && word.left(i).contains(QLatin1Char('/'));
                    // A surrogate pair stays one character.
                    if (!word[i].isLowSurrogate()) {
                        out += component ? kBreak : kJoiner;
                    }
                }
                out += word[i];
            }
        } else {
            out += word;
        }
        for (start = end; start < text.size() && text[start].isSpace(); ++start) {
            out += text[start];
        }
    }
    return out;
}

} // namespace dornave::ui
