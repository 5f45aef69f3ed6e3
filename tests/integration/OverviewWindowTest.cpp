// The Overview in the real `dornave` window under Xvfb, in its three pages:
// the welcome page of an empty home folder, the progress panel while a scan
// is under way, and the preview data's snapshot page. Set
// DORNAVE_OVERVIEW_SHOTS to a folder to keep the pictures there (welcome.ppm,
// progress.ppm, scanned.ppm, snapshot.ppm).

#include "support/WindowSession.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first row below the monitor's summary cards that open the page: past
// the first card met in the middle column and into the gap after it. A
// banner above the page (the preview row) is passed over: it holds no card
// colour.
int belowSummary(const Shot& shot) {
    const Picture& content = shot.content;
    const int x = content.width / 2;
    int y = shot.screenTop();
    while (y < content.height) {
        while (y < content.height && content.at(x, y) == kGround) {
            ++y;
        }
        bool card = false;
        while (y < content.height && content.at(x, y) != kGround) {
            card = card || content.at(x, y) == kSurface;
            ++y;
        }
        if (card) {
            break;
        }
    }
    return y;
}

int surfaceRowsBelowSummary(const Shot& shot, int x) {
    int rows = 0;
    for (int y = belowSummary(shot); y < shot.content.height; ++y) {
        rows += shot.content.at(x, y) == kSurface ? 1 : 0;
    }
    return rows;
}

// The real `dornave` with `arguments` over a home of its own, and its
// window's content once painted.
class Session {
public:
    explicit Session(std::vector<std::string> arguments,
                     const std::map<std::string, std::string>& environment = {})
        : session_(home_) {
        if (!session_.hasDisplay()) {
            problem_ = session_.problem();
            return;
        }
        arguments.insert(arguments.begin(), DORNAVE_UI_BINARY);
        if (!session_.start(std::move(arguments), environment)) {
            problem_ = session_.notMapped();
        }
    }

    const std::string& problem() const { return problem_; }
    bool ready() const { return problem_.empty(); }

    // Screenshots until `wanted` holds for one painted content (or the
    // bound passes); the last such one.
    std::optional<Shot> shootUntil(const std::function<bool(const Shot&)>& wanted,
                                   std::chrono::seconds bound) {
        std::optional<Shot> last;
        waitFor(
            [&] {
                std::optional<Shot> shot = session_.shot();
                if (!shot || shot->content.at(shot->content.width / 2, shot->content.height - 4) !=
                                 kGround) {
                    return false; // not painted yet
                }
                last = std::move(shot);
                return wanted(*last);
            },
            bound);
        return last;
    }

private:
    TempHome home_;
    WindowSession session_;
    std::string problem_;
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

#ifdef DORNAVE_UI_BINARY

TEST(OverviewWindowTest, AnEmptyHomeShowsTheWelcomePage) {
    DORNAVE_SKIP_WITHOUT_TOOLS("Xvfb", "xwininfo", "xwd");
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
    EXPECT_EQ(surfaceRowsBelowSummary(*shot, w / 4), surfaceRowsBelowSummary(*shot, 3 * w / 4));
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

#ifdef DORNAVE_FOLDER_GATE

// The scan waits at one folder of the tree until the test lets it go (a
// library preloaded into the program holds the folder's opening), so the
// panel stays for as long as the test looks, on a machine of any speed.
TEST(OverviewWindowTest, AScanUnderWayShowsTheProgressPanel) {
    DORNAVE_SKIP_WITHOUT_TOOLS("Xvfb", "xwininfo", "xwd");
    TempHome trees;
    const fs::path tree = trees.mkdir("tree");
    makeTree(tree, 2'000);
    fs::create_directories(tree / "held-by-the-test" / "inside");
    const fs::path released = trees.path() / "released";
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    Session session({"--scan", tree.string()},
                    {{"LD_PRELOAD", DORNAVE_FOLDER_GATE},
                     {"DORNAVE_GATE_FOLDER", "held-by-the-test"},
                     {"DORNAVE_GATE_OPEN", released.string()},
                     // A sanitizer build would refuse a library loaded ahead of its own.
                     {"ASAN_OPTIONS",
                      (sanitizer == nullptr || *sanitizer == '\0' ? std::string()
                                                                  : std::string(sanitizer) + ":") +
                          "verify_asan_link_order=0"}});
    if (!session.ready()) {
        GTEST_SKIP() << session.problem();
    }
    const auto shot = session.shootUntil(showsProgress, 60s);
    ASSERT_TRUE(shot) << "the window's content was never painted";
    ASSERT_TRUE(showsProgress(*shot)) << "the progress panel never showed";
    keep(*shot, "progress");
    // Nothing but the panel: no card anywhere across the width.
    const int w = shot->content.width;
    for (int x = 40; x < w - 40; x += w / 8) {
        if (std::abs(x - w / 2) > 150) { // the browse button is white
            EXPECT_EQ(shot->surfaceRows(x), 0) << "a card at x = " << x;
        }
    }

    // Once the walk may go on, the scan's page takes the panel's place.
    const int fd = ::open(released.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const auto scanned =
        session.shootUntil([](const Shot& s) { return showsCards(s, s.content.width / 4); }, 60s);
    ASSERT_TRUE(scanned);
    keep(*scanned, "scanned");
    EXPECT_TRUE(showsCards(*scanned, w / 4)) << "the scan's page never replaced the panel";
    EXPECT_FALSE(showsProgress(*scanned));
}

#endif

TEST(OverviewWindowTest, PreviewDataShowsTheSnapshotPage) {
    DORNAVE_SKIP_WITHOUT_TOOLS("Xvfb", "xwininfo", "xwd");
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
    EXPECT_EQ(surfaceRowsBelowSummary(*shot, w / 2), 0) << "the columns' gap";
}

#endif

} // namespace
} // namespace dornave::testing
