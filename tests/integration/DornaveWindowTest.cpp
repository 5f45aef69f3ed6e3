// Starts the real `dornave` program on an X server of the test's own (Xvfb),
// as a user would, and looks at the window it maps: its size and a
// screenshot. Set DORNAVE_SCREENSHOT to a path to keep the window's picture
// there (binary PPM).

#include "support/ChildProcess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous, for sanitizer builds on a busy machine.
constexpr auto kStartBound = 60s;
constexpr auto kWindowBound = 120s;

// The window's content at its default size, and its colours (sRGB, 8 bit).
constexpr int kDefaultWidth = 1240;
constexpr int kDefaultHeight = 820;
constexpr std::uint32_t kGround = 0xf7f9fb;  // Theme::ground
constexpr std::uint32_t kSurface = 0xffffff; // Theme::surface, the top bar
constexpr std::uint32_t kRule = 0xd9e0eb;    // Theme::rule, the top bar's bottom line
constexpr int kTopBarHeight = 44;

// An Xvfb server on a display it picks itself; stopped with SIGTERM, so it
// removes its lock file and socket.
class XServer {
public:
    explicit XServer(const fs::path& folder) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        const std::string log = (folder / "xvfb.log").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<std::string> args = {"Xvfb",      "-displayfd",   "1",       "-screen",
                                         "0",         "1600x1000x24", "-dpi",    "96",
                                         "-nolisten", "tcp",          "-noreset"};
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            pid_ = -1;
            problem_ = "Xvfb could not be started";
            return;
        }
        display_ = readDisplay(out[0]);
        ::close(out[0]);
        if (!display_) {
            std::ifstream in(log);
            std::stringstream text;
            text << in.rdbuf();
            problem_ = "Xvfb did not start a display:\n" + text.str();
        }
    }
    ~XServer() {
        if (pid_ <= 0) {
            return;
        }
        ::kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + 20s;
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":<n>", or nullopt with problem() saying why.
    std::optional<std::string> display() const { return display_; }
    const std::string& problem() const { return problem_; }

private:
    // Xvfb writes the display's number once it accepts clients.
    static std::optional<std::string> readDisplay(int fd) {
        std::string text;
        const auto deadline = Clock::now() + kStartBound;
        while (text.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char buffer[64];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                return std::nullopt; // it exited
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string number = text.substr(0, text.find('\n'));
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        return ":" + number;
    }

    pid_t pid_ = -1;
    std::optional<std::string> display_;
    std::string problem_;
};

struct Outcome {
    int status;
    std::string output;
};

Outcome run(std::vector<std::string> argv) {
    ChildProcess::Options options;
    options.argv = std::move(argv);
    ChildProcess child(std::move(options));
    child.closeInput();
    Outcome outcome;
    outcome.output = child.readOutput(60s);
    outcome.status = child.wait(60s);
    return outcome;
}

struct Window {
    std::string id;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The number after "<name>:" in xwininfo's report, or -1.
int reported(const std::string& report, const std::string& name) {
    const std::size_t at = report.find(name + ":");
    if (at == std::string::npos) {
        return -1;
    }
    return std::atoi(report.c_str() + at + name.size() + 1);
}

// The viewable top-level window titled "Dornave", if one is mapped.
std::optional<Window> mappedWindow(const std::string& display) {
    const Outcome tree = run({"xwininfo", "-display", display, "-root", "-tree"});
    if (tree.status != 0) {
        return std::nullopt;
    }
    std::istringstream lines(tree.output);
    for (std::string text; std::getline(lines, text);) {
        // "     0x400007 "Dornave": ("dornave" "Dornave")  1240x820+0+0  +0+0"
        const std::size_t start = text.find("0x");
        const std::size_t end = text.find(' ', start);
        if (start == std::string::npos || end == std::string::npos ||
            text.compare(end, 12, " \"Dornave\": ") != 0) {
            continue;
        }
        const std::string id = text.substr(start, end - start);
        const Outcome info = run({"xwininfo", "-display", display, "-id", id});
        if (info.output.find("Map State: IsViewable") == std::string::npos) {
            continue;
        }
        return Window{id, reported(info.output, "Absolute upper-left X"),
                      reported(info.output, "Absolute upper-left Y"),
                      reported(info.output, "Width"), reported(info.output, "Height")};
    }
    return std::nullopt;
}

// A screenshot as 0xRRGGBB values, row by row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
    Picture crop(int x0, int y0, int w, int h) const {
        Picture out{w, h, {}};
        out.pixels.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                out.pixels.push_back(at(x, y));
            }
        }
        return out;
    }
};

std::uint32_t bigEndian(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
    }
    return value;
}

int shiftOf(std::uint32_t mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1u) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Reads xwd's output: a big-endian header, the window name, the colour map,
// then the pixels of a true-colour Z pixmap in the image's byte order.
Picture readXwd(const std::string& bytes) {
    const auto field = [&bytes](int index) {
        return bigEndian(bytes, 4 * static_cast<std::size_t>(index));
    };
    const std::uint32_t headerSize = field(0);
    if (field(1) != 7 || field(2) != 2) {
        throw std::runtime_error("not a version 7 Z pixmap");
    }
    Picture picture;
    picture.width = static_cast<int>(field(4));
    picture.height = static_cast<int>(field(5));
    const bool msbFirst = field(7) == 1;
    const std::uint32_t bitsPerPixel = field(11);
    const std::uint32_t bytesPerLine = field(12);
    const std::uint32_t masks[3] = {field(14), field(15), field(16)};
    const std::uint32_t colours = field(19);
    if (bitsPerPixel != 32 && bitsPerPixel != 24) {
        throw std::runtime_error("unexpected pixel size " + std::to_string(bitsPerPixel));
    }
    const std::size_t bytesPerPixel = bitsPerPixel / 8;
    const std::size_t data = headerSize + 12 * static_cast<std::size_t>(colours);
    if (bytes.size() < data + bytesPerLine * static_cast<std::size_t>(picture.height)) {
        throw std::runtime_error("short screenshot");
    }
    picture.pixels.reserve(static_cast<std::size_t>(picture.width) *
                           static_cast<std::size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const std::size_t at = data + static_cast<std::size_t>(y) * bytesPerLine +
                                   static_cast<std::size_t>(x) * bytesPerPixel;
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < bytesPerPixel; ++i) {
                const std::size_t byte = msbFirst ? i : bytesPerPixel - 1 - i;
                value = (value << 8) | static_cast<unsigned char>(bytes[at + byte]);
            }
            std::uint32_t rgb = 0;
            for (const std::uint32_t mask : masks) {
                rgb = (rgb << 8) | (((value & mask) >> shiftOf(mask)) & 0xffu);
            }
            picture.pixels.push_back(rgb);
        }
    }
    return picture;
}

void writePpm(const Picture& picture, const fs::path& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
    for (const std::uint32_t rgb : picture.pixels) {
        const char channels[3] = {static_cast<char>(rgb >> 16), static_cast<char>(rgb >> 8),
                                  static_cast<char>(rgb)};
        out.write(channels, 3);
    }
}

std::string hex(std::uint32_t rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", rgb);
    return text;
}

TEST(DornaveWindowTest, OpensItsWindowAtTheDefaultSizeInTheLightLook) {
#ifndef DORNAVE_UI_BINARY
    GTEST_SKIP() << "the dornave program is not part of this build";
#else
    for (const char* tool : {"Xvfb", "xwininfo", "xwd"}) {
        if (!onPath(tool)) {
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
        }
    }
    TempHome home;
    const fs::path runtime = home.mkdir("runtime");
    ::chmod(runtime.c_str(), 0700);
    const XServer server(home.path());
    if (!server.display()) {
        GTEST_SKIP() << server.problem();
    }
    const std::string display = *server.display();

    ChildProcess::Options options;
    // Preview mode: sample data, and nothing reaches the network.
    options.argv = {DORNAVE_UI_BINARY, "--demo"};
    options.environment = {
        {"DISPLAY", display},
        {"QT_QPA_PLATFORM", "xcb"},
        {"QT_SCALE_FACTOR", "1"},
        {"QT_ENABLE_HIGHDPI_SCALING", "0"},
        {"XDG_RUNTIME_DIR", runtime.string()},
        // Nothing reaches the session bus of the user running the tests.
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string()},
    };
    ChildProcess program(std::move(options));
    program.closeInput();

    std::optional<Window> window;
    const auto deadline = Clock::now() + kWindowBound;
    while (!(window = mappedWindow(display)) && Clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(window) << "no Dornave window was mapped; the program said:\n"
                        << program.readError();
    // The menu bar adds its height above the content.
    EXPECT_EQ(window->width, kDefaultWidth);
    EXPECT_GE(window->height, kDefaultHeight);

    // The window is mapped before it is painted: take screenshots until the
    // content shows, then look at the last.
    const fs::path shot = home.path() / "screen.xwd";
    Picture content;
    const auto painted = [&] {
        const Outcome taken =
            run({"xwd", "-display", display, "-root", "-silent", "-out", shot.string()});
        if (taken.status != 0) {
            return false;
        }
        const Picture screen = readXwd(readFile(shot));
        if (window->x < 0 || window->y < 0 || window->x + window->width > screen.width ||
            window->y + window->height > screen.height) {
            return false;
        }
        content = screen.crop(window->x, window->y, window->width, window->height);
        return content.at(content.width / 2, content.height - 10) == kGround;
    };
    bool shown = false;
    while (!(shown = painted()) && Clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    if (const char* keep = std::getenv("DORNAVE_SCREENSHOT"); keep != nullptr && *keep != '\0') {
        writePpm(content, keep);
    }
    ASSERT_TRUE(shown) << "the window's content was never painted";

    // The content begins where the menu bar ends: the top bar's rule line,
    // in the free space left of the Settings button, lies on its last row.
    const int freeX = content.width - 70;
    int top = -1;
    for (int y = 1; y < content.height && top < 0; ++y) {
        if (content.at(freeX, y) == kRule && content.at(freeX, y - 1) == kSurface) {
            top = y - (kTopBarHeight - 1);
        }
    }
    ASSERT_GE(top, 0) << "no top bar found";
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
