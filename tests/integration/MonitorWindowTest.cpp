// Starts the real `dornave` on an X server of the test's own, opens the
// System dashboard with its keyboard shortcut and looks at it after a few
// live samples of this machine. Set DORNAVE_MONITOR_SCREENSHOT to a path to
// keep the picture there (binary PPM).

#include "WindowSession.h"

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

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t kGround = 0xf7f9fb;   // Theme::ground
constexpr std::uint32_t kCpu = 0x255cd9;      // Theme::cpu
constexpr std::uint32_t kMemory = 0x08787a;   // Theme::memory
constexpr std::uint32_t kStorage = 0xa65c0f;  // Theme::storage
constexpr std::uint32_t kPositive = 0x14734a; // Theme::positive, the "Live" dot

TEST(MonitorWindowTest, TheDashboardShowsLiveReadingsOfThisMachine) {
#ifndef DORNAVE_UI_BINARY
    GTEST_SKIP() << "the dornave program is not part of this build";
#else
    for (const char* tool : {"Xvfb", "xwininfo", "xwd", "xdotool"}) {
        if (!onPath(tool)) {
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
        }
    }
    TempHome home;
    const XServer server(home.path());
    if (!server.display()) {
        GTEST_SKIP() << server.problem();
    }
    const std::string display = *server.display();

    ChildProcess::Options options;
    // Not preview mode: the readings are this machine's own. The home and
    // data folders are the test's, and no scan is started.
    options.argv = {DORNAVE_UI_BINARY};
    options.environment = windowEnvironment(display, home);
    ChildProcess program(std::move(options));
    program.closeInput();

    std::optional<Window> window;
    const auto deadline = Clock::now() + kWindowBound;
    while (!(window = mappedWindow(display)) && Clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(window) << "no Dornave window was mapped; the program said:\n"
                        << program.readError();

    const fs::path shot = home.path() / "screen.xwd";
    const auto take = [&]() -> std::optional<Picture> {
        const std::optional<Picture> taken = screenshot(display, shot);
        if (!taken || window->x < 0 || window->y < 0 || window->x + window->width > taken->width ||
            window->y + window->height > taken->height) {
            return std::nullopt;
        }
        return taken->crop(window->x, window->y, window->width, window->height);
    };
    const auto count = [](const Picture& picture, std::uint32_t rgb) {
        std::size_t n = 0;
        for (const std::uint32_t pixel : picture.pixels) {
            n += pixel == rgb ? 1 : 0;
        }
        return n;
    };

    // Painted first, then the dashboard by its shortcut.
    while (Clock::now() < deadline) {
        const auto content = take();
        if (content && content->at(content->width / 2, content->height - 10) == kGround) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    const Outcome key = run({"env", "DISPLAY=" + display, "xdotool", "key", "--window", window->id,
                             "--clearmodifiers", "ctrl+shift+m"});
    ASSERT_EQ(key.status, 0) << key.output;

    // A reading every 2 s: the CPU figure needs two, the charts three.
    Picture content;
    bool live = false;
    const auto sampled = Clock::now() + 90s;
    while (Clock::now() < sampled) {
        std::this_thread::sleep_for(500ms);
        if (const auto taken = take()) {
            content = *taken;
            live = count(content, kCpu) > 400 && count(content, kMemory) > 200 &&
                   count(content, kStorage) > 100 && count(content, kPositive) > 10;
            if (live) {
                break;
            }
        }
    }
    // Let a few more samples draw the charts' lines.
    std::this_thread::sleep_for(6s);
    if (const auto taken = take()) {
        content = *taken;
    }
    if (const char* keep = std::getenv("DORNAVE_MONITOR_SCREENSHOT");
        keep != nullptr && *keep != '\0') {
        writePpm(content, keep);
    }
    ASSERT_TRUE(live) << "the cards' bars in the three resources' colours and the "
                         "\"Live\" mark were never all drawn (cpu "
                      << count(content, kCpu) << ", memory " << count(content, kMemory)
                      << ", storage " << count(content, kStorage) << ", live "
                      << count(content, kPositive) << ")";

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
    clockOptions.environment = {{"DISPLAY", display}};
    ChildProcess clock(std::move(clockOptions));
    clock.closeInput();
    std::string clockWindow;
    const auto clockDeadline = Clock::now() + 30s;
    while (clockWindow.empty() && Clock::now() < clockDeadline) {
        std::this_thread::sleep_for(200ms);
        const Outcome found = run({"env", "DISPLAY=" + display, "xdotool", "search",
                                   "--onlyvisible", "--name", "^xclock$"});
        if (found.status == 0) {
            clockWindow = found.output.substr(0, found.output.find('\n'));
        }
    }
    ASSERT_FALSE(clockWindow.empty()) << "xclock mapped no window";
    const auto focus = [&](const std::string& id) {
        const Outcome done =
            run({"env", "DISPLAY=" + display, "xdotool", "windowfocus", "--sync", id});
        EXPECT_EQ(done.status, 0) << done.output;
    };
    const auto waitForMark = [&](bool shown) {
        const auto until = Clock::now() + 30s;
        while (Clock::now() < until) {
            if (const auto taken = take(); taken && (liveMark(*taken) > 15) == shown) {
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
