#pragma once

// The user's running applications and the one thing the monitor may do to
// them: ask one to quit. The list comes from the desktop's application scopes
// (cgroup v2 units "app-…​.scope" of the user's service manager, named by
// their desktop entry); without them, from the user's regular applications:
// the processes that own a top-level window or run the program of an
// installed, shown desktop entry, grouped by executable. Session
// infrastructure (the bus, display servers, shells, the desktop's daemons,
// this process and the processes it runs under) is never listed. Quitting sends SIGTERM through a
// pidfd after checking again that the process is still the one listed; nothing here ever sends
// SIGKILL.

#include "monitor/AppMemory.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace dornave {

struct RunningApplication {
    std::int32_t pid = 0;
    // The desktop entry's (localized) name, else the application id or the
    // executable's name; may be empty.
    std::string name;
    // The desktop entry's icon: a theme icon name or an absolute file; empty
    // without one.
    std::string icon;
    // The cgroup of its application scope ("" when listed by executable).
    std::string unit;
    std::string executable;
    // The process's start time: what a launch date is on this system.
    std::uint64_t startTime = 0;
    // This application runs inside it or below it (its own scope, the
    // terminal that started it): listed, but never offered a quit.
    bool essential = false;

    bool operator==(const RunningApplication&) const = default;
};

struct MeasuredApplication {
    RunningApplication application;
    std::optional<AppMemoryUsage> usage;

    bool operator==(const MeasuredApplication&) const = default;
};

// Where the readers look; tests point the roots at fixture trees.
struct AppEnvironment {
    std::filesystem::path procRoot = "/";
    std::filesystem::path cgroupRoot = "/sys/fs/cgroup";
    // Folders holding "applications/<id>.desktop", most important first.
    std::vector<std::filesystem::path> dataDirs;
    // "de_DE.UTF-8" and the like, for the desktop entries' localized names.
    std::string locale;
    uid_t uid = 0;
    std::int32_t ownPid = 0;
    // The folders of $PATH, where a desktop entry's Exec program is looked up.
    std::vector<std::filesystem::path> programPath;
    // The processes that own a top-level window; empty when nothing lists
    // windows (no X server or no window manager). The application sets the
    // X11 window manager's client list (monitor/WindowList.h, an X client the
    // core does not link); unset, no process counts as windowed.
    std::function<std::vector<std::int32_t>()> windowPids;

    // This process's user, $XDG_DATA_HOME and $XDG_DATA_DIRS, LC_ALL /
    // LC_MESSAGES / LANG and $PATH; `windowPids` is left unset.
    static AppEnvironment current();
};

namespace RunningApps {

// The applications with their memory, in the order found; the processes'
// figures through `footprints` when given, which keeps them between reads.
std::vector<MeasuredApplication> read(const AppEnvironment& environment,
                                      FootprintCache* footprints = nullptr);

// The desktop-entry id in an application unit name: "app-gnome-org.gnome.Terminal-1234.scope"
// gives "org.gnome.Terminal", "app-firefox@9a8b.service" gives "firefox"; none
// for any other name. Escapes ("\x2d") are decoded.
std::optional<std::string> applicationId(std::string_view unitName);

// The programs that the installed, shown desktop entries of
// `dataDirs`/applications start (Type=Application, neither NoDisplay nor
// Hidden), resolved through `programPath` and symbolic links. Entries that
// start a shell or a program that cannot be found give none.
std::set<std::filesystem::path> desktopPrograms(const AppEnvironment& environment);

// Session infrastructure by its executable's or command's name: shells, the
// session bus, display servers and the desktop's own services.
bool isSessionInfrastructure(std::string_view name);

// The process as it runs now (name left empty), or none when it is gone or is
// not the user's (real and effective uid).
std::optional<RunningApplication> identify(std::int32_t pid, const AppEnvironment& environment);

// A quit request that was sent; it knows when the process has ended.
class QuitRequest {
public:
    virtual ~QuitRequest() = default;
    virtual bool hasExited() = 0;
};

struct QuitOutcome {
    enum class Kind { sent, changed, notSent } kind = Kind::notSent;
    std::shared_ptr<QuitRequest> request;
};

// Opens a pidfd for `pid`, checks through /proc that it is still the user's
// process started at `startTime`, then sends SIGTERM through the pidfd.
QuitOutcome requestQuit(std::int32_t pid, std::uint64_t startTime,
                        const AppEnvironment& environment);

} // namespace RunningApps

} // namespace dornave
