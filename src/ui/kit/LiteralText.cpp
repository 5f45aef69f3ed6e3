#include "kit/LiteralText.h"

#include <QAbstractButton>
#include <QKeySequence>
#include <QLabel>

namespace dornave::ui {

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

void setLiteralText(QAbstractButton* button, const QString& text) {
    const bool namedByLabel =
        button->accessibleName().isEmpty() || button->accessibleName() == button->text();
    button->setText(text);
    // QAbstractButton makes "&x" a shortcut.
    button->setShortcut(QKeySequence());
    if (namedByLabel) {
        button->setAccessibleName(text);
    }
}

} // namespace dornave::ui
