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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dornave::testing {

// Generous, for sanitizer builds on a busy machine.
constexpr std::chrono::seconds kStartBound{60};
constexpr std::chrono::seconds kWindowBound{120};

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

// The viewable top-level window titled "Dornave", if one is mapped.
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

// The whole screen now, or nullopt when xwd failed.
std::optional<Picture> screenshot(const std::string& display, const std::filesystem::path& scratch);

// The environment that runs `dornave` on `display` in the light look at
// scale 1, with the home's runtime folder and no session bus of the user's.
std::map<std::string, std::string> windowEnvironment(const std::string& display, TempHome& home);

} // namespace dornave::testing
