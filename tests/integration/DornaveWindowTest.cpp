// Starts the real `dornave` program on an X server of the test's own (Xvfb),
// as a user would, and looks at the window it maps: its size and a
// screenshot. Set DORNAVE_SCREENSHOT to a path to keep the window's picture
// there (binary PPM).

#include "WindowSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The window's content at its default size, and its colours (sRGB, 8 bit).
constexpr int kDefaultWidth = 1240;
constexpr int kDefaultHeight = 820;
constexpr std::uint32_t kGround = 0xf7f9fb;  // Theme::ground
constexpr std::uint32_t kSurface = 0xffffff; // Theme::surface, the top bar
constexpr std::uint32_t kRule = 0xd9e0eb;    // Theme::rule, the top bar's bottom line
constexpr int kTopBarHeight = 44;

TEST(DornaveWindowTest, OpensItsWindowAtTheDefaultSizeInTheLightLook) {
#ifndef DORNAVE_UI_BINARY
    GTEST_SKIP() << "the dornave program is not part of this build";
#else
    for (const char* tool : {"Xvfb", "xwininfo", "xwd"}) {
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
    // Preview mode: sample data, and nothing reaches the network.
    options.argv = {DORNAVE_UI_BINARY, "--demo"};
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
    // The menu bar adds its height above the content.
    EXPECT_EQ(window->width, kDefaultWidth);
    EXPECT_GE(window->height, kDefaultHeight);

    // The window is mapped before it is painted: take screenshots until the
    // content shows, then look at the last.
    const fs::path shot = home.path() / "screen.xwd";
    Picture content;
    const auto painted = [&] {
        const std::optional<Picture> taken = screenshot(display, shot);
        if (!taken) {
            return false;
        }
        const Picture& screen = *taken;
        if (window->x < 0 || window->y < 0 || window->x + window->width > screen.width ||
            window->y + window->height > screen.height) {
            return false;
        }
        content = screen.crop(window->x, window->y, window->width, window->height);
        return content.at(content.width / 2, content.height - 10) == kGround;
    };
    bool shown = false;
    while (!(shown = painted()) && Clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    if (const char* keep = std::getenv("DORNAVE_SCREENSHOT"); keep != nullptr && *keep != '\0') {
        writePpm(content, keep);
    }
    ASSERT_TRUE(shown) << "the window's content was never painted";

    // The content begins where the menu bar ends: the top bar's rule line,
    // in the free space left of the Settings button, lies on its last row.
    const int freeX = content.width - 70;
    int top = -1;
    for (int y = 1; y < content.height && top < 0; ++y) {
        if (content.at(freeX, y) == kRule && content.at(freeX, y - 1) == kSurface) {
            top = y - (kTopBarHeight - 1);
        }
    }
    ASSERT_GE(top, 0) << "no top bar found";
    EXPECT_EQ(window->height - top, kDefaultHeight) << "the content's default height";

    // Not blank: the white top bar with its rule line and the ink brand over
    // the light ground, never the desktop's theme.
    EXPECT_EQ(hex(content.at(freeX, top + kTopBarHeight / 2)), hex(kSurface));
    EXPECT_EQ(hex(content.at(freeX, top + kTopBarHeight - 1)), hex(kRule));
    EXPECT_EQ(hex(content.at(content.width / 2, content.height - 10)), hex(kGround));
    std::set<std::uint32_t> colours(content.pixels.begin(), content.pixels.end());
    EXPECT_GE(colours.size(), 10u) << "the window looks blank";
    std::size_t dark = 0;
    for (int y = top; y < top + kTopBarHeight; ++y) {
        for (int x = 0; x < 200; ++x) {
            const std::uint32_t rgb = content.at(x, y);
            dark += ((rgb >> 16) & 0xff) < 80 && ((rgb >> 8) & 0xff) < 80 ? 1 : 0;
        }
    }
    EXPECT_GT(dark, 50u) << "the brand is missing from the top bar";
#endif
}

} // namespace
} // namespace dornave::testing
