#include "kit/Accessibility.h"

#include "kit/SectionTab.h"
#include "kit/Switch.h"

#include <QAbstractButton>

#include <QAccessibleWidget>
#include <QLabel>

namespace dornave::ui {

namespace {

constexpr const char* kRoleProperty = "dornaveAccessibleRole";
constexpr const char* kExpandedProperty = "dornaveExpanded";
constexpr const char* kToggledProperty = "dornaveToggled";

QString buttonName(const QAbstractButton* button) {
    if (!button->accessibleName().isEmpty()) {
        return button->accessibleName();
    }
    QString text = button->text();
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

// A toggle (the switch, a button that shows or hides a pane) or a
// disclosure: whatever toggles it, a click, Space, Return or a reader's
// "Toggle", goes through its click, so what it controls follows its state.
// A toggle reads as a check box, checked or not: the desktop's bridge has no
// toggle-button role, and a push button's checked state is read by no
// reader, so an off toggle would say nothing. A disclosure reads as an
// expandable button, expanded or collapsed.
class AccessibleToggle final : public QAccessibleWidget {
public:
    explicit AccessibleToggle(QAbstractButton* button)
        : QAccessibleWidget(button, button->property(kExpandedProperty).isValid()
                                        ? QAccessible::Button
                                        : QAccessible::CheckBox) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            return buttonName(button());
        }
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.pressed = button()->isDown();
        const QVariant expanded = button()->property(kExpandedProperty);
        if (expanded.isValid()) {
            state.expandable = true;
            state.expanded = expanded.toBool();
            state.collapsed = !expanded.toBool();
            state.checked = expanded.toBool();
        } else if (const QVariant toggled = button()->property(kToggledProperty);
                   toggled.isValid()) {
            state.checked = toggled.toBool();
        } else {
            state.checked = button()->isChecked();
        }
        return state;
    }

    QStringList actionNames() const override { return {pressAction(), toggleAction()}; }

    void doAction(const QString& action) override {
        if (action == pressAction() || action == toggleAction()) {
            if (button()->isEnabled()) {
                button()->click();
            }
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// A tab of the kit: pressed like a button, read as a page tab whose state is
// "selected", since a click never checks it.
class AccessibleTab final : public QAccessibleWidget {
public:
    explicit AccessibleTab(SectionTab* tab)
        : QAccessibleWidget(tab, QAccessible::PageTab) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Description && !tab()->badge().isEmpty()) {
            return tab()->badge();
        }
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = false;
        state.checked = false;
        state.selectable = true;
        state.selected = tab()->isSelected();
        return state;
    }

    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (action == pressAction()) {
            if (tab()->isEnabled()) {
                tab()->click();
            }
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    SectionTab* tab() const { return static_cast<SectionTab*>(widget()); }
};

// A widget read with the role its owner gave it.
class RoleWidget final : public QAccessibleWidget {
public:
    RoleWidget(QWidget* widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text kind) const override {
        QString text = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && text.isEmpty()) {
            if (const auto* label = qobject_cast<const QLabel*>(widget())) {
                text = label->text();
            }
        }
        return text;
    }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    // Asked once per class of the object, most derived first: answer only
    // for that one, so a role given here wins over Qt's own interface.
    if (widget == nullptr || className != QLatin1String(object->metaObject()->className())) {
        return nullptr;
    }
    if (auto* tab = qobject_cast<SectionTab*>(widget)) {
        return new AccessibleTab(tab);
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget);
        button != nullptr && (qobject_cast<Switch*>(button) != nullptr ||
                              button->property(kExpandedProperty).isValid() ||
                              button->property(kToggledProperty).isValid())) {
        return new AccessibleToggle(button);
    }
    const QVariant role = widget->property(kRoleProperty);
    if (role.isValid()) {
        return new RoleWidget(widget, static_cast<QAccessible::Role>(role.toInt()));
    }
    return nullptr;
}

// A button made before it was marked may already have Qt's own interface
// (its text's change event asks for one, reader or not): it is let go of,
// so the next ask gets the toggle's.
void renewInterface(QAbstractButton* button) {
    QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(button);
    if (existing != nullptr && dynamic_cast<AccessibleToggle*>(existing) == nullptr) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
    }
}

} // namespace

void installAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    (void)installed;
}

void setExpandedState(QAbstractButton* disclosure, bool expanded) {
    installAccessibility();
    const QVariant before = disclosure->property(kExpandedProperty);
    disclosure->setProperty(kExpandedProperty, expanded);
    if (!before.isValid()) {
        renewInterface(disclosure);
    }
    if (before.isValid() && before.toBool() != expanded) {
        QAccessible::State changed;
        changed.expanded = true;
        changed.collapsed = true;
        changed.checked = true;
        QAccessibleStateChangeEvent event(disclosure, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void setToggledState(QAbstractButton* toggle, bool on) {
    installAccessibility();
    const QVariant before = toggle->property(kToggledProperty);
    toggle->setProperty(kToggledProperty, on);
    if (!before.isValid()) {
        renewInterface(toggle);
    }
    if (before.isValid() && before.toBool() != on) {
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent event(toggle, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
    installAccessibility();
    widget->setProperty(kRoleProperty, static_cast<int>(role));
}

} // namespace dornave::ui
