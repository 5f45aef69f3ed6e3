#pragma once

// Whether the desktop has a tray to put the quick actions in, and which
// kind, followed for the program's whole life: a tray host may start after
// Dornave does, and may go away (a panel restarted, a session without one).

#include <QObject>

class QDBusServiceWatcher;
class QTimer;

namespace dornave::ui {

enum class TrayKind {
    none,
    // A panel that hosts StatusNotifierItems over D-Bus (KDE Plasma, GNOME
    // with the AppIndicator extension): Dornave's own StatusNotifierItem.
    statusNotifier,
    // An X11 system tray that embeds icon windows (XEmbed): QSystemTrayIcon.
    xembed,
};

// A fixed answer that only set() changes; tests drive it by hand.
class TrayAvailability : public QObject {
    Q_OBJECT
public:
    // `available` is an XEmbed tray, or none.
    explicit TrayAvailability(bool available, QObject* parent = nullptr);
    explicit TrayAvailability(TrayKind kind, QObject* parent = nullptr);

    bool available() const { return kind_ != TrayKind::none; }
    TrayKind kind() const { return kind_; }
    // The answer at this very moment (the desktop's is asked again).
    virtual bool check() { return available(); }
    void set(bool available);
    void set(TrayKind kind);

signals:
    // The kind changed (also from one tray to another of another kind).
    void changed(bool available);

private:
    TrayKind kind_;
};

// The desktop's tray. A StatusNotifierItem panel is the watcher's name on
// the session bus, followed as the bus tells of its owners (never asked
// again on a timer). Only while there is none is the X server's XEmbed tray
// asked after (Qt's own test, every two seconds, on X11 alone): Qt's tray
// picks its D-Bus kind for good when a watcher exists the first time it is
// asked, and this way it never does.
class SystemTrayAvailability : public TrayAvailability {
    Q_OBJECT
public:
    explicit SystemTrayAvailability(QObject* parent = nullptr);
    bool check() override;

private:
    void follow();

    QDBusServiceWatcher* watcher_ = nullptr;
    bool statusNotifierWatcher_ = false;
    bool x11_ = false;
    QTimer* timer_ = nullptr;
};

} // namespace dornave::ui
