#pragma once

// What a test needs to look at the real `dornave` window as a user would: an
// X server of its own (Xvfb), the program started on it, the window it maps
// and a screenshot of it. Set DORNAVE_SCREENSHOT (or a test's own variable)
// to keep a picture.

#include "support/ChildProcess.h"
#include "support/TempHome.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dornave::testing {

// Generous, for sanitizer builds on a busy machine.
constexpr std::chrono::seconds kStartBound{60};
constexpr std::chrono::seconds kWindowBound{120};

// The light look's colours (sRGB, 8 bit) and the rows every screen has.
constexpr std::uint32_t kGround = 0xf7f9fb;  // Theme::ground
constexpr std::uint32_t kSurface = 0xffffff; // Theme::surface: the top bar, cards
constexpr std::uint32_t kRule = 0xd9e0eb;    // Theme::rule: the top bar's bottom line
constexpr int kTopBarHeight = 44;
constexpr int kToolbarHeight = 40;

// Why a test that needs these programs is skipped: "<the first one missing>
// is not installed …", or nullopt when all are on PATH.
std::optional<std::string> missingTool(std::initializer_list<const char*> tools);

// The preamble of a window test, in a test's body (or SetUp), before and
// after it makes its session: skips the test, saying why, when one of the
// programs is not installed, or when the session's X server did not start.
#define DORNAVE_SKIP_WITHOUT_TOOLS(...)                                                            \
    do {                                                                                           \
        if (const auto missing_ = ::dornave::testing::missingTool({__VA_ARGS__})) {                \
            GTEST_SKIP() << *missing_;                                                             \
        }                                                                                          \
    } while (false)
#define DORNAVE_SKIP_WITHOUT_DISPLAY(session)                                                      \
    do {                                                                                           \
        if (!(session).hasDisplay()) {                                                             \
            GTEST_SKIP() << (session).problem();                                                   \
        }                                                                                          \
    } while (false)

// Asks `found` every `step` until it gives a value or `bound` passes; its
// last answer.
template <class Found>
auto waitFor(Found found, std::chrono::milliseconds bound,
             std::chrono::milliseconds step = std::chrono::milliseconds(100)) {
    auto result = found();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!result && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(step);
        result = found();
    }
    return result;
}

// An Xvfb server on a display it picks itself; stopped with SIGTERM, so it
// removes its lock file and socket.
class XServer {
public:
    explicit XServer(const std::filesystem::path& folder,
                     const std::string& screen = "1600x1000x24");
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":<n>", or nullopt with problem() saying why.
    std::optional<std::string> display() const { return display_; }
    const std::string& problem() const { return problem_; }

private:
    pid_t pid_ = -1;
    std::optional<std::string> display_;
    std::string problem_;
};

struct Outcome {
    int status;
    std::string output;
};

// Runs a short command to its end, with its output.
Outcome run(std::vector<std::string> argv);

struct Window {
    std::string id;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The viewable top-level window with this exact title, if one is mapped.
std::optional<Window> viewableWindow(const std::string& display, const std::string& title);
// The one titled "Dornave".
std::optional<Window> mappedWindow(const std::string& display);

// A screenshot as 0xRRGGBB values, row by row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
    Picture crop(int x0, int y0, int w, int h) const;
};

// Reads xwd's output (a version 7 true-colour Z pixmap).
Picture readXwd(const std::string& bytes);
void writePpm(const Picture& picture, const std::filesystem::path& path);
std::string hex(std::uint32_t rgb);

// Whether each channel of `a` is within `tolerance` of `b`'s.
bool near(std::uint32_t a, std::uint32_t b, int tolerance);
// How many of the picture's pixels are that near `rgb`.
std::size_t countNear(const Picture& picture, std::uint32_t rgb, int tolerance = 0);
// Text ink rather than a colour of the look's.
bool dark(std::uint32_t rgb);

// The first row of the window's content below the menu bar, found by the
// top bar's rule line in column `x`; nullopt while the top bar is not drawn.
std::optional<int> contentTop(const Picture& content, int x);

// The window's content once its top bar is drawn, and where that begins.
struct Shot {
    Picture content;
    int top = 0;

    // The first row of the screen's own area, below the top bar and the
    // toolbar row.
    int screenTop() const { return top + kTopBarHeight + kToolbarHeight; }
    // How many rows of column x, from the screen's top down, are the card
    // colour.
    int surfaceRows(int x) const;
    // Dark pixels in [x0, x1) × [y0, y1), clipped to the picture.
    int darkPixels(int x0, int y0, int x1, int y1) const;
};

// The whole screen now, or nullopt when xwd failed.
std::optional<Picture> screenshot(const std::string& display, const std::filesystem::path& scratch);

// The environment that runs `dornave` on `display` in the light look at
// scale 1, with the home's runtime folder and no session bus of the user's.
std::map<std::string, std::string> windowEnvironment(const std::string& display, TempHome& home);

// An X server of its own over a test's home, a program started on it and
// the "Dornave" window it maps, looked at and driven as a user would.
class WindowSession {
public:
    explicit WindowSession(TempHome& home, const std::string& screen = "1600x1000x24");
    WindowSession(const WindowSession&) = delete;
    WindowSession& operator=(const WindowSession&) = delete;

    // Whether the X server runs; problem() says why not.
    bool hasDisplay() const { return server_.display().has_value(); }
    const std::string& problem() const { return server_.problem(); }
    const std::string& display() const { return display_; }
    // windowEnvironment() of this display and home.
    std::map<std::string, std::string> environment() const;

    // Starts `argv` on the display, with `overrides` of environment().
    ChildProcess& launch(std::vector<std::string> argv,
                         const std::map<std::string, std::string>& overrides = {});
    // The Dornave window once mapped, or nullopt when none was in `bound`.
    const std::optional<Window>&
    waitForWindow(std::chrono::milliseconds bound = kWindowBound,
                  std::chrono::milliseconds step = std::chrono::milliseconds(100));
    // launch(), then waitForWindow().
    const std::optional<Window>& start(std::vector<std::string> argv,
                                       const std::map<std::string, std::string>& overrides = {});
    ChildProcess& program() { return *program_; }
    // Why no window is there, with what the program said.
    std::string notMapped();
    const Window& window() const { return *window_; }

    // The whole screen now, or the window's area of it (nullopt when xwd
    // failed or the window is not all on the screen), or that once its top
    // bar is drawn, looked for in the column `fromRight` pixels inside the
    // window's right edge (the free space left of the Settings button by
    // default).
    std::optional<Picture> screen() const;
    std::optional<Picture> picture() const;
    std::optional<Shot> shot(int fromRight = 70) const;

    // xdotool on this display.
    Outcome xdotool(std::vector<std::string> arguments) const;
    // The keys to the window once it has the focus, without the modifiers
    // xdotool may find held.
    void press(const std::string& keys) const;
    // A click of the first button at a point of the window.
    Outcome click(int x, int y) const;

private:
    TempHome& home_;
    XServer server_;
    std::string display_;
    std::unique_ptr<ChildProcess> program_;
    std::optional<Window> window_;
};

} // namespace dornave::testing
