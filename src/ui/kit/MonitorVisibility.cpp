#include "kit/MonitorVisibility.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

namespace dornave::ui {

MonitorVisibility::MonitorVisibility(QWidget* host, std::function<void(bool)> report)
    : QObject(host)
    , host_(host)
    , report_(std::move(report)) {
    host->installEventFilter(this);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &MonitorVisibility::update);
    watchWindow();
    update();
}

MonitorVisibility::MonitorVisibility(QWidget* host, SystemMonitor& monitor,
                                     SystemMonitor::Surface surface)
    : MonitorVisibility(
          host, [&monitor, surface](bool visible) { monitor.setVisible(surface, visible); }) {}

MonitorVisibility::~MonitorVisibility() {
    if (visible_ && report_) {
        report_(false);
    }
}

void MonitorVisibility::watchWindow() {
    QWidget* window = host_ ? host_->window() : nullptr;
    if (window != window_) {
        if (window_ && window_ != host_) {
            window_->removeEventFilter(this);
        }
        window_ = window;
        if (window_ && window_ != host_) {
            window_->installEventFilter(this);
        }
    }
    QWindow* handle = window_ ? window_->windowHandle() : nullptr;
    if (handle != handle_) {
        if (handle_) {
            handle_->removeEventFilter(this);
            disconnect(handle_, nullptr, this, nullptr);
        }
        handle_ = handle;
        if (handle_) {
            // Exposure arrives as an event on the native window, not on the
            // widget.
            handle_->installEventFilter(this);
            connect(handle_, &QWindow::visibilityChanged, this, &MonitorVisibility::update);
        }
    }
}

bool MonitorVisibility::computeVisible() const {
    if (!host_ || !host_->isVisible() || !window_) {
        return false;
    }
    if (window_->isMinimized()) {
        return false;
    }
    if (!handle_ || !handle_->isExposed()) {
        return false;
    }
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void MonitorVisibility::update() {
    watchWindow();
    const bool visible = computeVisible();
    if (visible == visible_) {
        return;
    }
    if (!visible) {
        // A screen switch hides the old screen before it shows the new one.
        // Told at once, the monitor would see a moment without any surface,
        // stop, and start a loop whose first reading has no CPU figure.
        QMetaObject::invokeMethod(this, &MonitorVisibility::reportHidden, Qt::QueuedConnection);
        return;
    }
    visible_ = true;
    if (report_) {
        report_(true);
    }
}

void MonitorVisibility::reportHidden() {
    watchWindow();
    if (!visible_ || computeVisible()) {
        return;
    }
    visible_ = false;
    if (report_) {
        report_(false);
    }
}

bool MonitorVisibility::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Close:
    case QEvent::ParentChange:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
    case QEvent::WinIdChange:
        // After the event has been handled, so the states read are the new
        // ones.
        QMetaObject::invokeMethod(this, &MonitorVisibility::update, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace dornave::ui
