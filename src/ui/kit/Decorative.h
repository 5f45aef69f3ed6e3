#pragma once

// Decorative widgets (the glasses in every form, file pictures) are left out
// of the accessibility tree; the texts beside them carry the meaning.

class QWidget;

namespace dornave::ui {

void markDecorative(QWidget* widget);
bool isDecorative(const QWidget* widget);

// Installs the accessibility factory that reports decorative widgets as
// invisible to assistive technologies. Idempotent.
void installDecorativeAccessibility();

} // namespace dornave::ui
