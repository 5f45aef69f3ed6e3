/*
 * Finds the user's base folders from the environment, with fixed places below the home folder as
 * fallbacks. Each call reads the environment afresh, and nothing is cached or created.
 */
#include "platform/Folders.h"

#include "base/CleanPath.h"
#include "base/FilePath.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace dornave::platform {

namespace fs = std::filesystem;

namespace {
// A relative or empty value counts as unset, so "XDG_CACHE_HOME=cache" leads to ".cache" in the
// home folder. The pointer belongs to the environment; callers copy it at once.
const char* absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && value[0] == '/') ? value : nullptr;
}

fs::path xdgFolder(const char* variable, const char* fallback) {
    if (const char* value = absoluteVariable(variable)) {
        return fs::path(value);
    }
    return homeFolder() / fallback;
}

constexpr const char* kXdgVariables[] = {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                                         "XDG_STATE_HOME"};
} // namespace

fs::path homeFolder() {
    if (const char* home = absoluteVariable("HOME")) {
        return fs::path(home);
    }
    // sysconf gives -1 when there is no fixed limit, hence the size of our own.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, leaving `found` null. The name lives
    // in `buffer`, so it is copied into the path before returning.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return fs::path(found->pw_dir);
    }
    return fs::path("/");
}

fs::path dataHome() {
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}
fs::path cacheHome() {
    return xdgFolder("XDG_CACHE_HOME", ".cache");
}
fs::path configHome() {
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}
fs::path stateHome() {
    return xdgFolder("XDG_STATE_HOME", ".local/state");
}

fs::path temporaryFolder() {
    if (const char* tmp = absoluteVariable("TMPDIR")) {
        return fs::path(tmp);
    }
    return fs::path("/tmp");
}

// Lists only folders set by a usable variable, never the fallbacks.
std::vector<fs::path> explicitXdgFolders() {
    std::vector<fs::path> out;
    for (const char* variable : kXdgVariables) {
        if (const char* value = absoluteVariable(variable)) {
            out.emplace_back(CleanPath::lexical(value));
        }
    }
    return out;
}

} // namespace dornave::platform
