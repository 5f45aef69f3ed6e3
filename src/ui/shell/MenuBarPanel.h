#pragma once

// The tray's quick-actions panel: one 340 px column with the state of the
// application at a glance (live readings, a low-storage warning, the scan
// or Developer & AI check in progress, the last scan) and the few things a
// user does without the main window. Every action that needs a full screen
// goes through `openMain`, which closes the panel and brings the window
// forward on a destination. What it shows is `panelState` of the store.

#include "store/AppStore.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace dornave::ui {

class ActionButton;
class IconButton;

struct PanelState {
    enum class Status { checking, scanning, noScan, lastScan };

    bool scanDisabled = false;
    // "Low storage · 4.2 GB free", when the warning shows.
    std::optional<QString> lowStorage;
    QString memoryTitle;
    bool memoryEnabled = false;
    Status status = Status::noScan;
    QString scanningText; // "Scanning Downloads"
    QString progress;     // the store's one-line status, verbatim
    QString lastScanText; // "Last scan: 1,234 files"
    QString lastScanTime;
    // "Saved files (3)", when any are saved.
    std::optional<QString> savedFiles;
    bool quitEnabled = false;

    bool operator==(const PanelState&) const = default;
};

PanelState panelState(AppStore& store);

// A quick-action row: an 18 px symbol frame, the title, and the rest of the
// panel's width, 32 px high, all of it clickable.
class PanelAction : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 32;

    PanelAction(const QString& title, const QString& symbol, QWidget* parent = nullptr);
    QString symbol() const { return symbol_; }
    void setTitle(const QString& title);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString symbol_;
    bool hovered_ = false;
};

class MenuBarPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 340;
    static constexpr int kMargin = 14;

    // `openMain` closes the panel, then shows the window on a destination;
    // `quit` asks the application to end.
    MenuBarPanel(AppStore& store, std::function<void(Destination)> openMain,
                 std::function<void()> quit, QWidget* parent = nullptr);

    const PanelState& state() const { return state_; }
    IconButton* settingsButton() const { return settings_; }
    QAbstractButton* lowStorageButton() const { return lowStorage_; }
    ActionButton* memoryButton() const { return memory_; }
    ActionButton* dashboardButton() const { return dashboard_; }
    QWidget* statusBlock() const { return status_; }
    QLabel* checkingLabel() const { return checking_; }
    QLabel* scanningLabel() const { return scanning_; }
    QLabel* progressLabel() const { return progress_; }
    QLabel* noScanLabel() const { return noScan_; }
    QLabel* lastScanLabel() const { return lastScan_; }
    QLabel* lastScanTimeLabel() const { return lastScanTime_; }
    ActionButton* viewCheckButton() const { return viewCheck_; }
    ActionButton* stopCheckButton() const { return stopCheck_; }
    ActionButton* viewScanButton() const { return viewScan_; }
    ActionButton* stopScanButton() const { return stopScan_; }
    // The quick actions, top to bottom (the saved files' row last).
    const std::vector<PanelAction*>& actions() const { return actions_; }
    PanelAction* savedFilesAction() const { return savedFiles_; }
    ActionButton* openButton() const { return open_; }
    QAbstractButton* quitButton() const { return quit_; }

    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* makeMemoryRow();
    QVBoxLayout* makeQuickActions();
    QWidget* makeHeader();
    QWidget* makeStatus();
    QWidget* makeFooter();

    AppStore& store_;
    std::function<void(Destination)> openMain_;
    std::function<void()> quitAction_;
    PanelState state_;
    bool refreshed_ = false;
    IconButton* settings_ = nullptr;
    QAbstractButton* lowStorage_ = nullptr;
    ActionButton* memory_ = nullptr;
    ActionButton* dashboard_ = nullptr;
    QWidget* status_ = nullptr;
    QWidget* checkingRow_ = nullptr;
    QWidget* scanningRow_ = nullptr;
    QWidget* lastScanRow_ = nullptr;
    QLabel* checking_ = nullptr;
    QLabel* scanning_ = nullptr;
    QLabel* progress_ = nullptr;
    QLabel* noScan_ = nullptr;
    QLabel* lastScan_ = nullptr;
    QLabel* lastScanTime_ = nullptr;
    ActionButton* viewCheck_ = nullptr;
    ActionButton* stopCheck_ = nullptr;
    ActionButton* viewScan_ = nullptr;
    ActionButton* stopScan_ = nullptr;
    std::vector<PanelAction*> actions_;
    PanelAction* savedFiles_ = nullptr;
    ActionButton* open_ = nullptr;
    QAbstractButton* quit_ = nullptr;
};

} // namespace dornave::ui
