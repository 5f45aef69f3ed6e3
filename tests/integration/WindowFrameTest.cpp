// The real `dornave` under a window manager that draws a frame (openbox on
// Xvfb): on a 1280 × 720 desktop, on one of exactly 980 × 680 and at scale 2
// on 1600 × 1000 and 2560 × 1600, the whole frame (the window plus the
// manager's decorations, as _NET_FRAME_EXTENTS gives them) lies on the
// screen, and where the 980 × 680 minimum does not fit with the frame, the
// window is smaller than it.

#include "support/WindowSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

namespace dornave::testing {
namespace {

using namespace std::chrono_literals;

struct Frame {
    int x = 0; // the client's place on the screen
    int y = 0;
    int width = 0;
    int height = 0;
    int left = 0; // the window manager's decorations
    int right = 0;
    int top = 0;
    int bottom = 0;

    bool inside(int screenWidth, int screenHeight) const {
        return x - left >= 0 && y - top >= 0 && x + width + right <= screenWidth &&
               y + height + bottom <= screenHeight;
    }
    std::string text() const {
        std::ostringstream out;
        out << width << "x" << height << "+" << x << "+" << y << " with frame " << left << ","
            << right << "," << top << "," << bottom;
        return out.str();
    }
};

int reportedNumber(const std::string& report, const std::string& label) {
    const std::size_t at = report.find(label + ":");
    return at == std::string::npos ? -1 : std::stoi(report.substr(at + label.size() + 1));
}

// The client's geometry and its frame's extents, once the manager has said
// what it draws.
std::optional<Frame> frameOf(const std::string& display, const std::string& id) {
    const Outcome info = run({"xwininfo", "-display", display, "-id", id});
    const Outcome extents = run({"xprop", "-display", display, "-id", id, "_NET_FRAME_EXTENTS"});
    Frame frame;
    if (info.status != 0 || extents.status != 0 ||
        std::sscanf(extents.output.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d",
                    &frame.left, &frame.right, &frame.top, &frame.bottom) != 4) {
        return std::nullopt;
    }
    frame.x = reportedNumber(info.output, "Absolute upper-left X");
    frame.y = reportedNumber(info.output, "Absolute upper-left Y");
    frame.width = reportedNumber(info.output, "Width");
    frame.height = reportedNumber(info.output, "Height");
    return frame;
}

TEST(WindowFrameTest, TheWholeFrameLiesOnTheScreen) {
#ifndef DORNAVE_UI_BINARY
    GTEST_SKIP() << "the dornave program is not part of this build";
#else
    DORNAVE_SKIP_WITHOUT_TOOLS("Xvfb", "xwininfo", "xprop", "openbox");
    struct Case {
        int width;
        int height;
        int scale;
    };
    for (const Case c :
         {Case{1280, 720, 1}, Case{980, 680, 1}, Case{1600, 1000, 2}, Case{2560, 1600, 2}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at scale " +
                     std::to_string(c.scale));
        TempHome home;
        WindowSession session(home,
                              std::to_string(c.width) + "x" + std::to_string(c.height) + "x24");
        DORNAVE_SKIP_WITHOUT_DISPLAY(session);
        ChildProcess::Options managerOptions;
        managerOptions.argv = {"openbox", "--sm-disable"};
        managerOptions.environment = session.environment();
        ChildProcess manager(std::move(managerOptions));
        manager.closeInput();
        // The manager is up once it names itself on the root window.
        ASSERT_TRUE(waitFor(
            [&] {
                return run({"xprop", "-display", session.display(), "-root",
                            "_NET_SUPPORTING_WM_CHECK"})
                           .output.find("window id") != std::string::npos;
            },
            30s))
            << "openbox did not start";
        const std::optional<Window>& window = session.start(
            {DORNAVE_UI_BINARY, "--demo"}, {{"QT_SCALE_FACTOR", std::to_string(c.scale)}});
        ASSERT_TRUE(window) << session.notMapped();
        // The window fits itself once it knows the frame, a moment after it
        // is mapped; then it stays so.
        std::optional<Frame> last;
        const bool fits = waitFor(
            [&] {
                last = frameOf(session.display(), window->id);
                return last && last->inside(c.width, c.height);
            },
            30s);
        ASSERT_TRUE(last) << "no frame extents";
        EXPECT_TRUE(fits) << last->text();
        std::this_thread::sleep_for(1500ms);
        last = frameOf(session.display(), window->id);
        ASSERT_TRUE(last);
        EXPECT_TRUE(last->inside(c.width, c.height)) << last->text();
        EXPECT_GT(last->top, 0) << "the window manager drew no title bar";
        // The minimum holds where it fits with the frame; elsewhere the
        // window takes the room there is, no less.
        const int roomWidth = c.width - last->left - last->right;
        const int roomHeight = c.height - last->top - last->bottom;
        EXPECT_GE(last->width, std::min(980 * c.scale, roomWidth - c.scale)) << last->text();
        EXPECT_GE(last->height, std::min(680 * c.scale, roomHeight - c.scale)) << last->text();
    }
#endif
}

} // namespace
} // namespace dornave::testing
