#pragma once

// The tray icon on desktops whose panel hosts StatusNotifierItems over D-Bus
// (KDE Plasma; GNOME with the AppIndicator extension). Qt's own tray decides
// once, when first asked, whether the desktop has such a panel, so a Dornave
// started before the panel would never get an icon there: this item is
// exported by Dornave itself and registers with the panel's watcher
// (org.kde.StatusNotifierWatcher) whenever one appears on the bus.

#include <QDBusConnection>
#include <QIcon>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPoint>
#include <QString>

class QDBusServiceWatcher;

namespace dornave::ui {

// One picture of the icon as the protocol carries it: width, height and
// ARGB32 pixels in network byte order.
struct StatusNotifierImage {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
using StatusNotifierImages = QList<StatusNotifierImage>;

struct StatusNotifierToolTip {
    QString iconName;
    StatusNotifierImages images;
    QString title;
    QString text;
};

class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
    static constexpr const char* kItemPath = "/StatusNotifierItem";
    static constexpr const char* kIconName = "org.dornave.app";

    // Exported on `bus` at once; registered with the watcher now if there is
    // one, and again each time one appears (a panel that starts or restarts).
    StatusNotifierItem(QDBusConnection bus, QIcon icon, QString tooltip, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // The bus name the item is exported under; empty when the bus refused it.
    const QString& service() const { return service_; }
    // Whether the current watcher accepted the item.
    bool isRegistered() const { return registered_; }
    // Where the last click on the icon was, as the panel told it (screen
    // coordinates; null when it told none).
    QPoint lastClick() const { return lastClick_; }

    // The exported properties' values.
    const QString& toolTipText() const { return tooltip_; }
    StatusNotifierImages pixmaps() const;

    // The panel's calls: a click, a middle click or a context-menu request.
    void panelActivated(int x, int y);

signals:
    // The icon was clicked (any of the panel's activations).
    void activated();
    void registeredChanged(bool registered);

private:
    void registerWithWatcher();

    QDBusConnection bus_;
    QIcon icon_;
    QString tooltip_;
    QString service_;
    QDBusServiceWatcher* watcher_ = nullptr;
    bool registered_ = false;
    QPoint lastClick_;
};

} // namespace dornave::ui

Q_DECLARE_METATYPE(dornave::ui::StatusNotifierImage)
Q_DECLARE_METATYPE(dornave::ui::StatusNotifierToolTip)
