// Starts a window that holds a picture's artwork at 48 px and the file
// explanation panel on an X server of the test's own, waits for the
// explanation to show and looks at the thumbnail and the panel. Set
// DORNAVE_EXPLANATION_SCREENSHOT to a path to keep the window's picture
// there (binary PPM); with QT_SCALE_FACTOR set, the window is drawn at that
// scale.

#include "support/WindowSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

namespace dornave::testing {
namespace {

using namespace std::chrono_literals;

// The picture's sun and sea (see the window's source).
constexpr std::uint32_t kSea = 0x1d3a5f;

int channel(std::uint32_t rgb, int shift) {
    return static_cast<int>((rgb >> shift) & 0xff);
}

TEST(ExplanationWindowTest, ShowsTheThumbnailAndTheAnsweredPanel) {
#ifndef DORNAVE_EXPLANATION_WINDOW
    GTEST_SKIP() << "the explanation window is not part of this build";
#else
    DORNAVE_SKIP_WITHOUT_TOOLS("Xvfb", "xwininfo", "xwd");
    TempHome home;
    WindowSession session(home);
    DORNAVE_SKIP_WITHOUT_DISPLAY(session);
    int scale = 1;
    if (const char* factor = std::getenv("QT_SCALE_FACTOR"); factor != nullptr && *factor != '\0') {
        scale = std::max(1, std::atoi(factor));
    }

    ChildProcess& program =
        session.launch({DORNAVE_EXPLANATION_WINDOW, home.mkdir("pictures").string()},
                       {{"QT_SCALE_FACTOR", std::to_string(scale)}});

    const std::optional<std::string> said = program.readLine(kWindowBound);
    ASSERT_EQ(said, "answered") << program.readError();
    // Mapped before it answers: one look, no waiting.
    const std::optional<Window> window = session.waitForWindow(0s);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width, 320 * scale);

    const std::optional<Picture> shown = session.picture();
    ASSERT_TRUE(shown);
    const Picture& content = *shown;
    if (const char* keep = std::getenv("DORNAVE_EXPLANATION_SCREENSHOT");
        keep != nullptr && *keep != '\0') {
        writePpm(content, keep);
    }

    // The thumbnail: 48 × 32 px of picture (3:2) centred in the 48 px square
    // at the top left, 16 px inside; its lowest rows are the sea.
    const int left = 16 * scale;
    const int top = 16 * scale;
    const int side = 48 * scale;
    EXPECT_TRUE(near(content.at(left + side / 2, top + side / 2 + 12 * scale), kSea, 12))
        << hex(content.at(left + side / 2, top + side / 2 + 12 * scale));
    EXPECT_EQ(hex(content.at(left + side / 2, top + 2 * scale)), hex(kSurface))
        << "the picture keeps its shape";
    std::set<std::uint32_t> thumbnail;
    for (int y = top + 8 * scale; y < top + 40 * scale; ++y) {
        for (int x = left; x < left + side; ++x) {
            thumbnail.insert(content.at(x, y));
        }
    }
    EXPECT_GE(thumbnail.size(), 20u) << "no picture in the artwork's place";

    // The panel's answer: several lines of text under the header.
    int inked = 0;
    for (int y = top + side; y < content.height; ++y) {
        for (int x = 0; x < content.width; ++x) {
            inked += channel(content.at(x, y), 16) < 140 ? 1 : 0;
        }
    }
    EXPECT_GT(inked, 2000 * scale * scale) << "the panel shows too little text";
#endif
}

} // namespace
} // namespace dornave::testing
