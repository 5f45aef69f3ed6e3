/*
 * Pins the tables and path tests of CleanupDiscovery to literal values: the location rows, the
 * artifact and marker names, the project test, the temporary roots and the trash test. Apart from
 * the name sets, each case works in its own TempHome, shapes the folder or the environment there,
 * and then compares the answer. Rows are addressed by number, so inserting or moving one in the
 * table means renumbering the expectations here. A row turns its relative path into a full one at
 * the call, which is why the same row gives another folder after setEnv.
 */
#include "cleanup/CleanupLocations.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using CleanupDiscovery::Location;
using testing::TempHome;

TEST(CleanupLocations, TableKeepsItsOrderAndMapsDesktopFolders) {
    TempHome t;
    const auto& rows = CleanupDiscovery::locations();
    // Stops the test on a mismatch, because the checks below index up to row 22 and a shorter
    // table would be read past its end.
    ASSERT_EQ(rows.size(), 23u);
    EXPECT_EQ(rows.front().relative, ".codex/sessions");
    EXPECT_EQ(rows[1].owner, "Codex archived");
    EXPECT_EQ(rows[6].relative, ".claude/projects");
    EXPECT_EQ(rows[9].category, CleanupCategory::versions);
    EXPECT_EQ(rows[13].owner, "Ollama");
    const fs::path home = t.home();
    // Pairs a row number with the full path it must give while the XDG variables do not redirect
    // it.
    const std::pair<std::size_t, fs::path> urls[] = {
        {0, home / ".codex/sessions"},
        {5, home / ".cache/codex"},
        {11, home / ".local/share/opencode/opencode.db"},
        {14, home / ".config/Cursor/User/workspaceStorage"},
        {17, home / ".config/Cursor/Code Cache"},
        {19, home / ".config/Claude/Code Cache"},
        {20, home / ".cache/com.openai.codex"},
        {21, home / ".cache/com.anthropic.claudefordesktop"},
        {22, home / ".config/T3 Code"},
    };
    for (const auto& [row, url] : urls) {
        EXPECT_EQ(rows[row].url(home), url) << row;
    }
    // The desktop folders follow the XDG variables, the tools' own dot-folders
    // stay in the home folder.
    t.setEnv("XDG_CONFIG_HOME", (t.path() / "conf").string());
    // Clearing only the cache variable shows that the two are independent: row 14 moves to conf
    // while row 20 stays under .cache.
    t.setEnv("XDG_CACHE_HOME", std::nullopt);
    EXPECT_EQ(rows[14].url(home), t.path() / "conf/Cursor/User/workspaceStorage");
    EXPECT_EQ(rows[20].url(home), home / ".cache/com.openai.codex");
    EXPECT_EQ(rows[5].url(home), home / ".cache/codex");
    // The XDG rules accept absolute paths only, so a relative value counts as unset and row 14
    // falls back to .config in the home folder.
    t.setEnv("XDG_CONFIG_HOME", "relative/conf");
    EXPECT_EQ(rows[14].url(home), home / ".config/Cursor/User/workspaceStorage");
}

TEST(CleanupLocations, ArtifactNamesAndProjectMarkers) {
    const auto& names = CleanupDiscovery::artifactNames();
    EXPECT_EQ(names.size(), 12u);
    for (const char* name : {"build", ".venv", ".build", "node_modules", "__pycache__"}) {
        EXPECT_EQ(names.count(name), 1u) << name;
    }
    // Names match by exact case, so "build" is an artifact name and "Build" is not.
    EXPECT_EQ(names.count("Build"), 0u);
    const auto& markers = CleanupDiscovery::manifests();
    // Must hold before front() and back(), which are undefined on an empty list.
    ASSERT_EQ(markers.size(), 9u);
    EXPECT_EQ(markers.front(), "package.json");
    EXPECT_EQ(markers.back(), "Gemfile");
}

TEST(CleanupIsProject, MarkersAndXcodeProjects) {
    // One folder layout: make fills an empty folder, and project is the answer expected for it.
    struct Row {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool project;
    };
    // Together the rows fix the rule: a marker counts whether it is a file or a folder, but only
    // directly in the folder, in exact case, and not as a link whose target is missing.
    const Row rows[] = {
        {"Package.swift", [](const fs::path& f) { TempHome::writeAt(f / "Package.swift", ""); },
         true},
        {"Cargo.toml folder", [](const fs::path& f) { fs::create_directory(f / "Cargo.toml"); },
         true},
        {"package.json one level down",
         [](const fs::path& f) { TempHome::writeAt(f / "web/package.json", "{}"); }, false},
        {"App.xcodeproj", [](const fs::path& f) { fs::create_directory(f / "App.xcodeproj"); },
         true},
        {"upper-case XCODEPROJ",
         [](const fs::path& f) { fs::create_directory(f / "App.XCODEPROJ"); }, false},
        {"dangling package.json link",
         [](const fs::path& f) { fs::create_symlink("missing", f / "package.json"); }, false},
        {"nothing", [](const fs::path&) {}, false},
    };
    for (const auto& row : rows) {
        TempHome t;
        const fs::path folder = t.mkdir("p");
        row.make(folder);
        EXPECT_EQ(CleanupDiscovery::isProject(folder), row.project) << row.what;
    }
    TempHome t;
    // A folder that does not exist is answered with false, not with an exception.
    EXPECT_FALSE(CleanupDiscovery::isProject(t.path() / "missing"));
}

// The position of `name` in the folder's listing order.
long positionInListing(const fs::path& folder, const std::string& name) {
    // Reads the raw listing, since the position wanted is the one in which the file system hands
    // out the entries, not a sorted one.
    DIR* dir = ::opendir(folder.c_str());
    long index = 0;
    long found = -1;
    while (const dirent* d = ::readdir(dir)) {
        const std::string entry = d->d_name;
        // The two dot entries take no position, which keeps the index in step with
        // fs::directory_iterator, as that leaves them out too.
        if (entry == "." || entry == "..") {
            continue;
        }
        if (entry == name) {
            found = index;
        }
        // Advances after the comparison, so positions start at 0; a name that is not listed leaves
        // found at -1.
        ++index;
    }
    ::closedir(dir);
    return found;
}

TEST(CleanupIsProject, OnlyTheFirst4096EntriesAreLookedAt) {
    TempHome t;
    const fs::path folder = t.mkdir("big");
    // 6000 files leave room for the project to be listed on either side of the 4096th entry.
    for (int i = 0; i < 6000; ++i) {
        TempHome::writeAt(folder / ("f" + std::to_string(i)), "");
    }
    // The listing order is the file system's; rename the project until it is
    // listed late enough, then remove entries before it one by one.
    std::string name = "App0.xcodeproj";
    fs::create_directory(folder / name);
    // A new name may land elsewhere in the listing. The attempt bound ends the search on file
    // systems where it never lands late.
    for (int attempt = 1; positionInListing(folder, name) < 4096 && attempt < 100; ++attempt) {
        const std::string next = "App" + std::to_string(attempt) + ".xcodeproj";
        fs::rename(folder / name, folder / next);
        name = next;
    }
    long position = positionInListing(folder, name);
    if (position < 4096) {
        GTEST_SKIP() << "this file system lists the project early every time";
    }
    // Names listed ahead of the project, in listing order; removing them from the back moves the
    // project forward.
    std::vector<std::string> before;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() == name) {
            break;
        }
        before.push_back(entry.path().filename().string());
    }
    bool sawOutside = false;
    bool sawInside = false;
    // From position 5000, the first round removes 904 entries and reaches 4096, the second checks
    // there and removes one, and the third checks at 4095 and removes one more, which ends the
    // loop at 4094.
    for (int round = 0; round < 8 && position >= 4095 && !before.empty(); ++round) {
        // Position 4096 is the 4097th entry and must be missed; 4095 is the 4096th and must be
        // found. Positions further out are only moved closer.
        if (position <= 4096) {
            EXPECT_EQ(CleanupDiscovery::isProject(folder), position < 4096) << position;
            (position < 4096 ? sawInside : sawOutside) = true;
        }
        // Removing entries listed before it moves it forward by as many.
        for (long n = std::max(1L, position - 4096); n > 0 && !before.empty(); --n) {
            fs::remove(folder / before.back());
            before.pop_back();
        }
        // Read again instead of calculated, since the listing order belongs to the file system.
        position = positionInListing(folder, name);
    }
    // Both sides of the limit must have been checked; otherwise a run that jumped over it would
    // pass without proving anything.
    EXPECT_TRUE(sawInside && sawOutside);
}

TEST(CleanupTemporaryRoots, TmpAndTheResolvedTemporaryFolder) {
    TempHome t;
    const fs::path own = t.mkdir("own-tmp");
    fs::create_directory_symlink(own, t.path() / "tmp-link");
    t.setEnv("TMPDIR", (t.path() / "tmp-link").string());
    // The link in TMPDIR is resolved, so the second root is the real folder and not tmp-link.
    EXPECT_EQ(CleanupDiscovery::defaultTemporaryRoots(),
              (std::vector<fs::path>{"/tmp", fs::canonical(own)}));
    // A TMPDIR that resolves to /tmp adds no second entry, so the same folder is not listed twice.
    fs::create_directory_symlink("/tmp", t.path() / "to-tmp");
    t.setEnv("TMPDIR", (t.path() / "to-tmp").string());
    EXPECT_EQ(CleanupDiscovery::defaultTemporaryRoots(), std::vector<fs::path>{"/tmp"});
    t.setEnv("TMPDIR", std::nullopt);
    EXPECT_EQ(CleanupDiscovery::defaultTemporaryRoots(), std::vector<fs::path>{"/tmp"});
}

TEST(CleanupTrashItems, TrashFoldersAndTheirContents) {
    TempHome t;
    const std::string data = t.dataHome().string();
    // A .Trash- folder needs a number after the dash, a plain Trash folder counts only in the data
    // home, and names match as whole components, so Trashy is not Trash.
    const std::pair<std::string, bool> rows[] = {
        {"/tmp/.Trash-0", true},     {"/tmp/.Trash-1000/files/x", true},
        {"/media/usb/.Trash", true}, {"/media/usb/.Trash/1000/files/a", true},
        {data + "/Trash", true},     {data + "/Trash/files/build", true},
        {"/tmp/.Trash-me", false},   {"/tmp/Trash", false},
        {data + "/Trashy", false},   {"/tmp/build", false},
    };
    for (const auto& [path, trash] : rows) {
        EXPECT_EQ(CleanupDiscovery::isTrashItem(path), trash) << path;
    }
}

} // namespace
} // namespace dornave
