/*
 * Checks the functions that turn an optional SystemReading, the cleanup state and app items into
 * the texts, colours, fractions and chart points the monitor shows, without creating a widget.
 * Tests typically take fullReading(), remove or replace one part and look at the result, so the
 * expected figures can be worked out from that fixture's numbers. Cards and detail rows are
 * addressed by index, which makes their order part of what is tested: processor, memory, then
 * storage for the cards. The local helpers history() and apps() build longer inputs with
 * predictable dates and sizes.
 */
#include "screens/systemdashboard/MonitorDisplay.h"
#include "kit/Theme.h"
#include "model/Format.h"
#include "ui/screens/systemdashboard/MonitorReadings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dornave::ui {
namespace {

using testing::appItem;
using testing::fullReading;
using testing::kGiB;

// Converts to UTF-8, so results compare directly with literals such as "—" and a failing check
// prints readable text.
std::string s(const QString& text) {
    return text.toStdString();
}

TEST(MonitorDisplayTest, CardsBeforeTheFirstReadingShowDashesAndBareTracks) {
    // A missing reading still yields one card per resource, and details[] is indexed in step with
    // them, so it has to list the texts in card order.
    const auto cards = summaryCards(std::nullopt);
    const char* details[] = {"Measuring…", "Memory unavailable", "Free on startup disk"};
    for (std::size_t i = 0; i < cards.size(); ++i) {
        EXPECT_EQ(s(cards[i].value), "—") << i;
        EXPECT_EQ(s(cards[i].detail), details[i]) << i;
        EXPECT_FALSE(cards[i].fraction) << i;
    }
    for (const auto& row : menuRows(std::nullopt)) {
        EXPECT_EQ(s(row.value), "—");
        EXPECT_FALSE(row.fraction);
    }
}

TEST(MonitorDisplayTest, CardsOfAFullReadingUseEachResourcesUnitsAndTheFreeShare) {
    const auto cards = summaryCards(fullReading());
    EXPECT_EQ(s(cards[0].value), "42%");
    EXPECT_EQ(s(cards[0].detail), "Total processor load");
    // 0.30 user plus 0.12 system gives 0.42; the same sum is behind the "42%" text.
    EXPECT_DOUBLE_EQ(*cards[0].fraction, 0.42);
    // Used memory is app + wired + compressed, 6 + 1 + 1 = 8 GiB. The 3 GiB of cached memory is
    // left out, or the figure would be 11 GiB and the fraction below would no longer be 8 / 16 =
    // 0.5.
    EXPECT_EQ(s(cards[1].value), Format::memoryBytes(8 * kGiB));
    EXPECT_EQ(s(cards[1].detail), "16 GiB RAM") << "memory counts in 1,024s";
    EXPECT_DOUBLE_EQ(*cards[1].fraction, 0.5);
    EXPECT_EQ(s(cards[2].value), "120 GB") << "disks count in 1,000s";
    EXPECT_DOUBLE_EQ(*cards[2].fraction, 0.24) << "the free share";

    const auto rows = menuRows(fullReading());
    EXPECT_EQ(s(rows[1].value),
              Format::memoryBytes(8 * kGiB) + " / " + Format::memoryBytes(16 * kGiB));
    EXPECT_EQ(s(rows[2].value), "120 GB free");
    EXPECT_DOUBLE_EQ(*rows[2].fraction, 0.24);

    // The colours are the resource's whatever the figure.
    auto busy = fullReading();
    // The two shares add up to a full load of 1.0, the figure most likely to tempt a warning
    // colour.
    busy.cpu = CPUMetrics{.user = 0.99, .system = 0.01};
    EXPECT_EQ(summaryCards(busy)[0].color, Theme::cpu());
    EXPECT_EQ(summaryCards(busy)[1].color, Theme::memory());
    EXPECT_EQ(summaryCards(busy)[2].color, Theme::storage());
}

TEST(MonitorDisplayTest, MissingPartsOfAReadingShowDashesWhileTheOthersShow) {
    auto first = fullReading();
    first.cpu.reset(); // the first reading after sampling starts
    auto cards = summaryCards(first);
    EXPECT_EQ(s(cards[0].value), "—");
    EXPECT_EQ(s(cards[0].detail), "Measuring…");
    EXPECT_FALSE(cards[0].fraction);
    EXPECT_EQ(s(cards[2].value), "120 GB");

    const auto cpu = cpuDetails(first);
    EXPECT_EQ(s(cpu[0].value), "—");
    EXPECT_EQ(s(cpu[1].value), "—");
    EXPECT_EQ(s(cpu[2].value), "—");
    // The divider takes up an index of its own, so the rows after it start at 4. They do not
    // depend on the cpu part and keep their values when it is missing.
    EXPECT_TRUE(cpu[3].isDivider());
    EXPECT_EQ(s(cpu[4].value), "8");
    EXPECT_EQ(s(cpu[5].value), "Normal");

    auto noSwap = fullReading();
    // An unset optional means "not measured" and shows a dash, while a swap of 0 is a real figure
    // and shows "0 bytes", as a later test checks. The cached row before it must stay unaffected.
    noSwap.swapUsed.reset();
    const auto memory = memoryDetails(noSwap);
    EXPECT_EQ(s(memory[5].label), "Swap used");
    EXPECT_EQ(s(memory[5].value), "—");
    EXPECT_EQ(s(memory[4].value), Format::memoryBytes(3 * kGiB));

    auto noMemory = fullReading();
    noMemory.memory.reset();
    EXPECT_EQ(s(summaryCards(noMemory)[1].detail), "Memory unavailable");
    EXPECT_EQ(s(memoryDetails(noMemory)[0].value), "—");
}

TEST(MonitorDisplayTest, NothingMeasuredGivesDashesInEveryDetailRow) {
    for (const auto& lines : {cpuDetails(std::nullopt), memoryDetails(std::nullopt)}) {
        for (const auto& line : lines) {
            if (!line.isDivider()) {
                EXPECT_EQ(s(line.value), "—") << s(line.label);
            }
        }
    }
    const auto footer = storageFooter(std::nullopt);
    EXPECT_EQ(s(footer.left), "Storage unavailable");
    EXPECT_EQ(s(footer.right), "—");
    EXPECT_FALSE(footer.fraction);
}

TEST(MonitorDisplayTest, ZeroTotalsAndZeroSwapAreFiguresNotGaps) {
    auto reading = fullReading();
    // Five bytes of app memory against a total of 0 force the clamp: used becomes 0 rather than 5.
    // The fraction is then 0 / 1 = 0, where dividing by the real total would give 0 / 0, which is
    // NaN.
    reading.memory = MemoryMetrics{.total = 0, .app = 5, .wired = 0, .compressed = 0, .cached = 0};
    reading.swapUsed = 0;
    const auto cards = summaryCards(reading);
    EXPECT_EQ(s(cards[1].value), Format::memoryBytes(0)) << "used never exceeds the total";
    EXPECT_EQ(s(cards[1].detail), Format::memoryBytes(0) + " RAM");
    // ASSERT rather than EXPECT, because the next line dereferences the optional, which is
    // undefined when it is empty.
    ASSERT_TRUE(cards[1].fraction);
    EXPECT_TRUE(std::isfinite(*cards[1].fraction)) << "a total below 2 divides by 1";
    EXPECT_EQ(s(memoryDetails(reading)[5].value), "0 bytes");

    // The smallest total that can be divided by as it is: 1 used of 1 gives exactly 1.0, so
    // guarding the divisor must not distort it.
    reading.memory->total = 1;
    reading.memory->app = 1;
    EXPECT_DOUBLE_EQ(*summaryCards(reading)[1].fraction, 1.0);

    const auto footer = storageFooter(fullReading());
    // Used space is total minus free, 500 - 120 = 380 GB, and 380 / 500 = 0.76. The summary card
    // shows the complement, 0.24, for the same disk, so the two fractions must not be shared.
    EXPECT_EQ(s(footer.left), "380 GB used");
    EXPECT_EQ(s(footer.right), "120 GB free of 500 GB");
    EXPECT_DOUBLE_EQ(*footer.fraction, 0.76) << "the disk panel shows the used share";
}

TEST(MonitorDisplayTest, BarFillIsClampedAndIgnoresNonsense) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> fraction;
        double fill;
    };
    // With a width of 200, 0.25 fills 50, while 1.3 is cut to 200 and -0.2 to 0. Infinity must
    // give 0, not a full bar, so non-finite values have to be rejected before clamping; clamping
    // alone would turn infinity into 200.
    const Case cases[] = {{std::nullopt, 0}, {0.0, 0},  {0.25, 50}, {1.0, 200},
                          {1.3, 200},        {-0.2, 0}, {nan, 0},   {inf, 0}};
    for (const auto& c : cases) {
        // The -99 only labels a failure, so that a missing fraction can be told from a real 0.
        EXPECT_DOUBLE_EQ(barFill(c.fraction, 200), c.fill) << c.fraction.value_or(-99);
    }
}

TEST(MonitorDisplayTest, PressureLevelsHaveTheirTitleColourAndAccessibleName) {
    struct Case {
        MemoryPressure pressure;
        const char* title;
        QColor color;
    };
    const Case cases[] = {{MemoryPressure::normal, "Normal", Theme::positive()},
                          {MemoryPressure::elevated, "Elevated", Theme::warning()},
                          {MemoryPressure::critical, "Critical", Theme::negative()},
                          {MemoryPressure::unknown, "Unavailable", Theme::secondary()}};
    for (const auto& c : cases) {
        const auto look = pressureLook(c.pressure);
        EXPECT_EQ(s(look.title), c.title);
        EXPECT_EQ(look.color, c.color) << c.title;
        EXPECT_EQ(s(look.accessibleName), std::string("Memory pressure: ") + c.title);
    }
    EXPECT_EQ(pressureOf(std::nullopt), MemoryPressure::unknown);
    auto elevated = fullReading();
    elevated.pressure = MemoryPressure::elevated;
    // Pressure is stored beside the memory part, not inside it, so dropping the sizes must not
    // turn the level into unknown.
    elevated.memory.reset();
    EXPECT_EQ(pressureOf(elevated), MemoryPressure::elevated) << "not tied to the memory part";
}

TEST(MonitorDisplayTest, SamplingLabelAndHostName) {
    EXPECT_EQ(s(samplingLabel(true).text), "Live");
    EXPECT_EQ(s(samplingLabel(true).symbol), "circle.fill");
    EXPECT_EQ(samplingLabel(true).color, Theme::positive());
    EXPECT_EQ(s(samplingLabel(false).text), "Paused");
    EXPECT_EQ(s(samplingLabel(false).symbol), "pause.circle");
    EXPECT_EQ(samplingLabel(false).color, Theme::secondary());
    EXPECT_EQ(s(hostSubtitle(QString())), "This computer");
    // A name made only of spaces counts as empty; otherwise the subtitle would look blank.
    EXPECT_EQ(s(hostSubtitle(QStringLiteral("  "))), "This computer");
    EXPECT_EQ(s(hostSubtitle(QStringLiteral("workbench"))), "workbench");
}

// Dates run from 100 in steps of 2 s, so the newest of n readings is at 100 + 2(n - 1). Dropping
// the first CPU part imitates the start of a sampling loop.
std::vector<SystemReading> history(int count, bool firstWithoutCPU) {
    std::vector<SystemReading> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(fullReading(100 + 2.0 * i));
        if (i == 0 && firstWithoutCPU) {
            out.back().cpu.reset();
        }
    }
    return out;
}

TEST(MonitorDisplayTest, ChartsCollectUntilTwoReadingsHaveAValue) {
    // The last argument picks the chart: true reads the memory share, false the CPU share.
    EXPECT_TRUE(History::collecting({}, false));
    EXPECT_EQ(s(History::accessibilitySummary(std::nullopt, {}, false)), "Current —, 0 samples");
    EXPECT_EQ(s(History::accessibleName(std::nullopt, {}, true)),
              "RAM usage over the last minute. Current —, 0 samples");

    // The first reading of a loop has no CPU figure: the CPU chart needs
    // three readings, the RAM chart two.
    EXPECT_TRUE(History::collecting(history(1, true), true));
    EXPECT_FALSE(History::collecting(history(2, true), true));
    EXPECT_TRUE(History::collecting(history(2, true), false));
    EXPECT_FALSE(History::collecting(history(3, true), false));

    const auto two = history(2, false);
    EXPECT_EQ(History::points(two, two.back().date, false).size(), 2u);
    EXPECT_EQ(s(History::accessibleName(two.back(), two, false)),
              "CPU usage over the last minute. Current 42%, 2 samples");
}

TEST(MonitorDisplayTest, ThirtyOneIdenticalSamplesSpanTheMinuteOnAFixedScale) {
    const auto full = history(31, false);
    // The 31 readings run from 100 to 160, exactly 60 s. A point's x is 1 minus its age divided by
    // 60, so the oldest lands on 1 - 60 / 60 = 0. One reading fewer would leave the line starting
    // at 2 / 60.
    const auto points = History::points(full, full.back().date, true);
    ASSERT_EQ(points.size(), 31u);
    EXPECT_DOUBLE_EQ(points.front().x, 0.0) << "60 s before the newest";
    EXPECT_DOUBLE_EQ(points.back().x, 1.0);
    for (const auto& point : points) {
        EXPECT_DOUBLE_EQ(point.y, 0.5) << "the scale stays 0…1 whatever the data";
    }
    EXPECT_EQ(s(History::accessibilitySummary(full.back(), full, true)), "Current 50%, 31 samples");

    // A reading without a value leaves a gap the line runs across.
    auto gap = history(3, false);
    // Removing the middle of the readings at 100, 102 and 104 leaves two points. The first is 4 s
    // older than the end, so it stays at 1 - 4 / 60, about 0.933; gaps do not shift their
    // neighbours.
    gap[1].memory.reset();
    const auto across = History::points(gap, gap.back().date, true);
    ASSERT_EQ(across.size(), 2u);
    EXPECT_DOUBLE_EQ(across[0].x, 1.0 - 4.0 / 60);

    // Without a latest reading the chart ends now.
    const Date now = Date::now();
    EXPECT_EQ(History::end(std::nullopt, now), now);
    EXPECT_EQ(History::end(full.back(), now), full.back().date);
}

TEST(MonitorDisplayTest, MemoryToolsCardFollowsTheRunTheHelperAndPreviewMode) {
    using State = MemoryHelperController::State;
    struct Case {
        bool running;
        State helper;
        bool demo;
        const char* title;
        bool enabled;
    };
    // The title depends on the run and the helper state, while preview mode affects only whether
    // the button is enabled: the last two rows keep the titles of their non-preview twins. Helper
    // states other than ready leave the button enabled, since a click then leads to the setup.
    const Case cases[] = {
        {false, State::notEnabled, false, "Enable memory cleanup", true},
        {false, State::needsApproval, false, "Enable memory cleanup", true},
        {false, State::unavailable, false, "Enable memory cleanup", true},
        {false, State::ready, false, "Free up RAM", true},
        {true, State::ready, false, "Freeing memory…", false},
        {false, State::ready, true, "Free up RAM", false},
        {false, State::notEnabled, true, "Enable memory cleanup", false},
    };
    for (const auto& c : cases) {
        const auto state =
            memoryToolsState(c.running, c.helper, std::nullopt, std::nullopt, c.demo, std::nullopt);
        EXPECT_EQ(s(state.title), c.title);
        EXPECT_EQ(state.enabled, c.enabled) << c.title;
        EXPECT_EQ(state.busy, c.running) << c.title;
    }

    const auto fresh =
        memoryToolsState(false, State::ready, std::nullopt, std::nullopt, false, std::nullopt);
    EXPECT_EQ(s(fresh.cachedLine), "Cached memory unavailable");
    EXPECT_EQ(fresh.pressure, MemoryPressure::unknown);
    EXPECT_FALSE(fresh.result);
    EXPECT_FALSE(fresh.error);

    auto noMemory = fullReading();
    noMemory.memory.reset();
    // Set with the memory part gone, to show that the cached line and the pressure level fall back
    // independently of each other.
    noMemory.pressure = MemoryPressure::critical;
    const auto failed =
        memoryToolsState(false, State::ready, std::nullopt,
                         std::string("The memory helper is unavailable."), false, noMemory);
    EXPECT_EQ(s(failed.cachedLine), "Cached memory unavailable");
    EXPECT_EQ(failed.pressure, MemoryPressure::critical);
    EXPECT_EQ(s(*failed.error), "The memory helper is unavailable.");
    EXPECT_FALSE(failed.result);

    const auto done = memoryToolsState(false, State::ready, std::string("Cached memory decreased."),
                                       std::nullopt, false, fullReading());
    EXPECT_EQ(s(done.cachedLine), Format::memoryBytes(3 * kGiB) + " cached");
    EXPECT_EQ(s(*done.result), "Cached memory decreased.");
}

// Sizes fall by 1 GiB per app from 10 GiB, so the list is already in descending order, and pids
// start at 100. With nine apps, the largest count used here, the last still has 2 GiB; much longer
// lists would reach zero and then negative sizes.
std::vector<AppMemoryItem> apps(int count) {
    std::vector<AppMemoryItem> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(appItem(100 + i, "App " + std::to_string(i), (10 - i) * kGiB, 1 + i));
    }
    return out;
}

const auto anyQuit = [](const AppMemoryItem&) { return true; };

TEST(MonitorDisplayTest, AppRowsShowFiveAtATimeWithDividersBetween) {
    struct Case {
        int count;
        bool showAll;
        std::size_t rows;
        std::optional<std::string> expand;
    };
    // Five is the boundary: with exactly five apps there is nothing to expand, so no title appears
    // even when showAll is set. Six is the first count with a button, and its text gives the total
    // of 6, not the one hidden app.
    const Case cases[] = {
        {0, false, 0, std::nullopt},     {5, false, 5, std::nullopt},
        {5, true, 5, std::nullopt},      {6, false, 5, "Show all 6 apps"},
        {6, true, 6, "Show fewer apps"}, {9, false, 5, "Show all 9 apps"},
    };
    for (const auto& c : cases) {
        const auto list = apps(c.count);
        const auto rows = Apps::rows(list, c.showAll, {}, false, anyQuit);
        // Stops the test on a wrong count, because the loop below uses the row index on list as
        // well and could run past its end.
        ASSERT_EQ(rows.size(), c.rows) << c.count << c.showAll;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].pid, list[i].pid()) << "the monitor's order";
            // The divider follows the rows shown, not the apps in the list: with five of six apps
            // visible, the fifth row has none.
            EXPECT_EQ(rows[i].divider, i + 1 < rows.size()) << c.count << " row " << i;
        }
        const auto expand = Apps::expandTitle(list.size(), c.showAll);
        EXPECT_EQ(expand ? std::optional(s(*expand)) : std::nullopt, c.expand) << c.count;
    }
    // The flag tells a first measurement still under way from a finished one that found nothing.
    // Once there is an app, neither text is given, even while measuring.
    EXPECT_EQ(s(*Apps::emptyText(0, true)), "Measuring running apps…");
    EXPECT_EQ(s(*Apps::emptyText(0, false)), "No running apps to display.");
    EXPECT_FALSE(Apps::emptyText(1, true));
}

TEST(MonitorDisplayTest, AppRowTextsAndQuitStates) {
    // The three flags are, in order, whether the app can be quit, whether a quit is already under
    // way and preview mode. The button needs the first to be true and both others false.
    const auto one = Apps::row(appItem(7, "Editor", kGiB, 1), true, false, false);
    EXPECT_EQ(s(one.detail), "1 process");
    EXPECT_EQ(s(one.amount), Format::memoryBytes(kGiB));
    EXPECT_EQ(s(one.quitTitle), "Quit");
    EXPECT_EQ(s(one.quitAccessibleName), "Quit Editor");
    EXPECT_TRUE(one.quitEnabled);
    EXPECT_EQ(s(Apps::row(appItem(7, "Editor", kGiB, 3), true, false, false).detail),
              "3 processes");

    // With no byte count, appItem() leaves usage unset, so the process count is missing too and
    // the detail line has to say so instead of showing a number.
    const auto unmeasured = Apps::row(appItem(8, "Viewer", std::nullopt), false, false, false);
    EXPECT_EQ(s(unmeasured.detail), "Memory unavailable");
    EXPECT_EQ(s(unmeasured.amount), "—");
    EXPECT_FALSE(unmeasured.quitEnabled);

    const auto quitting = Apps::row(appItem(7, "Editor", kGiB), true, true, false);
    EXPECT_EQ(s(quitting.quitTitle), "Quitting…");
    EXPECT_FALSE(quitting.quitEnabled);
    EXPECT_FALSE(Apps::row(appItem(7, "Editor", kGiB), true, false, true).quitEnabled)
        << "preview mode";

    const auto nameless = Apps::row(appItem(9, "", kGiB), true, false, false);
    EXPECT_EQ(s(nameless.name), "Application");
    EXPECT_EQ(s(nameless.quitAccessibleName), "Quit Application");
    EXPECT_EQ(s(Apps::confirmationTitle(appItem(9, "", kGiB))), "Quit Application?");
    EXPECT_EQ(s(Apps::confirmationTitle(std::nullopt)), "Quit this app?");
}

TEST(MonitorDisplayTest, OutsideNamesStayOnOneLineAndAmpersandsAreNoShortcuts) {
    // Each line break or tab becomes one space and runs are not collapsed: "\r\t" gives the two
    // spaces before "Show". The row's name keeps its single ampersand, as escaping is a separate
    // step.
    const auto row = Apps::row(appItem(3, "Tom\n& Jerry\r\tShow", kGiB), true, false, false);
    EXPECT_EQ(s(row.name), "Tom & Jerry  Show");
    EXPECT_EQ(s(Apps::confirmationTitle(appItem(3, "Tom\n& Jerry", kGiB))), "Quit Tom & Jerry?");
    // Qt reads a single & in a button or label text as a shortcut marker and && as a literal
    // ampersand, so each one is doubled, including those already in pairs: "&&" becomes "&&&&".
    EXPECT_EQ(s(Apps::escapeMnemonic(QStringLiteral("Salt & Pepper &&"))), "Salt && Pepper &&&&");
    EXPECT_EQ(s(Apps::confirmationMessage()),
              "Dornave asks it to quit, as closing it from System Monitor would. Unsaved changes "
              "may be lost.");
}

} // namespace
} // namespace dornave::ui
