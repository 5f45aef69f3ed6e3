/*
 * Lists the applications a user is running and asks one of them to end. Listing first walks the
 * user's app.slice in the cgroup tree and takes one application per unit; if that finds none, it
 * groups the processes of /proc by executable and keeps the runs that own a window or are started
 * by a desktop entry. Names and icons come from desktop files, where the first match wins. Both
 * ways report a process identifier with its start time, and the quit request needs that pair to
 * recognise the same process again.
 */
#include "monitor/RunningApps.h"

#include "base/Saturating.h"
#include "monitor/DesktopExec.h"
#include "monitor/ProcFiles.h"
#include "platform/Folders.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <poll.h>
#include <set>
#include <sys/syscall.h>
#include <unistd.h>

namespace dornave {

namespace {

namespace fs = std::filesystem;

// Undoes systemd's unit name escaping: "my\x2dapp" becomes "my-app". A backslash without "x" and
// two hex digits after it is copied unchanged.
std::string unescapeUnitName(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const auto hex = [](char c) -> int {
                if (c >= '0' && c <= '9') {
                    return c - '0';
                }
                // Setting this bit turns an ASCII capital into its small letter, so "D" and "d"
                // both give 13.
                c = static_cast<char>(c | 0x20);
                return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            };
            const int high = hex(text[i + 2]);
            const int low = hex(text[i + 3]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The keys a localized "Name" is looked up under, most specific first:
// "de_DE@euro", "de_DE", "de@euro", "de".
std::vector<std::string> localeKeys(std::string_view locale) {
    std::string_view modifier;
    if (const auto at = locale.find('@'); at != std::string_view::npos) {
        modifier = locale.substr(at);
        locale = locale.substr(0, at);
    }
    // Drops the character set. The modifier had to be cut off before, as it stands after the
    // character set: "de_DE.UTF-8@euro" leaves "de_DE" here and "@euro" in the modifier.
    locale = locale.substr(0, locale.find('.'));
    if (locale.empty() || locale == "C" || locale == "POSIX") {
        return {};
    }
    const auto language = locale.substr(0, locale.find('_'));
    std::vector<std::string> keys;
    if (!modifier.empty()) {
        keys.push_back(std::string(locale) + std::string(modifier));
    }
    keys.emplace_back(locale);
    // For a plain "de" the language equals the locale, and adding it again would only repeat the
    // keys.
    if (language != locale) {
        if (!modifier.empty()) {
            keys.push_back(std::string(language) + std::string(modifier));
        }
        keys.emplace_back(language);
    }
    return keys;
}

// Hands `visit` each key and value of a desktop file's [Desktop Entry]
// group, without the spaces around the "=".
template <typename Visit>
void forEachEntryKey(std::string_view text, Visit&& visit) {
    // Other groups, such as those of desktop actions, have Name and Exec keys of their own.
    // Without this flag an action's Exec would replace the one of the entry itself in
    // addDesktopPrograms.
    bool inEntry = false;
    ProcFiles::forEachLine(text, [&](std::string_view line) {
        if (line.starts_with("[")) {
            inEntry = line == "[Desktop Entry]";
            return;
        }
        const auto equals = line.find('=');
        if (!inEntry || equals == std::string_view::npos) {
            return;
        }
        auto key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') {
            key.remove_suffix(1);
        }
        auto value = line.substr(equals + 1);
        while (!value.empty() && value.front() == ' ') {
            value.remove_prefix(1);
        }
        visit(key, value);
    });
}

struct DesktopEntry {
    std::optional<std::string> name;
    std::string icon;
};

// The localized name and the icon of a desktop file's text.
DesktopEntry parsedEntry(std::string_view text, const std::string& locale) {
    std::map<std::string, std::string, std::less<>> names;
    forEachEntryKey(text, [&](std::string_view key, std::string_view value) {
        if (key.starts_with("Name") || key.starts_with("Icon")) {
            // emplace keeps the first value of a repeated key. The prefix test is there to let in
            // localized keys such as "Name[de]"; other keys it admits are never looked up.
            names.emplace(std::string(key), std::string(value));
        }
    });
    DesktopEntry entry;
    if (const auto found = names.find("Icon"); found != names.end()) {
        entry.icon = found->second;
    }
    // With the locale "de_DE.UTF-8" this tries "Name[de_DE]", then "Name[de]"; the plain "Name"
    // below is the last resort.
    for (const auto& key : localeKeys(locale)) {
        if (const auto found = names.find("Name[" + key + "]"); found != names.end()) {
            entry.name = found->second;
            return entry;
        }
    }
    if (const auto found = names.find("Name"); found != names.end()) {
        entry.name = found->second;
    }
    return entry;
}

// The name and icon of the first "<id>.desktop" found; nothing when none is.
DesktopEntry desktopEntry(const std::string& id, const AppEnvironment& environment) {
    for (const auto& folder : environment.dataDirs) {
        const auto text = ProcFiles::read(folder / "applications" / (id + ".desktop"), 256 * 1024);
        // The first readable file ends the search even when it has no name, so a file in an
        // earlier folder hides those of the same id in later ones.
        if (text) {
            return parsedEntry(*text, environment.locale);
        }
    }
    return {};
}

// Returns the path on the "0::" line, which is the one of the unified cgroup hierarchy:
// "0::/user.slice/a" gives "/user.slice/a". The result is empty when the file is unreadable or has
// no such line.
std::string cgroupOf(const fs::path& procRoot, std::int32_t pid) {
    const auto text =
        ProcFiles::read(procRoot / "proc" / std::to_string(pid) / "cgroup", 64 * 1024);
    std::string out;
    if (text) {
        ProcFiles::forEachLine(*text, [&](std::string_view line) {
            if (line.starts_with("0::")) {
                out = std::string(line.substr(3));
            }
        });
    }
    return out;
}

std::string executableOf(const fs::path& procRoot, std::int32_t pid) {
    std::error_code error;
    // With the error code passed in, an unreadable link gives an empty path instead of an
    // exception.
    return fs::read_symlink(procRoot / "proc" / std::to_string(pid) / "exe", error).string();
}

// This process and the processes it runs under.
std::set<std::int32_t> ownLine(const AppEnvironment& environment) {
    std::set<std::int32_t> line;
    std::int32_t current = environment.ownPid;
    // Climbs the parent links up to, but not including, process 1. A failed insert means the links
    // run in a circle, and the size limit bounds the climb besides. A process that cannot be read
    // stays in the set, but its ancestors are not reached.
    while (current > 1 && line.size() < 4096 && line.insert(current).second) {
        const auto entry = ProcessTable::read(environment.procRoot, current, false, false);
        if (!entry) {
            break;
        }
        current = entry->memory.parent;
    }
    return line;
}

// Builds the application of one unit folder: its members come from cgroup.procs, one of them is
// chosen as leader, and the leader's identifier, start time and executable stand for the whole
// unit. None when the list is unreadable or no member belongs to the user.
std::optional<MeasuredApplication> readUnit(const fs::path& folder, const std::string& id,
                                            const AppEnvironment& environment,
                                            const std::set<std::int32_t>& own,
                                            FootprintCache* footprints) {
    const auto procs = ProcFiles::read(folder / "cgroup.procs");
    if (!procs) {
        return std::nullopt;
    }
    std::vector<ProcessEntry> members;
    ProcFiles::forEachLine(*procs, [&](std::string_view line) {
        const auto pid = ProcFiles::parseSigned(line);
        // The range is checked before the narrowing cast, which could otherwise turn a large
        // number into the identifier of some other process.
        if (!pid || *pid <= 0 || *pid > INT32_MAX) {
            return;
        }
        // Neither memory nor the executable link is read here: the unit's own memory figure may
        // make the first needless, and the second is wanted for the leader alone.
        auto entry =
            ProcessTable::read(environment.procRoot, static_cast<std::int32_t>(*pid), false, false);
        if (entry && entry->effectiveUid == environment.uid) {
            members.push_back(std::move(*entry));
        }
    });
    if (members.empty()) {
        return std::nullopt;
    }
    // The application is the process the scope was started with: the oldest
    // of those whose parent lies outside the scope.
    std::set<std::int32_t> inside;
    for (const auto& member : members) {
        inside.insert(member.memory.pid);
    }
    const ProcessEntry* leader = nullptr;
    for (const auto& member : members) {
        if (inside.contains(member.memory.parent)) {
            continue;
        }
        // Start times are counted in clock ticks, so two processes can share one; the lower
        // identifier then decides. Of process 42 and process 40, both started at tick 500, 40
        // becomes leader.
        if (leader == nullptr || std::pair(member.memory.startTime, member.memory.pid) <
                                     std::pair(leader->memory.startTime, leader->memory.pid)) {
            leader = &member;
        }
    }
    if (leader == nullptr) { // parent links in a circle: take the oldest
        // members is known not to be empty here, so the result of min_element can be dereferenced.
        leader = &*std::min_element(members.begin(), members.end(), [](auto& a, auto& b) {
            return std::pair(a.memory.startTime, a.memory.pid) <
                   std::pair(b.memory.startTime, b.memory.pid);
        });
    }
    std::optional<std::int64_t> bytes;
    if (const auto current = ProcFiles::read(folder / "memory.current", 64)) {
        // The number ends in a newline, which parseUnsigned would refuse, so "4096\n" is cut to
        // "4096" first.
        if (const auto value = ProcFiles::parseUnsigned(current->substr(0, current->find('\n')))) {
            // Clamped before the cast, so that a value above the signed range does not turn
            // negative.
            bytes = static_cast<std::int64_t>(std::min<std::uint64_t>(*value, kInt64Max));
        }
    }
    if (!bytes) { // no memory controller here: the processes' own figures
        std::int64_t sum = 0;
        bool measured = false;
        for (const auto& member : members) {
            const auto one = footprints
                                 ? footprints->footprint(environment.procRoot, member.memory.pid,
                                                         member.memory.startTime)
                                 : ProcessTable::footprint(environment.procRoot, member.memory.pid);
            // A member that cannot be measured is left out of the sum. The figure stays unset only
            // when none could be measured, which keeps "unknown" apart from zero bytes.
            if (one) {
                sum = saturatingAdd(sum, *one);
                measured = true;
            }
        }
        if (measured) {
            bytes = sum;
        }
    }
    const DesktopEntry entry = desktopEntry(id, environment);
    // Appended rather than prefixed: GCC's optimizer mistakes the prefix
    // insertion for an overlapping copy.
    std::string unit = "/";
    // Gives the unit the same form as cgroupOf, a path from the cgroup root with a leading slash:
    // the folder "user.slice/a" below that root becomes "/user.slice/a".
    unit += fs::relative(folder, environment.cgroupRoot).native();
    MeasuredApplication out;
    // A unit is essential when its leader is this process or one it runs under, and also when this
    // process is merely a member and the leader is not among its ancestors.
    out.application = RunningApplication{
        .pid = leader->memory.pid,
        .name = entry.name.value_or(id),
        .icon = entry.icon,
        .unit = std::move(unit),
        .executable = executableOf(environment.procRoot, leader->memory.pid),
        .startTime = leader->memory.startTime,
        .essential = own.contains(leader->memory.pid) ||
                     std::any_of(members.begin(), members.end(),
                                 [&](auto& m) { return m.memory.pid == environment.ownPid; }),
    };
    // A start time of 0 means unknown, and a usage figure is tied to its process by identifier and
    // start time. Such an application is still listed, just without a figure.
    if (bytes && leader->memory.startTime != 0) {
        out.usage = AppMemoryUsage{.pid = leader->memory.pid,
                                   .startTime = leader->memory.startTime,
                                   .bytes = *bytes,
                                   .processes = static_cast<std::int64_t>(members.size())};
    }
    return out;
}

std::vector<MeasuredApplication> readScopes(const AppEnvironment& environment,
                                            const std::set<std::int32_t>& own,
                                            FootprintCache* footprints) {
    const std::string uid = std::to_string(environment.uid);
    const fs::path slice = environment.cgroupRoot /
                           ("user.slice/user-" + uid + ".slice/user@" + uid + ".service/app.slice");
    std::vector<MeasuredApplication> out;
    std::error_code error;
    fs::recursive_directory_iterator walk(slice, error);
    // A failed step ends the walk, and the applications found up to then are still returned.
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (!walk->is_directory(error) || error) {
            error.clear();
            walk.disable_recursion_pending();
            continue;
        }
        const std::string name = walk->path().filename().string();
        if (const auto id = RunningApps::applicationId(name)) {
            // Folders below a unit belong to that unit, so they are not searched for further
            // applications.
            walk.disable_recursion_pending();
            if (auto app = readUnit(walk->path(), *id, environment, own, footprints)) {
                out.push_back(std::move(*app));
            }
        } else if (!name.ends_with(".slice") || walk.depth() >= 3) {
            // Of the remaining folders only slices are entered. Entries directly in app.slice have
            // depth 0 and a slice at depth 3 is no longer opened, so a unit may lie below at most
            // three nested slices.
            walk.disable_recursion_pending();
        }
    }
    return out;
}

// Finds the file a command word would run. A word with a slash is taken as a path, a bare name is
// tried in the program folders in their order, and the first executable regular file wins.
std::optional<fs::path> resolvedProgram(const std::string& program,
                                        const std::vector<fs::path>& programPath) {
    if (program.empty()) {
        return std::nullopt;
    }
    std::vector<fs::path> candidates;
    if (program.find('/') != std::string::npos) {
        candidates.emplace_back(program);
    } else {
        for (const auto& folder : programPath) {
            candidates.push_back(folder / program);
        }
    }
    for (const auto& candidate : candidates) {
        // A relative path would depend on this process's working directory, so it is passed over.
        if (!candidate.is_absolute() || ::access(candidate.c_str(), X_OK) != 0) {
            continue;
        }
        std::error_code error;
        const fs::path real = fs::canonical(candidate, error);
        // The execute check above also succeeds for folders that may be entered, hence the test
        // for a regular file. Returning the path with links resolved lets it be compared with the
        // results of comparableExecutable.
        if (!error && fs::is_regular_file(real, error)) {
            return real;
        }
    }
    return std::nullopt;
}

// The program each shown application entry starts, with the entry's name and
// icon; the first entry found for a program names it.
using DesktopPrograms = std::map<fs::path, DesktopEntry>;

// Adds the programs of one folder's desktop files and descends into at most two levels of
// subfolders. The depth limit also ends the descent when a linked folder leads back to one above
// it.
void addDesktopPrograms(const fs::path& folder, int depth, const AppEnvironment& environment,
                        DesktopPrograms& programs) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        if (depth < 2 && it->is_directory(error)) {
            addDesktopPrograms(path, depth + 1, environment, programs);
            continue;
        }
        if (path.extension() != ".desktop") {
            continue;
        }
        const auto text = ProcFiles::read(path, 256 * 1024);
        if (!text) {
            continue;
        }
        bool application = false;
        bool shown = true;
        std::string exec;
        // An entry without a Type stays marked as no application and is skipped below. Exec is
        // reduced to the program alone: "env A=1 /usr/bin/x %U" leaves "/usr/bin/x".
        forEachEntryKey(*text, [&](std::string_view key, std::string_view value) {
            if (key == "Type") {
                application = value == "Application";
            } else if ((key == "NoDisplay" || key == "Hidden") && value == "true") {
                shown = false;
            } else if (key == "Exec") {
                exec = DesktopExec::program(value);
            }
        });
        if (!application || !shown) {
            continue;
        }
        const auto program = resolvedProgram(exec, environment.programPath);
        // Tests the name after links are resolved, so an "sh" that links to "dash" is tested as
        // "dash". An entry starting its program through a shell would otherwise lend its name to
        // the user's running shells.
        if (program && !RunningApps::isSessionInfrastructure(program->filename().native())) {
            // emplace leaves an existing program untouched, so the order in which folders are
            // scanned decides which entry names it.
            programs.emplace(*program, parsedEntry(*text, environment.locale));
        }
    }
}

// What /proc says a process runs, as a path the desktop entries' programs can
// be compared with: links resolved, a replaced file's " (deleted)" dropped.
fs::path comparableExecutable(std::string executable) {
    constexpr std::string_view kDeleted = " (deleted)";
    if (executable.ends_with(kDeleted)) {
        executable.resize(executable.size() - kDeleted.size());
    }
    std::error_code error;
    // weakly_canonical also accepts a path whose last parts no longer exist, as after an upgrade
    // or removal. "/opt/a/app (deleted)" is thus looked up as "/opt/a/app".
    fs::path real = fs::weakly_canonical(executable, error);
    return error ? fs::path(executable) : real;
}

// The identity by which processes are grouped into runs. Where the executable is unreadable the
// command name stands in, and the prefix keeps such keys apart from executable paths.
std::string keyOf(const ProcessEntry& entry) {
    return entry.executable.empty() ? std::string("comm:") + entry.name : entry.executable;
}

// Each application is the top-most process of a run of one executable: its
// descendants with the same executable (renderers, helpers) belong to it. Only
// regular applications are listed: a run one of whose processes owns a
// top-level window, or whose executable a shown desktop entry starts.
std::vector<MeasuredApplication> readProcesses(const AppEnvironment& environment,
                                               const std::set<std::int32_t>& own,
                                               FootprintCache* footprints) {
    // byPid below keeps pointers into this list, so it must stay unchanged until the function
    // returns.
    const auto entries =
        ProcessTable::userProcesses(environment.procRoot, environment.uid, true, footprints);
    std::map<std::int32_t, const ProcessEntry*> byPid;
    std::vector<ProcessMemory> memories;
    for (const auto& entry : entries) {
        byPid[entry.memory.pid] = &entry;
        memories.push_back(entry.memory);
    }
    // Climbs from a process to the top of its run, as long as the parent is a listed process with
    // the same key. If 10 and 11 run /a, 12 runs /b and 13 runs /a, each started by the one
    // before, then 11 leads to 10, while 12 and 13 are their own roots. The step count ends a
    // circle of parent links, and the process passed in must be in byPid because at() throws
    // otherwise.
    const auto rootOf = [&](std::int32_t pid) {
        std::int32_t current = pid;
        for (std::size_t steps = 0; steps < byPid.size(); ++steps) {
            const auto parent = byPid.find(byPid.at(current)->memory.parent);
            if (parent == byPid.end() || parent->first == current ||
                keyOf(*parent->second) != keyOf(*byPid.at(current))) {
                break;
            }
            current = parent->first;
        }
        return current;
    };
    std::vector<std::int32_t> roots;
    for (const auto& entry : entries) {
        if (rootOf(entry.memory.pid) == entry.memory.pid) {
            roots.push_back(entry.memory.pid);
        }
    }
    std::set<std::int32_t> windowed;
    if (environment.windowPids) {
        for (const std::int32_t pid : environment.windowPids()) {
            if (byPid.contains(pid)) {
                // A window may belong to a process further down the run, so it is credited to the
                // root. Windows of processes not in the list are ignored.
                windowed.insert(rootOf(pid));
            }
        }
    }
    DesktopPrograms programs;
    for (const auto& folder : environment.dataDirs) {
        addDesktopPrograms(folder / "applications", 0, environment, programs);
    }
    std::map<std::int32_t, AppMemoryUsage> usage;
    // The roots still include runs that are filtered out below. A child with another executable is
    // therefore counted to its own root, not to the application that started it, even if that root
    // is not listed.
    for (const auto& one : AppMemorySampler::aggregate(memories, roots)) {
        usage[one.pid] = one;
    }
    std::vector<MeasuredApplication> out;
    for (const std::int32_t pid : roots) {
        const ProcessEntry& entry = *byPid.at(pid);
        const std::string name =
            entry.executable.empty() ? entry.name : fs::path(entry.executable).filename().string();
        // Both names are tested because they can differ: Linux cuts the command name to 15
        // characters, so "gnome-session-binary" shows up there as "gnome-session-b" and is
        // recognised by its file name alone.
        if (own.contains(pid) || RunningApps::isSessionInfrastructure(name) ||
            RunningApps::isSessionInfrastructure(entry.name)) {
            continue;
        }
        // Without a readable executable there is nothing to look up, and only a window can then
        // qualify the run.
        const auto program = entry.executable.empty()
                                 ? programs.end()
                                 : programs.find(comparableExecutable(entry.executable));
        if (!windowed.contains(pid) && program == programs.end()) {
            continue;
        }
        // The entry that starts the program names it; the file name only
        // stands in where none does.
        const DesktopEntry* named = program != programs.end() ? &program->second : nullptr;
        MeasuredApplication app;
        // The unit stays empty because this way of listing works without cgroups. Roots this
        // process runs under were skipped above, so essential is false.
        app.application = RunningApplication{
            .pid = pid,
            .name = named && named->name ? *named->name : name,
            .icon = named ? named->icon : "",
            .unit = "",
            .executable = entry.executable,
            .startTime = entry.memory.startTime,
            .essential = false,
        };
        if (const auto found = usage.find(pid); found != usage.end()) {
            app.usage = found->second;
        }
        out.push_back(std::move(app));
    }
    return out;
}

// Direct system calls: the C library's wrappers are missing from some
// versions (and declared without C linkage in others).
int openPidfd(pid_t pid) {
    // syscall returns -1 and sets errno on failure; requestQuit reads errno to tell a vanished
    // process from other failures.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
}
int signalPidfd(int fd, int signal) {
    // With a null info pointer the kernel fills in the signal's details as it does for kill.
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0U));
}

// Holds on to the pidfd after the signal was sent, so that the caller can ask later whether the
// process has ended. The descriptor keeps naming that process even after its identifier is given
// to another.
class PidfdQuit final : public RunningApps::QuitRequest {
public:
    explicit PidfdQuit(platform::UniqueFd fd)
        : fd_(std::move(fd)) {}
    // A pidfd turns readable when its process has ended.
    bool hasExited() override {
        pollfd watch{.fd = fd_.get(), .events = POLLIN, .revents = 0};
        // The timeout of 0 makes this return at once. If poll itself fails, the process is
        // reported as still running.
        return ::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }

private:
    platform::UniqueFd fd_;
};

} // namespace

// Gathers the user, this process and the search folders from the running environment. The user's
// own data folder goes in first, so its desktop files win over the system's.
AppEnvironment AppEnvironment::current() {
    AppEnvironment environment;
    environment.uid = ::getuid();
    environment.ownPid = static_cast<std::int32_t>(::getpid());
    environment.dataDirs.push_back(platform::dataHome());
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string_view list = dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share";
    while (!list.empty()) {
        const auto colon = list.find(':');
        const fs::path folder(std::string(list.substr(0, colon)));
        // Relative and empty parts are dropped: "/usr/share::local" yields "/usr/share" alone.
        if (folder.is_absolute()) {
            environment.dataDirs.push_back(folder);
        }
        // The last part must leave the loop here: npos + 1 wraps to 0, so nothing would be removed
        // below and the loop would not end.
        if (colon == std::string_view::npos) {
            break;
        }
        list.remove_prefix(colon + 1);
    }
    const char* path = std::getenv("PATH");
    // The default folders apply when PATH is unset. A PATH that is set but empty leaves the list
    // empty, unlike XDG_DATA_DIRS above, where empty counts as unset.
    for (std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
         !rest.empty();) {
        const auto colon = rest.find(':');
        const fs::path folder(std::string(rest.substr(0, colon)));
        if (folder.is_absolute()) {
            environment.programPath.push_back(folder);
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    // The first variable with a value decides, in the order in which POSIX ranks them for
    // messages.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            environment.locale = value;
            break;
        }
    }
    return environment;
}

namespace RunningApps {

std::optional<std::string> applicationId(std::string_view unitName) {
    if (!unitName.starts_with("app-")) {
        return std::nullopt;
    }
    std::string_view rest = unitName.substr(4);
    if (rest.ends_with(".service")) {
        rest.remove_suffix(8);
        rest = rest.substr(0, rest.find('@'));
    } else if (rest.ends_with(".scope")) {
        rest.remove_suffix(6);
        // A scope's name ends in a dash and a distinguishing part, which is cut off at the last
        // dash. Without that dash, as in "app-foo.scope", the name is refused.
        const auto dash = rest.rfind('-');
        if (dash == std::string_view::npos) {
            return std::nullopt;
        }
        rest = rest.substr(0, dash);
    } else {
        return std::nullopt;
    }
    // An optional launcher prefix ("gnome-", "flatpak-") comes before the
    // id; dashes inside the id itself are escaped.
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        rest = rest.substr(dash + 1);
    }
    if (rest.empty()) {
        return std::nullopt;
    }
    // Unescaping has to come last: a dash restored from "\x2d" would otherwise be taken for one of
    // the separators above.
    return unescapeUnitName(rest);
}

// Uses the same scan as readProcesses, so for the same environment it returns the programs whose
// runs can be listed without owning a window.
std::set<fs::path> desktopPrograms(const AppEnvironment& environment) {
    DesktopPrograms found;
    for (const auto& folder : environment.dataDirs) {
        addDesktopPrograms(folder / "applications", 0, environment, found);
    }
    std::set<fs::path> programs;
    for (const auto& [program, entry] : found) {
        programs.insert(program);
    }
    return programs;
}

bool isSessionInfrastructure(std::string_view name) {
    static constexpr std::string_view kNames[] = {
        // shells
        "sh", "bash", "dash", "zsh", "fish", "ksh", "mksh", "tcsh", "csh", "nu",
        // the session bus and the service manager
        "dbus-daemon", "dbus-broker", "dbus-broker-launch", "dbus-launch", "systemd", "(sd-pam)",
        // display servers
        "X", "Xorg", "Xvfb", "Xwayland", "Xvnc", "Xephyr", "Xnest",
        // the desktops' shells, window managers and session managers
        "gnome-shell", "gnome-session", "gnome-session-binary", "gnome-session-ctl", "mutter",
        "plasmashell", "kwin_x11", "kwin_wayland", "ksmserver", "kded5", "kded6", "xfce4-session",
        "xfwm4", "xfce4-panel", "xfdesktop", "xfsettingsd", "lxsession", "lxpanel", "openbox",
        "marco", "metacity", "mate-session", "mate-panel", "cinnamon", "cinnamon-session",
        "budgie-wm", "budgie-panel", "weston", "sway", "i3", "labwc", "wayfire",
        // the desktop's services
        "pipewire", "pipewire-pulse", "wireplumber", "pulseaudio", "gnome-keyring-daemon",
        "gpg-agent", "ssh-agent", "xdg-document-portal", "xdg-permission-store", "ibus-daemon",
        "fcitx5", "polkit-gnome-authentication-agent-1", "nautilus-desktop"};
    // These match the beginning of a name, for families of helpers: "gvfs" covers "gvfsd" as well
    // as "gvfsd-fuse".
    static constexpr std::string_view kPrefixes[] = {
        "gsd-",     "xdg-desktop-portal", "at-spi", "gvfs",  "evolution-",
        "tracker-", "localsearch",        "goa-",   "ibus-", "dconf-",
        "kwalletd", "org_kde_powerdevil"};
    // These names are compared whole, so that a short one such as "i3" does not also catch
    // "i3status".
    if (std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames)) {
        return true;
    }
    return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                       [&](std::string_view prefix) { return name.starts_with(prefix); });
}

// Processes are consulted only when the units gave no application at all; a single unit found is
// enough to leave them out, so the two lists are never mixed.
std::vector<MeasuredApplication> read(const AppEnvironment& environment,
                                      FootprintCache* footprints) {
    const auto own = ownLine(environment);
    auto apps = readScopes(environment, own, footprints);
    if (apps.empty()) {
        apps = readProcesses(environment, own, footprints);
    }
    if (footprints) {
        // Ends the round after both ways of listing have had their chance to measure. Figures of
        // processes not measured during this call are dropped, including those whose unit supplied
        // its own memory figure.
        footprints->endRound();
    }
    return apps;
}

// Takes a fresh look at one process. Both user ids must match, so a program running with another
// effective user is refused. Name, icon and the essential mark are not worked out here, so callers
// must not rely on them.
std::optional<RunningApplication> identify(std::int32_t pid, const AppEnvironment& environment) {
    if (pid <= 0) {
        return std::nullopt;
    }
    const auto entry = ProcessTable::read(environment.procRoot, pid, false, true);
    if (!entry || entry->realUid != environment.uid || entry->effectiveUid != environment.uid) {
        return std::nullopt;
    }
    return RunningApplication{.pid = pid,
                              .name = "",
                              .icon = "",
                              .unit = cgroupOf(environment.procRoot, pid),
                              .executable = entry->executable,
                              .startTime = entry->memory.startTime,
                              .essential = false};
}

QuitOutcome requestQuit(std::int32_t pid, std::uint64_t startTime,
                        const AppEnvironment& environment) {
    // Process 1 is the init process, and zero or negative numbers name no single process.
    if (pid <= 1) {
        return {QuitOutcome::Kind::changed, nullptr};
    }
    platform::UniqueFd fd(openPidfd(pid));
    if (!fd) {
        // ESRCH means the process is already gone, which counts as changed. Other failures, such
        // as a kernel without pidfds, are reported as not sent.
        return {errno == ESRCH ? QuitOutcome::Kind::changed : QuitOutcome::Kind::notSent, nullptr};
    }
    // Checked after the pidfd is open: a process that ran when the list was
    // read and still runs now is the one the pidfd names, so the signal cannot
    // reach a newcomer that took over the identifier.
    const auto now = identify(pid, environment);
    if (!now || now->startTime != startTime) {
        return {QuitOutcome::Kind::changed, nullptr};
    }
    if (signalPidfd(fd.get(), SIGTERM) != 0) {
        return {QuitOutcome::Kind::notSent, nullptr};
    }
    // SIGTERM can be handled or ignored, so "sent" does not mean ended. The pidfd moves into the
    // returned request, whose hasExited tells when the process is gone.
    return {QuitOutcome::Kind::sent, std::make_shared<PidfdQuit>(std::move(fd))};
}

} // namespace RunningApps

} // namespace dornave
