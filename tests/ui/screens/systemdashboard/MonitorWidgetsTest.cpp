/*
 * Puts single widgets of the system dashboard into a small host window and checks what they draw,
 * say and measure. The bar, the label and the folded note are built from plain values; the
 * summaries and the history panel are built on a scripted monitor. Those are placed before a
 * reading is sampled, so their empty state is checked first and the later text shows that they
 * follow the monitor. Readings have to be queued before the monitor's loop takes them, and painted
 * pixels are read after pending events have been processed.
 */
#include "screens/systemdashboard/MonitorWidgets.h"
#include "kit/Theme.h"
#include "screens/systemdashboard/MonitorDisplay.h"
#include "screens/systemdashboard/MonitorSummary.h"
#include "ui/screens/systemdashboard/MonitorReadings.h"
#include "ui/support/Pixels.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dornave::ui {
namespace {

using testing::fullReading;
using testing::Host;
using testing::pixelIs;
using testing::ScriptedMonitor;

class MonitorWidgetsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host_.showActive()); }

    // The host becomes the parent and so the owner, which is why tests may leave their widgets
    // undeleted. setParent() hides a widget, so show() has to follow it.
    template <typename W>
    W* place(W* widget, QSize size, QPoint at = {10, 10}) {
        widget->setParent(host_.widget());
        widget->move(at);
        widget->resize(size);
        widget->show();
        return widget;
    }

    // Samples `count` readings, one every 2 s, through the monitor's loop.
    void sample(ScriptedMonitor& scripted, std::vector<SystemReading> readings) {
        // The whole script is queued before the menu surface turns visible. drain() takes the
        // first reading and each tick one more, so the loop below starts at 1: two readings need
        // one tick.
        for (auto& reading : readings) {
            scripted.readings->push_back(reading);
        }
        scripted.monitor->setVisible(SystemMonitor::Surface::menu, true);
        scripted.executor->drain();
        for (std::size_t i = 1; i < readings.size(); ++i) {
            scripted.tick();
        }
    }

    Host host_{{640, 260}};
};

TEST_F(MonitorWidgetsTest, ResourceBarFillsItsClampedShareOverTheTrack) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<double> fraction;
        int filledUpTo; // the fill's last column, or -1 for none
    };
    // Over a width of 200, 0.5 ends at column 100 and 1.3 is cut to 1, which ends at 200. A
    // negative share, NaN and no value leave the track bare.
    const Case cases[] = {{0.5, 100}, {1.3, 200}, {-0.2, -1}, {nan, -1}, {std::nullopt, -1}};
    for (const auto& c : cases) {
        auto* bar = place(new ResourceBar(c.fraction, Theme::storage(), 6), {200, 6});
        EXPECT_EQ(bar->height(), 6);
        QCoreApplication::processEvents();
        const QImage image = testing::grabbed(*bar);
        const int y = 3;
        if (c.filledUpTo > 0) {
            EXPECT_TRUE(pixelIs(image, c.filledUpTo / 2, y, Theme::storage()));
        }
        if (c.filledUpTo < 190) {
            EXPECT_TRUE(pixelIs(image, 195, y, Theme::well())) << c.fraction.value_or(-9);
        }
        if (c.filledUpTo < 0) {
            EXPECT_TRUE(pixelIs(image, 10, y, Theme::well())) << "only the track";
        }
        // Removed at once, or the five bars would pile up at one spot in the host.
        delete bar;
    }
}

TEST_F(MonitorWidgetsTest, ShrinkingLabelShrinksToItsFloorThenElidesWithoutWrapping) {
    auto* label = place(new ShrinkingLabel(24, QFont::DemiBold, 0.7, Theme::ink()), {400, 30});
    label->setText(QStringLiteral("123.45 GB"));
    EXPECT_EQ(label->drawnPixelSize(), 24);
    const int oneLine = label->height();
    label->resize(60, label->height());
    // 0.7 of 24 is 16.8, so 17 is the smallest whole size that keeps to the floor.
    EXPECT_GE(label->drawnPixelSize(), 17) << "at least 70 % of 24 px";
    EXPECT_LT(label->drawnPixelSize(), 24);
    // The resize above passed the label its own height, so a difference here could come only from
    // the label growing by a line.
    EXPECT_EQ(label->height(), oneLine);
}

TEST_F(MonitorWidgetsTest, SummaryCardsFollowTheLatestReading) {
    ScriptedMonitor scripted;
    auto* summary = place(new MonitorSummary(*scripted.monitor), {620, 120});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(summary->card(i).value->text().toStdString(), "—");
        EXPECT_FALSE(summary->card(i).bar->fraction());
    }
    EXPECT_EQ(summary->card(0).detail->text().toStdString(), "Measuring…");

    sample(scripted, {fullReading(10), fullReading(12)});
    EXPECT_EQ(summary->card(0).value->text().toStdString(), "42%");
    EXPECT_EQ(summary->card(2).value->text().toStdString(), "120 GB");
    EXPECT_DOUBLE_EQ(*summary->card(2).bar->fraction(), 0.24);
    EXPECT_EQ(summary->card(1).title->symbol().toStdString(), "memorychip");
    EXPECT_EQ(summary->card(1).title->color(), Theme::memory());
    // Three equal shares of the width.
    EXPECT_LE(std::abs(summary->card(0).panel->width() - summary->card(2).panel->width()), 1);
}

TEST_F(MonitorWidgetsTest, MenuSummaryShowsDashesAndAnUnavailableBadgeWithoutAReading) {
    ScriptedMonitor scripted;
    auto* menu = place(new MenuMonitorSummary(*scripted.monitor), {300, 200});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(menu->row(i).value->text().toStdString(), "—");
    }
    EXPECT_EQ(menu->pressureBadge()->title().toStdString(), "Unavailable");
    EXPECT_EQ(menu->pressureBadge()->color(), Theme::secondary());

    auto reading = fullReading(10);
    reading.pressure = MemoryPressure::critical;
    sample(scripted, {reading});
    EXPECT_EQ(menu->row(2).value->text().toStdString(), "120 GB free");
    EXPECT_EQ(menu->pressureBadge()->title().toStdString(), "Critical");
    // The title alone would not tell a screen reader what is critical, so the spoken name adds it.
    EXPECT_EQ(menu->pressureBadge()->accessibleName().toStdString(), "Memory pressure: Critical");
}

TEST_F(MonitorWidgetsTest, ChartCollectsThenDrawsItsLineInThePanelColour) {
    ScriptedMonitor scripted;
    auto* panel = place(new HistoryPanel(*scripted.monitor, true), {400, 160});
    HistoryChart* chart = panel->chart();
    EXPECT_EQ(chart->height(), 96);
    EXPECT_TRUE(chart->showsCollecting());
    EXPECT_EQ(chart->accessibleName().toStdString(),
              "RAM usage over the last minute. Current —, 0 samples");

    sample(scripted, {fullReading(100)});
    EXPECT_TRUE(chart->showsCollecting()) << "one reading is no line";

    // The menu surface is still visible from sample(), so the loop is running and one tick is
    // enough to take this reading.
    scripted.readings->push_back(fullReading(130));
    scripted.tick();
    ASSERT_EQ(scripted.monitor->history().size(), 2u);
    EXPECT_FALSE(chart->showsCollecting());
    EXPECT_EQ(chart->accessibleName().toStdString(),
              "RAM usage over the last minute. Current 50%, 2 samples");

    // Half-way up on the right, 30 s back: the 2 px line at 50 %.
    QCoreApplication::processEvents();
    const QImage image = testing::grabbed(*chart);
    const QRectF plot = chart->plotRect();
    const int y = static_cast<int>(std::round(plot.bottom() - 0.5 * plot.height()));
    // The plot spans a minute and the readings are 30 s apart, so they sit at half its width and
    // at its right edge; 0.75 falls on the line between them.
    const int x = static_cast<int>(plot.left() + 0.75 * plot.width());
    bool line = false;
    // Rounding and smoothing may move the line by a pixel or two, so a few rows around the
    // expected one are tried.
    for (int dy = -2; dy <= 2 && !line; ++dy) {
        line = pixelIs(image, x, y + dy, Theme::memory(), 12);
    }
    EXPECT_TRUE(line);
    EXPECT_FALSE(pixelIs(image, static_cast<int>(plot.left()) + 4, y, Theme::memory(), 12))
        << "nothing before the oldest reading";
}

TEST_F(MonitorWidgetsTest, AboutNoteStartsCollapsedAndWrapsItsText) {
    auto* group = place(aboutNote(QStringLiteral("About CPU usage"),
                                  QStringLiteral("CPU percentages show the combined "
                                                 "capacity of all cores, from 0 to "
                                                 "100%.")),
                        {160, 120});
    auto* text = qobject_cast<QLabel*>(group->content());
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(group->isExpanded());
    // The group itself is on show, so the content must have been hidden on its own account.
    EXPECT_FALSE(group->content()->isVisible());
    QTest::mouseClick(group->toggle(), Qt::LeftButton);
    EXPECT_TRUE(group->isExpanded());
    EXPECT_TRUE(group->content()->isVisible());
    EXPECT_TRUE(text->wordWrap());
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
}

} // namespace
} // namespace dornave::ui
