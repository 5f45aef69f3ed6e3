#include "kit/Accessibility.h"

#include "kit/SectionTab.h"

#include <QAccessibleWidget>
#include <QLabel>

namespace dornave::ui {

namespace {

constexpr const char* kRoleProperty = "dornaveAccessibleRole";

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
    const QVariant role = widget->property(kRoleProperty);
    if (role.isValid()) {
        return new RoleWidget(widget, static_cast<QAccessible::Role>(role.toInt()));
    }
    return nullptr;
}

} // namespace

void installAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    (void)installed;
}

void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
    installAccessibility();
    widget->setProperty(kRoleProperty, static_cast<int>(role));
}

} // namespace dornave::ui
