/*
 * Both widgets keep a reference to the caller's monitor, which must outlive them, and reserve a
 * minimum height of 96 or 64 pixels.
 */
#include "screens/monitor/MonitorSummary.h"

#include <QVBoxLayout>

namespace dornave::ui {

MonitorSummary::MonitorSummary(SystemMonitor& monitor, QWidget* parent)
    : QWidget(parent)
    , monitor_(monitor) {
    setObjectName(QStringLiteral("monitorSummary"));
    setMinimumHeight(96);
}

MenuMonitorSummary::MenuMonitorSummary(SystemMonitor& monitor, QWidget* parent)
    : QWidget(parent)
    , monitor_(monitor) {
    setObjectName(QStringLiteral("menuMonitorSummary"));
    setMinimumHeight(64);
}

} // namespace dornave::ui
