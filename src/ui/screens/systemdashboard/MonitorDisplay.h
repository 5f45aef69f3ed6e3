#pragma once

// What the monitor's views show, worked out from readings and models alone:
// texts, fractions, colours, chart points and which rows appear. The widgets
// only lay these out, so every rule here is tested without a widget.

#include "MemoryHelperController.h"
#include "monitor/SystemMonitor.h"

#include <QColor>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace dornave::ui {

// The em dash that stands for a missing value.
QString missingValue();

// RAM and swap amounts in binary units; "—" when absent.
QString memoryText(std::optional<std::int64_t> bytes);
// Disk amounts in decimal units; "—" when absent.
QString diskText(std::optional<std::int64_t> bytes);

// How wide a bar's fill is within `width`: the fraction clamped to 0…1; a
// fraction that is absent, negative or not a number gives nothing.
double barFill(std::optional<double> fraction, double width);

struct PressureLook {
    QString title;
    QColor color;
    QString accessibleName;
};
PressureLook pressureLook(MemoryPressure pressure);
// The reading's pressure, or unknown without a reading.
MemoryPressure pressureOf(const std::optional<SystemReading>& reading);

struct SamplingLabel {
    QString text;
    QString symbol;
    QColor color;
};
SamplingLabel samplingLabel(bool sampling);

// The computer's name as the header's subtitle; "This computer" without one.
QString hostSubtitle(const QString& hostName);

struct SummaryCard {
    QString title;
    QString symbol;
    QColor color;
    QString value;
    QString detail;
    std::optional<double> fraction;
};
// CPU, Memory and Storage, in that order.
std::array<SummaryCard, 3> summaryCards(const std::optional<SystemReading>& reading);

struct MenuRow {
    QString title;
    QString symbol;
    QColor color;
    QString value;
    std::optional<double> fraction;
};
// The CPU row, the memory block's line and the startup-disk row.
std::array<MenuRow, 3> menuRows(const std::optional<SystemReading>& reading);

// One line of a details list; an empty label stands for a divider.
struct MetricLine {
    QString label;
    QString value;
    bool isDivider() const { return label.isEmpty(); }
};
std::vector<MetricLine> cpuDetails(const std::optional<SystemReading>& reading);
std::vector<MetricLine> memoryDetails(const std::optional<SystemReading>& reading);

struct StorageFooter {
    QString left;
    QString right;
    // The used share, for the disk panel's bar.
    std::optional<double> fraction;
};
StorageFooter storageFooter(const std::optional<SystemReading>& reading);

// The history charts.
namespace History {

inline constexpr double kSeconds = 60;

// The charted share of one reading: memory's fraction or the CPU's used
// share; none when that part is missing.
std::optional<double> value(const SystemReading& reading, bool memory);
// The readings that have a value.
int plottable(const std::vector<SystemReading>& history, bool memory);
// The chart's right edge: the latest reading's date, else `now`.
Date end(const std::optional<SystemReading>& latest, const Date& now);
QString title(bool memory);
// "Current 42%, 30 samples".
QString accessibilitySummary(const std::optional<SystemReading>& latest,
                             const std::vector<SystemReading>& history, bool memory);
QString accessibleName(const std::optional<SystemReading>& latest,
                       const std::vector<SystemReading>& history, bool memory);
// Whether "Collecting samples…" covers the chart.
bool collecting(const std::vector<SystemReading>& history, bool memory);

// A point of the line: x from 0 (60 s before the end) to 1 (the end), y the
// value on the fixed 0…1 scale. Readings without a value are left out, so
// the line runs straight across them.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};
std::vector<Point> points(const std::vector<SystemReading>& history, const Date& end, bool memory);

} // namespace History

// The memory tools card.
struct MemoryToolsState {
    QString title;
    bool busy = false; // the progress indicator shows
    bool enabled = true;
    QString cachedLine;
    MemoryPressure pressure = MemoryPressure::unknown;
    std::optional<QString> result;
    std::optional<QString> error;
};
MemoryToolsState memoryToolsState(bool running, MemoryHelperController::State helper,
                                  const std::optional<std::string>& result,
                                  const std::optional<std::string>& error, bool demo,
                                  const std::optional<SystemReading>& reading);

// The apps list.
namespace Apps {

inline constexpr std::size_t kCollapsedRows = 5;

// "&" doubled, for button and menu texts.
QString escapeMnemonic(const QString& text);

struct Row {
    std::int32_t pid = 0;
    QString name;
    QString detail;
    QString amount;
    QString quitTitle;
    QString quitAccessibleName;
    bool quitEnabled = false;
    bool divider = false;
};
Row row(const AppMemoryItem& item, bool canQuit, bool quitting, bool demo);
// The rows shown, in the monitor's order; `canQuit` answers for one item
// (the item's own check reads /proc, so tests pass their own).
std::vector<Row> rows(const std::vector<AppMemoryItem>& apps, bool showAll,
                      const std::set<std::int32_t>& quitting, bool demo,
                      const std::function<bool(const AppMemoryItem&)>& canQuit);
// The expand button's title, or none when the list has fewer than six apps.
std::optional<QString> expandTitle(std::size_t count, bool showAll);
// The empty-state text, or none when there are apps.
std::optional<QString> emptyText(std::size_t count, bool loading);
// "Quit Editor?"; "Quit this app?" with nothing pending.
QString confirmationTitle(const std::optional<AppMemoryItem>& pending);
QString confirmationMessage();

} // namespace Apps

} // namespace dornave::ui
