#include "kit/OutsideText.h"

#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QTextDocument>
#include <QToolTip>
#include <QVariant>

namespace dornave::ui {

namespace {

bool isDirectionMark(char16_t u) {
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E ||
           u == 0x200F || u == 0x061C;
}

// The accessible description setPlainToolTip gave a widget, so a later call
// replaces it but never one a caller set itself.
constexpr const char* kGivenDescription = "dornavePlainDescription";

bool ownedBy(const QWidget* widget, const char* property, const QString& current) {
    return current.isEmpty() || widget->property(property).toString() == current;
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

void setPlainToolTip(QWidget* widget, const QString& text) {
    const QString tip = plainToolTip(text);
    widget->setToolTip(tip);
    // Qt reads the tooltip as the description when there is none, markup
    // and all: an escaped one is read as the line it shows.
    const QString description = tip == oneLine(text) ? QString() : oneLine(text);
    if (ownedBy(widget, kGivenDescription, widget->accessibleDescription())) {
        widget->setAccessibleDescription(description);
        widget->setProperty(kGivenDescription, description);
    }
}

void showPlainToolTip(const QPoint& at, const QString& text, QWidget* widget, const QRect& rect) {
    QToolTip::showText(at, plainToolTip(text), widget, rect);
}

QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(parent);
    setPlainText(label, text);
    return label;
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

void setPlainText(QLabel* label, const QString& text) {
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

void setPlainWindowTitle(QWidget* window, const QString& text) {
    // Qt takes a lone "[*]" for the place of the unsaved-changes mark and
    // shows "[*][*]" as "[*]".
    window->setWindowTitle(oneLine(text).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]")));
}

QMessageBox* plainMessageBox(QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setTextFormat(Qt::PlainText);
    return box;
}

void setPlainInformativeText(QMessageBox* box, const QString& text) {
    // The box makes the label of its informative text on the first one, in
    // Qt's automatic format: it is made on a text that is no markup, then
    // given the text in plain format.
    box->setInformativeText(text.isEmpty() ? QString() : QStringLiteral("."));
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    }
}

} // namespace dornave::ui
