/*
 * Watches the application's state and runs a callback on a return to the active state, ignoring
 * the first activation if the application was inactive at the start.
 */
#include "kit/Activation.h"

#include <QGuiApplication>

#include <memory>

namespace dornave::ui {

void onReturn(QObject* context, std::function<void()> action) {
    struct Seen {
        Qt::ApplicationState last;
        bool active;
    };
    const Qt::ApplicationState now = QGuiApplication::applicationState();
    // Shared because the handler's own captures are const. Registered while inactive, the sequence
    // active, inactive, active runs the action once, at the end.
    auto seen = std::make_shared<Seen>(Seen{now, now == Qt::ApplicationActive});
    // The connection ends with `context`, so the action may use it without outliving it.
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, context,
                     [seen, action = std::move(action)](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive &&
                             seen->last != Qt::ApplicationActive && seen->active) {
                             action();
                         }
                         seen->active = seen->active || state == Qt::ApplicationActive;
                         seen->last = state;
                     });
}

} // namespace dornave::ui
