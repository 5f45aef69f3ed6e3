// Starts the real `dornave --demo` on an X server of the test's own, opens
// the Storage browser with its keyboard shortcut, as a user would, and looks
// at it in List mode and, with the stored choice, in Map mode. Set
// DORNAVE_STORAGE_SCREENSHOTS to a folder to keep both pictures there
// (storage-list.ppm, storage-map.ppm).

#include "support/WindowSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first folder colour, as the share bar fills its largest segment.
constexpr std::uint32_t kFirstFolder = 0x3d75e0;
// The home folder's "Other files" block inside "Movies" on the map: the
// first folder colour at 0.12 over that folder's own 0.10 over white.
constexpr std::uint32_t kMoviesRest = 0xd7e2f9;

// How far a pixel may be from these colours, per channel.
constexpr int kTolerance = 3;

// The storage browser of a preview-mode run, once painted; `counted` tells
// when the picture shows what the mode must show.
std::optional<Picture> storageScreen(bool map, const std::function<bool(const Picture&)>& counted,
                                     std::string& problem) {
    TempHome home;
    WindowSession session(home);
    if (!session.hasDisplay()) {
        problem = session.problem();
        return std::nullopt;
    }
    if (map) {
        fs::create_directories(home.configHome() / "org.dornave.app");
        std::ofstream(home.configHome() / "org.dornave.app" / "preferences.json")
            << R"({"storageTreemap": true})";
    }
    const std::optional<Window> window = session.start({DORNAVE_UI_BINARY, "--demo"});
    if (!window) {
        problem = session.notMapped();
        return std::nullopt;
    }
    Picture content;
    bool keyed = false;
    const bool shown = waitFor(
        [&] {
            if (const std::optional<Picture> taken = session.picture()) {
                content = *taken;
                const bool painted = content.at(content.width / 2, content.height - 10) == kGround;
                if (painted && !keyed) {
                    // Navigate > Storage browser.
                    session.xdotool({"key", "--window", window->id, "ctrl+4"});
                    keyed = true;
                } else if (keyed && counted(content)) {
                    return true;
                }
            }
            return false;
        },
        kWindowBound, 200ms);
    if (shown) {
        return content;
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
        DORNAVE_SKIP_WITHOUT_TOOLS("Xvfb", "xwininfo", "xwd", "xdotool");
    }
};

TEST_F(StorageWindowTest, ListModeShowsTheShareBarOfTheSampleHomeFolder) {
#ifdef DORNAVE_UI_BINARY
    std::string problem;
    const auto shown = storageScreen(
        false, [](const Picture& p) { return countNear(p, kFirstFolder, kTolerance) > 3'000; },
        problem);
    if (!shown && problem.find("Xvfb") != std::string::npos) {
        GTEST_SKIP() << problem;
    }
    ASSERT_TRUE(shown) << problem;
    keep(*shown, "storage-list.ppm");
    EXPECT_GT(countNear(*shown, kFirstFolder, kTolerance), 3'000u) << problem;
    EXPECT_LT(countNear(*shown, kMoviesRest, kTolerance), 1'000u) << "no map in List mode";
#endif
}

TEST_F(StorageWindowTest, MapModeIsKeptAndDrawsTheTreemap) {
#ifdef DORNAVE_UI_BINARY
    std::string problem;
    const auto shown = storageScreen(
        true, [](const Picture& p) { return countNear(p, kMoviesRest, kTolerance) > 50'000; },
        problem);
    if (!shown && problem.find("Xvfb") != std::string::npos) {
        GTEST_SKIP() << problem;
    }
    ASSERT_TRUE(shown) << problem;
    keep(*shown, "storage-map.ppm");
    EXPECT_GT(countNear(*shown, kMoviesRest, kTolerance), 50'000u) << problem;
    EXPECT_LT(countNear(*shown, kFirstFolder, kTolerance), 3'000u) << "no share bar in Map mode";
#endif
}

} // namespace
} // namespace dornave::testing
