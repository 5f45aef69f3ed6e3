#include "support/MountNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

namespace dornave::testing {

namespace {
bool writeText(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

[[noreturn]] void finish(int fd, const std::string& message) {
    [[maybe_unused]] const ssize_t n = ::write(fd, message.data(), message.size());
    ::_exit(0);
}
} // namespace

std::string runInMountNamespace(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return "pipe failed";
    }
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        return "fork failed";
    }
    if (pid == 0) {
        ::close(fds[0]);
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            finish(fds[1], std::string("skip: no user and mount namespaces here (") +
                               std::strerror(errno) + ")");
        }
        writeText("/proc/self/setgroups", "deny");
        if (!writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
            finish(fds[1], "skip: cannot map the user into a namespace");
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            finish(fds[1], "skip: cannot make mounts private");
        }
        std::string message;
        try {
            message = body();
        } catch (const std::exception& e) {
            message = std::string("exception: ") + e.what();
        }
        finish(fds[1], message);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) {
        return "the child died";
    }
    return out;
}

std::string mountTmpfs(const std::string& folder) {
    if (::mount("dornave-test", folder.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        return std::string("skip: cannot mount a tmpfs (") + std::strerror(errno) + ")";
    }
    return {};
}

} // namespace dornave::testing
