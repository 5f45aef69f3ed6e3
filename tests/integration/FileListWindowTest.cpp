// "Large files" in the real `dornave --demo` window under Xvfb: the preview
// data's files listed in the split pane, names on the left and sizes on the
// right. Set DORNAVE_FILE_LIST_SHOTS to a folder to keep the picture there
// (large-files.ppm).

#include "WindowSession.h"

#include <gtest/gtest.h>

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

constexpr std::uint32_t kGround = 0xf7f9fb;  // Theme::ground
constexpr std::uint32_t kSurface = 0xffffff; // Theme::surface
constexpr std::uint32_t kRule = 0xd9e0eb;    // Theme::rule
constexpr int kTopBarHeight = 44;
constexpr int kToolbarHeight = 40;

bool dark(std::uint32_t rgb) {
    return ((rgb >> 16) & 0xff) < 90 && ((rgb >> 8) & 0xff) < 90 && (rgb & 0xff) < 110;
}

struct Shot {
    Picture content;
    int top = -1;

    int screenTop() const { return top + kTopBarHeight + kToolbarHeight; }
    int surfaceRows(int x) const {
        int rows = 0;
        for (int y = screenTop(); y < content.height; ++y) {
            rows += content.at(x, y) == kSurface ? 1 : 0;
        }
        return rows;
    }
    int darkPixels(int x0, int y0, int x1, int y1) const {
        int count = 0;
        for (int y = std::max(0, y0); y < std::min(content.height, y1); ++y) {
            for (int x = std::max(0, x0); x < std::min(content.width, x1); ++x) {
                count += dark(content.at(x, y)) ? 1 : 0;
            }
        }
        return count;
    }
};

std::optional<Shot> take(const std::string& display, const Window& window, TempHome& home) {
    const std::optional<Picture> screen = screenshot(display, home.path() / "screen.xwd");
    if (!screen || window.x < 0 || window.y < 0 || window.x + window.width > screen->width ||
        window.y + window.height > screen->height) {
        return std::nullopt;
    }
    Shot shot;
    shot.content = screen->crop(window.x, window.y, window.width, window.height);
    const int freeX = shot.content.width - 70;
    for (int y = 1; y < shot.content.height && shot.top < 0; ++y) {
        if (shot.content.at(freeX, y) == kRule && shot.content.at(freeX, y - 1) == kSurface) {
            shot.top = y - (kTopBarHeight - 1);
        }
    }
    if (shot.top < 0) {
        return std::nullopt;
    }
    return shot;
}

// The list pane: white across the middle for most of the screen's height,
// with dark names near its left edge and dark sizes near its right edge.
bool showsList(const Shot& shot) {
    const int w = shot.content.width;
    const int rowsTop = shot.screenTop() + 120;
    return shot.surfaceRows(w / 2) > 400 &&
           shot.darkPixels(70, rowsTop, 320, rowsTop + 300) > 400 &&
           shot.darkPixels(w - 140, rowsTop, w - 24, rowsTop + 300) > 150;
}

#ifdef DORNAVE_UI_BINARY

TEST(FileListWindowTest, LargeFilesListsThePreviewData) {
    for (const char* tool : {"Xvfb", "xwininfo", "xwd", "xdotool"}) {
        if (!onPath(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    TempHome home;
    XServer server(home.path());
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
    for (auto deadline = Clock::now() + 30s; !window && Clock::now() < deadline;) {
        window = mappedWindow(display);
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(window) << program.readError();
    // Wait for the first paint, then ask for "Large files" with its shortcut.
    for (auto deadline = Clock::now() + 30s; Clock::now() < deadline;) {
        if (const auto shot = take(display, *window, home);
            shot &&
            shot->content.at(shot->content.width / 2, shot->content.height - 4) == kGround) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    const std::string displayVariable = "DISPLAY=" + display;
    run({"env", displayVariable, "xdotool", "windowfocus", "--sync", window->id});
    run({"env", displayVariable, "xdotool", "key", "--window", window->id, "--clearmodifiers",
         "ctrl+2"});
    std::optional<Shot> shot;
    for (auto deadline = Clock::now() + 30s; Clock::now() < deadline;) {
        shot = take(display, *window, home);
        if (shot && showsList(*shot)) {
            break;
        }
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(shot) << "the window's content was never painted";
    if (const char* folder = std::getenv("DORNAVE_FILE_LIST_SHOTS");
        folder != nullptr && *folder != '\0') {
        fs::create_directories(folder);
        writePpm(shot->content, fs::path(folder) / "large-files.ppm");
    }
    EXPECT_TRUE(showsList(*shot)) << "no list of files in the split pane";
    // The split pane's outline: a rule-coloured column at its left edge.
    int outline = 0;
    for (int y = shot->screenTop() + 100; y < shot->content.height - 40; ++y) {
        outline += shot->content.at(16, y) == kRule ? 1 : 0;
    }
    EXPECT_GT(outline, 300);
}

#endif

} // namespace
} // namespace dornave::testing
