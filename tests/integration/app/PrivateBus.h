#pragma once

// A session bus of a test's own, for the application's D-Bus clients.

#include "support/TempHome.h"

#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <string>
#include <sys/prctl.h>
#include <vector>

namespace dornave::testing {

inline constexpr int kBusWaitMs = 30'000;

// A session bus of the test's own: no service files (nothing is started on
// demand, so no notification server of the machine can answer) and the
// session bus's usual policy.
class PrivateBus {
public:
    PrivateBus() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty()) {
            failure_ = "dbus-daemon is not installed";
            return;
        }
        const auto config = home_.write(
            "bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:dir=" +
                (home_.path() / "tmp").string() +
                "</listen>\n"
                "  <auth>EXTERNAL</auth>\n"
                "  <policy context=\"default\">\n"
                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                "    <allow eavesdrop=\"true\"/>\n"
                "    <allow own=\"*\"/>\n"
                "  </policy>\n"
                "</busconfig>\n");
        daemon_.setProgram(program);
        daemon_.setArguments({QStringLiteral("--config-file=") + QString::fromStdString(config),
                              QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                              QStringLiteral("--print-address=1")});
        daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A test that crashes takes its bus with it.
        daemon_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        daemon_.start();
        if (!daemon_.waitForStarted(kBusWaitMs)) {
            failure_ = "dbus-daemon cannot start: " + daemon_.errorString().toStdString();
            return;
        }
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(kBusWaitMs)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        if (address_.isEmpty()) {
            failure_ = "dbus-daemon printed no address";
        }
    }
    ~PrivateBus() {
        for (const auto& name : names_) {
            QDBusConnection::disconnectFromBus(name);
        }
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.kill();
            daemon_.waitForFinished(kBusWaitMs);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Why the bus is not there, empty when it is.
    const std::string& failure() const { return failure_; }

    // The bus's address, for a program the test starts on it.
    const QString& address() const { return address_; }

    QDBusConnection connect(const QString& name) {
        names_.push_back(name);
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    TempHome home_;
    QProcess daemon_;
    QString address_;
    std::string failure_;
    std::vector<QString> names_;
};

} // namespace dornave::testing
