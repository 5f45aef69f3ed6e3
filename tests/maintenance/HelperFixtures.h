#pragma once

#include "PeerPolicy.h"
#include "support/TempHome.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dornave::testing {

namespace fs = std::filesystem;

inline void chmodOrFail(const fs::path& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0) {
        throw std::runtime_error("chmod failed: " + path.string());
    }
}

// An installation folder with the application, the helper and the team file,
// owned by the running user (the policy's trusted owner in these tests).
struct InstallTree {
    explicit InstallTree(TempHome& home, std::string team = "ABCDE12345\n")
        : folder(home.path() / "install") {
        chmodOrFail(home.path(), 0755);
        fs::create_directories(folder);
        chmodOrFail(folder, 0755);
        app = TempHome::writeAt(folder / "Dornave", "#!/bin/sh\n");
        chmodOrFail(app, 0755);
        helper = TempHome::writeAt(folder / "DornaveMemoryHelper", "#!/bin/sh\n");
        chmodOrFail(helper, 0755);
        teamFile = TempHome::writeAt(folder / "signing-team", team);
        chmodOrFail(teamFile, 0644);
    }
    fs::path folder;
    fs::path app;
    fs::path helper;
    fs::path teamFile;
};

// A /proc tree with one process whose files the test chooses.
struct FakeProc {
    explicit FakeProc(TempHome& home)
        : root(home.path() / "proc") {
        fs::create_directories(root);
    }

    fs::path process(pid_t pid, const fs::path& exe, long long tracer = 0,
                     unsigned long long start = 123456) const {
        const fs::path dir = root / std::to_string(pid);
        fs::create_directories(dir);
        TempHome::writeAt(dir / "stat",
                          std::to_string(pid) + " (Dornave (main) x) S 1 " + std::to_string(pid) +
                              " 0 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 4 0 " +
                              std::to_string(start) + " 1000 200 18446744073709551615");
        TempHome::writeAt(dir / "status", "Name:\tDornave\nState:\tS (sleeping)\nTracerPid:\t" +
                                              std::to_string(tracer) + "\nUid:\t1000\n");
        std::error_code ignored;
        fs::remove(dir / "exe", ignored);
        fs::create_symlink(exe, dir / "exe");
        // The namespaces of the test itself, which are the policy's own.
        fs::remove_all(dir / "ns", ignored);
        fs::create_directories(dir / "ns");
        for (const char* kind : {"user", "pid"}) {
            fs::create_symlink(fs::path("/proc/self/ns") / kind, dir / "ns" / kind);
        }
        setEnvironment(pid, std::string(std::string_view("HOME=/home/user\0PATH=/usr/bin\0", 30)));
        fs::remove_all(dir / "map_files", ignored);
        fs::create_directories(dir / "map_files");
        TempHome::writeAt(dir / "maps", "");
        TempHome::writeAt(dir / "smaps", "");
        map(pid, exe, "r-xp");
        map(pid, exe, "r--p");
        return dir;
    }

    // Puts the process in a namespace of the kind `kind` ("user", "pid")
    // that is not the test's own.
    void foreignNamespace(pid_t pid, const char* kind) const {
        const fs::path link = root / std::to_string(pid) / "ns" / kind;
        fs::remove(link);
        TempHome::writeAt(link, "another namespace");
    }

    // The process's initial environment, NUL-separated entries.
    void setEnvironment(pid_t pid, const std::string& entries) const {
        TempHome::writeAt(root / std::to_string(pid) / "environ", entries);
    }

    // Adds a mapping of `file` (its map_files link, its maps line and its
    // smaps entry with `copiedKb` of pages the process wrote, which are no
    // longer the file's); a file that does not exist is mapped with inode 1.
    void map(pid_t pid, const fs::path& file, const std::string& perms = "r-xp",
             int copiedKb = 0) const {
        const fs::path dir = root / std::to_string(pid);
        const int index = mappings_++;
        const std::string range =
            std::to_string(100000 + index) + "-" + std::to_string(200000 + index);
        struct stat st {};
        const unsigned long long inode = ::stat(file.c_str(), &st) == 0 ? st.st_ino : 1;
        const std::string line = range + " " + perms + " 00000000 08:02 " + std::to_string(inode) +
                                 "                   " + file.string() + "\n";
        TempHome::writeAt(dir / "maps", readFile(dir / "maps") + line);
        addSmaps(dir, line, copiedKb);
        std::error_code ignored;
        fs::create_symlink(file, dir / "map_files" / range, ignored);
    }

    // Memory that no file holds, as the kernel names it ("" when unnamed).
    void mapAnonymous(pid_t pid, const std::string& perms, const std::string& name = "") const {
        const fs::path dir = root / std::to_string(pid);
        const int index = mappings_++;
        const std::string line = std::to_string(100000 + index) + "-" +
                                 std::to_string(200000 + index) + " " + perms +
                                 " 00000000 00:00 0                   " + name + "\n";
        TempHome::writeAt(dir / "maps", readFile(dir / "maps") + line);
        addSmaps(dir, line, 0);
    }

    fs::path root;

private:
    static void addSmaps(const fs::path& dir, const std::string& heading, int copiedKb) {
        // Dirty but not copied: a file page not yet written back.
        TempHome::writeAt(dir / "smaps", readFile(dir / "smaps") + heading +
                                             "Size:                  4 kB\n"
                                             "Private_Dirty:         4 kB\n"
                                             "Anonymous:             " +
                                             std::to_string(copiedKb) +
                                             " kB\n"
                                             "VmFlags: rd ex mr mw me\n");
    }

    mutable int mappings_ = 0;
};

// A latch a fake waits on until the test opens it.
class Gate {
public:
    void open() {
        std::scoped_lock guard(lock_);
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return open_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

// A clock a minute further on at every reading, for services whose tests
// run purges back to back and are not about the cool-down between them.
// A listening socket as systemd hands it over (PassCredentials=yes): the flag
// is on before anyone can connect, since a connection takes it from the
// listener when it is made, and bytes written before the helper accepts must
// carry their writer too. -1 when any step fails.
inline int listeningSocket(const fs::path& path, int backlog) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || !passWriterCredentials(fd) ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

inline std::function<std::chrono::steady_clock::time_point()> steppingClock() {
    auto readings = std::make_shared<std::atomic<int>>(0);
    return [readings] {
        return std::chrono::steady_clock::time_point() + std::chrono::minutes(++*readings);
    };
}

// Waits (generously) for a condition that another thread makes true.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::seconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Sends `text` in one piece carrying `fds` (none: no descriptor at all).
inline bool sendCarrying(int fd, const std::string& text, const std::vector<int>& fds) {
    iovec io{.iov_base = const_cast<char*>(text.data()), .iov_len = text.size()};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
    if (!fds.empty()) {
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    return ::sendmsg(fd, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// A pidfd of the process `pid` (this one by default); -1 when it cannot be had.
inline int pidfdOf(pid_t pid = ::getpid()) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// The client's end of a socket: whole lines out, each with a pidfd of this
// process as the application sends it, one line back (or nothing at the end
// of the connection), each wait bounded.
class LineClient {
public:
    explicit LineClient(int fd)
        : fd_(fd) {}
    ~LineClient() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool send(const std::string& text) {
        const int self = pidfdOf();
        const bool sent =
            sendCarrying(fd_, text, self >= 0 ? std::vector<int>{self} : std::vector<int>{});
        if (self >= 0) {
            ::close(self);
        }
        return sent;
    }

    // The next line without its line feed; nothing when the other end closed.
    std::optional<std::string> readLine(std::chrono::seconds bound = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                throw std::runtime_error("no line within the bound");
            }
            pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                return std::nullopt;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    int fd() const { return fd_; }

private:
    int fd_;
    std::string buffer_;
};

} // namespace dornave::testing
