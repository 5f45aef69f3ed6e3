#pragma once

// The monitor's latest reading in two shapes: three cards (CPU, memory and
// the startup disk) for the Overview and the top of the dashboard, and a
// compact block for the tray's panel. Neither registers the monitor's
// surface: the screen that hosts one does.

#include "monitor/SystemMonitor.h"

#include <QWidget>

namespace dornave::ui {

class MonitorSummary : public QWidget {
    Q_OBJECT
public:
    explicit MonitorSummary(SystemMonitor& monitor, QWidget* parent = nullptr);

private:
    SystemMonitor& monitor_;
};

class MenuMonitorSummary : public QWidget {
    Q_OBJECT
public:
    explicit MenuMonitorSummary(SystemMonitor& monitor, QWidget* parent = nullptr);

private:
    SystemMonitor& monitor_;
};

} // namespace dornave::ui
