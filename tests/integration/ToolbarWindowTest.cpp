// The toolbar row and the banners in the real `dornave` under an X server of
// the test's own: in preview mode the preview banner spans the window under
// the toolbar row, and "Scan Again" adds the store's notice below it. Set
// DORNAVE_TOOLBAR_SHOTS to a folder to keep preview.ppm there, and
// scanning.ppm: a scan of a large tree shown on "Large files" (the tree is
// made only then).

#include "WindowSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t kSurface = 0xffffff;    // Theme::surface
constexpr std::uint32_t kRule = 0xd9e0eb;       // Theme::rule, the top bar's bottom line
constexpr std::uint32_t kPaleAccent = 0xe4eeff; // Theme::paleAccent, the preview row
constexpr int kTopBarHeight = 44;
constexpr int kToolbarHeight = 40;

bool toolsPresent(std::string& missing) {
    for (const char* tool : {"Xvfb", "xwininfo", "xwd", "xdotool"}) {
        if (!onPath(tool)) {
            missing = tool;
            return false;
        }
    }
    return true;
}

void press(const std::string& display, const Window& window, const std::string& keys) {
    run({"env", "DISPLAY=" + display, "xdotool", "key", "--window", window.id, keys});
}

// The window's picture once its content is painted, and where the content
// begins below the menu bar (the top bar's rule line).
struct Painted {
    Picture window;
    int top = 0;
};

std::optional<Painted> painted(const std::string& display, const Window& window,
                               const fs::path& scratch) {
    const auto deadline = Clock::now() + kWindowBound;
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
        const std::optional<Picture> screen = screenshot(display, scratch);
        if (!screen || window.x < 0 || window.y < 0 || window.x + window.width > screen->width ||
            window.y + window.height > screen->height) {
            continue;
        }
        Picture picture = screen->crop(window.x, window.y, window.width, window.height);
        for (int y = kTopBarHeight - 1; y < picture.height; ++y) {
            if (picture.at(picture.width - 5, y) == kRule &&
                picture.at(picture.width - 5, y - 1) == kSurface) {
                return Painted{std::move(picture), y - (kTopBarHeight - 1)};
            }
        }
    }
    return std::nullopt;
}

TEST(ToolbarWindowTest, PreviewBannerSpansTheWindowUnderTheToolbarRow) {
#ifndef DORNAVE_UI_BINARY
    GTEST_SKIP() << "the dornave program is not part of this build";
#else
    std::string missing;
    if (!toolsPresent(missing)) {
        GTEST_SKIP() << missing << " is not installed (scripts/setup installs it)";
    }
    TempHome home;
    const XServer server(home.path());
    if (!server.display()) {
        GTEST_SKIP() << server.problem();
    }
    const std::string display = *server.display();
    ChildProcess::Options options;
    options.argv = {DORNAVE_UI_BINARY, "--demo"};
    options.environment = windowEnvironment(display, home);
    ChildProcess program(std::move(options));
    program.closeInput();
    std::optional<Window> window;
    const auto deadline = Clock::now() + kWindowBound;
    while (!(window = mappedWindow(display)) && Clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(window) << program.readError();

    // "Scan Again" in preview mode: the store's notice instead of a scan.
    std::this_thread::sleep_for(1s);
    press(display, *window, "ctrl+r");
    std::this_thread::sleep_for(1s);
    const std::optional<Painted> shot = painted(display, *window, home.path() / "screen.xwd");
    ASSERT_TRUE(shot) << "the window's content was never painted";
    const int row = shot->top + kTopBarHeight + kToolbarHeight + 4;
    for (const int x : {2, shot->window.width / 2, shot->window.width - 3}) {
        EXPECT_EQ(hex(shot->window.at(x, row)), hex(kPaleAccent)) << "x " << x;
    }
    if (const char* keep = std::getenv("DORNAVE_TOOLBAR_SHOTS")) {
        fs::create_directories(keep);
        writePpm(shot->window, fs::path(keep) / "preview.ppm");
    }
#endif
}

TEST(ToolbarWindowTest, ScanShownOnLargeFiles) {
#ifndef DORNAVE_UI_BINARY
    GTEST_SKIP() << "the dornave program is not part of this build";
#else
    const char* keep = std::getenv("DORNAVE_TOOLBAR_SHOTS");
    if (keep == nullptr) {
        GTEST_SKIP() << "set DORNAVE_TOOLBAR_SHOTS to a folder to take the picture";
    }
    std::string missing;
    if (!toolsPresent(missing)) {
        GTEST_SKIP() << missing << " is not installed (scripts/setup installs it)";
    }
    TempHome home;
    // Enough empty files that the scan is still running when the window shows.
    const fs::path tree = home.path() / "tree";
    for (int folder = 0; folder < 400; ++folder) {
        const fs::path at = tree / ("folder-" + std::to_string(folder));
        fs::create_directories(at);
        for (int file = 0; file < 500; ++file) {
            std::ofstream(at / ("file-" + std::to_string(file)));
        }
    }
    const XServer server(home.path());
    if (!server.display()) {
        GTEST_SKIP() << server.problem();
    }
    const std::string display = *server.display();
    ChildProcess::Options options;
    options.argv = {DORNAVE_UI_BINARY, "--data-directory", (home.path() / "data").native(),
                    "--scan", tree.native()};
    options.environment = windowEnvironment(display, home);
    ChildProcess program(std::move(options));
    program.closeInput();
    std::optional<Window> window;
    const auto deadline = Clock::now() + kWindowBound;
    while (!(window = mappedWindow(display)) && Clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(window) << program.readError();
    press(display, *window, "ctrl+2");
    const std::optional<Painted> shot = painted(display, *window, home.path() / "screen.xwd");
    ASSERT_TRUE(shot);
    fs::create_directories(keep);
    writePpm(shot->window, fs::path(keep) / "scanning.ppm");
#endif
}

} // namespace
} // namespace dornave::testing
