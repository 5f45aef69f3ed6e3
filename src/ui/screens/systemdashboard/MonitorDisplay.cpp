/*
 * Turns system readings and application items into the texts, colours and fractions the monitor
 * views show. The functions keep no state: a view passes in the current values and gets a finished
 * description back. Missing data follows one path, in which cpuOf(), memoryOf() and diskOf() pick
 * a part of the reading, map() derives a figure only if that part exists, and the text functions
 * turn an absent figure into a dash or a short phrase. The History functions all rest on value()
 * to choose between the CPU and memory series, and Apps::rows() builds the list from single rows.
 */
#include "screens/systemdashboard/MonitorDisplay.h"

#include "base/EnumText.h"
#include "kit/OutsideText.h"
#include "kit/Theme.h"
#include "model/Format.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace dornave::ui {

QString missingValue() {
    return QStringLiteral("—");
}

// Only an absent amount becomes the dash; zero bytes is a real measurement and gets formatted.
QString memoryText(std::optional<std::int64_t> bytes) {
    return bytes ? QString::fromStdString(Format::memoryBytes(*bytes)) : missingValue();
}

// Kept apart from memoryText() because disk sizes go through a different formatter; swapping the
// two would change how amounts read.
QString diskText(std::optional<std::int64_t> bytes) {
    return bytes ? QString::fromStdString(Format::bytes(*bytes)) : missingValue();
}

double barFill(std::optional<double> fraction, double width) {
    // The finite check is needed for NaN, which passes the <= 0 test and would come out of
    // std::min unchanged. Infinity also counts as no value here, not as a full bar.
    if (!fraction || !std::isfinite(*fraction) || *fraction <= 0 || width <= 0) {
        return 0;
    }
    return width * std::min(*fraction, 1.0);
}

PressureLook pressureLook(MemoryPressure pressure) {
    QColor color = Theme::secondary();
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // here when one is added. Unknown keeps the neutral colour set above.
    switch (pressure) {
    case MemoryPressure::normal:
        color = Theme::positive();
        break;
    case MemoryPressure::elevated:
        color = Theme::warning();
        break;
    case MemoryPressure::critical:
        color = Theme::negative();
        break;
    case MemoryPressure::unknown:
        break;
    }
    const QString title = [&] {
        const auto text = enumText(pressure);
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }();
    return {title, color, QStringLiteral("Memory pressure: ") + title};
}

// Having no reading yet looks the same as a reading whose pressure is unknown.
MemoryPressure pressureOf(const std::optional<SystemReading>& reading) {
    return reading ? reading->pressure : MemoryPressure::unknown;
}

SamplingLabel samplingLabel(bool sampling) {
    if (sampling) {
        return {QStringLiteral("Live"), QStringLiteral("circle.fill"), Theme::positive()};
    }
    return {QStringLiteral("Paused"), QStringLiteral("pause.circle"), Theme::secondary()};
}

QString hostSubtitle(const QString& hostName) {
    // Trimmed before the test, so a name made only of spaces also gets the fallback.
    const QString name = hostName.trimmed();
    return name.isEmpty() ? QStringLiteral("This computer") : name;
}

namespace {

// Folds two cases into one empty optional: no reading at all, and a reading that lacks this part.
// The two helpers below do the same, so callers test just once.
std::optional<CPUMetrics> cpuOf(const std::optional<SystemReading>& reading) {
    return reading ? reading->cpu : std::nullopt;
}

std::optional<MemoryMetrics> memoryOf(const std::optional<SystemReading>& reading) {
    return reading ? reading->memory : std::nullopt;
}

std::optional<DiskMetrics> diskOf(const std::optional<SystemReading>& reading) {
    return reading ? reading->disk : std::nullopt;
}

// Applies f to a present value and passes absence on without calling it, so f may rely on its
// argument. Let f return a plain value: one that returned an optional would give a nested
// optional.
template <class T, class F>
auto map(const std::optional<T>& value, F f) -> std::optional<decltype(f(*value))> {
    if (!value) {
        return std::nullopt;
    }
    return f(*value);
}

} // namespace

std::array<SummaryCard, 3> summaryCards(const std::optional<SystemReading>& reading) {
    const auto cpu = cpuOf(reading);
    const auto memory = memoryOf(reading);
    const auto disk = diskOf(reading);
    const auto cpuUsed = map(cpu, [](const CPUMetrics& m) { return m.used(); });
    // The order is fixed: processor, memory, storage. The first two show what is used, but storage
    // shows what is free, and its fraction is the free share to match. Without data, the
    // processor's caption says it is still measuring, while memory is called unavailable.
    return {{
        {QStringLiteral("CPU"), QStringLiteral("cpu"), Theme::cpu(), monitorPercent(cpuUsed),
         cpu ? QStringLiteral("Total processor load") : QStringLiteral("Measuring…"), cpuUsed},
        {QStringLiteral("Memory"), QStringLiteral("memorychip"), Theme::memory(),
         memoryText(map(memory, [](const MemoryMetrics& m) { return m.used(); })),
         memory ? memoryText(memory->total) + QStringLiteral(" RAM")
                : QStringLiteral("Memory unavailable"),
         map(memory, [](const MemoryMetrics& m) { return m.fraction(); })},
        {QStringLiteral("Storage"), QStringLiteral("internaldrive"), Theme::storage(),
         diskText(map(disk, [](const DiskMetrics& m) { return m.free; })),
         QStringLiteral("Free on startup disk"),
         map(disk, [](const DiskMetrics& m) { return m.freeFraction(); })},
    }};
}

std::array<MenuRow, 3> menuRows(const std::optional<SystemReading>& reading) {
    const auto cpu = cpuOf(reading);
    const auto memory = memoryOf(reading);
    const auto disk = diskOf(reading);
    const auto cpuUsed = map(cpu, [](const CPUMetrics& m) { return m.used(); });
    // Takes the same fractions as summaryCards(), so both agree on one reading. The memory row
    // puts used and total in one text and therefore falls back to a single dash, not to a dash on
    // either side of the slash.
    return {{
        {QStringLiteral("CPU"), QStringLiteral("cpu"), Theme::cpu(), monitorPercent(cpuUsed),
         cpuUsed},
        {QStringLiteral("Memory"), QStringLiteral("memorychip"), Theme::memory(),
         memory ? memoryText(memory->used()) + QStringLiteral(" / ") + memoryText(memory->total)
                : missingValue(),
         map(memory, [](const MemoryMetrics& m) { return m.fraction(); })},
        {QStringLiteral("Startup disk"), QStringLiteral("internaldrive"), Theme::storage(),
         disk ? diskText(disk->free) + QStringLiteral(" free") : missingValue(),
         map(disk, [](const DiskMetrics& m) { return m.freeFraction(); })},
    }};
}

std::vector<MetricLine> cpuDetails(const std::optional<SystemReading>& reading) {
    const auto cpu = cpuOf(reading);
    // Takes a pointer to member, so one lambda serves the stored shares. Idle is computed by a
    // method and so goes through map() directly.
    const auto share = [&](double CPUMetrics::*part) {
        return monitorPercent(map(cpu, [part](const CPUMetrics& m) { return m.*part; }));
    };
    // The empty entry separates the load shares from the facts about the machine. Those come from
    // the reading itself, so cores and thermal state still show when the processor part is
    // missing.
    return {
        {QStringLiteral("Apps and user tasks"), share(&CPUMetrics::user)},
        {QStringLiteral("System tasks"), share(&CPUMetrics::system)},
        {QStringLiteral("Idle"),
         monitorPercent(map(cpu, [](const CPUMetrics& m) { return m.idle(); }))},
        {},
        {QStringLiteral("Active cores"),
         reading ? QString::number(reading->cores) : missingValue()},
        {QStringLiteral("Thermal state"),
         reading ? QString::fromStdString(reading->thermalState) : missingValue()},
    };
}

std::vector<MetricLine> memoryDetails(const std::optional<SystemReading>& reading) {
    const auto memory = memoryOf(reading);
    const auto amount = [&](std::int64_t MemoryMetrics::*part) {
        return memoryText(map(memory, [part](const MemoryMetrics& m) { return m.*part; }));
    };
    // Swap is read from the reading, not from its memory part, so it can show an amount while the
    // lines above it show dashes. The empty entry splits the list as in cpuDetails().
    return {
        {QStringLiteral("App memory"), amount(&MemoryMetrics::app)},
        {QStringLiteral("Kernel"), amount(&MemoryMetrics::wired)},
        {QStringLiteral("Zswap"), amount(&MemoryMetrics::compressed)},
        {},
        {QStringLiteral("Cached files"), amount(&MemoryMetrics::cached)},
        {QStringLiteral("Swap used"), memoryText(reading ? reading->swapUsed : std::nullopt)},
    };
}

StorageFooter storageFooter(const std::optional<SystemReading>& reading) {
    const auto disk = diskOf(reading);
    if (!disk) {
        return {QStringLiteral("Storage unavailable"), missingValue(), std::nullopt};
    }
    // Uses fraction() where the cards use freeFraction(), in step with the leading text, which
    // states the used amount.
    return {diskText(disk->used()) + QStringLiteral(" used"),
            diskText(disk->free) + QStringLiteral(" free of ") + diskText(disk->total),
            disk->fraction()};
}

namespace History {

// The one place where the memory flag selects a series, so counts, points and spoken summaries
// cannot disagree on which they describe.
std::optional<double> value(const SystemReading& reading, bool memory) {
    if (memory) {
        return map(reading.memory, [](const MemoryMetrics& m) { return m.fraction(); });
    }
    return map(reading.cpu, [](const CPUMetrics& m) { return m.used(); });
}

int plottable(const std::vector<SystemReading>& history, bool memory) {
    return static_cast<int>(
        std::count_if(history.begin(), history.end(), [memory](const SystemReading& reading) {
            return value(reading, memory).has_value();
        }));
}

// Anchoring the time axis to the latest reading puts the newest point at the right edge even if
// the clock has moved on since. The current time serves only until a first reading exists.
Date end(const std::optional<SystemReading>& latest, const Date& now) {
    return latest ? latest->date : now;
}

QString title(bool memory) {
    return memory ? QStringLiteral("RAM usage") : QStringLiteral("CPU usage");
}

QString accessibilitySummary(const std::optional<SystemReading>& latest,
                             const std::vector<SystemReading>& history, bool memory) {
    const auto current = latest ? value(*latest, memory) : std::nullopt;
    // The count covers readings that have this series' value: three readings, one of them without
    // a processor part, give "2 samples" for CPU.
    return QStringLiteral("Current ") + monitorPercent(current) + QStringLiteral(", ") +
           QString::number(plottable(history, memory)) + QStringLiteral(" samples");
}

QString accessibleName(const std::optional<SystemReading>& latest,
                       const std::vector<SystemReading>& history, bool memory) {
    return title(memory) + QStringLiteral(" over the last minute. ") +
           accessibilitySummary(latest, history, memory);
}

bool collecting(const std::vector<SystemReading>& history, bool memory) {
    // A line needs two points, so a single value still counts as collecting.
    return plottable(history, memory) < 2;
}

// Maps readings to a unit square in the order of the history, leaving out those without a finite
// value, so a gap in the data adds no point.
std::vector<Point> points(const std::vector<SystemReading>& history, const Date& end, bool memory) {
    std::vector<Point> out;
    for (const auto& reading : history) {
        const auto v = value(reading, memory);
        if (!v || !std::isfinite(*v)) {
            continue;
        }
        // A reading taken at end gets x = 1, and one half of kSeconds older gets 0.5. Older than
        // kSeconds gives a negative x, which is kept; only the height is clamped.
        const double x = 1.0 - end.secondsSince(reading.date) / kSeconds;
        out.push_back({x, std::clamp(*v, 0.0, 1.0)});
    }
    return out;
}

} // namespace History

MemoryToolsState memoryToolsState(bool running, MemoryHelperController::State helper,
                                  const std::optional<std::string>& result,
                                  const std::optional<std::string>& error, bool demo,
                                  const std::optional<SystemReading>& reading) {
    MemoryToolsState state;
    state.busy = running;
    // Running is tested first, so the progress title wins whatever state the helper is in.
    if (running) {
        state.title = QStringLiteral("Freeing memory…");
    } else if (helper == MemoryHelperController::State::ready) {
        state.title = QStringLiteral("Free up RAM");
    } else {
        state.title = QStringLiteral("Enable memory cleanup");
    }
    // The helper's state is left out on purpose of this test: while it is not ready, the button
    // must stay clickable to lead to its setup.
    state.enabled = !running && !demo;
    const auto memory = memoryOf(reading);
    state.cachedLine = memory ? memoryText(memory->cached) + QStringLiteral(" cached")
                              : QStringLiteral("Cached memory unavailable");
    state.pressure = pressureOf(reading);
    // Presence is carried over, not just the text, because the card shows its line by has_value().
    // Result and error are independent and may both be set.
    if (result) {
        state.result = QString::fromStdString(*result);
    }
    if (error) {
        state.error = QString::fromStdString(*error);
    }
    return state;
}

namespace Apps {

// Qt buttons take a single ampersand as a shortcut marker, so "R&D" must be passed as "R&&D" to
// read correctly. Apply it once, and only to such labels: a second pass would double the signs
// again.
QString escapeMnemonic(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('&'), QLatin1String("&&"));
    return out;
}

// Describes one application. An item without usage keeps its name and Quit button and loses only
// the figures.
Row row(const AppMemoryItem& item, bool canQuit, bool quitting, bool demo) {
    Row out;
    out.pid = item.pid();
    out.name = oneLine(item.displayName());
    if (item.usage) {
        const auto count = item.usage->processes;
        out.detail = QString::number(count) +
                     (count == 1 ? QStringLiteral(" process") : QStringLiteral(" processes"));
        out.amount = memoryText(item.usage->bytes);
    } else {
        out.detail = QStringLiteral("Memory unavailable");
        out.amount = missingValue();
    }
    out.quitTitle = quitting ? QStringLiteral("Quitting…") : QStringLiteral("Quit");
    // Stays "Quit" plus the name even while quitting, so the button still tells which application
    // it belongs to.
    out.quitAccessibleName = QStringLiteral("Quit ") + out.name;
    // All three must hold: the item may be quit, no quit is under way, and the data is not the
    // demo's.
    out.quitEnabled = canQuit && !quitting && !demo;
    return out;
}

// Takes the items in the order given and cuts from the end, so the caller must sort them first.
// The check runs for shown items only and must hold a callable, since calling an empty
// std::function throws.
std::vector<Row> rows(const std::vector<AppMemoryItem>& apps, bool showAll,
                      const std::set<std::int32_t>& quitting, bool demo,
                      const std::function<bool(const AppMemoryItem&)>& canQuit) {
    const std::size_t shown = showAll ? apps.size() : std::min(apps.size(), kCollapsedRows);
    std::vector<Row> out;
    out.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& item = apps[i];
        out.push_back(row(item, canQuit(item), quitting.contains(item.pid()), demo));
    }
    // Every row but the last shown has a divider below it; identities decide,
    // so a process listed twice cannot leave a stray one.
    if (!out.empty()) {
        // With pids 4, 9, 9 the last is 9, so only the first row gets a divider. A single row gets
        // none.
        const std::int32_t last = out.back().pid;
        for (auto& one : out) {
            one.divider = one.pid != last;
        }
    }
    return out;
}

std::optional<QString> expandTitle(std::size_t count, bool showAll) {
    // No title means no button is needed, as everything already fits. With five collapsed rows, 5
    // applications give nothing and 6 give "Show all 6 apps".
    if (count <= kCollapsedRows) {
        return std::nullopt;
    }
    if (showAll) {
        return QStringLiteral("Show fewer apps");
    }
    return QStringLiteral("Show all ") + QString::number(count) +
           (count == 1 ? QStringLiteral(" app") : QStringLiteral(" apps"));
}

std::optional<QString> emptyText(std::size_t count, bool loading) {
    // Rows win over loading, so measuring again does not put the placeholder over a list that has
    // entries.
    if (count > 0) {
        return std::nullopt;
    }
    return loading ? QStringLiteral("Measuring running apps…")
                   : QStringLiteral("No running apps to display.");
}

// Passes the name through oneLine() as row() does, so the question names the application just as
// the list does. Without a pending item it still forms a whole sentence.
QString confirmationTitle(const std::optional<AppMemoryItem>& pending) {
    return QStringLiteral("Quit ") +
           (pending ? oneLine(pending->displayName()) : QStringLiteral("this app")) +
           QStringLiteral("?");
}

QString confirmationMessage() {
    return QStringLiteral("Dornave asks it to quit, as closing it from System Monitor would. "
                          "Unsaved changes may be lost.");
}

} // namespace Apps

} // namespace dornave::ui
