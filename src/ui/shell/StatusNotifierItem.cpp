#include "shell/StatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QImage>
#include <QtEndian>

#include <atomic>

namespace dornave::ui {

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierImage& image) {
    argument.beginStructure();
    argument << image.width << image.height << image.pixels;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierImage& image) {
    argument.beginStructure();
    argument >> image.width >> image.height >> image.pixels;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& tip) {
    argument.beginStructure();
    argument << tip.iconName << tip.images << tip.title << tip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& tip) {
    argument.beginStructure();
    argument >> tip.iconName >> tip.images >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}

namespace {

// The interface the panel reads: fixed texts, the icon by name (the
// installed theme icon) and as pictures (for a build tree, whose icon is in
// no theme), and the activations. There is no D-Bus menu: every click opens
// the quick-actions panel, as the icon's click does in an XEmbed tray.
class ItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(dornave::ui::StatusNotifierImages IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ none)
    Q_PROPERTY(dornave::ui::StatusNotifierImages OverlayIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionIconName READ none)
    Q_PROPERTY(dornave::ui::StatusNotifierImages AttentionIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionMovieName READ none)
    Q_PROPERTY(dornave::ui::StatusNotifierToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
public:
    explicit ItemAdaptor(StatusNotifierItem* item)
        : QDBusAbstractAdaptor(item)
        , item_(item) {}

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("org.dornave.app"); }
    QString title() const { return QStringLiteral("Dornave"); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString iconName() const { return QString::fromLatin1(StatusNotifierItem::kIconName); }
    StatusNotifierImages iconPixmap() const { return item_->pixmaps(); }
    QString none() const { return {}; }
    StatusNotifierImages noImages() const { return {}; }
    StatusNotifierToolTip toolTip() const {
        return {iconName(), {}, item_->toolTipText(), QString()};
    }
    bool itemIsMenu() const { return false; }

public slots:
    void Activate(int x, int y) { item_->panelActivated(x, y); }
    void SecondaryActivate(int x, int y) { item_->panelActivated(x, y); }
    void ContextMenu(int x, int y) { item_->panelActivated(x, y); }
    void Scroll(int, const QString&) {}

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    StatusNotifierItem* item_;
};

void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<StatusNotifierImage>();
        qDBusRegisterMetaType<StatusNotifierImages>();
        qDBusRegisterMetaType<StatusNotifierToolTip>();
        return true;
    }();
    (void)registered;
}

// Each item of the process has a bus name of its own, as the protocol asks:
// org.kde.StatusNotifierItem-<pid>-<n>.
QString nextServiceName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(++counter);
}

} // namespace

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, QIcon icon, QString tooltip,
                                       QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus))
    , icon_(std::move(icon))
    , tooltip_(std::move(tooltip)) {
    registerTypes();
    new ItemAdaptor(this);
    if (!bus_.isConnected()) {
        return;
    }
    const QString name = nextServiceName();
    if (!bus_.registerObject(QString::fromLatin1(kItemPath), this,
                             QDBusConnection::ExportAdaptors)) {
        return;
    }
    if (!bus_.registerService(name)) {
        bus_.unregisterObject(QString::fromLatin1(kItemPath));
        return;
    }
    service_ = name;
    // The name is followed rather than asked after: the bus tells of every
    // new owner, so a panel that starts (or restarts) later is met at once.
    watcher_ = new QDBusServiceWatcher(QString::fromLatin1(kWatcherService), bus_,
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                if (registered_) {
                    registered_ = false;
                    emit registeredChanged(false);
                }
                if (!owner.isEmpty()) {
                    registerWithWatcher();
                }
            });
    if (bus_.interface()->isServiceRegistered(QString::fromLatin1(kWatcherService))) {
        registerWithWatcher();
    }
}

StatusNotifierItem::~StatusNotifierItem() {
    if (!service_.isEmpty()) {
        bus_.unregisterService(service_);
        bus_.unregisterObject(QString::fromLatin1(kItemPath));
    }
}

StatusNotifierImages StatusNotifierItem::pixmaps() const {
    StatusNotifierImages images;
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        const QImage image =
            icon_.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) {
            continue;
        }
        StatusNotifierImage picture{image.width(), image.height(), {}};
        picture.pixels.resize(static_cast<qsizetype>(image.width()) * image.height() * 4);
        auto* out = reinterpret_cast<uchar*>(picture.pixels.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x, out += 4) {
                qToBigEndian(row[x], out);
            }
        }
        images.append(std::move(picture));
    }
    return images;
}

void StatusNotifierItem::panelActivated(int x, int y) {
    lastClick_ = QPoint(x, y);
    emit activated();
}

void StatusNotifierItem::registerWithWatcher() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
        QString::fromLatin1(kWatcherService), QStringLiteral("RegisterStatusNotifierItem"));
    call << service_;
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                if (!finished->isError() && !registered_) {
                    registered_ = true;
                    emit registeredChanged(true);
                }
            });
}

} // namespace dornave::ui

#include "StatusNotifierItem.moc"
