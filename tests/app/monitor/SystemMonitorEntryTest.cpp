/*
 * Writes desktop entries into a temporary home and checks whether hasDesktopSystemMonitor finds a
 * usable one. Each row of the table gives the entry's file name, its text and the expected answer,
 * and the loop rebuilds the share folder before each row.
 */
#include "monitor/MonitorServices.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace dornave {
namespace {

namespace fs = std::filesystem;

// "Open System Monitor" is offered only where it can open something: a
// known system monitor's desktop entry whose program exists.
TEST(SystemMonitorEntry, FoundOnlyWithAnEntryWhoseProgramExists) {
    testing::TempHome root;
    const fs::path program = root.write("bin/gnome-system-monitor", "#!/bin/sh\n");
    fs::permissions(program, fs::perms::owner_all);
    const fs::path share = root.path() / "share";
    // Nothing here creates this folder. It comes first in the call below, so the row that expects
    // a match also needs the search to go on past a data directory that does not exist.
    const fs::path other = root.path() / "other";
    struct Case {
        const char* name;
        const char* file;
        std::string text;
        bool found;
    } cases[] = {
        {"no entry at all", nullptr, "", false},
        {"a monitor's entry", "org.gnome.SystemMonitor.desktop",
         "[Desktop Entry]\nType=Application\nExec=" + program.native() + " --show\n", true},
        {"its program is not installed", "org.gnome.SystemMonitor.desktop",
         "[Desktop Entry]\nType=Application\nExec=" + (root.path() / "gone").native() + "\n",
         false},
        {"only an action starts it", "org.kde.plasma-systemmonitor.desktop",
         "[Desktop Entry]\nType=Application\n[Desktop Action x]\nExec=" + program.native() + "\n",
         false},
        {"an entry of another program", "org.example.Monitor.desktop",
         "[Desktop Entry]\nType=Application\nExec=" + program.native() + "\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A row must see only its own entry. The last two rows use other file names, so without
        // this they would share the folder with the entry left by the third row.
        fs::remove_all(share);
        fs::create_directories(share / "applications");
        if (c.file != nullptr) {
            root.write(fs::path("share/applications") / c.file, c.text);
        }
        EXPECT_EQ(hasDesktopSystemMonitor({other, share}), c.found);
    }
}

} // namespace
} // namespace dornave
