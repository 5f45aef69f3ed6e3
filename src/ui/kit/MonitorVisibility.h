#pragma once

// Tells the system monitor whether one of its surfaces is on screen, so it
// samples only while somebody can see the readings: the host widget counts
// as visible while it is shown, its window is exposed and not minimised,
// and the application is active. Each change is reported once, going hidden
// one turn of the event loop late; the surface
// is reported invisible when the host goes away.

#include "monitor/SystemMonitor.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QWindow;

namespace dornave::ui {

class MonitorVisibility : public QObject {
    Q_OBJECT
public:
    // `report` is called with each new state, the first time only when the
    // host is already visible.
    MonitorVisibility(QWidget* host, std::function<void(bool)> report);
    MonitorVisibility(QWidget* host, SystemMonitor& monitor, SystemMonitor::Surface surface);
    ~MonitorVisibility() override;

    bool isVisible() const { return visible_; }
    // Looks again now; called by the event hooks.
    void update();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchWindow();
    // Going hidden is told one turn of the event loop late, after the
    // screen that replaces this one has been shown.
    void reportHidden();
    bool computeVisible() const;

    QPointer<QWidget> host_;
    QPointer<QWidget> window_;
    QPointer<QWindow> handle_;
    std::function<void(bool)> report_;
    bool visible_ = false;
};

} // namespace dornave::ui
