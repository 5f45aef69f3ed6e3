/*
 * Sets a button's text without a shortcut and keeps its accessible name in step.
 */
#include "kit/LiteralText.h"

#include <QAbstractButton>
#include <QKeySequence>
#include <QLabel>

namespace dornave::ui {

void setLiteralText(QAbstractButton* button, const QString& text) {
    // Compared before setText(), while text() still gives the old label the name may have
    // followed.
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
