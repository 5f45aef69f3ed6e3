// The tray on a StatusNotifierItem panel (KDE Plasma, GNOME with the
// AppIndicator extension), with the real `dornave` on an X server and a
// private session bus of the test's own: a panel's watcher that appears
// after the program has started gets the item registered at once, the item
// names its icon "org.dornave.app", and the panel's click opens the
// quick-actions panel.
#include "integration/app/PrivateBus.h"
#include "support/WindowSession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

namespace dornave {
namespace {

using testing::PrivateBus;

// A panel's watcher: records each item registered and who registered it.
class FakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered SCRIPTABLE true)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion SCRIPTABLE true)

public:
    struct Registration {
        QString service;
        QString sender;
    };
    std::vector<Registration> registered;

    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString& service,
                                                 const QDBusMessage& message) {
        registered.push_back({service, message.service()});
    }
};

// Plain method calls, not QDBusInterface: an interface introspects the peer
// and keeps the meta-object it builds past the end of the connection.
QDBusMessage callItem(QDBusConnection bus, const QString& service, const QString& interface,
                      const QString& method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, QStringLiteral("/StatusNotifierItem"), interface, method);
    call.setArguments(arguments);
    return bus.call(call);
}

QVariant itemProperty(QDBusConnection bus, const QString& service, const QString& name) {
    const QDBusReply<QDBusVariant> reply =
        callItem(bus, service, QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("Get"), {QStringLiteral("org.kde.StatusNotifierItem"), name});
    return reply.isValid() ? reply.value().variant() : QVariant();
}

TEST(StatusNotifierTray, AWatcherThatAppearsLaterGetsTheItemAtOnce) {
#ifndef DORNAVE_UI_BINARY
    GTEST_SKIP() << "the dornave program is not part of this build";
#else
    DORNAVE_SKIP_WITHOUT_TOOLS("Xvfb", "xwininfo");
    PrivateBus bus;
    if (!bus.failure().empty()) {
        GTEST_SKIP() << bus.failure();
    }
    testing::TempHome home;
    testing::WindowSession session(home);
    DORNAVE_SKIP_WITHOUT_DISPLAY(session);
    ASSERT_TRUE(session.start({DORNAVE_UI_BINARY, "--demo"},
                              {{"DBUS_SESSION_BUS_ADDRESS", bus.address().toStdString()}}))
        << session.notMapped();

    // The panel starts after the program: its watcher takes its name now.
    FakeWatcher watcher;
    QDBusConnection panel = bus.connect(QStringLiteral("panel"));
    ASSERT_TRUE(panel.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                     QDBusConnection::ExportScriptableContents));
    QElapsedTimer since;
    since.start();
    ASSERT_TRUE(panel.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    const bool registered = QTest::qWaitFor([&] { return !watcher.registered.empty(); }, 2000);
    const qint64 took = since.elapsed();
    ASSERT_TRUE(registered) << "no item registered within 2 s of the watcher's appearing";
    EXPECT_LE(took, 2000);
    ASSERT_EQ(watcher.registered.size(), 1u);

    // The name it registered is the program's own, with the item on it.
    const QString service = watcher.registered.front().service;
    EXPECT_TRUE(service.startsWith(QStringLiteral("org.kde.StatusNotifierItem-")))
        << service.toStdString();
    const QDBusReply<QString> owner = panel.interface()->serviceOwner(service);
    ASSERT_TRUE(owner.isValid()) << service.toStdString();
    EXPECT_EQ(owner.value(), watcher.registered.front().sender);
    EXPECT_EQ(itemProperty(panel, service, QStringLiteral("IconName")).toString(),
              QStringLiteral("org.dornave.app"));
    EXPECT_EQ(itemProperty(panel, service, QStringLiteral("Title")).toString(),
              QStringLiteral("Dornave"));
    EXPECT_EQ(itemProperty(panel, service, QStringLiteral("Status")).toString(),
              QStringLiteral("Active"));

    // The panel's click opens the quick actions.
    const QDBusMessage activated =
        callItem(panel, service, QStringLiteral("org.kde.StatusNotifierItem"),
                 QStringLiteral("Activate"), {800, 30});
    EXPECT_EQ(activated.type(), QDBusMessage::ReplyMessage)
        << activated.errorMessage().toStdString();
    const auto popup = testing::waitFor(
        [&] { return testing::viewableWindow(session.display(), "Dornave quick actions"); },
        testing::kStartBound);
    EXPECT_TRUE(popup) << "the panel's click opened no quick actions";

    // A panel that restarts gets the item again.
    ASSERT_TRUE(panel.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    ASSERT_TRUE(panel.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.registered.size() >= 2; }, 2000));
#endif
}

} // namespace
} // namespace dornave

#include "StatusNotifierTrayTest.moc"
