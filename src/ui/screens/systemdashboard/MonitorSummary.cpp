/*
 * Lays out the monitor's latest reading as three side-by-side cards and as one compact panel of
 * three rows. Both widgets work alike: the constructor asks the display functions for the current
 * texts, creates the child widgets and keeps pointers to the changing ones in an array, then
 * connects latestChanged and calls refresh() once. From then on refresh() recomputes the whole set
 * and writes it into the existing widgets by index, so the array order must match the order of
 * summaryCards() and menuRows().
 */
#include "screens/systemdashboard/MonitorSummary.h"

#include "kit/Surfaces.h"
#include "kit/Theme.h"
#include "screens/systemdashboard/MonitorDisplay.h"
#include "screens/systemdashboard/MonitorWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace dornave::ui {

MonitorSummary::MonitorSummary(SystemMonitor& monitor, QWidget* parent)
    : QWidget(parent)
    , monitor_(monitor) {
    setObjectName(QStringLiteral("monitorSummary"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // Only the title, symbol and colour are taken from this first set, and they stay as built.
    // Value, detail and fraction come from refresh() at the end, so the cards must be complete
    // before that call.
    const auto cards = summaryCards(monitor.latest());
    static const std::array<const char*, 3> names{"cpuCard", "memoryCard", "storageCard"};
    for (std::size_t i = 0; i < cards.size(); ++i) {
        auto* panel = new Panel(this);
        panel->setObjectName(QLatin1String(names[i]));
        auto* column = panel->contentLayout();
        column->setSpacing(6);
        Card& card = cards_[i];
        card.panel = panel;
        card.title = new SymbolLabel(cards[i].symbol, cards[i].title, 13, QFont::DemiBold,
                                     cards[i].color, panel);
        card.value = new ShrinkingLabel(24, QFont::DemiBold, 0.7, Theme::ink(), panel);
        card.detail = new ShrinkingLabel(12, QFont::Normal, 0.8, Theme::secondary(), panel);
        card.bar = new ResourceBar(std::nullopt, cards[i].color, 5, panel);
        column->addWidget(card.title, 0, Qt::AlignLeft);
        column->addWidget(card.value);
        column->addWidget(card.detail);
        column->addWidget(card.bar);
        column->addStretch(1);
        // Equal shares whatever the texts.
        panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // The equal stretch shares out the width, while the top alignment lets each card keep its
        // own height instead of growing to the tallest one.
        row->addWidget(panel, 1, Qt::AlignTop);
    }
    connect(&monitor, &SystemMonitor::latestChanged, this, &MonitorSummary::refresh);
    refresh();
}

// The bars are hidden from accessibility, so each panel's accessible name carries the reading as
// "title: value, detail" and has to be rebuilt with every change.
void MonitorSummary::refresh() {
    const auto cards = summaryCards(monitor_.latest());
    for (std::size_t i = 0; i < cards.size(); ++i) {
        cards_[i].value->setText(cards[i].value);
        cards_[i].detail->setText(cards[i].detail);
        cards_[i].bar->setFraction(cards[i].fraction);
        cards_[i].panel->setAccessibleName(cards[i].title + QStringLiteral(": ") + cards[i].value +
                                           QStringLiteral(", ") + cards[i].detail);
    }
}

MenuMonitorSummary::MenuMonitorSummary(SystemMonitor& monitor, QWidget* parent)
    : QWidget(parent)
    , monitor_(monitor) {
    setObjectName(QStringLiteral("menuMonitorSummary"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new Panel(this);
    outer->addWidget(panel);
    auto* column = panel->contentLayout();
    column->setSpacing(10);
    // As with the cards, this set supplies just the fixed parts of each row; the value labels
    // start empty and the bars without a fraction.
    const auto rows = menuRows(monitor.latest());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto* block = new QVBoxLayout;
        block->setContentsMargins(0, 0, 0, 0);
        block->setSpacing(4);
        Row& row = rows_[i];
        auto* line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        row.title =
            new SymbolLabel(rows[i].symbol, rows[i].title, 13, QFont::Medium, rows[i].color, panel);
        row.value = makeLabel(QString(), 13, QFont::Medium, Theme::ink(), panel);
        line->addWidget(row.title, 0, Qt::AlignVCenter);
        line->addStretch(1);
        line->addWidget(row.value, 0, Qt::AlignVCenter);
        block->addLayout(line);
        row.bar = new ResourceBar(std::nullopt, rows[i].color, 4, panel);
        block->addWidget(row.bar);
        // Index 1 is the memory block, which alone gets a pressure line under its bar. The badge
        // created here is used by refresh(), so it has to exist before the first call below.
        if (i == 1) {
            auto* pressure = new QHBoxLayout;
            pressure->setContentsMargins(0, 0, 0, 0);
            pressure->addWidget(makeLabel(QStringLiteral("Memory pressure"), 12, QFont::Normal,
                                          Theme::secondary(), panel),
                                0, Qt::AlignVCenter);
            pressure->addStretch(1);
            badge_ = new PressureBadge(MemoryPressure::unknown, panel);
            pressure->addWidget(badge_, 0, Qt::AlignVCenter);
            block->addLayout(pressure);
        }
        column->addLayout(block);
    }
    connect(&monitor, &SystemMonitor::latestChanged, this, &MenuMonitorSummary::refresh);
    refresh();
}

// The pressure is not part of a MenuRow, so it is read from the monitor separately.
void MenuMonitorSummary::refresh() {
    const auto rows = menuRows(monitor_.latest());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows_[i].value->setText(rows[i].value);
        rows_[i].bar->setFraction(rows[i].fraction);
    }
    badge_->setPressure(pressureOf(monitor_.latest()));
}

} // namespace dornave::ui
