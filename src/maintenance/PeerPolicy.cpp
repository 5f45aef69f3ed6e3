#include "PeerPolicy.h"

#include "MemoryHelperIdentity.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <charconv>
#include <sstream>
#include <string>
#include <system_error>

namespace dornave {

namespace fs = std::filesystem;

std::optional<PeerCredentials> socketPeer(int fd) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials || credentials.pid <= 0) {
        return std::nullopt;
    }
    return PeerCredentials{.pid = credentials.pid, .uid = credentials.uid};
}

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace {
// The pid a pidfd stands for, from its fdinfo; nothing when unreadable.
std::optional<pid_t> pidfdPid(int pidfd);
} // namespace

int socketPeerProcess(int fd, pid_t pid) {
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) != 0 ||
        length != sizeof pidfd || pidfd < 0) {
        // Before Linux 6.5: the process that now has the pid, held from here
        // on; the start time read before and after the checks covers the rest.
        pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0) {
            return -1; // pidfds are close-on-exec from the start
        }
    }
    if (pidfdPid(pidfd) != pid) {
        ::close(pidfd);
        return -1;
    }
    return pidfd;
}

std::string_view toString(PeerRefusal refusal) {
    switch (refusal) {
    case PeerRefusal::rootPeer:
        return "root peer";
    case PeerRefusal::gone:
        return "process gone";
    case PeerRefusal::foreignExecutable:
        return "foreign executable";
    case PeerRefusal::untrustedExecutable:
        return "untrusted executable";
    case PeerRefusal::traced:
        return "traced";
    case PeerRefusal::changed:
        return "process changed";
    case PeerRefusal::loaderEnvironment:
        return "loader environment";
    case PeerRefusal::untrustedCode:
        return "untrusted code";
    }
    return "refused";
}

namespace {
// The /proc files read here are small, apart from a large program's maps.
constexpr std::size_t kReadLimit = 16 << 20;

std::optional<std::string> readAt(int dir, const char* name) {
    platform::UniqueFd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || text.size() + static_cast<std::size_t>(n) > kReadLimit) {
            return std::nullopt;
        }
        if (n == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

platform::UniqueFd openDir(const fs::path& path) {
    return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

template <typename T>
std::optional<T> number(std::string_view text) {
    T value{};
    const auto* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<pid_t> pidfdPid(int pidfd) {
    const auto info = readAt(AT_FDCWD, ("/proc/self/fdinfo/" + std::to_string(pidfd)).c_str());
    if (!info) {
        return std::nullopt;
    }
    std::istringstream lines(*info);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Pid:", 0) == 0) {
            std::string_view value(line);
            value.remove_prefix(4);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            return number<pid_t>(value);
        }
    }
    return std::nullopt;
}
} // namespace

std::optional<unsigned long long> processStartTime(int processDir) {
    const auto stat = readAt(processDir, "stat");
    if (!stat) {
        return std::nullopt;
    }
    // The command name (field 2) may hold spaces and parentheses: the fields
    // after it start behind the last ')'. Field 22 is the 20th after it.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat->substr(close + 1));
    std::string field;
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field)) {
            return std::nullopt;
        }
    }
    return number<unsigned long long>(field);
}

std::optional<unsigned long long> processStartTime(const fs::path& processDir) {
    const auto dir = openDir(processDir);
    return dir ? processStartTime(dir.get()) : std::nullopt;
}

std::optional<long long> processTracer(int processDir) {
    const auto status = readAt(processDir, "status");
    if (!status) {
        return std::nullopt;
    }
    std::istringstream lines(*status);
    std::string line;
    constexpr std::string_view key = "TracerPid:";
    while (std::getline(lines, line)) {
        if (line.rfind(key, 0) == 0) {
            std::string_view value(line);
            value.remove_prefix(key.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            return number<long long>(value);
        }
    }
    return std::nullopt;
}

std::optional<long long> processTracer(const fs::path& processDir) {
    const auto dir = openDir(processDir);
    return dir ? processTracer(dir.get()) : std::nullopt;
}

std::optional<bool> processSetsLoaderVariable(int processDir) {
    const auto environ = readAt(processDir, "environ");
    if (!environ) {
        return std::nullopt;
    }
    // Every name the loader reads begins with "LD_"; refusing the whole
    // family also covers the loaders and versions that add to it.
    std::string_view rest(*environ);
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        const std::string_view entry = rest.substr(0, end);
        if (entry.starts_with("LD_")) {
            return true;
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return false;
}

PeerPolicy::PeerPolicy(fs::path expectedExecutable, fs::path procRoot, uid_t trustedOwner)
    : expected_(std::move(expectedExecutable))
    , procRoot_(std::move(procRoot))
    , trustedOwner_(trustedOwner) {}

std::optional<PeerRefusal> PeerPolicy::checkExecutable(int processDir) const {
    char target[4096];
    const ssize_t length = ::readlinkat(processDir, "exe", target, sizeof target);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) {
        return PeerRefusal::gone;
    }
    // The link text names the file the process runs; a replaced or deleted
    // file reads differently (" (deleted)"), and the inode must match too.
    if (fs::path(std::string(target, static_cast<std::size_t>(length))) != expected_) {
        return PeerRefusal::foreignExecutable;
    }
    struct stat running {};
    struct stat installed {};
    if (::fstatat(processDir, "exe", &running, 0) != 0) {
        return PeerRefusal::gone;
    }
    if (::lstat(expected_.c_str(), &installed) != 0 || !S_ISREG(installed.st_mode) ||
        running.st_dev != installed.st_dev || running.st_ino != installed.st_ino) {
        return PeerRefusal::foreignExecutable;
    }
    if (installed.st_uid != trustedOwner_ || (installed.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
        !MemoryHelperIdentity::trustedInstallFolder(expected_.parent_path(), trustedOwner_)) {
        return PeerRefusal::untrustedExecutable;
    }
    return std::nullopt;
}

// Every executable mapping of a file: the file itself (through map_files, which
// names the mapped inode even when its path was replaced, or by the path and
// inode number of the maps line where map_files cannot be read) must be a
// regular file of the trusted owner that no one else can write, still linked.
std::optional<PeerRefusal> PeerPolicy::checkMappedCode(int processDir) const {
    const auto maps = readAt(processDir, "maps");
    if (!maps) {
        return PeerRefusal::gone;
    }
    std::istringstream lines(*maps);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string range;
        std::string perms;
        std::string offset;
        std::string device;
        std::string inodeText;
        if (!(fields >> range >> perms >> offset >> device >> inodeText)) {
            return PeerRefusal::gone;
        }
        if (perms.size() < 3 || perms[2] != 'x') {
            continue;
        }
        std::string path;
        std::getline(fields, path);
        path.erase(0, path.find_first_not_of(' '));
        const auto inode = number<unsigned long long>(inodeText);
        if (!inode) {
            return PeerRefusal::gone;
        }
        if (*inode == 0 && (path.empty() || path.front() == '[')) {
            continue; // no file: the vdso, or memory the process made itself
        }
        if (path.starts_with("/memfd:") || path.ends_with(" (deleted)")) {
            return PeerRefusal::untrustedCode;
        }
        struct stat mapped {};
        const std::string mapFile = "map_files/" + range;
        if (::fstatat(processDir, mapFile.c_str(), &mapped, 0) != 0) {
            if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &mapped) != 0 ||
                mapped.st_ino != *inode) {
                return PeerRefusal::untrustedCode;
            }
        }
        if (!S_ISREG(mapped.st_mode) || mapped.st_nlink == 0 || mapped.st_uid != trustedOwner_ ||
            (mapped.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            return PeerRefusal::untrustedCode;
        }
    }
    return std::nullopt;
}

std::optional<PeerRefusal> PeerPolicy::check(const PeerCredentials& peer, int pidfd) const {
    if (peer.uid == 0) {
        return PeerRefusal::rootPeer;
    }
    if (peer.pid <= 0) {
        return PeerRefusal::gone;
    }
    // One descriptor of the process's folder for every read: once the
    // process is gone its entries cannot be read, even if the pid is reused.
    const auto processDir = openDir(procRoot_ / std::to_string(peer.pid));
    if (!processDir) {
        return PeerRefusal::gone;
    }
    const int dir = processDir.get();
    const auto startedBefore = processStartTime(dir);
    if (!startedBefore) {
        return PeerRefusal::gone;
    }
    if (const auto refusal = checkExecutable(dir)) {
        return refusal;
    }
    const auto tracer = processTracer(dir);
    if (!tracer) {
        return PeerRefusal::gone;
    }
    if (*tracer != 0) {
        return PeerRefusal::traced;
    }
    const auto loader = processSetsLoaderVariable(dir);
    if (!loader) {
        return PeerRefusal::gone;
    }
    if (*loader) {
        return PeerRefusal::loaderEnvironment;
    }
    if (const auto refusal = checkMappedCode(dir)) {
        return refusal;
    }
    if (processStartTime(dir) != startedBefore) {
        return PeerRefusal::changed;
    }
    // The peer itself is still there, so every entry read was its own.
    if (pidfd >= 0 && ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) != 0) {
        return PeerRefusal::changed;
    }
    return std::nullopt;
}

} // namespace dornave
