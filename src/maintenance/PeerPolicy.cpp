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
#include <cstring>

#include <charconv>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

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
        return -1;
    }
    if (pidfdPid(pidfd) != pid) {
        ::close(pidfd);
        return -1;
    }
    return pidfd;
}

std::string_view toString(PeerRefusal refusal) {
    switch (refusal) {
    case PeerRefusal::foreignNamespace:
        return "foreign namespace";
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
    case PeerRefusal::noPidfd:
        return "no pidfd";
    case PeerRefusal::dumpable:
        return "dumpable";
    case PeerRefusal::anonymousCode:
        return "anonymous code";
    case PeerRefusal::modifiedCode:
        return "modified code";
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

// Whether the process's namespace of the kind `name` ("user", "pid") is the
// helper's own: the two ns links name one inode of the namespace file system.
// Nothing when either cannot be read.
std::optional<bool> sameNamespace(int processDir, const char* name) {
    const std::string theirs = std::string("ns/") + name;
    const std::string ours = std::string("/proc/self/ns/") + name;
    struct stat peer {};
    struct stat own {};
    if (::fstatat(processDir, theirs.c_str(), &peer, 0) != 0 || ::stat(ours.c_str(), &own) != 0) {
        return std::nullopt;
    }
    return peer.st_dev == own.st_dev && peer.st_ino == own.st_ino;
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

#ifndef SO_PASSPIDFD
#define SO_PASSPIDFD 76
#endif
#ifndef SCM_PIDFD
#define SCM_PIDFD 0x04
#endif

bool passWriterCredentials(int fd, PeerPidfds pidfds) {
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        return false;
    }
    // Older kernels lack it, and with sent pidfds it is not asked for: the
    // pid stamp and the connector's pidfd still name the writer, as the
    // connector holds its pid while it lives.
    if (pidfds == PeerPidfds::kernel) {
        [[maybe_unused]] const int set = ::setsockopt(fd, SOL_SOCKET, SO_PASSPIDFD, &on, sizeof on);
    }
    return true;
}

namespace {
PeerPidfds probePeerPidfds() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return PeerPidfds::sent;
    }
    const platform::UniqueFd a(fds[0]);
    const platform::UniqueFd b(fds[1]);
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    const bool kernel = ::getsockopt(a.get(), SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 &&
                        length == sizeof pidfd && pidfd >= 0;
    const platform::UniqueFd answer(kernel ? pidfd : -1);
    return kernel ? PeerPidfds::kernel : PeerPidfds::sent;
}
} // namespace

PeerPidfds kernelPeerPidfds() {
    // The kernel does not change while the helper runs.
    static const PeerPidfds answer = probePeerPidfds();
    return answer;
}

namespace {
bool alive(int pidfd) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0;
}

// Whether two pidfds stand for one process: both show the same pid, which a
// live process holds alone, and where pidfds are inodes of their own (Linux
// 6.9), the same inode.
bool sameProcess(int a, int b) {
    const auto pa = pidfdPid(a);
    if (!pa || *pa <= 0 || pa != pidfdPid(b)) {
        return false;
    }
    struct stat sa {};
    struct stat sb {};
    if (::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 &&
        (sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino)) {
        return false; // before pidfs every pidfd shares one inode, so this tells only there
    }
    return alive(a);
}

// The checks of a pidfd the peer sent of itself, in the order that names the
// fault: only a pidfd shows a "Pid:" line in its fdinfo (a /proc/<pid> folder,
// which pidfd_send_signal also takes, does not); a dead process's pidfd shows
// -1 or its old pid, so it is asked whether it lives before its pid counts.
std::string_view sentPidfdFault(int received, pid_t connector, const platform::UniqueFd& held) {
    const auto pid = pidfdPid(received);
    if (!pid) {
        return "not a pidfd";
    }
    if (!alive(received)) {
        return "sender gone";
    }
    if (*pid != connector || (held && !sameProcess(received, held.get()))) {
        return "pidfd of another process";
    }
    return {};
}
} // namespace

WriterRead readFromConnector(int fd, char* buffer, std::size_t size, pid_t connector,
                             platform::UniqueFd& connectorPidfd, PeerPidfds pidfds) {
    using Outcome = WriterRead::Outcome;
    iovec io{.iov_base = buffer, .iov_len = size};
    alignas(cmsghdr) char
        control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int)) + CMSG_SPACE(16 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (n < 0) {
        return {.outcome =
                    errno == EINTR || errno == EAGAIN ? Outcome::interrupted : Outcome::closed,
                .bytes = 0,
                .refusal = {}};
    }
    std::optional<ucred> writer;
    platform::UniqueFd writerPidfd;
    // Descriptors sent to a root daemon are held only to be judged, and all
    // but the connector's one pidfd are closed on return.
    std::vector<platform::UniqueFd> sent;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET) {
            continue;
        }
        const std::size_t payload = c->cmsg_len - CMSG_LEN(0);
        if (c->cmsg_type == SCM_CREDENTIALS && payload >= sizeof(ucred)) {
            ucred stamped{};
            std::memcpy(&stamped, CMSG_DATA(c), sizeof stamped);
            writer = stamped;
        } else if (c->cmsg_type == SCM_PIDFD && payload >= sizeof(int)) {
            int received = -1;
            std::memcpy(&received, CMSG_DATA(c), sizeof received);
            writerPidfd.reset(received);
        } else if (c->cmsg_type == SCM_RIGHTS) {
            for (std::size_t i = 0; i + sizeof(int) <= payload; i += sizeof(int)) {
                int received = -1;
                std::memcpy(&received, CMSG_DATA(c) + i, sizeof received);
                sent.emplace_back(received);
            }
        }
    }
    if (n == 0 && sent.empty()) {
        return {.outcome = Outcome::closed, .bytes = 0, .refusal = {}};
    }
    const auto foreign = [](std::string_view why) {
        return WriterRead{.outcome = Outcome::foreignWriter, .bytes = 0, .refusal = why};
    };
    if ((message.msg_flags & MSG_CTRUNC) != 0 || !writer) {
        return foreign("no writer credentials");
    }
    if (connector <= 0 || writer->pid != connector) {
        return foreign("written by another process");
    }
    if (sent.size() > 1) {
        return foreign("more than one descriptor");
    }
    if (sent.empty() && pidfds == PeerPidfds::sent) {
        return foreign("no pidfd sent");
    }
    if (!sent.empty()) {
        // The kernel stamped the writer's pid, and the pidfd came with those
        // very bytes: a live process holding that pid now is the writer, and
        // it stays so while the pidfd is alive.
        const auto fault = sentPidfdFault(sent.front().get(), connector, connectorPidfd);
        if (!fault.empty()) {
            return foreign(fault);
        }
        if (!connectorPidfd) {
            connectorPidfd = std::move(sent.front());
        }
    }
    if (!connectorPidfd || !alive(connectorPidfd.get()) ||
        pidfdPid(connectorPidfd.get()) != connector) {
        return foreign("connector gone");
    }
    if (writerPidfd && !sameProcess(writerPidfd.get(), connectorPidfd.get())) {
        return foreign("written by another process");
    }
    return {.outcome = Outcome::data, .bytes = static_cast<std::size_t>(n), .refusal = {}};
}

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
        // Qt loads plugins and imports from these folders before any of its
        // own: code from anywhere the user likes. The theme and style names
        // stay allowed, as they only pick among installed plugins.
        for (const std::string_view name : {"QT_PLUGIN_PATH=", "QT_QPA_PLATFORM_PLUGIN_PATH=",
                                            "QML2_IMPORT_PATH=", "QML_IMPORT_PATH="}) {
            if (entry.starts_with(name)) {
                return true;
            }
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
        if (*inode == 0) {
            if (path == "[vdso]" || path == "[vsyscall]") {
                continue; // the kernel's own code, the same in every process
            }
            // Code the process wrote itself (or a debugger wrote for it): no
            // file says what it is.
            return PeerRefusal::anonymousCode;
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

// A page of a program or library as mapped from its file is never replaced;
// a breakpoint, or a write through /proc/<pid>/mem, puts a private copy in
// its place, which smaps counts as Anonymous (Private_Dirty would also count
// file pages not yet written back, as after an installation).
std::optional<PeerRefusal> PeerPolicy::checkPristineCode(int processDir) const {
    const auto smaps = readAt(processDir, "smaps");
    if (!smaps) {
        return PeerRefusal::gone;
    }
    std::istringstream lines(*smaps);
    std::string line;
    bool executable = false;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            continue;
        }
        const auto colon = line.find(':');
        const auto space = line.find(' ');
        if (colon == std::string::npos || (space != std::string::npos && space < colon)) {
            // A mapping's heading: "start-end perms offset dev inode path".
            std::istringstream fields(line);
            std::string range;
            std::string perms;
            if (!(fields >> range >> perms)) {
                return PeerRefusal::gone;
            }
            executable = perms.size() >= 3 && perms[2] == 'x';
            continue;
        }
        if (executable && line.starts_with("Anonymous:")) {
            std::istringstream value(line.substr(colon + 1));
            unsigned long long kilobytes = 0;
            if (!(value >> kilobytes)) {
                return PeerRefusal::gone;
            }
            if (kilobytes != 0) {
                return PeerRefusal::modifiedCode;
            }
        }
    }
    return std::nullopt;
}

std::optional<PeerRefusal> PeerPolicy::check(const PeerCredentials& peer, int pidfd) const {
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
    // Before anything else: in a user namespace of its own the user holds
    // every capability over the peer (its memory stays writable, whatever it
    // asked of prctl) and over the pids of a pid namespace it made, so no
    // later check would say anything about the process.
    for (const char* name : {"user", "pid"}) {
        const auto same = sameNamespace(dir, name);
        if (!same) {
            return PeerRefusal::gone;
        }
        if (!*same) {
            return PeerRefusal::foreignNamespace;
        }
    }
    if (peer.uid == 0) {
        return PeerRefusal::rootPeer;
    }
    const auto startedBefore = processStartTime(dir);
    if (!startedBefore) {
        return PeerRefusal::gone;
    }
    // The kernel gives a process's files (not its folder) to root while it
    // is not dumpable; a dumpable one can be attached to or written by its
    // own user, between any two of these checks.
    struct stat entry {};
    if (::fstatat(dir, "environ", &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        return PeerRefusal::gone;
    }
    if (entry.st_uid != trustedOwner_) {
        return PeerRefusal::dumpable;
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
    if (const auto refusal = checkPristineCode(dir)) {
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
