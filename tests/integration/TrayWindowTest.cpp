// The tray icon and its panel in the real `dornave`, under an X server of
// the test's own with a tray host (trayer) on it: the icon appears in the
// tray, and a click on it opens the quick-actions panel under it. Set
// DORNAVE_TRAY_SCREENSHOT to a path to keep the panel's picture (binary PPM).

#include "WindowSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int reported(const std::string& info, const std::string& label) {
    const std::size_t at = info.find(label + ":");
    return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + label.size() + 1);
}

// The viewable window with this exact title, if one is mapped.
std::optional<Window> viewable(const std::string& display, const std::string& title) {
    const Outcome tree = run({"xwininfo", "-display", display, "-root", "-tree"});
    if (tree.status != 0) {
        return std::nullopt;
    }
    std::istringstream lines(tree.output);
    const std::string quoted = " \"" + title + "\": ";
    for (std::string text; std::getline(lines, text);) {
        const std::size_t start = text.find("0x");
        const std::size_t end = text.find(' ', start);
        if (start == std::string::npos || end == std::string::npos ||
            text.compare(end, quoted.size(), quoted) != 0) {
            continue;
        }
        const std::string id = text.substr(start, end - start);
        const Outcome info = run({"xwininfo", "-display", display, "-id", id});
        if (info.output.find("Map State: IsViewable") == std::string::npos) {
            continue;
        }
        return Window{id, reported(info.output, "Absolute upper-left X"),
                      reported(info.output, "Absolute upper-left Y"),
                      reported(info.output, "Width"), reported(info.output, "Height")};
    }
    return std::nullopt;
}

template <class Found>
auto waitFor(Found found, std::chrono::seconds bound) {
    auto result = found();
    const auto deadline = Clock::now() + bound;
    while (!result && Clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        result = found();
    }
    return result;
}

TEST(TrayWindowTest, IconAppearsInTheTrayAndAClickOpensThePanel) {
#ifndef DORNAVE_UI_BINARY
    GTEST_SKIP() << "the dornave program is not part of this build";
#else
    for (const char* tool : {"Xvfb", "xwininfo", "xwd", "trayer", "xdotool"}) {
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
    const auto environment = windowEnvironment(display, home);

    ChildProcess::Options hostOptions;
    hostOptions.argv = {"trayer",  "--edge",   "top", "--align",       "right", "--widthtype",
                        "request", "--height", "24",  "--SetDockType", "false", "--SetPartialStrut",
                        "false"};
    hostOptions.environment = environment;
    ChildProcess host(std::move(hostOptions));
    host.closeInput();
    // trayer's window is titled "panel".
    const std::optional<Window> tray =
        waitFor([&] { return viewable(display, "panel"); }, kStartBound);
    if (!tray) {
        GTEST_SKIP() << "the tray host did not start: " << host.readError();
    }

    ChildProcess::Options options;
    options.argv = {DORNAVE_UI_BINARY, "--demo"};
    options.environment = environment;
    ChildProcess program(std::move(options));
    program.closeInput();
    ASSERT_TRUE(waitFor([&] { return mappedWindow(display); }, kWindowBound))
        << "no Dornave window was mapped; the program said:\n"
        << program.readError();

    // The icon embeds into the tray, which grows to hold it.
    const std::optional<Window> icon = waitFor(
        [&]() -> std::optional<Window> {
            std::optional<Window> now = viewable(display, "panel");
            return now && now->width >= 16 ? now : std::nullopt;
        },
        kStartBound);
    ASSERT_TRUE(icon) << "the icon did not appear in the tray";

    const std::string x = std::to_string(icon->x + icon->width / 2);
    const std::string y = std::to_string(icon->y + icon->height / 2);
    const std::optional<Window> panel = waitFor(
        [&]() -> std::optional<Window> {
            run({"env", "DISPLAY=" + display, "xdotool", "mousemove", x, y, "click", "1"});
            return waitFor([&] { return viewable(display, "Dornave quick actions"); }, 3s);
        },
        kStartBound);
    ASSERT_TRUE(panel) << "a click on the icon opened no panel";
    EXPECT_EQ(panel->width, 340);
    // Under the icon, inside the screen.
    EXPECT_GE(panel->y, icon->y + icon->height);
    EXPECT_LE(panel->x + panel->width, 1600);

    if (const char* keep = std::getenv("DORNAVE_TRAY_SCREENSHOT")) {
        std::this_thread::sleep_for(800ms);
        const std::optional<Picture> screen = screenshot(display, home.path() / "screen.xwd");
        ASSERT_TRUE(screen);
        const int left = std::max(0, panel->x - 20);
        const int width = std::min(screen->width - left, panel->width + 40);
        writePpm(
            screen->crop(left, 0, width, std::min(screen->height, panel->y + panel->height + 20)),
            keep);
    }
#endif
}

} // namespace
} // namespace dornave::testing
