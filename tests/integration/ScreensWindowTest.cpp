// The Duplicates, What grew and Activity screens of the real `dornave` on an
// X server of the test's own, over a home that holds two saved scans of one
// folder, duplicate files and one file moved to the Trash by the Trash
// service. Set DORNAVE_SCREENS_SHOTS to a folder to keep the three pictures
// there (binary PPM); set DORNAVE_SCREENS_HOME to a new folder to only
// prepare such a home there, for a look of one's own.

#include "support/CleanPaths.h"
#include "support/WindowSession.h"

#include "data/StoredForm.h"
#include "model/SavedScan.h"
#include "safety/TrashService.h"
#include "storage/FileScanner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kMB = 1'000'000;

void writeBytes(const fs::path& path, std::size_t size, char seed) {
    fs::create_directories(path.parent_path());
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(seed + static_cast<char>(i % 241));
    }
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A large file that takes no room: its logical size is all a scan reads.
void writeSparse(const fs::path& path, std::int64_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).put('x');
    fs::resize_file(path, static_cast<std::uintmax_t>(size));
}

SavedScan scanned(const fs::path& root, Date date) {
    FileScanner::ScanParameters parameters;
    parameters.root = cleanPath(root);
    parameters.minimumBytes = 100 * kMB;
    parameters.now = date;
    ScanSnapshot snapshot;
    snapshot.root = root;
    snapshot.date = date;
    snapshot.native = FileScanner::scan(parameters, [](std::int64_t, const fs::path&) {});
    return SavedScan{snapshot, 100, {}};
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The home's state, made the way the program makes it: two scans of one
// folder a day apart with growth between them, and a move to the Trash
// through the Trash service with its receipt in the activity file. The
// Trash lies where XDG_DATA_HOME points now.
void prepareHome(const fs::path& home, const fs::path& data) {
    const fs::path projects = home / "Projects";
    writeBytes(projects / "Photos/IMG_2041.jpg", 320'000, 'a');
    writeBytes(projects / "Photos/Edited/IMG_2041.jpg", 320'000, 'a');
    writeBytes(projects / "Backup/IMG_2041.jpg", 320'000, 'a');
    writeBytes(projects / "Docs/Quarterly report.pdf", 140'000, 'q');
    writeBytes(projects / "Docs/Quarterly report (1).pdf", 140'000, 'q');
    writeBytes(projects / "Archives/old export.csv", 48'000, 'c');
    writeSparse(projects / "Footage/interview.mov", 420 * kMB);
    writeSparse(projects / "Archives/2025 backup.zip", 260 * kMB);
    const Date now = Date::now();
    const SavedScan older = scanned(projects, now.addingSeconds(-2 * 86'400));

    fs::resize_file(projects / "Footage/interview.mov", 640 * kMB);
    writeSparse(projects / "Downloads/build-arm64.dmg", 180 * kMB);
    for (int i = 0; i < 3; ++i) {
        writeBytes(projects / ("Photos/New batch/IMG_31" + std::to_string(i) + ".jpg"), 2'000'000,
                   static_cast<char>('k' + i));
    }
    const SavedScan newer = scanned(projects, now);
    ASSERT_TRUE(newer.comparable(older));
    writeText(data / "scans.json", stored::encode(std::vector<SavedScan>{newer, older}));

    FileRecord moved;
    moved.url = cleanPath(projects / "Archives/old export.csv");
    moved.bytes = 48'000;
    moved.identity = FileIdentity::read(moved.url.path());
    const TrashReceipt receipt =
        TrashService::move(moved, cleanPath(projects), FileRules{}, std::nullopt);
    writeText(data / "activity.json", stored::encode(std::vector<TrashReceipt>{receipt}));

    // An analyzer the program finds, so it never sets one up from the
    // network; it answers nothing.
    writeText(home / ".local/bin/mo", "#!/bin/sh\nexit 1\n");
    ::chmod((home / ".local/bin/mo").c_str(), 0755);
}

TEST(ScreensWindowTest, PreparesAHomeWhenAsked) {
    const char* target = std::getenv("DORNAVE_SCREENS_HOME");
    if (target == nullptr || *target == '\0') {
        GTEST_SKIP() << "DORNAVE_SCREENS_HOME is not set";
    }
    const fs::path home(target);
    ASSERT_FALSE(fs::exists(home)) << "give a new folder";
    fs::create_directories(home);
    TempHome scratch;
    scratch.setEnv("HOME", home.string());
    scratch.setEnv("XDG_DATA_HOME", (home / ".local/share").string());
    prepareHome(home, home / ".local/share/Dornave-shots");
}

TEST(ScreensWindowTest, ShowsTheDuplicatesWhatGrewAndActivityScreens) {
#ifndef DORNAVE_UI_BINARY
    GTEST_SKIP() << "the dornave program is not part of this build";
#else
    DORNAVE_SKIP_WITHOUT_TOOLS("Xvfb", "xwininfo", "xwd", "xdotool");
    TempHome home;
    const fs::path data = home.path() / "data";
    prepareHome(home.home(), data);

    WindowSession session(home);
    DORNAVE_SKIP_WITHOUT_DISPLAY(session);
    const std::optional<Window> window =
        session.start({DORNAVE_UI_BINARY, "--data-directory", data.native()});
    ASSERT_TRUE(window) << session.notMapped();

    const auto picture = [&]() {
        std::optional<Picture> content = session.picture();
        EXPECT_TRUE(content);
        return content ? *content : Picture{};
    };
    const auto show = [&](const std::string& keys) {
        session.press(keys);
        std::this_thread::sleep_for(1500ms);
    };
    const char* keep = std::getenv("DORNAVE_SCREENS_SHOTS");

    struct Page {
        const char* name;
        const char* keys;
    };
    std::vector<Picture> pictures;
    for (const Page shot :
         {Page{"changes", "ctrl+6"}, Page{"history", "ctrl+8"}, Page{"duplicates", "ctrl+5"}}) {
        show(shot.keys);
        if (std::string(shot.name) == "duplicates") {
            // "Find exact duplicates" at the right end of the header row.
            const Picture before = picture();
            session.click(window->width - 90, before.height - 820 + 109);
            std::this_thread::sleep_for(3s);
            // The comparison ran: its result replaced the empty state.
            EXPECT_NE(picture().pixels, before.pixels);
        }
        pictures.push_back(picture());
        if (keep != nullptr && *keep != '\0') {
            fs::create_directories(keep);
            writePpm(pictures.back(), fs::path(keep) / (std::string(shot.name) + ".ppm"));
        }
    }
    // Three different screens were shown.
    ASSERT_EQ(pictures.size(), 3U);
    EXPECT_NE(pictures[0].pixels, pictures[1].pixels);
    EXPECT_NE(pictures[1].pixels, pictures[2].pixels);
    EXPECT_NE(pictures[0].pixels, pictures[2].pixels);
#endif
}

} // namespace
} // namespace dornave::testing
