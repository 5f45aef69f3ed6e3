#pragma once

// The System dashboard: the summary cards, the last minute of CPU and memory
// with their breakdowns, the memory tools, the memory-heavy apps and the
// startup disk with its scan. It keeps no state: every value comes from the
// store's monitor on each change. While it is on screen it is the monitor's
// dashboard surface, which keeps the sampling and the apps list going.

#include "screens/shared/ScreenContext.h"
#include "store/AppStore.h"

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QScrollArea;

namespace dornave::ui {

class ActionButton;
class MemoryAppsView;
class MemoryToolsView;
class MetricRow;
class MonitorSummary;
class MonitorVisibility;
class PressureBadge;
class ResourceBar;
class ScreenTitle;
class SymbolLabel;

class SystemDashboardView : public QWidget {
    Q_OBJECT
public:
    explicit SystemDashboardView(const ScreenContext& context, QWidget* parent = nullptr);
    ~SystemDashboardView() override;

    ScreenTitle* screenTitle() const { return title_; }
    SymbolLabel* samplingLabel() const { return sampling_; }
    QScrollArea* page() const { return page_; }
    MonitorSummary* summary() const { return summary_; }
    MemoryToolsView* memoryTools() const { return tools_; }
    MemoryAppsView* memoryApps() const { return apps_; }
    const MonitorVisibility* visibility() const { return visibility_; }
    PressureBadge* pressureBadge() const { return badge_; }
    ActionButton* scanButton() const { return scan_; }
    ResourceBar* diskBar() const { return diskBar_; }
    QLabel* diskUsed() const { return used_; }
    QLabel* diskFree() const { return free_; }
    // The value shown beside a details label ("Idle", "Swap used", …).
    QString detail(const QString& label) const;

private:
    QHBoxLayout* makeHeader(QWidget* content);
    QHBoxLayout* makeCharts(QWidget* content);
    QWidget* makeDisk(QWidget* content);
    void refresh();
    void refreshScan();
    // Opens $XDG_CONFIG_HOME/autostart, made first when missing.
    void openAutostart(Launcher& launcher);

    AppStore& store_;
    QScrollArea* page_;
    ScreenTitle* title_;
    SymbolLabel* sampling_;
    MonitorSummary* summary_;
    MemoryToolsView* tools_;
    MemoryAppsView* apps_;
    PressureBadge* badge_;
    ActionButton* scan_;
    ResourceBar* diskBar_;
    QLabel* used_;
    QLabel* free_;
    std::vector<MetricRow*> cpuRows_;
    std::vector<MetricRow*> memoryRows_;
    MonitorVisibility* visibility_;
};

} // namespace dornave::ui
