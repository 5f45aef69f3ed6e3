#pragma once

// The monitor's latest reading in two shapes: three cards (CPU, memory and
// the startup disk) for the Overview and the top of the dashboard, and a
// compact block for the tray's panel. Neither registers the monitor's
// surface: the screen that hosts one does.

#include "monitor/SystemMonitor.h"

#include <QWidget>

#include <array>

class QLabel;

namespace dornave::ui {

class PressureBadge;
class ResourceBar;
class ShrinkingLabel;
class SymbolLabel;

class MonitorSummary : public QWidget {
    Q_OBJECT
public:
    explicit MonitorSummary(SystemMonitor& monitor, QWidget* parent = nullptr);

    struct Card {
        QWidget* panel = nullptr;
        SymbolLabel* title = nullptr;
        ShrinkingLabel* value = nullptr;
        ShrinkingLabel* detail = nullptr;
        ResourceBar* bar = nullptr;
    };
    // CPU, Memory, Storage.
    const Card& card(int index) const { return cards_.at(static_cast<std::size_t>(index)); }

private:
    void refresh();

    SystemMonitor& monitor_;
    std::array<Card, 3> cards_;
};

class MenuMonitorSummary : public QWidget {
    Q_OBJECT
public:
    explicit MenuMonitorSummary(SystemMonitor& monitor, QWidget* parent = nullptr);

    struct Row {
        SymbolLabel* title = nullptr;
        QLabel* value = nullptr;
        ResourceBar* bar = nullptr;
    };
    // The CPU row, the memory block, the startup-disk row.
    const Row& row(int index) const { return rows_.at(static_cast<std::size_t>(index)); }
    PressureBadge* pressureBadge() const { return badge_; }

private:
    void refresh();

    SystemMonitor& monitor_;
    std::array<Row, 3> rows_;
    PressureBadge* badge_ = nullptr;
};

} // namespace dornave::ui
