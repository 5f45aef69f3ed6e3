// The tray icon and its panel in the real `dornave`, under an X server of
// the test's own with a tray host (trayer) on it: the icon appears in the
// tray, and a click on it opens the quick-actions panel under it. Set
// DORNAVE_TRAY_SCREENSHOT to a path to keep the panel's picture (binary PPM).

#include "support/WindowSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace dornave::testing {
namespace {

using namespace std::chrono_literals;

TEST(TrayWindowTest, IconAppearsInTheTrayAndAClickOpensThePanel) {
#ifndef DORNAVE_UI_BINARY
    GTEST_SKIP() << "the dornave program is not part of this build";
#else
    DORNAVE_SKIP_WITHOUT_TOOLS("Xvfb", "xwininfo", "xwd", "trayer", "xdotool");
    TempHome home;
    WindowSession session(home);
    DORNAVE_SKIP_WITHOUT_DISPLAY(session);
    const std::string& display = session.display();

    ChildProcess::Options hostOptions;
    hostOptions.argv = {"trayer",  "--edge",   "top", "--align",       "right", "--widthtype",
                        "request", "--height", "24",  "--SetDockType", "false", "--SetPartialStrut",
                        "false"};
    hostOptions.environment = session.environment();
    ChildProcess host(std::move(hostOptions));
    host.closeInput();
    // trayer's window is titled "panel".
    const std::optional<Window> tray =
        waitFor([&] { return viewableWindow(display, "panel"); }, kStartBound);
    if (!tray) {
        GTEST_SKIP() << "the tray host did not start: " << host.readError();
    }

    ASSERT_TRUE(session.start({DORNAVE_UI_BINARY, "--demo"})) << session.notMapped();

    // The icon embeds into the tray, which grows to hold it.
    const std::optional<Window> icon = waitFor(
        [&]() -> std::optional<Window> {
            std::optional<Window> now = viewableWindow(display, "panel");
            return now && now->width >= 16 ? now : std::nullopt;
        },
        kStartBound);
    ASSERT_TRUE(icon) << "the icon did not appear in the tray";

    const std::string x = std::to_string(icon->x + icon->width / 2);
    const std::string y = std::to_string(icon->y + icon->height / 2);
    const std::optional<Window> panel = waitFor(
        [&]() -> std::optional<Window> {
            session.xdotool({"mousemove", x, y, "click", "1"});
            return waitFor([&] { return viewableWindow(display, "Dornave quick actions"); }, 3s);
        },
        kStartBound);
    ASSERT_TRUE(panel) << "a click on the icon opened no panel";
    EXPECT_EQ(panel->width, 340);
    // Under the icon, inside the screen.
    EXPECT_GE(panel->y, icon->y + icon->height);
    EXPECT_LE(panel->x + panel->width, 1600);

    if (const char* keep = std::getenv("DORNAVE_TRAY_SCREENSHOT")) {
        std::this_thread::sleep_for(800ms);
        const std::optional<Picture> screen = session.screen();
        ASSERT_TRUE(screen);
        const int left = std::max(0, panel->x - 20);
        const int width = std::min(screen->width - left, panel->width + 40);
        writePpm(
            screen->crop(left, 0, width, std::min(screen->height, panel->y + panel->height + 20)),
            keep);
    }
#endif
}

TEST(TrayWindowTest, ATrayHostThatStartsLaterGetsTheIcon) {
#ifndef DORNAVE_UI_BINARY
    GTEST_SKIP() << "the dornave program is not part of this build";
#else
    DORNAVE_SKIP_WITHOUT_TOOLS("Xvfb", "xwininfo", "trayer");
    TempHome home;
    WindowSession session(home);
    DORNAVE_SKIP_WITHOUT_DISPLAY(session);
    const std::string& display = session.display();
    // No tray when the window comes up.
    ASSERT_TRUE(session.start({DORNAVE_UI_BINARY, "--demo"})) << session.notMapped();

    ChildProcess::Options hostOptions;
    hostOptions.argv = {"trayer",  "--edge",   "top", "--align",       "right", "--widthtype",
                        "request", "--height", "24",  "--SetDockType", "false", "--SetPartialStrut",
                        "false"};
    hostOptions.environment = session.environment();
    ChildProcess host(std::move(hostOptions));
    host.closeInput();
    if (!waitFor([&] { return viewableWindow(display, "panel"); }, kStartBound)) {
        GTEST_SKIP() << "the tray host did not start: " << host.readError();
    }
    // The running program notices the new tray and its icon embeds there.
    const std::optional<Window> icon = waitFor(
        [&]() -> std::optional<Window> {
            std::optional<Window> now = viewableWindow(display, "panel");
            return now && now->width >= 16 ? now : std::nullopt;
        },
        kStartBound);
    EXPECT_TRUE(icon) << "no icon appeared in a tray that started after the program";
#endif
}

TEST(TrayWindowTest, TheWindowComesBackWhenTheTrayGoesWhileItIsClosed) {
#if !defined(DORNAVE_UI_BINARY) || !defined(DORNAVE_CLOSE_WINDOW)
    GTEST_SKIP() << "the dornave program or the window-closing probe is not part of this build";
#else
    DORNAVE_SKIP_WITHOUT_TOOLS("Xvfb", "xwininfo", "trayer");
    TempHome home;
    WindowSession session(home);
    DORNAVE_SKIP_WITHOUT_DISPLAY(session);
    const std::string& display = session.display();
    ChildProcess::Options hostOptions;
    hostOptions.argv = {"trayer",  "--edge",   "top", "--align",       "right", "--widthtype",
                        "request", "--height", "24",  "--SetDockType", "false", "--SetPartialStrut",
                        "false"};
    hostOptions.environment = session.environment();
    auto host = std::make_unique<ChildProcess>(std::move(hostOptions));
    host->closeInput();
    if (!waitFor([&] { return viewableWindow(display, "panel"); }, kStartBound)) {
        GTEST_SKIP() << "the tray host did not start: " << host->readError();
    }
    ASSERT_TRUE(session.start({DORNAVE_UI_BINARY, "--demo"})) << session.notMapped();
    ASSERT_TRUE(waitFor(
        [&]() -> std::optional<Window> {
            std::optional<Window> now = viewableWindow(display, "panel");
            return now && now->width >= 16 ? now : std::nullopt;
        },
        kStartBound))
        << "the icon did not appear in the tray";
    const auto close = [&](const std::string& id) {
        return run({"env", "DISPLAY=" + display, DORNAVE_CLOSE_WINDOW, id});
    };

    // The icon's own window in the tray bears the program's name too, so
    // the closed window is followed by its id (it is gone or unmapped).
    const auto shown = [&] {
        return run({"xwininfo", "-display", display, "-id", session.window().id})
                   .output.find("IsViewable") != std::string::npos;
    };

    // Closed with a tray: the program stays there, without a window.
    ASSERT_EQ(close(session.window().id).status, 0);
    ASSERT_TRUE(waitFor([&] { return !shown(); }, kStartBound))
        << "closing did not take the window away";

    // The tray goes, and its icon with it: the window is the way back, so
    // it comes back.
    host.reset();
    const std::optional<Window> back = waitFor([&] { return mappedWindow(display); }, kStartBound);
    ASSERT_TRUE(back) << "the window did not come back when the tray went";

    // Closed without a tray: the program ends.
    ASSERT_EQ(close(back->id).status, 0);
    EXPECT_EQ(session.program().wait(std::chrono::seconds(60)), 0);
#endif
}

} // namespace
} // namespace dornave::testing
