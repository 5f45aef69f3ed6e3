/*
 * Runs a program on a private Xvfb display, photographs the screen and measures what was drawn.
 * XServer starts the display and learns its number through a pipe; WindowSession then launches the
 * program, waits for its window and keeps the geometry in window_. picture() and shot() cut that
 * rectangle out of a root window dump that readXwd decodes, and the pixel helpers work on the
 * result. The order matters: launch, then waitForWindow, then pictures, keys and clicks.
 */
#include "support/WindowSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace dornave::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Xvfb writes the display's number once it accepts clients.
std::optional<std::string> readDisplay(int fd) {
    // The number may arrive in pieces, so text is gathered until a line ends. One deadline covers
    // all reads, and the remaining time is worked out again on each round, also after an
    // interrupted poll.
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
    // Only digits are accepted, so "99" gives ":99" and an empty or odd line counts as no display.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return ":" + number;
}

// The number after "<name>:" in xwininfo's report, or -1.
int reported(const std::string& report, const std::string& name) {
    const std::size_t at = report.find(name + ":");
    if (at == std::string::npos) {
        return -1;
    }
    // atoi skips the blanks after the colon, so "Width: 1240" gives 1240.
    return std::atoi(report.c_str() + at + name.size() + 1);
}

std::uint32_t bigEndian(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // The cast keeps bytes from 0x80 up from being sign-extended into the higher bits, and
        // at() throws when the data ends early. The bytes 00 00 01 02 give 258.
        value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
    }
    return value;
}

// Counts the zero bits below the mask: 0xff00 gives 8. An empty mask gives 0 instead of looping
// forever.
int shiftOf(std::uint32_t mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1u) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

} // namespace

XServer::XServer(const fs::path& folder, const std::string& screen) {
    int out[2];
    // With O_CLOEXEC neither pipe end leaks into Xvfb; the copy that dup2 makes as its standard
    // output does not carry the flag and stays open.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string log = (folder / "xvfb.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {"Xvfb", "-displayfd", "1",   "-screen", "0", screen, "-dpi",
                                     "96",   "-nolisten",  "tcp", "-noreset"};
    // These pointers refer to the strings in args, which must stay unchanged until the spawn is
    // done.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    // Once the child is spawned, the parent's write end is closed as well; while it stayed open,
    // readDisplay would not see end of file when Xvfb exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        // Marks that there is no child, so the destructor signals nothing.
        pid_ = -1;
        problem_ = "Xvfb could not be started";
        return;
    }
    display_ = readDisplay(out[0]);
    ::close(out[0]);
    if (!display_) {
        // Xvfb's standard error went to this log, so its own words explain the failure.
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        problem_ = "Xvfb did not start a display:\n" + text.str();
    }
}

// Asks Xvfb to end, looks every 10 ms for up to 20 seconds, and then kills it. Either way the
// child is waited for, so no zombie process is left.
XServer::~XServer() {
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

Outcome run(std::vector<std::string> argv) {
    ChildProcess::Options options;
    options.argv = std::move(argv);
    ChildProcess child(std::move(options));
    child.closeInput();
    Outcome outcome;
    // Output is read before the wait, since a child blocked on a full pipe would not exit. Each of
    // the two steps has its own bound of 60 seconds.
    outcome.output = child.readOutput(60s);
    outcome.status = child.wait(60s);
    return outcome;
}

std::optional<std::string> missingTool(std::initializer_list<const char*> tools) {
    for (const char* tool : tools) {
        if (!onPath(tool)) {
            return std::string(tool) + " is not installed (scripts/setup installs it)";
        }
    }
    return std::nullopt;
}

// Works in two steps because the tree also lists windows that are not shown: lines are matched by
// title first, then each match is asked for its map state. The first viewable one wins.
std::optional<Window> viewableWindow(const std::string& display, const std::string& title) {
    const Outcome tree = run({"xwininfo", "-display", display, "-root", "-tree"});
    if (tree.status != 0) {
        return std::nullopt;
    }
    std::istringstream lines(tree.output);
    // The quotes and the colon make the whole title count, so "Dornave" does not match a window
    // called "Dornave Settings".
    const std::string quoted = " \"" + title + "\": ";
    for (std::string text; std::getline(lines, text);) {
        // "     0x400007 "Dornave": ("dornave" "Dornave")  1240x820+0+0  +0+0"
        const std::size_t start = text.find("0x");
        const std::size_t end = text.find(' ', start);
        // Both positions are checked before compare, which throws when its start lies beyond the
        // end of the text.
        if (start == std::string::npos || end == std::string::npos ||
            text.compare(end, quoted.size(), quoted) != 0) {
            continue;
        }
        const std::string id = text.substr(start, end - start);
        const Outcome info = run({"xwininfo", "-display", display, "-id", id});
        if (info.output.find("Map State: IsViewable") == std::string::npos) {
            continue;
        }
        // The absolute corner is in screen coordinates, which picture() needs to cut the window
        // out of a dump of the whole screen.
        return Window{id, reported(info.output, "Absolute upper-left X"),
                      reported(info.output, "Absolute upper-left Y"),
                      reported(info.output, "Width"), reported(info.output, "Height")};
    }
    return std::nullopt;
}

std::optional<Window> mappedWindow(const std::string& display) {
    return viewableWindow(display, "Dornave");
}

// Copies row by row and does not clip, so the rectangle must lie inside the picture; picture()
// checks that before calling.
Picture Picture::crop(int x0, int y0, int w, int h) const {
    Picture out{w, h, {}};
    out.pixels.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            out.pixels.push_back(at(x, y));
        }
    }
    return out;
}

// A big-endian header, the window name, the colour map, then the pixels of
// a true-colour Z pixmap in the image's byte order.
Picture readXwd(const std::string& bytes) {
    // The header is a run of 32-bit words, so field 4 starts at byte 16.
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
    // Each colour map entry takes 12 bytes. A header of 107 bytes with 256 colours puts the first
    // pixel at 107 + 3072 = 3179.
    const std::size_t data = headerSize + 12 * static_cast<std::size_t>(colours);
    // Checked once here because the loop below indexes the bytes without bounds checks.
    if (bytes.size() < data + bytesPerLine * static_cast<std::size_t>(picture.height)) {
        throw std::runtime_error("short screenshot");
    }
    picture.pixels.reserve(static_cast<std::size_t>(picture.width) *
                           static_cast<std::size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            // Rows are stepped by bytesPerLine, not by width times pixel size, because a row may
            // end in padding.
            const std::size_t at = data + static_cast<std::size_t>(y) * bytesPerLine +
                                   static_cast<std::size_t>(x) * bytesPerPixel;
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < bytesPerPixel; ++i) {
                // Takes the most significant byte first in either order: the bytes 33 22 11 00 of
                // a little-endian image become 0x00112233.
                const std::size_t byte = msbFirst ? i : bytesPerPixel - 1 - i;
                value = (value << 8) | static_cast<unsigned char>(bytes[at + byte]);
            }
            std::uint32_t rgb = 0;
            for (const std::uint32_t mask : masks) {
                // Red, green and blue are appended in that order, giving 0xRRGGBB whatever the
                // image's own layout. With the mask 0xff00, the value 0x112233 adds 0x22.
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
        // Each cast keeps the low eight bits: 0x112233 shifted by 8 is 0x1122, which is written as
        // 0x22.
        const char channels[3] = {static_cast<char>(rgb >> 16), static_cast<char>(rgb >> 8),
                                  static_cast<char>(rgb)};
        out.write(channels, 3);
    }
}

std::string hex(std::uint32_t rgb) {
    // Room for the #, six digits and the end mark; a value above 0xffffff would be cut short.
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", rgb);
    return text;
}

// Compares channel by channel, so differences do not add up: 0x102030 and 0x122232 are near with a
// tolerance of 2, but not with 1.
bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (const int shift : {16, 8, 0}) {
        const int x = static_cast<int>((a >> shift) & 0xff);
        const int y = static_cast<int>((b >> shift) & 0xff);
        if (std::abs(x - y) > tolerance) {
            return false;
        }
    }
    return true;
}

std::size_t countNear(const Picture& picture, std::uint32_t rgb, int tolerance) {
    std::size_t count = 0;
    for (const std::uint32_t pixel : picture.pixels) {
        count += near(pixel, rgb, tolerance) ? 1 : 0;
    }
    return count;
}

// Blue has the higher limit, so bluish ink counts as well: 0x202060 is dark, while 0x602020 is
// not.
bool dark(std::uint32_t rgb) {
    return ((rgb >> 16) & 0xff) < 90 && ((rgb >> 8) & 0xff) < 90 && (rgb & 0xff) < 110;
}

std::optional<int> contentTop(const Picture& content, int x) {
    // The rule line is the top bar's last row; above it lies the top bar's
    // white, above that the menu bar.
    for (int y = kTopBarHeight - 1; y < content.height; ++y) {
        if (content.at(x, y) == kRule && content.at(x, y - 1) == kSurface) {
            // Steps back from the rule to the top bar's first row. With a bar of 60 rows and the
            // rule at y = 83, the result is 24. The search starts at the bar's last possible row,
            // so the result is not negative.
            return y - (kTopBarHeight - 1);
        }
    }
    return std::nullopt;
}

// Counts the surface-coloured pixels of one column from screenTop() down; they need not be
// adjacent.
int Shot::surfaceRows(int x) const {
    int rows = 0;
    for (int y = screenTop(); y < content.height; ++y) {
        rows += content.at(x, y) == kSurface ? 1 : 0;
    }
    return rows;
}

int Shot::darkPixels(int x0, int y0, int x1, int y1) const {
    int count = 0;
    // The far edges are exclusive and the area is clipped to the picture: x0 = -5 and x1 = 3 cover
    // columns 0 to 2. An area wholly outside gives 0.
    for (int y = std::max(0, y0); y < std::min(content.height, y1); ++y) {
        for (int x = std::max(0, x0); x < std::min(content.width, x1); ++x) {
            count += dark(content.at(x, y)) ? 1 : 0;
        }
    }
    return count;
}

std::optional<Picture> screenshot(const std::string& display, const fs::path& scratch) {
    const Outcome taken =
        run({"xwd", "-display", display, "-root", "-silent", "-out", scratch.string()});
    if (taken.status != 0) {
        return std::nullopt;
    }
    // A failed xwd gives no picture, but a dump that readXwd cannot decode throws.
    return readXwd(readFile(scratch));
}

std::map<std::string, std::string> windowEnvironment(const std::string& display, TempHome& home) {
    const fs::path runtime = home.path() / "runtime";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    // A fixed scale of 1 keeps Qt's units equal to screen pixels, which the measurements on
    // pictures rely on.
    return {
        {"DISPLAY", display},
        {"QT_QPA_PLATFORM", "xcb"},
        {"QT_SCALE_FACTOR", "1"},
        {"QT_ENABLE_HIGHDPI_SCALING", "0"},
        {"XDG_RUNTIME_DIR", runtime.string()},
        // Nothing reaches the session bus of the user running the tests.
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string()},
    };
}

// Without a display the name is left empty.
WindowSession::WindowSession(TempHome& home, const std::string& screen)
    : home_(home)
    , server_(home.path(), screen)
    , display_(server_.display().value_or("")) {}

std::map<std::string, std::string> WindowSession::environment() const {
    return windowEnvironment(display_, home_);
}

ChildProcess& WindowSession::launch(std::vector<std::string> argv,
                                    const std::map<std::string, std::string>& overrides) {
    ChildProcess::Options options;
    options.argv = std::move(argv);
    options.environment = environment();
    // Applied last, so a caller's value replaces the session's own.
    for (const auto& [name, value] : overrides) {
        options.environment[name] = value;
    }
    // The new program is started before the assignment destroys the handle of an earlier one.
    program_ = std::make_unique<ChildProcess>(std::move(options));
    program_->closeInput();
    return *program_;
}

const std::optional<Window>& WindowSession::waitForWindow(std::chrono::milliseconds bound,
                                                          std::chrono::milliseconds step) {
    // The geometry is kept as it was at this moment. After the window moves or changes size, call
    // this again, or pictures are cut at the old place.
    window_ = waitFor([this] { return mappedWindow(display_); }, bound, step);
    return window_;
}

const std::optional<Window>&
WindowSession::start(std::vector<std::string> argv,
                     const std::map<std::string, std::string>& overrides) {
    launch(std::move(argv), overrides);
    return waitForWindow();
}

std::string WindowSession::notMapped() {
    return "no Dornave window was mapped; the program said:\n" +
           (program_ ? program_->readError() : std::string("nothing, it was not started"));
}

std::optional<Picture> WindowSession::screen() const {
    // Each call overwrites the same scratch file, so calls must not overlap.
    return screenshot(display_, home_.path() / "screen.xwd");
}

std::optional<Picture> WindowSession::picture() const {
    const std::optional<Picture> taken = screen();
    // A window partly off the screen gives nothing, because crop does not clip: at x = 200, a
    // width of 1240 does not fit a screen 1280 wide.
    if (!taken || !window_ || window_->x < 0 || window_->y < 0 ||
        window_->x + window_->width > taken->width ||
        window_->y + window_->height > taken->height) {
        return std::nullopt;
    }
    return taken->crop(window_->x, window_->y, window_->width, window_->height);
}

std::optional<Shot> WindowSession::shot(int fromRight) const {
    std::optional<Picture> content = picture();
    if (!content) {
        return std::nullopt;
    }
    // The column is counted from the right edge, so 1 is the last one. It must cross the top bar
    // where the bar is plain, or the white row above the rule is not found.
    const std::optional<int> top = contentTop(*content, content->width - fromRight);
    if (!top) {
        return std::nullopt;
    }
    return Shot{std::move(*content), *top};
}

Outcome WindowSession::xdotool(std::vector<std::string> arguments) const {
    // run() takes no environment, so env sets the display for this one command.
    std::vector<std::string> argv = {"env", "DISPLAY=" + display_, "xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(std::move(argv));
}

void WindowSession::press(const std::string& keys) const {
    // The focus is moved first, and --sync waits until it has arrived, so the keys do not go out
    // too early. A window must have been found before.
    xdotool({"windowfocus", "--sync", window().id});
    xdotool({"key", "--window", window().id, "--clearmodifiers", keys});
}

Outcome WindowSession::click(int x, int y) const {
    // The coordinates count from the window's upper-left corner, and one command both moves the
    // pointer and clicks.
    return xdotool(
        {"mousemove", "--window", window().id, std::to_string(x), std::to_string(y), "click", "1"});
}

} // namespace dornave::testing
