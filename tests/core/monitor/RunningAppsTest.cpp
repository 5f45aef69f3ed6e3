/*
 * Builds a small imitation of /proc, the cgroup tree and the desktop data folders in a temporary
 * home and checks which applications are read from it. The fixture's helpers write the files and
 * each test adjusts the environment; RunningApps::read then sees both, so everything has to be in
 * place before the call. Applications are found by their app scopes where the cgroup tree has
 * them, and otherwise by desktop entries and window owners.
 */
#include "monitor/RunningApps.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace dornave {
namespace {

using testing::TempHome;

TEST(RunningApps, ApplicationIdsFromUnitNames) {
    // The id sits between app-, with an optional launcher such as gnome or flatpak, and a last
    // part set off by - in scopes and by @ in services. app-1234.scope has just that last part, so
    // it yields no id. \x2d is systemd's escape for a hyphen inside a name.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"app-gnome-org.gnome.Terminal-1234.scope", "org.gnome.Terminal"},
        {"app-flatpak-org.mozilla.firefox-98765.scope", "org.mozilla.firefox"},
        {"app-org.kde.dolphin-a1b2.scope", "org.kde.dolphin"},
        {"app-gnome-google\\x2dchrome-55.scope", "google-chrome"},
        {"app-firefox@9a8b7c.service", "firefox"},
        {"app-kde-org.kde.konsole@abc.service", "org.kde.konsole"},
        {"app-1234.scope", std::nullopt},
        {"app.slice", std::nullopt},
        {"session-2.scope", std::nullopt},
        {"dbus-:1.2-org.gnome.Nautilus@0.service", std::nullopt},
    };
    for (const auto& [unit, id] : cases) {
        SCOPED_TRACE(unit);
        EXPECT_EQ(RunningApps::applicationId(unit), id);
    }
}

// Holds the system each test starts from: init, a shell of user 1000 and this application as the
// shell's child. Tests add processes, scopes and entries and change only the environment fields
// they are about.
class AppTree : public ::testing::Test {
protected:
    void SetUp() override {
        environment.procRoot = root.path() / "p";
        environment.cgroupRoot = root.path() / "cg";
        environment.dataDirs = {root.path() / "share"};
        environment.uid = 1000;
        environment.ownPid = 900;
        process(1, 0, 0, "/sbin/init");
        process(900, 50, 1000, "/usr/lib/dornave/Dornave"); // this application
        process(50, 1, 1000, "/usr/bin/bash");
    }
    // Writes the /proc files of one process. The start time is 7000 plus the pid, which shows
    // whose start time came back: pid 100 has 7100. A pid can be added just once per test, because
    // create_symlink throws when the exe link already exists. The link's target need not exist.
    void process(std::int32_t pid, std::int32_t parent, uid_t uid, const std::string& executable,
                 const char* statm = "10 2 0 0 0 0 0\n") {
        const std::string folder = "p/proc/" + std::to_string(pid) + "/";
        std::string stat = std::to_string(pid) + " (x) S " + std::to_string(parent);
        // The parent is field 4 of a stat line and the start time field 22, so the 17 fields
        // between them are filled with zeros. One more or fewer would shift the start time into
        // another column.
        for (int field = 5; field <= 21; ++field) {
            stat += " 0";
        }
        root.write(folder + "stat", stat + " " + std::to_string(7000 + pid) + " 1 2\n");
        const std::string id = std::to_string(uid);
        root.write(folder + "status", "Uid:\t" + id + "\t" + id + "\t" + id + "\t" + id + "\n");
        root.write(folder + "statm", statm);
        std::filesystem::create_symlink(executable, root.path() / folder / "exe");
    }
    // Without a memory figure the scope gets no memory.current file. The pids go into cgroup.procs
    // as given, one per line, so the test decides their order.
    void scope(const std::string& name, const std::string& pids,
               std::optional<std::string> memory) {
        const std::string folder =
            "cg/user.slice/user-1000.slice/user@1000.service/app.slice/" + name + "/";
        root.write(folder + "cgroup.procs", pids);
        if (memory) {
            root.write(folder + "memory.current", *memory);
        }
    }
    // The result points into the caller's vector: keep that vector alive and unchanged while using
    // it, and do not pass a temporary. A pid that is not listed gives null.
    static const MeasuredApplication* find(const std::vector<MeasuredApplication>& apps,
                                           std::int32_t pid) {
        for (const auto& app : apps) {
            if (app.application.pid == pid) {
                return &app;
            }
        }
        return nullptr;
    }

    TempHome root;
    AppEnvironment environment;
    const std::int64_t page = ::sysconf(_SC_PAGESIZE);
};

TEST_F(AppTree, ApplicationScopesWithTheirDesktopNames) {
    process(100, 60, 1000, "/usr/bin/editor");
    process(101, 100, 1000, "/usr/bin/editor-helper");
    process(102, 100, 0, "/usr/bin/sudo"); // another user's, inside the scope
    process(200, 60, 1000, "/usr/bin/viewer");
    process(201, 200, 1000, "/usr/bin/viewer", "10 5 0 0 0 0 0\n");
    // The helper 101 is listed ahead of its parent 100, so the first line of cgroup.procs cannot
    // stand for the application; 100 is the process whose parent, 60, lies outside the scope.
    scope("app-gnome-org.example.Editor-1234.scope", "101\n100\n102\n", "5000\n");
    scope("app-viewer@abcd.service", "200\n201\n", std::nullopt); // no memory controller
    scope("app-gnome-org.example.Gone-77.scope", "", "0\n");
    scope("app-dornave-1.scope", "900\n", "300\n");
    // The main group has no Name[de_DE], so the locale de_DE.UTF-8 falls back to Name[de]. The
    // action group does hold a closer Name[de_DE] and another Icon, which must not leak into the
    // entry's own values. The spaces around = in the Icon line are not part of the value.
    root.write("share/applications/org.example.Editor.desktop",
               "[Desktop Entry]\nName=Editor\nName[de]=Bearbeiter\nIcon = org.example.Editor\n"
               "Exec=editor %U\n[Desktop Action new]\nName[de_DE]=Neues Fenster\nIcon=other\n");
    environment.locale = "de_DE.UTF-8";

    const auto apps = RunningApps::read(environment);
    ASSERT_EQ(apps.size(), 3u);
    const auto* editor = find(apps, 100);
    ASSERT_TRUE(editor) << "the scope's first process, not its child";
    EXPECT_EQ(editor->application.name, "Bearbeiter");
    EXPECT_EQ(editor->application.icon, "org.example.Editor") << "the entry's own, not an action's";
    EXPECT_EQ(editor->application.unit, "/user.slice/user-1000.slice/user@1000.service/app.slice/"
                                        "app-gnome-org.example.Editor-1234.scope");
    EXPECT_EQ(editor->application.executable, "/usr/bin/editor");
    EXPECT_FALSE(editor->application.essential);
    // The bytes are the scope's memory.current as it stands, not a sum over its processes. The
    // count is 2 although the scope lists three pids, because 102 belongs to user 0.
    EXPECT_EQ(editor->usage,
              (AppMemoryUsage{.pid = 100, .startTime = 7100, .bytes = 5000, .processes = 2}));

    const auto* viewer = find(apps, 200);
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->application.name, "viewer") << "no desktop entry: its id";
    EXPECT_EQ(viewer->application.icon, "");
    ASSERT_TRUE(viewer->usage);
    // Without memory.current the second statm column is added up: 2 pages for process 200, from
    // the helper's default, and 5 for 201.
    EXPECT_EQ(viewer->usage->bytes, 7 * page) << "the processes' own figures";

    const auto* own = find(apps, 900);
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->application.essential);
}

TEST_F(AppTree, WithoutScopesOnlyRegularApplicationsAreListed) {
    // Real programs in the fixture, so that the desktop entries' Exec lines
    // resolve as they do on a system.
    const std::string bin = (root.path() / "bin").native();
    const auto program = [&](const std::string& name) {
        const auto path = root.write("bin/" + name, "#!/bin/sh\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.native();
    };
    const std::string firefox = program("firefox");
    const std::string editor = program("editor");
    const std::string hidden = program("hidden-tool");
    const std::string cc = program("cc1plus");
    const std::string daemon = program("dbus-daemon");
    const std::string shell = program("zsh");
    const std::string terminal = program("xterm");
    // The editor is matched only if both sides come down to the same path: the entry's Exec names
    // edit, which this link leads to editor, while the exe of process 310 ends in the (deleted)
    // mark the kernel adds once the file is gone.
    std::filesystem::create_symlink(editor, root.path() / "bin" / "edit"); // a launcher link
    environment.programPath = {root.path() / "nowhere", root.path() / "bin"};

    // Process 300 and its descendants 301 and 302 run the same executable and form one
    // application: 2 + 3 + 4 = 9 pages in 3 processes. The cat started by 300 runs something else,
    // so its page is left out.
    process(300, 50, 1000, firefox);
    process(301, 300, 1000, firefox, "10 3 0 0 0 0 0\n");
    process(302, 301, 1000, firefox, "10 4 0 0 0 0 0\n");
    process(303, 300, 1000, "/usr/bin/cat", "10 1 0 0 0 0 0\n");
    process(310, 1, 1000, editor + " (deleted)"); // updated while it runs
    process(320, 1, 1000, hidden);
    process(330, 1, 1000, cc);
    process(340, 1, 1000, daemon);
    process(341, 1, 1000, shell);
    process(350, 1, 1000, terminal);
    process(351, 350, 1000, shell);
    process(360, 1, 1000, "/usr/bin/Xvfb");
    process(400, 1, 1001, "/usr/bin/other-user");
    // An empty app slice is no desktop that uses scopes.
    root.mkdir("cg/user.slice/user-1000.slice/user@1000.service/app.slice");

    root.write("share/applications/firefox.desktop",
               "[Desktop Entry]\nType=Application\nName=Firefox\nExec=env MOZ_X=1 firefox %u\n");
    root.write("share/applications/kde/editor.desktop",
               "[Desktop Entry]\nType = Application\nExec=\"edit\" --new %F\n");
    // From here on each entry fails to make its process an application: NoDisplay hides the first,
    // a Link is not an Application, zsh and dbus-daemon are session infrastructure even with an
    // entry, and the last names cc1plus only in an action while its own Exec finds no program.
    root.write("share/applications/hidden.desktop",
               "[Desktop Entry]\nType=Application\nNoDisplay=true\nExec=" + hidden + "\n");
    root.write("share/applications/link.desktop",
               "[Desktop Entry]\nType=Link\nExec=" + cc + "\nURL=https://example.org\n");
    root.write("share/applications/shell.desktop",
               "[Desktop Entry]\nType=Application\nExec=zsh -c 'tool'\n");
    root.write("share/applications/bus.desktop",
               "[Desktop Entry]\nType=Application\nExec=" + daemon + "\n");
    root.write("share/applications/action.desktop",
               "[Desktop Entry]\nType=Application\nExec=missing-program\n"
               "[Desktop Action x]\nExec=" +
                   cc + "\n");
    // The window manager lists the terminal's window, the bus (which owns
    // none in truth, but is session infrastructure whatever it owns), this
    // application's and a process that no longer runs.
    environment.windowPids = [] { return std::vector<std::int32_t>{350, 340, 900, 999}; };

    const auto apps = RunningApps::read(environment);
    std::vector<std::int32_t> pids;
    for (const auto& app : apps) {
        pids.push_back(app.application.pid);
        EXPECT_FALSE(app.application.essential) << app.application.pid;
    }
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (std::vector<std::int32_t>{300, 310, 350}))
        << "firefox and the editor by their desktop entries, the terminal by its window";
    const auto* browser = find(apps, 300);
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->application.name, "Firefox") << "its desktop entry names it";
    EXPECT_EQ(browser->application.unit, "");
    EXPECT_EQ(browser->usage,
              (AppMemoryUsage{.pid = 300, .startTime = 7300, .bytes = 9 * page, .processes = 3}));

    // A window owned by a helper process makes its whole run an application.
    environment.windowPids = [] { return std::vector<std::int32_t>{302, 330}; };
    // With its Exec gone the entry no longer leads to firefox, so 300 can be listed only through
    // the window of its grandchild 302. 330 now has a window and needs no entry, 310 still has its
    // entry, and 350 drops out because its window is no longer reported.
    root.write("share/applications/firefox.desktop", "[Desktop Entry]\nType=Application\n");
    pids.clear();
    for (const auto& app : RunningApps::read(environment)) {
        pids.push_back(app.application.pid);
    }
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (std::vector<std::int32_t>{300, 310, 330}));
}

// Without application scopes, a listed application is named and drawn by
// the desktop entry that starts its program: the localized Name and the Icon;
// its executable's file name stands in only where no entry names it. The
// first data folder's entry wins, as the desktop's own lookup does.
TEST_F(AppTree, ListedProgramsTakeTheirDesktopEntrysNameAndIcon) {
    const auto program = [&](const std::string& name) {
        const auto path = root.write("bin/" + name, "#!/bin/sh\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.native();
    };
    environment.programPath = {root.path() / "bin"};
    environment.dataDirs = {root.path() / "home-share", root.path() / "share"};
    environment.locale = "de_DE.UTF-8";
    root.mkdir("cg/user.slice/user-1000.slice/user@1000.service/app.slice");
    struct Case {
        const char* program;
        std::string entry;     // in share/applications; empty: none
        std::string userEntry; // in home-share/applications; empty: none
        const char* name;
        const char* icon;
    };
    // In the shadowed case both data folders hold an entry of the same file name; home-share comes
    // first in dataDirs, so its name and icon win.
    const std::vector<Case> cases = {
        {"gnome-system-monitor",
         "Type=Application\nName=System Monitor\nName[de]=Systemüberwachung\n"
         "Icon=org.gnome.SystemMonitor\nExec=gnome-system-monitor\n",
         "", "Systemüberwachung", "org.gnome.SystemMonitor"},
        {"plain-tool", "Type=Application\nName=Plain Tool\nExec=plain-tool %U\n", "", "Plain Tool",
         ""},
        {"nameless", "Type=Application\nIcon=/opt/nameless.png\nExec=nameless\n", "", "nameless",
         "/opt/nameless.png"},
        {"shadowed", "Type=Application\nName=System Copy\nIcon=system\nExec=shadowed\n",
         "Type=Application\nName=My Copy\nIcon=mine\nExec=shadowed\n", "My Copy", "mine"},
        {"windowed-only", "", "", "windowed-only", ""},
    };
    std::int32_t pid = 500;
    std::vector<std::int32_t> windowed;
    for (const Case& c : cases) {
        const std::string path = program(c.program);
        process(pid, 1, 1000, path);
        if (!c.entry.empty()) {
            root.write(std::string("share/applications/") + c.program + ".desktop",
                       "[Desktop Entry]\n" + c.entry);
        }
        if (!c.userEntry.empty()) {
            root.write(std::string("home-share/applications/") + c.program + ".desktop",
                       "[Desktop Entry]\n" + c.userEntry);
        }
        // With no entry to start it, this program can be listed only because it owns a window.
        if (c.entry.empty() && c.userEntry.empty()) {
            windowed.push_back(pid);
        }
        ++pid;
    }
    environment.windowPids = [windowed] { return windowed; };
    const auto apps = RunningApps::read(environment);
    pid = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const auto* app = find(apps, pid++);
        ASSERT_TRUE(app);
        EXPECT_EQ(app->application.name, c.name);
        EXPECT_EQ(app->application.icon, c.icon);
    }
}

TEST(RunningAppsRules, SessionInfrastructureByName) {
    for (const char* name :
         {"bash", "sh", "zsh", "dbus-daemon", "dbus-broker", "Xvfb", "Xorg", "Xwayland",
          "gnome-shell", "plasmashell", "gsd-media-keys", "xdg-desktop-portal-gtk",
          "at-spi-bus-launcher", "gvfsd-trash", "pipewire", "wireplumber", "systemd"}) {
        EXPECT_TRUE(RunningApps::isSessionInfrastructure(name)) << name;
    }
    // Several of these begin like session processes without being any: bashtop like bash,
    // gnome-terminal-server like gnome-shell, Xonotic like Xorg. Matching on a loose prefix would
    // keep them out of the list.
    for (const char* name : {"firefox", "code", "gimp", "xterm", "gnome-terminal-server",
                             "evolution", "bashtop", "Xonotic", ""}) {
        EXPECT_FALSE(RunningApps::isSessionInfrastructure(name)) << name;
    }
}

TEST_F(AppTree, IdentifyNeedsTheUsersOwnProcess) {
    process(500, 1, 1000, "/usr/bin/tool");
    root.write("p/proc/500/cgroup", "0::/user.slice/app.slice/app-tool-1.scope\n");
    const auto now = RunningApps::identify(500, environment);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->startTime, 7500u);
    EXPECT_EQ(now->unit, "/user.slice/app.slice/app-tool-1.scope");
    EXPECT_EQ(now->executable, "/usr/bin/tool");
    // Process 1 exists but belongs to user 0, and 777 does not exist; both give no identity.
    EXPECT_FALSE(RunningApps::identify(1, environment));
    EXPECT_FALSE(RunningApps::identify(777, environment));
    // A set-user-id process runs with another effective user.
    root.write("p/proc/500/status", "Uid:\t1000\t0\t0\t0\n");
    EXPECT_FALSE(RunningApps::identify(500, environment));
}

} // namespace
} // namespace dornave
