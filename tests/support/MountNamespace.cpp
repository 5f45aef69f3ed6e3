/*
 * Gives a test body a forked child with user and mount namespaces of its own, where it holds the
 * rights to mount without being root outside. The mount helpers are meant to be called from that
 * body. Setup failures come back as "skip: " messages, which the body can pass on as its own
 * result.
 */
#include "support/MountNamespace.h"

#include "support/ForkedChild.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

} // namespace

std::string runInMountNamespace(const std::function<std::string()>& body) {
    // Read before unshare, because inside the new namespace the ids are unmapped until the maps
    // are written.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    return runInChild([&]() -> std::string {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return std::string("skip: no user and mount namespaces here (") + std::strerror(errno) +
                   ")";
        }
        // An unprivileged process may write gid_map only after setgroups is denied.
        writeText("/proc/self/setgroups", "deny");
        // "0 1000 1" makes user 1000 outside appear as root inside, for one id.
        if (!writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
            return "skip: cannot map the user into a namespace";
        }
        // Keeps mounts made here from spreading to other namespaces.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return "skip: cannot make mounts private";
        }
        return body();
    });
}

std::string mountTmpfs(const std::string& folder) {
    if (::mount("dornave-test", folder.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        return std::string("skip: cannot mount a tmpfs (") + std::strerror(errno) + ")";
    }
    return {};
}

std::string mountReadOnly(const std::string& folder) {
    // Two steps, because the first bind call ignores a read-only flag; only the remount applies
    // it.
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        return std::string("skip: cannot mount a folder read-only (") + std::strerror(errno) + ")";
    }
    return {};
}

} // namespace dornave::testing
