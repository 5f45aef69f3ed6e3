// The toolbar row and the banners in the real `dornave` under an X server of
// the test's own: in preview mode the preview banner spans the window under
// the toolbar row, and "Scan Again" adds the store's notice below it. Set
// DORNAVE_TOOLBAR_SHOTS to a folder to keep preview.ppm there.

#include "support/WindowSession.h"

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
using namespace std::chrono_literals;

constexpr std::uint32_t kPaleAccent = 0xe4eeff; // Theme::paleAccent, the preview row

// The window's picture once its content is painted, and where the content
// begins below the menu bar (the top bar's rule line at its right end).
std::optional<Shot> painted(const WindowSession& session) {
    std::this_thread::sleep_for(200ms);
    return waitFor([&] { return session.shot(5); }, kWindowBound, 200ms);
}

TEST(ToolbarWindowTest, PreviewBannerSpansTheWindowUnderTheToolbarRow) {
#ifndef DORNAVE_UI_BINARY
    GTEST_SKIP() << "the dornave program is not part of this build";
#else
    DORNAVE_SKIP_WITHOUT_TOOLS("Xvfb", "xwininfo", "xwd", "xdotool");
    TempHome home;
    WindowSession session(home);
    DORNAVE_SKIP_WITHOUT_DISPLAY(session);
    ASSERT_TRUE(session.start({DORNAVE_UI_BINARY, "--demo"})) << session.notMapped();

    // "Scan Again" in preview mode: the store's notice instead of a scan.
    std::this_thread::sleep_for(1s);
    session.xdotool({"key", "--window", session.window().id, "ctrl+r"});
    std::this_thread::sleep_for(1s);
    const std::optional<Shot> shot = painted(session);
    ASSERT_TRUE(shot) << "the window's content was never painted";
    const int row = shot->top + kTopBarHeight + kToolbarHeight + 4;
    for (const int x : {2, shot->content.width / 2, shot->content.width - 3}) {
        EXPECT_EQ(hex(shot->content.at(x, row)), hex(kPaleAccent)) << "x " << x;
    }
    if (const char* keep = std::getenv("DORNAVE_TOOLBAR_SHOTS")) {
        fs::create_directories(keep);
        writePpm(shot->content, fs::path(keep) / "preview.ppm");
    }
#endif
}

} // namespace
} // namespace dornave::testing
