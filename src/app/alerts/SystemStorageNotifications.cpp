#include "alerts/SystemStorageNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

namespace dornave {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
// The desktop entry and the installed icon share the application's
// identifier; the entry lets the server group, filter and silence our
// notifications with the launcher's own settings.
const QString kAppIdentifier = QStringLiteral("org.dornave.app");

QDBusMessage methodCall(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// What a desktop without a notification server (or without a bus) answers.
bool meansNoServer(const QDBusError& error) {
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::NoServer:
    case QDBusError::Disconnected:
        return true;
    default:
        return error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
    }
}

QString describe(const QDBusError& error) {
    if (meansNoServer(error)) {
        return QStringLiteral("No notification service is running.");
    }
    switch (error.type()) {
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return QStringLiteral("The notification service didn’t answer.");
    default:
        break;
    }
    return error.message().isEmpty()
               ? QStringLiteral("The notification service refused the request.")
               : error.message();
}

// Sends `message` and calls `answered` with the reply on the main thread. The
// watcher belongs to `owner`, which must see every reply; `answered` checks
// itself whether its caller still exists.
void whenAnswered(QDBusConnection& bus, const QDBusMessage& message, QObject* owner,
                  std::function<void(const QDBusPendingCall&)> answered) {
    auto* watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(message, SystemStorageNotifications::kCallTimeoutMs), owner);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner,
                     [watcher, answered = std::move(answered)] {
                         watcher->deleteLater();
                         answered(*watcher);
                     });
}

} // namespace

SystemStorageNotifications::SystemStorageNotifications(QObject* parent)
    : SystemStorageNotifications(QDBusConnection::sessionBus(), parent) {}

SystemStorageNotifications::SystemStorageNotifications(const QDBusConnection& bus, QObject* parent)
    : StorageNotifications(parent)
    , bus_(bus) {
    // Naming the service makes the bus deliver these only from the current
    // owner of the notification server's name, never from another client.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(onNotificationClosed(uint, uint)));
}

bool SystemStorageNotifications::isAvailable() const {
    return bus_.isConnected();
}

void SystemStorageNotifications::requestAuthorization(QObject* context,
                                                      std::function<void(Authorization)> done) {
    // The notification specification has no permission to ask for: a server
    // that answers is one that shows what the application posts.
    whenAnswered(bus_, methodCall(QStringLiteral("GetServerInformation")), this,
                 [context = QPointer<QObject>(context), done](const QDBusPendingCall& call) {
                     if (!context) {
                         return;
                     }
                     if (!call.isError()) {
                         done({.granted = true, .failure = std::nullopt});
                     } else if (meansNoServer(call.error())) {
                         done({.granted = false, .failure = std::nullopt});
                     } else {
                         done({.granted = false, .failure = describe(call.error())});
                     }
                 });
}

void SystemStorageNotifications::isAuthorized(QObject* context, std::function<void(bool)> done) {
    whenAnswered(bus_, methodCall(QStringLiteral("GetServerInformation")), this,
                 [context = QPointer<QObject>(context), done](const QDBusPendingCall& call) {
                     if (context) {
                         done(!call.isError());
                     }
                 });
}

void SystemStorageNotifications::send(std::int64_t free, int thresholdGB, QObject* context,
                                      std::function<void(std::optional<QString>)> done) {
    QDBusMessage message = methodCall(QStringLiteral("Notify"));
    message << QStringLiteral("Dornave") << shown_ << kAppIdentifier << lowStorageTitle()
            << lowStorageBody(free, thresholdGB)
            << QStringList{kDefaultAction, QStringLiteral("Open Dornave")}
            << QVariantMap{{QStringLiteral("desktop-entry"), kAppIdentifier}} << qint32{-1};
    whenAnswered(bus_, message, this,
                 [this, context = QPointer<QObject>(context), done](const QDBusPendingCall& call) {
                     const QDBusPendingReply<uint> reply(call);
                     if (!reply.isError()) {
                         // Recorded before the caller hears of it, so a clear()
                         // it calls at once closes this one.
                         shown_ = reply.value();
                         lastPosted_ = shown_;
                     }
                     if (context) {
                         done(reply.isError() ? std::optional(describe(reply.error()))
                                              : std::nullopt);
                     }
                 });
}

void SystemStorageNotifications::clear() {
    if (shown_ == 0) {
        return;
    }
    QDBusMessage message = methodCall(QStringLiteral("CloseNotification"));
    message << shown_;
    bus_.send(message);
    shown_ = 0;
}

void SystemStorageNotifications::onActionInvoked(uint id, const QString& action) {
    if (id != 0 && id == lastPosted_ && action == kDefaultAction) {
        emit clicked();
    }
}

void SystemStorageNotifications::onNotificationClosed(uint id, uint /*reason*/) {
    if (id != 0 && id == shown_) {
        shown_ = 0;
    }
}

} // namespace dornave
