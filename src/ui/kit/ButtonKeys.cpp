/*
 * Filters the key presses of the whole application and turns a plain Return or Enter on the
 * focused button into a click, unless the button or an ancestor is marked inert.
 */
#include "kit/ButtonKeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>

namespace dornave::ui {

namespace {

constexpr const char* kInertProperty = "dornaveReturnInert";

// parentWidget() also leads from a dialog to its owner, so a mark on a window covers the dialogs
// parented to it.
bool inert(const QWidget* widget) {
    for (; widget != nullptr; widget = widget->parentWidget()) {
        if (widget->property(kInertProperty).toBool()) {
            return true;
        }
    }
    return false;
}

class ButtonKeys final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the number pad carries KeypadModifier, which is therefore ignored; Shift+Return
        // and the like pass through.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
            return false;
        }
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (button == nullptr || button != QApplication::focusWidget() || inert(button)) {
            return false;
        }
        // Held down, the key presses once, as Space does.
        if (!key->isAutoRepeat() && button->isEnabled() && button->isVisible()) {
            button->click();
        }
        // Consumed even on a repeat, so the key does not go on to a dialog and press its default
        // button.
        return true;
    }
};

} // namespace

void installButtonKeys() {
    // The static runs this once; the application object must exist by then.
    static ButtonKeys* const installed = [] {
        auto* filter = new ButtonKeys(qApp);
        qApp->installEventFilter(filter);
        return filter;
    }();
    (void)installed;
}

void setReturnInert(QWidget* widget) {
    widget->setProperty(kInertProperty, true);
}

} // namespace dornave::ui
