/*
 * Marks widgets with a dynamic property and gives the marked ones an accessible interface that is
 * invisible and has no text.
 */
#include "kit/Decorative.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace dornave::ui {

namespace {

constexpr const char* kDecorative = "dornaveDecorative";

class DecorativeAccessible final : public QAccessibleWidget {
public:
    explicit DecorativeAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::NoRole) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        return s;
    }
    // Empty for every kind of text, so an accessible name or description set on the widget is not
    // read either.
    QString text(QAccessible::Text) const override { return {}; }
};

QAccessibleInterface* decorativeFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget != nullptr && isDecorative(widget)) {
        return new DecorativeAccessible(widget);
    }
    // Null tells Qt to go on to its other factories, so unmarked widgets keep their usual
    // interface.
    return nullptr;
}

} // namespace

// Call this before the widget's interface is first asked for, since Qt keeps an interface once it
// is made. The mark does not extend to child widgets.
void markDecorative(QWidget* widget) {
    widget->setProperty(kDecorative, true);
    widget->setFocusPolicy(Qt::NoFocus);
    installDecorativeAccessibility();
}

bool isDecorative(const QWidget* widget) {
    return widget->property(kDecorative).toBool();
}

void installDecorativeAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(decorativeFactory);
        return true;
    }();
    (void)installed;
}

} // namespace dornave::ui
