// Starts the real `dornave --demo` on an X server of the test's own, opens
// the Storage browser with its keyboard shortcut, as a user would, and looks
// at it in List mode and, with the stored choice, in Map mode. Set
// DORNAVE_STORAGE_SCREENSHOTS to a folder to keep both pictures there
// (storage-list.ppm, storage-map.ppm).

#include "WindowSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t kGround = 0xf7f9fb;
// The first folder colour, as the share bar fills its largest segment.
constexpr std::uint32_t kFirstFolder = 0x3d75e0;
// The home folder's "Other files" block inside "Movies" on the map: the
// first folder colour at 0.12 over that folder's own 0.10 over white.
constexpr std::uint32_t kMoviesRest = 0xd7e2f9;

bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift : {16, 8, 0}) {
        const int x = static_cast<int>((a >> shift) & 0xff);
        const int y = static_cast<int>((b >> shift) & 0xff);
        if (std::abs(x - y) > tolerance) {
            return false;
        }
    }
    return true;
}

std::size_t countNear(const Picture& picture, std::uint32_t colour) {
    std::size_t count = 0;
    for (const std::uint32_t pixel : picture.pixels) {
        count += near(pixel, colour, 3) ? 1 : 0;
    }
    return count;
}

// The storage browser of a preview-mode run, once painted; `counted` tells
// when the picture shows what the mode must show.
std::optional<Picture> storageScreen(bool map, const std::function<bool(const Picture&)>& counted,
                                     std::string& problem) {
    TempHome home;
    const XServer server(home.path());
    if (!server.display()) {
        problem = server.problem();
        return std::nullopt;
    }
    const std::string display = *server.display();
    if (map) {
        fs::create_directories(home.configHome() / "org.dornave.app");
        std::ofstream(home.configHome() / "org.dornave.app" / "preferences.json")
            << R"({"storageTreemap": true})";
    }
    ChildProcess::Options options;
    options.argv = {DORNAVE_UI_BINARY, "--demo"};
    options.environment = windowEnvironment(display, home);
    ChildProcess program(std::move(options));
    program.closeInput();

    std::optional<Window> window;
    const auto deadline = Clock::now() + kWindowBound;
    while (!(window = mappedWindow(display)) && Clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    if (!window) {
        problem = "no Dornave window was mapped: " + program.readError();
        return std::nullopt;
    }
    const fs::path shot = home.path() / "screen.xwd";
    Picture content;
    bool keyed = false;
    while (Clock::now() < deadline) {
        if (const std::optional<Picture> taken = screenshot(display, shot);
            taken && window->x + window->width <= taken->width &&
            window->y + window->height <= taken->height) {
            content = taken->crop(window->x, window->y, window->width, window->height);
            const bool painted = content.at(content.width / 2, content.height - 10) == kGround;
            if (painted && !keyed) {
                // Navigate > Storage browser.
                run({"env", "DISPLAY=" + display, "xdotool", "key", "--window", window->id,
                     "ctrl+4"});
                keyed = true;
            } else if (keyed && counted(content)) {
                return content;
            }
        }
        std::this_thread::sleep_for(200ms);
    }
    problem = "the storage browser was never shown";
    return content.pixels.empty() ? std::nullopt : std::optional<Picture>(content);
}

void keep(const Picture& picture, const char* name) {
    if (const char* folder = std::getenv("DORNAVE_STORAGE_SCREENSHOTS");
        folder != nullptr && *folder != '\0') {
        writePpm(picture, fs::path(folder) / name);
    }
}

class StorageWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef DORNAVE_UI_BINARY
        GTEST_SKIP() << "the dornave program is not part of this build";
#endif
        for (const char* tool : {"Xvfb", "xwininfo", "xwd", "xdotool"}) {
            if (!onPath(tool)) {
                GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
            }
        }
    }
};

TEST_F(StorageWindowTest, ListModeShowsTheShareBarOfTheSampleHomeFolder) {
#ifdef DORNAVE_UI_BINARY
    std::string problem;
    const auto shown = storageScreen(
        false, [](const Picture& p) { return countNear(p, kFirstFolder) > 3'000; }, problem);
    if (!shown && problem.find("Xvfb") != std::string::npos) {
        GTEST_SKIP() << problem;
    }
    ASSERT_TRUE(shown) << problem;
    keep(*shown, "storage-list.ppm");
    EXPECT_GT(countNear(*shown, kFirstFolder), 3'000u) << problem;
    EXPECT_LT(countNear(*shown, kMoviesRest), 1'000u) << "no map in List mode";
#endif
}

TEST_F(StorageWindowTest, MapModeIsKeptAndDrawsTheTreemap) {
#ifdef DORNAVE_UI_BINARY
    std::string problem;
    const auto shown = storageScreen(
        true, [](const Picture& p) { return countNear(p, kMoviesRest) > 50'000; }, problem);
    if (!shown && problem.find("Xvfb") != std::string::npos) {
        GTEST_SKIP() << problem;
    }
    ASSERT_TRUE(shown) << problem;
    keep(*shown, "storage-map.ppm");
    EXPECT_GT(countNear(*shown, kMoviesRest), 50'000u) << problem;
    EXPECT_LT(countNear(*shown, kFirstFolder), 3'000u) << "no share bar in Map mode";
#endif
}

} // namespace
} // namespace dornave::testing
