/*
 * Puts the application's icon in the desktop's tray and opens the quick-actions panel from it. The
 * constructor builds the popup and the panel first, then one of two kinds of icon, and both kinds
 * send their clicks to toggle(). That closes an open popup or lets show() work out a position and
 * open it. The popup's show and hide events travel back to the store's system monitor, and a panel
 * action closes the popup before its destination is passed on.
 */
#include "shell/MenuBarController.h"

#include "brand/DornaveBrand.h"
#include "kit/OutsideText.h"
#include "kit/Theme.h"
#include "shell/MenuBarPanel.h"
#include "shell/StatusNotifierItem.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <limits>

namespace dornave::ui {

namespace {

// Clicking the icon while the popup is open closes the popup (a click
// outside it) before the icon hears of the click; that click must not open
// it again.
constexpr qint64 kReopenGuardMilliseconds = 300;
// Pixels left free between the icon or the pointer and the near edge of the popup.
constexpr int kGap = 4;

// Draws the glasses centred in a transparent square, twice as wide as high. For a side of 32 the
// frame is 32 by 16 at y 8, the halo is 2, and the ink mark takes the 28 by 12 left inside.
QPixmap trayPixmap(int side) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    const QSizeF mark(side, side / 2.0);
    const QRectF frame((side - mark.width()) / 2, (side - mark.height()) / 2, mark.width(),
                       mark.height());
    // The outline grows with the icon but stays at least one pixel: 1 at 16, 1.5 at 24, 4 at 64.
    // Insetting the mark by the same amount keeps the shifted white copies inside the frame.
    const qreal halo = std::max(1.0, side / 16.0);
    const QRectF inner = frame.adjusted(halo, halo, -halo, -halo);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const BrandImage& glasses = DornaveBrand::glasses();
    // The outline: the mark in white, shifted around the ink one.
    for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
            if (dx != 0 || dy != 0) {
                glasses.paint(painter, inner.translated(dx * halo, dy * halo),
                              QColor(255, 255, 255));
            }
        }
    }
    // Painted last, so the ink covers the white copies and leaves only their rim showing.
    glasses.paint(painter, inner, Theme::ink());
    return pixmap;
}

} // namespace

PanelPopup::PanelPopup(std::function<void(bool)> visibility, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
    , visibility_(std::move(visibility)) {
    setObjectName(QStringLiteral("quickActions"));
    // Never drawn (the popup has no frame); it names the window for the
    // desktop's tools and assistive technologies.
    setPlainWindowTitle(this, QString::fromUtf8(MenuBarController::kTooltip));
    // The same popup is closed and shown again for as long as the controller lives; deleting it on
    // close would leave popup_ dangling.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

// Reports the hide here because a hide event sent by the base destructor no longer reaches this
// class. If the popup was hidden already, report() drops the call.
PanelPopup::~PanelPopup() {
    report(false);
}

qint64 PanelPopup::sinceClosed() const {
    // The maximum stands for a popup that has never closed, so the first click passes the reopen
    // guard.
    return closed_.isValid() ? closed_.elapsed() : std::numeric_limits<qint64>::max();
}

void PanelPopup::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    report(true);
}

void PanelPopup::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    closed_.start();
    report(false);
}

// Passes on changes only. The new state is stored before the callback runs, so a nested call with
// the same value ends at the comparison.
void PanelPopup::report(bool shown) {
    if (shown == shown_) {
        return;
    }
    shown_ = shown;
    if (visibility_) {
        visibility_(shown);
    }
}

MenuBarController::MenuBarController(AppStore& store, std::function<void(Destination)> openMain,
                                     std::function<void()> quit, TrayKind kind, QObject* parent)
    : QObject(parent)
    , store_(store)
    , kind_(kind) {
    // Made without a parent, so the destructor has to delete it.
    popup_ = new PanelPopup(
        [this](bool shown) { store_.monitor().setVisible(SystemMonitor::Surface::menu, shown); });
    auto* layout = new QVBoxLayout(popup_);
    layout->setContentsMargins(0, 0, 0, 0);
    // Ties the popup's size to the panel's size hint, so it follows as rows appear and disappear.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Every panel action that leads to the window takes the panel away first.
    panel_ = new MenuBarPanel(
        store_,
        [popup = QPointer<PanelPopup>(popup_), openMain = std::move(openMain)](Destination to) {
            if (popup) {
                popup->close();
            }
            if (openMain) {
                openMain(to);
            }
        },
        std::move(quit), popup_);
    layout->addWidget(panel_);

    // Returning early leaves tray_ null, and show() relies on that: it checks which of the two
    // pointers is set to find its anchor.
    if (kind_ == TrayKind::statusNotifier) {
        // The panel draws the application's icon by its theme name; the
        // pictures are the window's icon, for an icon found in no theme.
        const QIcon pictures =
            QApplication::windowIcon().isNull() ? trayImage() : QApplication::windowIcon();
        item_ = new StatusNotifierItem(QDBusConnection::sessionBus(), pictures,
                                       QString::fromUtf8(kTooltip), this);
        connect(item_, &StatusNotifierItem::activated, this, &MenuBarController::toggle);
        return;
    }
    tray_ = new QSystemTrayIcon(trayImage(), this);
    tray_->setToolTip(QString::fromUtf8(kTooltip));
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A right click toggles as well, since the icon is given no context menu. A middle
                // click does nothing.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick ||
                    reason == QSystemTrayIcon::Context) {
                    toggle();
                }
            });
    tray_->show();
}

MenuBarController::~MenuBarController() {
    // Runs while the controller's members still exist, which the popup's last visibility report
    // needs to reach the store.
    delete popup_;
}

void MenuBarController::show() {
    if (!popup_->isVisible()) {
        // Brings the layout up to date before the size hint is used for placement.
        popup_->adjustSize();
        // A StatusNotifierItem panel tells where it was clicked, not where
        // the icon is: the popup goes at that point.
        const QRect icon = tray_ != nullptr ? tray_->geometry() : QRect();
        const QPoint click = item_ != nullptr ? item_->lastClick() : QPoint();
        // A null point is exactly (0, 0) and is taken as no known click, so the cursor's position
        // is used instead.
        const QPoint pointer = click.isNull() ? QCursor::pos() : click;
        QScreen* screen = icon.isValid() ? QGuiApplication::screenAt(icon.center())
                                         : QGuiApplication::screenAt(pointer);
        // screenAt() gives null for a point on no screen. Should there be no primary screen
        // either, the area stays invalid and placement() applies no limits.
        if (screen == nullptr) {
            screen = QGuiApplication::primaryScreen();
        }
        const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
        popup_->move(placement(icon, popup_->sizeHint(), available, pointer));
        popup_->show();
    }
    popup_->raise();
    popup_->activateWindow();
    panel_->setFocus(Qt::PopupFocusReason);
}

void MenuBarController::toggle() {
    if (popup_->isVisible()) {
        popup_->close();
        return;
    }
    // With the popup closed 120 ms ago the click is ignored; from 300 ms on it opens the popup.
    if (popup_->sinceClosed() < kReopenGuardMilliseconds) {
        return;
    }
    show();
}

QIcon MenuBarController::trayImage() {
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        icon.addPixmap(trayPixmap(side));
    }
    return icon;
}

// For an icon of 24 by 24 at (1000, 0), a popup of 340 by 400 and an area of 1920 by 1056 starting
// at y 24, the result is (841, 28).
QPoint MenuBarController::placement(const QRect& icon, const QSize& size, const QRect& available,
                                    const QPoint& pointer) {
    QPoint at;
    if (icon.isValid()) {
        at.setX(icon.center().x() - size.width() / 2);
        const bool upper = !available.isValid() || icon.center().y() < available.center().y();
        // QRect::bottom() is the last row inside the rectangle, hence the extra 1 here and in the
        // limits below.
        at.setY(upper ? icon.bottom() + 1 + kGap : icon.top() - kGap - size.height());
    } else {
        at.setX(pointer.x() - size.width() / 2);
        // With that popup and area, a pointer at y 900 would need room down to 1304, past 1080, so
        // the popup goes above it, at 496.
        const bool room =
            !available.isValid() || pointer.y() + kGap + size.height() <= available.bottom() + 1;
        at.setY(room ? pointer.y() + kGap : pointer.y() - kGap - size.height());
    }
    if (available.isValid()) {
        // The inner max keeps the upper limit from falling below the lower one, which std::clamp
        // requires. A popup larger than the area is pinned to its left or top edge.
        at.setX(std::clamp(at.x(), available.left(),
                           std::max(available.left(), available.right() + 1 - size.width())));
        at.setY(std::clamp(at.y(), available.top(),
                           std::max(available.top(), available.bottom() + 1 - size.height())));
    }
    return at;
}

} // namespace dornave::ui
