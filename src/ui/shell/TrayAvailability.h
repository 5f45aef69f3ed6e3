#pragma once

// Whether the desktop has a tray to put the quick actions in, followed for
// the program's whole life: a tray host may start after Dornave does, and
// may go away (a panel restarted, a session without one).

#include <QObject>

class QTimer;

namespace dornave::ui {

// A fixed answer that only set() changes; tests drive it by hand.
class TrayAvailability : public QObject {
    Q_OBJECT
public:
    explicit TrayAvailability(bool available, QObject* parent = nullptr);

    bool available() const { return available_; }
    // The answer at this very moment (the desktop's is asked again).
    virtual bool check() { return available_; }
    void set(bool available);

signals:
    void changed(bool available);

private:
    bool available_;
};

// The desktop's tray (QSystemTrayIcon's own test), asked again every two
// seconds.
class SystemTrayAvailability : public TrayAvailability {
    Q_OBJECT
public:
    explicit SystemTrayAvailability(QObject* parent = nullptr);
    bool check() override;

private:
    QTimer* timer_ = nullptr;
};

} // namespace dornave::ui
