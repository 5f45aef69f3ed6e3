// Starts the real `dornave` on an X server of the test's own, opens the
// System dashboard with its keyboard shortcut and looks at it after a few
// live samples of this machine. Set DORNAVE_MONITOR_SCREENSHOT to a path to
// keep the picture there (binary PPM).

#include "support/WindowSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace dornave::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t kCpu = 0x255cd9;      // Theme::cpu
constexpr std::uint32_t kMemory = 0x08787a;   // Theme::memory
constexpr std::uint32_t kStorage = 0xa65c0f;  // Theme::storage
constexpr std::uint32_t kPositive = 0x14734a; // Theme::positive, the "Live" dot

TEST(MonitorWindowTest, TheDashboardShowsLiveReadingsOfThisMachine) {
#ifndef DORNAVE_UI_BINARY
    GTEST_SKIP() << "the dornave program is not part of this build";
#else
    DORNAVE_SKIP_WITHOUT_TOOLS("Xvfb", "xwininfo", "xwd", "xdotool");
    TempHome home;
    WindowSession session(home);
    DORNAVE_SKIP_WITHOUT_DISPLAY(session);
    // Not preview mode: the readings are this machine's own. The home and
    // data folders are the test's, and no scan is started.
    const std::optional<Window> window = session.start({DORNAVE_UI_BINARY});
    ASSERT_TRUE(window) << session.notMapped();

    // Painted first, then the dashboard by its shortcut.
    waitFor(
        [&] {
            const auto content = session.picture();
            return content && content->at(content->width / 2, content->height - 10) == kGround;
        },
        kWindowBound);
    const Outcome key =
        session.xdotool({"key", "--window", window->id, "--clearmodifiers", "ctrl+shift+m"});
    ASSERT_EQ(key.status, 0) << key.output;

    // A reading every 2 s: the CPU figure needs two, the charts three.
    Picture content;
    bool live = false;
    const auto sampled = Clock::now() + 90s;
    while (Clock::now() < sampled) {
        std::this_thread::sleep_for(500ms);
        if (const auto taken = session.picture()) {
            content = *taken;
            // The storage bars are as long as the machine's drive is full,
            // a sliver on a drive nearly full or nearly empty: the card's
            // symbol and that sliver are what is certain.
            live = countNear(content, kCpu) > 400 && countNear(content, kMemory) > 200 &&
                   countNear(content, kStorage) > 30 && countNear(content, kPositive) > 10;
            if (live) {
                break;
            }
        }
    }
    // Let a few more samples draw the charts' lines.
    std::this_thread::sleep_for(6s);
    if (const auto taken = session.picture()) {
        content = *taken;
    }
    if (const char* keep = std::getenv("DORNAVE_MONITOR_SCREENSHOT");
        keep != nullptr && *keep != '\0') {
        writePpm(content, keep);
    }
    ASSERT_TRUE(live) << "the cards' bars in the three resources' colours and the "
                         "\"Live\" mark were never all drawn (cpu "
                      << countNear(content, kCpu) << ", memory " << countNear(content, kMemory)
                      << ", storage " << countNear(content, kStorage) << ", live "
                      << countNear(content, kPositive) << ")";

    // Another program's window taking the focus makes the application
    // inactive: the dashboard stops sampling ("Paused", no green mark at the
    // header's end) while its window stays on screen, and samples again once
    // its window has the focus back.
    if (!onPath("xclock")) {
        GTEST_SKIP() << "xclock (x11-apps) is not installed";
    }
    const auto liveMark = [&](const Picture& picture) {
        std::size_t n = 0;
        for (int y = 90; y < std::min(170, picture.height); ++y) {
            for (int x = std::max(0, picture.width - 100); x < picture.width; ++x) {
                n += picture.at(x, y) == kPositive ? 1 : 0;
            }
        }
        return n;
    };
    ASSERT_GT(liveMark(content), 15u) << "the \"Live\" mark is at the header's end";
    ChildProcess::Options clockOptions;
    clockOptions.argv = {"xclock", "-geometry", "120x120+1400+800"};
    clockOptions.environment = {{"DISPLAY", session.display()}};
    ChildProcess clock(std::move(clockOptions));
    clock.closeInput();
    std::string clockWindow;
    const auto clockDeadline = Clock::now() + 30s;
    while (clockWindow.empty() && Clock::now() < clockDeadline) {
        std::this_thread::sleep_for(200ms);
        const Outcome found = session.xdotool({"search", "--onlyvisible", "--name", "^xclock$"});
        if (found.status == 0) {
            clockWindow = found.output.substr(0, found.output.find('\n'));
        }
    }
    ASSERT_FALSE(clockWindow.empty()) << "xclock mapped no window";
    const auto focus = [&](const std::string& id) {
        const Outcome done = session.xdotool({"windowfocus", "--sync", id});
        EXPECT_EQ(done.status, 0) << done.output;
    };
    const auto waitForMark = [&](bool shown) {
        const auto until = Clock::now() + 30s;
        while (Clock::now() < until) {
            if (const auto taken = session.picture(); taken && (liveMark(*taken) > 15) == shown) {
                return true;
            }
            std::this_thread::sleep_for(200ms);
        }
        return false;
    };
    focus(clockWindow);
    EXPECT_TRUE(waitForMark(false)) << "still sampling while another program is active";
    focus(window->id);
    EXPECT_TRUE(waitForMark(true)) << "not sampling again once the window is active";
#endif
}

} // namespace
} // namespace dornave::testing
