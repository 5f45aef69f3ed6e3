#include "shell/TrayAvailability.h"

#include <QSystemTrayIcon>
#include <QTimer>

namespace dornave::ui {

namespace {

// Qt tells of no tray that comes or goes, so it is asked again: often
// enough that an icon follows a restarted panel within moments, rarely
// enough to cost nothing (a round trip to the display server or the bus).
constexpr int kRecheckMilliseconds = 2000;

} // namespace

TrayAvailability::TrayAvailability(bool available, QObject* parent)
    : QObject(parent)
    , available_(available) {}

void TrayAvailability::set(bool available) {
    if (available == available_) {
        return;
    }
    available_ = available;
    emit changed(available);
}

SystemTrayAvailability::SystemTrayAvailability(QObject* parent)
    : TrayAvailability(QSystemTrayIcon::isSystemTrayAvailable(), parent) {
    timer_ = new QTimer(this);
    timer_->setInterval(kRecheckMilliseconds);
    connect(timer_, &QTimer::timeout, this, &SystemTrayAvailability::check);
    timer_->start();
}

bool SystemTrayAvailability::check() {
    set(QSystemTrayIcon::isSystemTrayAvailable());
    return available();
}

} // namespace dornave::ui
