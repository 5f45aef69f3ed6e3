#pragma once

// The low-storage notification through the desktop's notification server
// (org.freedesktop.Notifications on the session bus). The server's number for
// the notification is kept, so the next one replaces it (replaces_id) and
// clear() closes it; a click is the server's "default" action on that number.
// Without a bus or a server, notifications read as not allowed.

#include "alerts/StorageNotifications.h"

#include <QDBusConnection>

namespace dornave {

class SystemStorageNotifications final : public StorageNotifications {
    Q_OBJECT

public:
    // Long enough for a server that the bus starts on the first call.
    static constexpr int kCallTimeoutMs = 10'000;

    // The desktop's session bus.
    explicit SystemStorageNotifications(QObject* parent = nullptr);
    explicit SystemStorageNotifications(const QDBusConnection& bus, QObject* parent = nullptr);

    // Whether the bus is reachable; a bus without a notification server still
    // answers every request, as "not allowed".
    bool isAvailable() const override;

    void requestAuthorization(QObject* context, std::function<void(Authorization)> done) override;
    void isAuthorized(QObject* context, std::function<void(bool)> done) override;
    void send(std::int64_t free, int thresholdGB, QObject* context,
              std::function<void(std::optional<QString> failure)> done) override;
    void clear() override;

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onNotificationClosed(uint id, uint reason);

private:
    QDBusConnection bus_;
    // The server's number for the notification on screen, 0 when none is.
    uint shown_ = 0;
    // The number of the last one posted: a click may arrive after its close.
    uint lastPosted_ = 0;
};

} // namespace dornave
