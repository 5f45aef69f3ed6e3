#include "shell/TrayAvailability.h"

#include "shell/StatusNotifierItem.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>

namespace dornave::ui {

namespace {

// Qt tells of no XEmbed tray that comes or goes, so it is asked again: often
// enough that an icon follows a restarted panel within moments, rarely
// enough to cost nothing (a round trip to the X server).
constexpr int kRecheckMilliseconds = 2000;

} // namespace

TrayAvailability::TrayAvailability(bool available, QObject* parent)
    : TrayAvailability(available ? TrayKind::xembed : TrayKind::none, parent) {}

TrayAvailability::TrayAvailability(TrayKind kind, QObject* parent)
    : QObject(parent)
    , kind_(kind) {}

void TrayAvailability::set(bool available) {
    set(available ? TrayKind::xembed : TrayKind::none);
}

void TrayAvailability::set(TrayKind kind) {
    if (kind == kind_) {
        return;
    }
    kind_ = kind;
    emit changed(available());
}

SystemTrayAvailability::SystemTrayAvailability(QObject* parent)
    : TrayAvailability(TrayKind::none, parent)
    , x11_(QGuiApplication::platformName() == QLatin1String("xcb")) {
    // Only a desktop's display has a panel; offscreen (the tests) has none.
    const bool desktop =
        x11_ || QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    QDBusConnection bus =
        desktop ? QDBusConnection::sessionBus() : QDBusConnection(QStringLiteral("no-desktop"));
    if (bus.isConnected()) {
        watcher_ = new QDBusServiceWatcher(QString::fromLatin1(StatusNotifierItem::kWatcherService),
                                           bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& owner) {
                    statusNotifierWatcher_ = !owner.isEmpty();
                    follow();
                });
        statusNotifierWatcher_ = bus.interface()->isServiceRegistered(
            QString::fromLatin1(StatusNotifierItem::kWatcherService));
    }
    timer_ = new QTimer(this);
    timer_->setInterval(kRecheckMilliseconds);
    connect(timer_, &QTimer::timeout, this, &SystemTrayAvailability::check);
    follow();
}

void SystemTrayAvailability::follow() {
    check();
    // The XEmbed tray is asked after only while no watcher is there.
    if (x11_ && !statusNotifierWatcher_) {
        timer_->start();
    } else {
        timer_->stop();
    }
}

bool SystemTrayAvailability::check() {
    if (statusNotifierWatcher_) {
        set(TrayKind::statusNotifier);
    } else if (x11_ && QSystemTrayIcon::isSystemTrayAvailable()) {
        set(TrayKind::xembed);
    } else {
        set(TrayKind::none);
    }
    return available();
}

} // namespace dornave::ui
