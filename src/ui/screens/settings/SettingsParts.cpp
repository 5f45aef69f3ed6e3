/*
 * Builds the plain label, row and text field from which the settings cards are put together; the
 * caller places what it gets back.
 */
#include "screens/settings/SettingsParts.h"

#include "kit/Label.h"
#include "kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace dornave::ui::settings {

QLabel* wrapped(const QString& text, int pixelSize, const QColor& color, QWidget* parent) {
    QLabel* label = styledLabel(wrappingPathsWhole(text), pixelSize, QFont::Normal, color, parent);
    label->setWordWrap(true);
    return label;
}

QHBoxLayout* row(QVBoxLayout* column, int spacing) {
    auto* line = new QHBoxLayout();
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(spacing);
    column->addLayout(line);
    return line;
}

QLineEdit* bareField(const QString& placeholder, const QString& accessibleName, int pixelSize,
                     int margin) {
    // The field starts with no parent, so the caller has to hand it to a surface or layout that
    // will own it.
    auto* field = new QLineEdit;
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(accessibleName);
    field->setFrame(false);
    field->setFont(systemFont(pixelSize));
    field->setTextMargins(margin, 0, margin, 0);
    // Lets the surface behind the field show through.
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    return field;
}

} // namespace dornave::ui::settings
