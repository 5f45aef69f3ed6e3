/*
 * Assembles the system dashboard as one scrolling page: header, summary cards, two chart panels
 * with details, memory tools, the apps list and the startup-disk panel. The constructor has the
 * make functions build the sections and store the widgets that change, then connects signals and
 * fills everything once. Monitor signals lead to refresh(), which rewrites the header's sampling
 * label, details, badge and disk figures, while scan and trash signals lead to refreshScan(),
 * which only switches the scan button. The summary and the charts listen to the monitor
 * themselves, so refresh() leaves them alone.
 */
#include "screens/systemdashboard/SystemDashboardView.h"

#include "kit/ActionButton.h"
#include "kit/MonitorVisibility.h"
#include "kit/ScreenTitle.h"
#include "kit/Surfaces.h"
#include "kit/Theme.h"
#include "screens/systemdashboard/MemoryAppsView.h"
#include "screens/systemdashboard/MemoryToolsView.h"
#include "screens/systemdashboard/MonitorDisplay.h"
#include "screens/systemdashboard/MonitorSummary.h"
#include "screens/systemdashboard/MonitorWidgets.h"

#include "platform/Folders.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSysInfo>
#include <QVBoxLayout>

#include <filesystem>

namespace dornave::ui {

namespace {

// Adds the rows of a details list, a divider where the list has one.
std::vector<MetricRow*> addDetails(QVBoxLayout* column, const std::vector<MetricLine>& lines,
                                   QWidget* parent) {
    // Dividers get no entry here, so the n-th row belongs to the n-th line that is not a divider.
    // setValues() depends on that.
    std::vector<MetricRow*> rows;
    for (const auto& line : lines) {
        if (line.isDivider()) {
            column->addWidget(ruleLine(parent));
        } else {
            rows.push_back(metricRow(line.label, line.value, parent));
            column->addWidget(rows.back());
        }
    }
    return rows;
}

// Lines and rows are paired by position, without comparing labels: for a label, a divider and a
// label, the values go to rows 0 and 1. The details functions must therefore give the same lines
// in the same order with or without a reading. Lines beyond the built rows are ignored.
void setValues(const std::vector<MetricRow*>& rows, const std::vector<MetricLine>& lines) {
    std::size_t next = 0;
    for (const auto& line : lines) {
        if (!line.isDivider() && next < rows.size()) {
            rows[next++]->setValue(line.value);
        }
    }
}

// Holds the chart and a rule under it; the caller appends the details and a closing stretch to the
// same content layout.
Panel* historyPanel(SystemMonitor& monitor, bool memory, QWidget* parent) {
    auto* panel = new Panel(parent);
    panel->setObjectName(memory ? QStringLiteral("memoryPanel") : QStringLiteral("cpuPanel"));
    panel->contentLayout()->setSpacing(10);
    panel->contentLayout()->addWidget(new HistoryPanel(monitor, memory, panel));
    panel->contentLayout()->addWidget(ruleLine(panel));
    // Equal halves of the row, whatever their contents.
    panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return panel;
}

// The details under a chart: their own column, 8 px apart, inside the
// panel's 10 px one.
QVBoxLayout* detailsColumn(Panel* panel) {
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    panel->contentLayout()->addLayout(column);
    return column;
}

} // namespace

// The order matters: the three make functions create the widgets that refresh(), refreshScan() and
// the scan button's connection use, so all of them have to run before the connections and first
// refreshes below.
SystemDashboardView::SystemDashboardView(const ScreenContext& context, QWidget* parent)
    : QWidget(parent)
    , store_(context.store) {
    setObjectName(QStringLiteral("systemDashboard"));
    SystemMonitor& monitor = store_.monitor();

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    column->addLayout(makeHeader(content));

    summary_ = new MonitorSummary(monitor, content);
    column->addWidget(summary_);

    column->addLayout(makeCharts(content));

    tools_ = new MemoryToolsView(store_, content);
    column->addWidget(tools_);
    apps_ = new MemoryAppsView(monitor, store_.data().isDemo(), content);
    // The opener holds its own shared pointer, so the launcher lives as long as the callback does.
    // Without a launcher in the context, no opener is set.
    if (const std::shared_ptr<Launcher> launcher = context.launcher) {
        apps_->setAutostartOpener([this, launcher] { openAutostart(*launcher); });
    }
    column->addWidget(apps_);

    column->addWidget(makeDisk(content));
    column->addStretch(1);

    page_ = compactPage(content);
    page_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page_);

    connect(scan_, &ActionButton::clicked, this, [this] {
        // The Overview follows the scan, and is shown even when the store
        // ignores the request.
        store_.quickScan(QStringLiteral("Startup disk"));
        store_.navigation().navigate(Destination::overview);
    });
    // A change in sampling alone also runs the full refresh, since the header label depends on it
    // even when no new reading has arrived.
    connect(&monitor, &SystemMonitor::latestChanged, this, &SystemDashboardView::refresh);
    connect(&monitor, &SystemMonitor::isSamplingChanged, this, &SystemDashboardView::refresh);
    // The scan button depends on two separate activities, so the end of either one has to prompt a
    // fresh check of both.
    connect(&store_.session(), &ScanSession::isScanningChanged, this,
            &SystemDashboardView::refreshScan);
    connect(&store_.trashFlow(), &TrashFlow::isTrashingChanged, this,
            &SystemDashboardView::refreshScan);
    // Signals report only later changes, so the current state has to be applied once by hand.
    refresh();
    refreshScan();

    // Created last, when the widgets are filled and the connections are in place, so that whatever
    // the monitor emits for this surface finds the view ready.
    visibility_ = new MonitorVisibility(this, monitor, SystemMonitor::Surface::dashboard);
}

QHBoxLayout* SystemDashboardView::makeHeader(QWidget* content) {
    const SystemMonitor& monitor = store_.monitor();
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    title_ = new ScreenTitle(QStringLiteral("System dashboard"),
                             hostSubtitle(QSysInfo::machineHostName()), content);
    header->addWidget(title_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    // The label is built with the state at this moment; refresh() later replaces its symbol, text
    // and colour in place.
    const auto label = ui::samplingLabel(monitor.isSampling());
    sampling_ = new SymbolLabel(label.symbol, label.text, 12, QFont::Medium, label.color, content);
    sampling_->setObjectName(QStringLiteral("samplingLabel"));
    header->addWidget(sampling_, 0, Qt::AlignVCenter);
    return header;
}
QHBoxLayout* SystemDashboardView::makeCharts(QWidget* content) {
    SystemMonitor& monitor = store_.monitor();
    auto* charts = new QHBoxLayout;
    charts->setContentsMargins(0, 0, 0, 0);
    charts->setSpacing(12);
    Panel* cpu = historyPanel(monitor, false, content);
    auto* cpuColumn = detailsColumn(cpu);
    // The row labels and dividers are settled here from the current reading, which may be absent.
    // Later readings change only the values, through setValues().
    cpuRows_ = addDetails(cpuColumn, cpuDetails(monitor.latest()), cpu);
    cpuColumn->addWidget(aboutNote(
        QStringLiteral("About CPU usage"),
        QStringLiteral("CPU percentages show the combined capacity of all cores, from 0 to 100%."),
        cpu));
    cpu->contentLayout()->addStretch(1);
    Panel* memory = historyPanel(monitor, true, content);
    auto* memoryColumn = detailsColumn(memory);
    auto* memoryHeader = new QHBoxLayout;
    memoryHeader->setContentsMargins(0, 0, 0, 0);
    memoryHeader->addWidget(new SymbolLabel(QStringLiteral("memorychip"), QStringLiteral("Memory"),
                                            14, QFont::DemiBold, Theme::memory(), memory),
                            0, Qt::AlignVCenter);
    memoryHeader->addStretch(1);
    // A placeholder level until refresh() sets the real one at the end of the constructor.
    badge_ = new PressureBadge(MemoryPressure::unknown, memory);
    memoryHeader->addWidget(badge_, 0, Qt::AlignVCenter);
    memoryColumn->addLayout(memoryHeader);
    memoryRows_ = addDetails(memoryColumn, memoryDetails(monitor.latest()), memory);
    memoryColumn->addWidget(aboutNote(
        QStringLiteral("About memory pressure"),
        QStringLiteral("Memory pressure shows how well RAM is meeting demand. Cached files can be "
                       "reclaimed; swap is stored on disk."),
        memory));
    // The stretch takes up spare height at the bottom, so the contents of the shorter panel stay
    // at the top when the two share a row.
    memory->contentLayout()->addStretch(1);
    charts->addWidget(cpu, 1);
    charts->addWidget(memory, 1);
    return charts;
}
QWidget* SystemDashboardView::makeDisk(QWidget* content) {
    auto* disk = new Panel(content);
    disk->setObjectName(QStringLiteral("storagePanel"));
    disk->contentLayout()->setSpacing(8);
    auto* diskHeader = new QHBoxLayout;
    diskHeader->setContentsMargins(0, 0, 0, 0);
    diskHeader->addWidget(new SymbolLabel(QStringLiteral("internaldrive"),
                                          QStringLiteral("Startup disk"), 14, QFont::DemiBold,
                                          Theme::storage(), disk),
                          0, Qt::AlignVCenter);
    diskHeader->addStretch(1);
    // Only created here; the constructor connects its click, and refreshScan() decides whether it
    // is enabled.
    scan_ = new ActionButton(QStringLiteral("Scan startup disk"), {}, disk);
    scan_->setObjectName(QStringLiteral("scanStartupDisk"));
    diskHeader->addWidget(scan_, 0, Qt::AlignVCenter);
    disk->contentLayout()->addLayout(diskHeader);
    // The bar and both footer labels start empty, as refresh() fills them together from one
    // storageFooter() result.
    diskBar_ = new ResourceBar(std::nullopt, Theme::storage(), 6, disk);
    disk->contentLayout()->addWidget(diskBar_);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(0, 0, 0, 0);
    used_ = makeLabel(QString(), 13, QFont::Normal, Theme::secondary(), disk);
    used_->setObjectName(QStringLiteral("diskUsed"));
    free_ = makeLabel(QString(), 13, QFont::Normal, Theme::secondary(), disk);
    free_->setObjectName(QStringLiteral("diskFree"));
    footer->addWidget(used_);
    footer->addStretch(1);
    footer->addWidget(free_);
    disk->contentLayout()->addLayout(footer);
    return disk;
}

SystemDashboardView::~SystemDashboardView() {
    // The surface leaves while the view is still whole: as a child it would
    // report after this part of the view is gone.
    disconnect(&store_.monitor(), nullptr, this, nullptr);
    // Deleting a child takes it off its parent's list, so the base class does not delete it a
    // second time. With the monitor disconnected first, nothing it emits in response can reach
    // refresh().
    delete visibility_;
}

// Looks a value up by its label, CPU rows before memory rows, so a label present in both gives the
// CPU one. An unknown label gives an empty string.
QString SystemDashboardView::detail(const QString& label) const {
    for (const auto* rows : {&cpuRows_, &memoryRows_}) {
        for (const MetricRow* row : *rows) {
            if (row->label() == label) {
                return row->value();
            }
        }
    }
    return {};
}

// Safe to repeat at any time, because it derives everything from the monitor's current state and
// creates no widgets. An absent reading is passed on as it is, and the display functions choose
// what stands in for it.
void SystemDashboardView::refresh() {
    SystemMonitor& monitor = store_.monitor();
    const auto label = ui::samplingLabel(monitor.isSampling());
    sampling_->set(label.symbol, label.text, label.color);
    const auto& latest = monitor.latest();
    setValues(cpuRows_, cpuDetails(latest));
    setValues(memoryRows_, memoryDetails(latest));
    badge_->setPressure(pressureOf(latest));
    const auto footer = storageFooter(latest);
    diskBar_->setFraction(footer.fraction);
    used_->setText(footer.left);
    free_->setText(footer.right);
}

// The folder is created first, since it may not exist until something has been set to start
// automatically. An existing folder is not an error.
void SystemDashboardView::openAutostart(Launcher& launcher) {
    const std::filesystem::path folder = platform::configHome() / "autostart";
    // With an error code the call reports a file-system failure here instead of throwing.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // If creating the folder fails, the launcher is not asked at all. Either failure ends in the
    // same notice, which names the path so that the user can go there by hand.
    if (error || !launcher.openFolder(folder)) {
        store_.messages().setNotice(
            QStringLiteral("Your autostart folder couldn\u2019t be opened. Its entries are in ") +
            QString::fromStdString(folder.native()));
    }
}

// The button is enabled only while neither a scan nor a move to the trash is running.
void SystemDashboardView::refreshScan() {
    scan_->setEnabled(!store_.session().isScanning() && !store_.trashFlow().isTrashing());
}

} // namespace dornave::ui
