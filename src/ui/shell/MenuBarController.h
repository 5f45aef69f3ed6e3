#pragma once

// The tray icon (the glasses) and the quick-actions panel it opens in a
// frameless popup under it. One at a time, made by the shell when the
// desktop has a tray, of that tray's kind: a QSystemTrayIcon in an XEmbed
// tray, Dornave's own StatusNotifierItem on a StatusNotifierItem panel;
// without a tray nothing is made. While the popup is shown the
// panel is one of the system monitor's visible surfaces.

#include "shell/TrayAvailability.h"
#include "store/AppStore.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <functional>

class QSystemTrayIcon;

namespace dornave::ui {

class MenuBarPanel;
class StatusNotifierItem;

// The popup that holds the panel: closes on a click outside it, and tells
// `visibility` of each show and hide, once each.
class PanelPopup : public QWidget {
    Q_OBJECT
public:
    explicit PanelPopup(std::function<void(bool)> visibility, QWidget* parent = nullptr);
    ~PanelPopup() override;

    bool isShown() const { return shown_; }
    // Milliseconds since it last closed; a large value when it never has.
    qint64 sinceClosed() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void report(bool shown);

    std::function<void(bool)> visibility_;
    bool shown_ = false;
    QElapsedTimer closed_;
};

class MenuBarController : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kTooltip = "Dornave quick actions";

    // `openMain` shows the window on a destination; `quit` asks the
    // application to end. `kind` is the tray's (not none); a
    // StatusNotifierItem is exported on the session bus.
    MenuBarController(AppStore& store, std::function<void(Destination)> openMain,
                      std::function<void()> quit, TrayKind kind = TrayKind::xembed,
                      QObject* parent = nullptr);
    ~MenuBarController() override;

    TrayKind kind() const { return kind_; }
    // The icon of the tray's kind; the other is null.
    QSystemTrayIcon* trayIcon() const { return tray_; }
    StatusNotifierItem* statusNotifier() const { return item_; }
    PanelPopup* popup() const { return popup_; }
    MenuBarPanel* panel() const { return panel_; }

    // Opens the panel under the icon (or the pointer) and gives it the
    // keyboard; when it is open already, only the keyboard.
    void show();
    // The icon's click: closes an open panel, else opens it.
    void toggle();

    // The tray's picture: the glasses in ink with a light outline, which
    // reads on light and dark panels alike (trays do not tint).
    static QIcon trayImage();
    // Where the popup of `size` goes: centred under an icon in the upper
    // half of the screen, above one in the lower half, else at the pointer;
    // always inside `available`.
    static QPoint placement(const QRect& icon, const QSize& size, const QRect& available,
                            const QPoint& pointer);

private:
    AppStore& store_;
    TrayKind kind_;
    QSystemTrayIcon* tray_ = nullptr;
    StatusNotifierItem* item_ = nullptr;
    PanelPopup* popup_ = nullptr;
    MenuBarPanel* panel_ = nullptr;
};

} // namespace dornave::ui
