#pragma once

// The controls at the trailing end of the toolbar row, after the tab row and
// its stretch. Most screens get the scan controls: the scanning glasses
// while a scan runs, the scan-location menu, the saved-scan clock and the
// scan buttons. The System dashboard gets "This computer" and the system
// monitor's button instead; the Developer & AI screen and Settings get
// nothing. Everything shown is a function of the store's values
// (`toolbarState`), so the rules are tested without widgets.

#include "brand/GlassesMark.h"
#include "store/AppStore.h"

#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <memory>
#include <optional>

class QAction;
class QHBoxLayout;
class QLabel;

namespace dornave::ui {

class ActionButton;
class Launcher;
class SymbolView;

struct ToolbarState {
    enum class Kind { nothing, monitor, scan };
    Kind kind = Kind::nothing;

    // The System dashboard's row.
    bool systemMonitorButton = false;

    // The scan controls.
    QString locationName;
    QString locationPath;
    bool menuEnabled = false;
    bool scanning = false; // the glasses, and the stop button instead of the scan button
    bool viewScan = false;
    QString stopTitle;
    bool stopEnabled = false;
    bool scanEnabled = false;
    QString scanHelp;
    // The saved scan's date, when a saved scan is shown.
    std::optional<QString> savedScanDate;

    bool operator==(const ToolbarState&) const = default;
};

ToolbarState toolbarState(AppStore& store, bool hasSystemMonitor);

// The scan-location menu's button: the folder symbol and the location's
// name on one line, shortened in the middle, in a fixed width.
class LocationButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int kWidth = 180;
    static constexpr int kHeight = 32;

    explicit LocationButton(QWidget* parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString& name);
    // The name as drawn in the button's width.
    QString shownName() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
};

class ScanToolbar : public QWidget {
    Q_OBJECT
public:
    ScanToolbar(AppStore& store, std::shared_ptr<Launcher> launcher, QWidget* parent = nullptr);

    const ToolbarState& state() const { return state_; }
    LocationButton* locationMenu() const { return location_; }
    // The menu's first item, the location's path (never enabled).
    QAction* pathItem() const { return pathItem_; }
    ScanningGlasses* glasses() const { return glasses_; }
    SymbolView* savedScanClock() const { return clock_; }
    ActionButton* viewScanButton() const { return viewScan_; }
    ActionButton* stopButton() const { return stop_; }
    ActionButton* scanButton() const { return scan_; }
    QWidget* monitorRow() const { return monitorRow_; }
    ActionButton* systemMonitorButton() const { return systemMonitor_; }

    void refresh();

private:
    void buildScanRow();
    void buildMonitorRow();

    AppStore& store_;
    std::shared_ptr<Launcher> launcher_;
    ToolbarState state_;
    bool refreshed_ = false;
    QWidget* scanRow_ = nullptr;
    QHBoxLayout* scanLayout_ = nullptr;
    QPointer<ScanningGlasses> glasses_;
    LocationButton* location_ = nullptr;
    QAction* pathItem_ = nullptr;
    SymbolView* clock_ = nullptr;
    ActionButton* viewScan_ = nullptr;
    ActionButton* stop_ = nullptr;
    ActionButton* scan_ = nullptr;
    QWidget* monitorRow_ = nullptr;
    ActionButton* systemMonitor_ = nullptr;
};

// A text for a menu item that shows every character as it is ("&" would
// otherwise mark a shortcut).
QString literalActionText(const QString& text);

} // namespace dornave::ui
