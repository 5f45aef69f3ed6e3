// Starts the real `dornave` program on an X server of the test's own (Xvfb),
// as a user would, and looks at the window it maps: its size and a
// screenshot. Set DORNAVE_SCREENSHOT to a path to keep the window's picture
// there (binary PPM).

#include "support/WindowSession.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>

namespace dornave::testing {
namespace {

// The window's content at its default size.
constexpr int kDefaultWidth = 1240;
constexpr int kDefaultHeight = 820;

TEST(DornaveWindowTest, AtScaleTwoOnALaptopScreenTheWindowFitsTheScreen) {
#ifndef DORNAVE_UI_BINARY
    GTEST_SKIP() << "the dornave program is not part of this build";
#else
    DORNAVE_SKIP_WITHOUT_TOOLS("Xvfb", "xwininfo", "xwd");
    TempHome home;
    // 1280 × 800 at scale 2: less room than the default content's height.
    WindowSession session(home, "2560x1600x24");
    DORNAVE_SKIP_WITHOUT_DISPLAY(session);
    const std::optional<Window> window =
        session.start({DORNAVE_UI_BINARY, "--demo"}, {{"QT_SCALE_FACTOR", "2"}});
    ASSERT_TRUE(window) << session.notMapped();
    EXPECT_LE(window->width, 2560);
    EXPECT_LE(window->height, 1600);
    // Still no smaller than the content's minimum, 980 × 680 at scale 2.
    EXPECT_GE(window->width, 980 * 2);
    EXPECT_GE(window->height, 680 * 2);
#endif
}

TEST(DornaveWindowTest, OpensItsWindowAtTheDefaultSizeInTheLightLook) {
#ifndef DORNAVE_UI_BINARY
    GTEST_SKIP() << "the dornave program is not part of this build";
#else
    DORNAVE_SKIP_WITHOUT_TOOLS("Xvfb", "xwininfo", "xwd");
    TempHome home;
    WindowSession session(home);
    DORNAVE_SKIP_WITHOUT_DISPLAY(session);
    // Preview mode: sample data, and nothing reaches the network.
    const std::optional<Window> window = session.start({DORNAVE_UI_BINARY, "--demo"});
    ASSERT_TRUE(window) << session.notMapped();
    // The menu bar adds its height above the content.
    EXPECT_EQ(window->width, kDefaultWidth);
    EXPECT_GE(window->height, kDefaultHeight);

    // The window is mapped before it is painted: take screenshots until the
    // content shows, then look at the last.
    Picture content;
    const bool shown = waitFor(
        [&] {
            const std::optional<Picture> taken = session.picture();
            if (!taken) {
                return false;
            }
            content = *taken;
            return content.at(content.width / 2, content.height - 10) == kGround;
        },
        kWindowBound);
    if (const char* keep = std::getenv("DORNAVE_SCREENSHOT"); keep != nullptr && *keep != '\0') {
        writePpm(content, keep);
    }
    ASSERT_TRUE(shown) << "the window's content was never painted";

    // The content begins where the menu bar ends: the top bar's rule line,
    // in the free space left of the Settings button, lies on its last row.
    const int freeX = content.width - 70;
    const std::optional<int> found = contentTop(content, freeX);
    ASSERT_TRUE(found) << "no top bar found";
    const int top = *found;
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
