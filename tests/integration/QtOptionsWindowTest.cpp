// Qt's standard options on the real `dornave` command line, in both dash
// forms, reach Qt: each changes the window it maps on an X server of the
// test's own (Xvfb) as Qt documents, where Dornave's own line would refuse
// an unknown option.

#include "support/WindowSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dornave::testing {
namespace {

// The menu bar's rows of a painted window, which the style draws and the
// layout direction lays out.
std::optional<Picture> menuBar(WindowSession& session) {
    const std::optional<Shot> shot = waitFor([&] { return session.shot(); }, kWindowBound);
    if (!shot || shot->top <= 0) {
        return std::nullopt;
    }
    return shot->content.crop(0, 0, shot->content.width, shot->top);
}

TEST(QtOptionsWindowTest, EachQtOptionInEitherFormReachesQt) {
#ifndef DORNAVE_UI_BINARY
    GTEST_SKIP() << "the dornave program is not part of this build";
#else
    DORNAVE_SKIP_WITHOUT_TOOLS("Xvfb", "xwininfo", "xwd");
    std::optional<Picture> plain;
    {
        TempHome home;
        WindowSession session(home);
        DORNAVE_SKIP_WITHOUT_DISPLAY(session);
        ASSERT_TRUE(session.start({DORNAVE_UI_BINARY, "--demo"})) << session.notMapped();
        plain = menuBar(session);
        ASSERT_TRUE(plain) << "the plain window was never painted";
    }

    struct Case {
        std::vector<std::string> options;
        // Whether the environment names no display or platform, so that only
        // the command line does.
        bool bare = false;
        // The window's title, when the options set one.
        std::string title = "Dornave";
        std::function<void(WindowSession&, const Window&)> check;
    };
    const auto sized = [](WindowSession&, const Window& window) {
        EXPECT_EQ(window.width, 1300);
        EXPECT_EQ(window.height, 900);
        EXPECT_EQ(window.x, 10);
        EXPECT_EQ(window.y, 20);
    };
    const auto redrawn = [&](WindowSession& session, const Window&) {
        const std::optional<Picture> bar = menuBar(session);
        ASSERT_TRUE(bar) << "the window was never painted";
        EXPECT_NE(bar->pixels, plain->pixels) << "the menu bar looks as it does without the option";
    };
    const auto mapped = [](WindowSession&, const Window&) {};
    const std::vector<Case> cases{
        {{"-platform", "xcb", "-display", "DISPLAY"}, true, "Dornave", mapped},
        {{"--platform=xcb", "--display=DISPLAY"}, true, "Dornave", mapped},
        {{"-qwindowgeometry", "1300x900+10+20"}, false, "Dornave", sized},
        {{"--qwindowgeometry=1300x900+10+20"}, false, "Dornave", sized},
        {{"-qwindowtitle", "Probe"}, false, "Probe", mapped},
        {{"--qwindowtitle=Probe"}, false, "Probe", mapped},
        // Dornave's own look gives way to the style the user names.
        {{"-style", "Windows"}, false, "Dornave", redrawn},
        {{"--style=Windows"}, false, "Dornave", redrawn},
        {{"-reverse"}, false, "Dornave", redrawn},
        {{"--reverse"}, false, "Dornave", redrawn},
    };
    for (const Case& c : cases) {
        TempHome home;
        WindowSession session(home);
        DORNAVE_SKIP_WITHOUT_DISPLAY(session);
        std::vector<std::string> argv{DORNAVE_UI_BINARY, "--demo"};
        std::string line;
        for (std::string option : c.options) {
            if (const auto at = option.find("DISPLAY"); at != std::string::npos) {
                option.replace(at, 7, session.display());
            }
            line += " " + option;
            argv.push_back(option);
        }
        SCOPED_TRACE(line);
        std::map<std::string, std::string> environment;
        if (c.bare) {
            environment = {{"DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}, {"WAYLAND_DISPLAY", ""}};
        }
        session.launch(argv, environment);
        const std::optional<Window> window =
            c.title == "Dornave"
                ? session.waitForWindow()
                : waitFor([&] { return viewableWindow(session.display(), c.title); }, kWindowBound);
        ASSERT_TRUE(window) << session.notMapped();
        c.check(session, *window);
    }
#endif
}

} // namespace
} // namespace dornave::testing
