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

} // namespace dornave::ui
