// The low-storage notification against a real bus: a private dbus-daemon that
// the test starts, and a small notification server that records what it is
// asked and clicks when told. The application's side is the real back end.
#include "alerts/StorageAlerts.h"
#include "alerts/SystemStorageNotifications.h"

#include "app/support/MonitorFakes.h"
#include "integration/app/PrivateBus.h"
#include "support/TempHome.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <set>
#include <sys/prctl.h>

namespace dornave {
namespace {

using testing::FakeClock;
using testing::PrivateBus;

constexpr std::int64_t GB = 1'000'000'000;
constexpr int kWaitMs = 30'000;
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Records every request; numbers notifications from 1 and replaces one that
// is still on screen, as the desktop notification protocol asks.
class RecordingServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Posted {
        QString appName;
        QString appIcon;
        QVariantMap hints;
        uint replacesId = 0;
        QString summary;
        QString body;
        QStringList actions;
        uint id = 0;
    };
    std::vector<Posted> posted;
    std::vector<uint> closeRequests;
    std::set<uint> onScreen;

    // The user clicks a notification.
    void click(uint id, const QString& action) { emit ActionInvoked(id, action); }

public slots:
    Q_SCRIPTABLE uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                             const QString& summary, const QString& body,
                             const QStringList& actions, const QVariantMap& hints,
                             int /*expireTimeout*/) {
        const uint id = replacesId != 0 && onScreen.contains(replacesId) ? replacesId : next_++;
        onScreen.insert(id);
        posted.push_back({appName, appIcon, hints, replacesId, summary, body, actions, id});
        return id;
    }
    Q_SCRIPTABLE void CloseNotification(uint id) {
        closeRequests.push_back(id);
        if (onScreen.erase(id) > 0) {
            emit NotificationClosed(id, 3);
        }
    }
    Q_SCRIPTABLE QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    Q_SCRIPTABLE QString GetServerInformation(QString& vendor, QString& version,
                                              QString& specVersion) {
        vendor = QStringLiteral("Dornave tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("recording-server");
    }

signals:
    Q_SCRIPTABLE void ActionInvoked(uint id, const QString& actionKey);
    Q_SCRIPTABLE void NotificationClosed(uint id, uint reason);

private:
    uint next_ = 1;
};

// Counts every ActionInvoked signal the application's connection receives.
class ClickWitness : public QObject {
    Q_OBJECT

public:
    int count = 0;

public slots:
    void seen(uint, const QString&) { ++count; }
};

bool waitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, kWaitMs);
}

// The bus and, when asked, the server on a connection of its own.
struct Desktop {
    PrivateBus bus;
    RecordingServer server;
    QDBusConnection app = QDBusConnection(QString());

    bool start(bool withServer) {
        if (!bus.failure().empty()) {
            return false;
        }
        if (withServer) {
            QDBusConnection serverBus = bus.connect(QStringLiteral("notification-server"));
            EXPECT_TRUE(serverBus.registerObject(kPath, &server,
                                                 QDBusConnection::ExportScriptableContents));
            EXPECT_TRUE(serverBus.registerService(kInterface));
        }
        app = bus.connect(QStringLiteral("dornave"));
        EXPECT_TRUE(app.isConnected());
        return true;
    }
};

TEST(NotificationServer, TheAlertArrivesIsWithdrawnAndItsClickReachesTheApp) {
    Desktop desktop;
    if (!desktop.start(true)) {
        GTEST_SKIP() << desktop.bus.failure();
    }
    auto free = std::make_shared<std::atomic<std::int64_t>>(10 * GB);
    auto clock = std::make_shared<FakeClock>();
    StorageAlerts::Services services{
        .sample = [free] { return DiskMetrics::fromCapacity(1'000 * GB, *free); },
        .clock = clock,
        .executor = threadPoolExecutor(),
    };
    StorageAlerts alerts(std::nullopt, std::make_shared<SystemStorageNotifications>(desktop.app),
                         std::move(services));
    RecordingServer& server = desktop.server;

    alerts.setEnabled(true);
    ASSERT_TRUE(waitFor([&] { return alerts.lowEpisode(); }));
    EXPECT_TRUE(alerts.notificationsAllowed());
    ASSERT_EQ(server.posted.size(), 1u);
    const auto& first = server.posted[0];
    EXPECT_EQ(first.appName, QStringLiteral("Dornave"));
    // The server finds our launcher and icon by the desktop entry's name.
    EXPECT_EQ(first.appIcon, QStringLiteral("org.dornave.app"));
    EXPECT_EQ(first.hints.value(QStringLiteral("desktop-entry")).toString(),
              QStringLiteral("org.dornave.app"));
    EXPECT_EQ(first.summary, QStringLiteral("Your startup disk is running low"));
    EXPECT_EQ(first.body, QStringLiteral("10 GB available — below your 20 GB alert. Open Dornave "
                                         "to explore your storage."));
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_TRUE(first.actions.contains(QStringLiteral("default")));

    // Only the server's own "default" action on this notification is its
    // click: not another notification's, not another action, and not a client
    // posing as the server. The witness sees every one of them arrive.
    QSignalSpy clicks(&alerts, &StorageAlerts::notificationClicked);
    ClickWitness witness;
    ASSERT_TRUE(desktop.app.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"),
                                    &witness, SLOT(seen(uint, QString))));
    QDBusConnection poser = desktop.bus.connect(QStringLiteral("poser"));
    QDBusMessage forged =
        QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
    forged << first.id << QStringLiteral("default");
    ASSERT_TRUE(poser.send(forged));
    // The bus answers only after it has routed the forgery.
    poser.interface()->isServiceRegistered(kInterface);
    server.click(first.id + 1, QStringLiteral("default"));
    server.click(first.id, QStringLiteral("settings"));
    server.click(first.id, QStringLiteral("default"));
    ASSERT_TRUE(waitFor([&] { return witness.count == 4 && clicks.count() > 0; }));
    QCoreApplication::processEvents(); // the deliveries posted with the last one
    EXPECT_EQ(clicks.count(), 1);

    // Space comes back: the notification is closed by its number.
    *free = 25 * GB;
    clock->advance(StorageAlerts::kPeriod);
    ASSERT_TRUE(waitFor([&] { return !server.closeRequests.empty(); }));
    EXPECT_EQ(server.closeRequests, std::vector<uint>{first.id});
    EXPECT_TRUE(server.onScreen.empty());
    EXPECT_FALSE(alerts.lowEpisode());

    // A new episode posts a new notification, nothing to replace.
    *free = 19 * GB;
    clock->advance(StorageAlerts::kPeriod);
    ASSERT_TRUE(waitFor([&] { return server.posted.size() == 2; }));
    EXPECT_EQ(server.posted[1].replacesId, 0u);
    EXPECT_EQ(server.onScreen.size(), 1u);
}

// Sends through the back end and waits for the answer.
std::optional<QString> sendAndWait(SystemStorageNotifications& notifications, std::int64_t free) {
    QObject context;
    bool answered = false;
    std::optional<QString> failure;
    notifications.send(free, 20, &context, [&](std::optional<QString> outcome) {
        failure = std::move(outcome);
        answered = true;
    });
    EXPECT_TRUE(waitFor([&] { return answered; }));
    return failure;
}

TEST(NotificationServer, ASecondAlertReplacesTheFirstInsteadOfJoiningIt) {
    Desktop desktop;
    if (!desktop.start(true)) {
        GTEST_SKIP() << desktop.bus.failure();
    }
    RecordingServer& server = desktop.server;
    SystemStorageNotifications notifications(desktop.app);
    ASSERT_EQ(sendAndWait(notifications, 10 * GB), std::nullopt);
    ASSERT_EQ(sendAndWait(notifications, 9 * GB), std::nullopt);
    ASSERT_EQ(server.posted.size(), 2u);
    EXPECT_EQ(server.posted[1].replacesId, server.posted[0].id);
    EXPECT_EQ(server.onScreen, std::set<uint>{server.posted[0].id}) << "one on screen";
    EXPECT_EQ(server.posted[1].body,
              QStringLiteral("9 GB available — below your 20 GB alert. Open Dornave to explore "
                             "your storage."));
}

TEST(NotificationServer, WithoutAServerNotificationsReadAsNotAllowed) {
    Desktop desktop;
    if (!desktop.start(false)) {
        GTEST_SKIP() << desktop.bus.failure();
    }
    SystemStorageNotifications notifications(desktop.app);
    EXPECT_TRUE(notifications.isAvailable());
    QObject context;
    std::optional<StorageNotifications::Authorization> request;
    std::optional<bool> authorized;
    notifications.requestAuthorization(
        &context, [&](StorageNotifications::Authorization answer) { request = answer; });
    notifications.isAuthorized(&context, [&](bool answer) { authorized = answer; });
    ASSERT_TRUE(waitFor([&] { return request && authorized; }));
    EXPECT_FALSE(request->granted);
    EXPECT_EQ(request->failure, std::nullopt) << "no server is a denial, not a failure";
    EXPECT_FALSE(*authorized);
    EXPECT_EQ(sendAndWait(notifications, 10 * GB),
              QStringLiteral("No notification service is running."));
}

} // namespace
} // namespace dornave

#include "NotificationServerTest.moc"
