// "Large files" in the real `dornave --demo` window under Xvfb: the preview
// data's files listed in the split pane, names on the left and sizes on the
// right. Set DORNAVE_FILE_LIST_SHOTS to a folder to keep the picture there
// (large-files.ppm).

#include "support/WindowSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
    DORNAVE_SKIP_WITHOUT_TOOLS("Xvfb", "xwininfo", "xwd", "xdotool");
    TempHome home;
    WindowSession session(home);
    DORNAVE_SKIP_WITHOUT_DISPLAY(session);
    session.launch({DORNAVE_UI_BINARY, "--demo"});
    ASSERT_TRUE(session.waitForWindow(30s)) << session.notMapped();
    // Wait for the first paint, then ask for "Large files" with its shortcut.
    waitFor(
        [&] {
            const auto shot = session.shot();
            return shot &&
                   shot->content.at(shot->content.width / 2, shot->content.height - 4) == kGround;
        },
        30s);
    session.press("ctrl+2");
    std::optional<Shot> shot;
    waitFor(
        [&] {
            shot = session.shot();
            return shot && showsList(*shot);
        },
        30s, 200ms);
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
