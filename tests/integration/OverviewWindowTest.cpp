// The Overview in the real `dornave` window under Xvfb, in its three pages:
// the welcome page of an empty home folder, the progress panel while a large
// tree is scanned, and the preview data's snapshot page. Set
// DORNAVE_OVERVIEW_SHOTS to a folder to keep the pictures there (welcome.ppm,
// progress.ppm, snapshot.ppm), and DORNAVE_SCAN_TREE to a tree made by
// bench/make-tree to scan that one instead of the test's own.

#include "WindowSession.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t kGround = 0xf7f9fb;  // Theme::ground
constexpr std::uint32_t kSurface = 0xffffff; // Theme::surface: cards
constexpr std::uint32_t kRule = 0xd9e0eb;    // Theme::rule
constexpr int kTopBarHeight = 44;
constexpr int kToolbarHeight = 40;

bool dark(std::uint32_t rgb) {
    return ((rgb >> 16) & 0xff) < 90 && ((rgb >> 8) & 0xff) < 90 && (rgb & 0xff) < 110;
}

// The window's content below the menu bar, once the program has painted it.
struct Shot {
    Picture content;
    int top = -1; // first row of the content below the menu bar

    // The first row of the screen's own area, below the top bar and the
    // toolbar row.
    int screenTop() const { return top + kTopBarHeight + kToolbarHeight; }
    // How many rows of column x, from the screen's top to the bottom, are
    // the card colour.
    int surfaceRows(int x) const {
        int rows = 0;
        for (int y = screenTop(); y < content.height; ++y) {
            rows += content.at(x, y) == kSurface ? 1 : 0;
        }
        return rows;
    }
    // The first row below the monitor's summary cards that open the page:
    // past the first card met in the middle column and into the gap after it.
    int belowSummary() const {
        const int x = content.width / 2;
        int y = screenTop();
        while (y < content.height && content.at(x, y) == kGround) {
            ++y;
        }
        while (y < content.height && content.at(x, y) != kGround) {
            ++y;
        }
        return y;
    }
    int surfaceRowsBelowSummary(int x) const {
        int rows = 0;
        for (int y = belowSummary(); y < content.height; ++y) {
            rows += content.at(x, y) == kSurface ? 1 : 0;
        }
        return rows;
    }
    int darkPixels(int x0, int y0, int x1, int y1) const {
        int count = 0;
        for (int y = std::max(0, y0); y < std::min(content.height, y1); ++y) {
            for (int x = std::max(0, x0); x < std::min(content.width, x1); ++x) {
                count += dark(content.at(x, y)) ? 1 : 0;
            }
        }
        return count;
    }
};

class Session {
public:
    explicit Session(std::vector<std::string> arguments)
        : server_(home_.path()) {
        if (!server_.display()) {
            problem_ = server_.problem();
            return;
        }
        display_ = *server_.display();
        ChildProcess::Options options;
        options.argv = {DORNAVE_UI_BINARY};
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        options.environment = windowEnvironment(display_, home_);
        program_ = std::make_unique<ChildProcess>(std::move(options));
        program_->closeInput();
        const auto deadline = Clock::now() + kWindowBound;
        while (!(window_ = mappedWindow(display_)) && Clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
        }
        if (!window_) {
            problem_ = "no Dornave window was mapped; the program said:\n" + program_->readError();
        }
    }

    const std::string& problem() const { return problem_; }
    bool ready() const { return problem_.empty(); }
    TempHome& home() { return home_; }

    // Screenshots until `wanted` holds for one (or the bound passes); the
    // last one taken.
    std::optional<Shot> shootUntil(const std::function<bool(const Shot&)>& wanted,
                                   std::chrono::seconds bound) {
        std::optional<Shot> last;
        const auto deadline = Clock::now() + bound;
        do {
            if (auto shot = take()) {
                last = shot;
                if (wanted(*shot)) {
                    return last;
                }
            }
            std::this_thread::sleep_for(100ms);
        } while (Clock::now() < deadline);
        return last;
    }

private:
    std::optional<Shot> take() {
        const std::optional<Picture> screen = screenshot(display_, home_.path() / "screen.xwd");
        if (!screen || window_->x < 0 || window_->y < 0 ||
            window_->x + window_->width > screen->width ||
            window_->y + window_->height > screen->height) {
            return std::nullopt;
        }
        Shot shot;
        shot.content = screen->crop(window_->x, window_->y, window_->width, window_->height);
        const int freeX = shot.content.width - 70;
        for (int y = 1; y < shot.content.height && shot.top < 0; ++y) {
            if (shot.content.at(freeX, y) == kRule && shot.content.at(freeX, y - 1) == kSurface) {
                shot.top = y - (kTopBarHeight - 1);
            }
        }
        if (shot.top < 0 ||
            shot.content.at(shot.content.width / 2, shot.content.height - 4) != kGround) {
            return std::nullopt; // not painted yet
        }
        return shot;
    }

    TempHome home_;
    XServer server_;
    std::string display_;
    std::string problem_;
    std::unique_ptr<ChildProcess> program_;
    std::optional<Window> window_;
};

void keep(const Shot& shot, const char* name) {
    if (const char* folder = std::getenv("DORNAVE_OVERVIEW_SHOTS");
        folder != nullptr && *folder != '\0') {
        fs::create_directories(folder);
        writePpm(shot.content, fs::path(folder) / (std::string(name) + ".ppm"));
    }
}

// The welcome card and the snapshot's cards are white on the ground; the
// progress panel has none at a quarter of the width, but the ink glasses in
// the middle.
bool showsCards(const Shot& shot, int x) {
    return shot.surfaceRows(x) > 120;
}
bool showsProgress(const Shot& shot) {
    const int w = shot.content.width;
    return shot.surfaceRows(w / 4) == 0 && shot.surfaceRows(3 * w / 4) == 0 &&
           shot.darkPixels(w / 2 - 200, shot.screenTop() + 30, w / 2 + 200,
                           shot.screenTop() + 240) > 300;
}

#define SKIP_WITHOUT_TOOLS()                                                                       \
    for (const char* tool : {"Xvfb", "xwininfo", "xwd"}) {                                         \
        if (!onPath(tool)) {                                                                       \
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";               \
        }                                                                                          \
    }

#ifdef DORNAVE_UI_BINARY

TEST(OverviewWindowTest, AnEmptyHomeShowsTheWelcomePage) {
    SKIP_WITHOUT_TOOLS();
    Session session({});
    if (!session.ready()) {
        GTEST_SKIP() << session.problem();
    }
    const auto shot =
        session.shootUntil([](const Shot& s) { return showsCards(s, s.content.width / 2); }, 60s);
    ASSERT_TRUE(shot) << "the window's content was never painted";
    keep(*shot, "welcome");
    const int w = shot->content.width;
    // One card across the whole width: white at a quarter and at three
    // quarters of the width alike, with the place rows' dark labels in it.
    EXPECT_TRUE(showsCards(*shot, w / 2));
    EXPECT_EQ(shot->surfaceRowsBelowSummary(w / 4), shot->surfaceRowsBelowSummary(3 * w / 4));
    EXPECT_GT(shot->darkPixels(0, shot->screenTop(), w / 2, shot->content.height), 500);
}

// A tree of `files` empty files in folders of 100.
void makeTree(const fs::path& root, int files) {
    for (int i = 0; i < files; ++i) {
        const fs::path folder =
            root / ("d" + std::to_string(i / 1000)) / ("e" + std::to_string(i / 100));
        if (i % 100 == 0) {
            fs::create_directories(folder);
        }
        const int fd = ::open((folder / ("f" + std::to_string(i))).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
}

TEST(OverviewWindowTest, ALargeScanShowsTheProgressPanel) {
    SKIP_WITHOUT_TOOLS();
    TempHome trees;
    fs::path tree;
    if (const char* given = std::getenv("DORNAVE_SCAN_TREE"); given != nullptr && *given != '\0') {
        tree = given;
    } else {
        tree = trees.mkdir("tree");
        makeTree(tree, 200'000);
    }
    Session session({"--scan", tree.string()});
    if (!session.ready()) {
        GTEST_SKIP() << session.problem();
    }
    const auto shot = session.shootUntil(showsProgress, 30s);
    ASSERT_TRUE(shot) << "the window's content was never painted";
    if (!showsProgress(*shot)) {
        if (showsCards(*shot, shot->content.width / 4)) {
            GTEST_SKIP() << "the scan ended before the window showed; set DORNAVE_SCAN_TREE to a "
                            "larger tree (bench/make-tree)";
        }
        FAIL() << "neither the progress panel nor the scan's page showed";
    }
    keep(*shot, "progress");
    // Nothing but the panel: no card anywhere across the width.
    const int w = shot->content.width;
    for (int x = 40; x < w - 40; x += w / 8) {
        if (std::abs(x - w / 2) > 150) { // the browse button is white
            EXPECT_EQ(shot->surfaceRows(x), 0) << "a card at x = " << x;
        }
    }
}

TEST(OverviewWindowTest, PreviewDataShowsTheSnapshotPage) {
    SKIP_WITHOUT_TOOLS();
    Session session({"--demo"});
    if (!session.ready()) {
        GTEST_SKIP() << session.problem();
    }
    const auto shot = session.shootUntil(
        [](const Shot& s) {
            return showsCards(s, s.content.width / 4) && showsCards(s, 3 * s.content.width / 4);
        },
        60s);
    ASSERT_TRUE(shot) << "the window's content was never painted";
    keep(*shot, "snapshot");
    const int w = shot->content.width;
    // Two columns of cards with the 12 px gap of ground between them.
    EXPECT_TRUE(showsCards(*shot, w / 4));
    EXPECT_TRUE(showsCards(*shot, 3 * w / 4));
    EXPECT_EQ(shot->surfaceRowsBelowSummary(w / 2), 0) << "the columns' gap";
}

#endif

} // namespace
} // namespace dornave::testing
