/*
 * Works out the signing team of the running program and builds the requirement text that ties a
 * peer to it. The executable's path leads to its folder, the folder must pass the ownership and
 * mode checks, and then the team file in it is read. Only `requirement` checks the team's form, so
 * a malformed or empty file still yields a value from `currentTeam` and fails one step later.
 */
#include "MemoryHelperIdentity.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <system_error>

namespace dornave::MemoryHelperIdentity {

namespace fs = std::filesystem;

namespace {
bool validTeam(std::string_view team) {
    if (team.size() != 10) {
        return false;
    }
    for (const char c : team) {
        const bool digit = c >= '0' && c <= '9';
        const bool capital = c >= 'A' && c <= 'Z';
        if (!digit && !capital) {
            return false;
        }
    }
    return true;
}

bool writableByOthers(mode_t mode) {
    return (mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The team file is tiny; anything longer is not a team identifier.
constexpr std::size_t kTeamFileLimit = 64;
} // namespace

std::optional<std::string> requirement(Peer peer, std::string_view team) {
    // The team goes into a quoted string unescaped; digits and capitals alone cannot close the
    // quote or add a clause.
    if (!validTeam(team)) {
        return std::nullopt;
    }
    const std::string_view identifier = peer == Peer::app ? appIdentifier : service;
    std::string text = "anchor apple generic and identifier \"";
    text += identifier;
    text += "\" and certificate leaf[subject.OU] = \"";
    text += team;
    text += "\" and !(entitlement[\"com.apple.security.get-task-allow\"] exists)";
    return text;
}

bool trustedInstallFolder(const fs::path& folder, uid_t trustedOwner) {
    if (!folder.is_absolute()) {
        return false;
    }
    struct stat st {};
    // `lstat` does not follow a final symlink, so a link to a good folder is refused as not a
    // directory.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != trustedOwner ||
        writableByOthers(st.st_mode)) {
        return false;
    }
    for (fs::path above = folder.parent_path(); !above.empty(); above = above.parent_path()) {
        if (::lstat(above.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return false;
        }
        if (st.st_uid != 0 && st.st_uid != trustedOwner) {
            return false;
        }
        // In a sticky folder, users cannot rename or delete entries that others own: mode 1777
        // passes here, 0777 does not.
        if (writableByOthers(st.st_mode) && (st.st_mode & S_ISVTX) == 0) {
            return false;
        }
        // The parent of "/" is "/" itself, so without this break the walk would never end.
        if (above == above.root_path()) {
            break;
        }
    }
    return true;
}

std::optional<std::string> currentTeam(const fs::path& running, uid_t trustedOwner) {
    const fs::path folder = running.parent_path();
    if (!trustedInstallFolder(folder, trustedOwner)) {
        return std::nullopt;
    }
    const fs::path file = folder / teamFile;
    // `O_NOFOLLOW` refuses a symlink in the file's place, and `O_NONBLOCK` keeps a FIFO there from
    // blocking the open.
    platform::UniqueFd fd(
        ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        return std::nullopt;
    }
    struct stat st {};
    // Checked on the open descriptor, so the file judged is the file read, even if the name is
    // replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != trustedOwner ||
        writableByOthers(st.st_mode)) {
        return std::nullopt;
    }
    // The one spare byte tells a file of exactly 64 bytes from a longer one: `used` reaches 65
    // only for the latter.
    std::array<char, kTeamFileLimit + 1> buffer{};
    std::size_t used = 0;
    while (used < buffer.size()) {
        const ssize_t n = ::read(fd.get(), buffer.data() + used, buffer.size() - used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        used += static_cast<std::size_t>(n);
    }
    if (used > kTeamFileLimit) {
        return std::nullopt;
    }
    std::string team(buffer.data(), used);
    // Drops one line feed only: 11 bytes ending in it give a ten-character team, while a second
    // one stays and fails `validTeam`.
    if (!team.empty() && team.back() == '\n') {
        team.pop_back();
    }
    return team;
}

std::optional<std::string> currentTeam() {
    const fs::path running = runningExecutable();
    if (running.empty()) {
        return std::nullopt;
    }
    return currentTeam(running);
}

fs::path runningExecutable() {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : path;
}

} // namespace dornave::MemoryHelperIdentity
