/*
 * Decides by a non-blocking flock which process owns a data folder, and carries one line from a
 * later process to the owner. The lock result tells a held lock from one taken elsewhere and from
 * a failure. The socket path comes from the runtime folder and a hash of the data folder, so both
 * sides reach the same name without exchanging it. handOver then connects, sends and waits, with
 * separate time limits for connecting and for the answer.
 */
#include "platform/SingleInstance.h"

#include "platform/AtomicFile.h"
#include "platform/Sha256.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace dornave::platform {

namespace fs = std::filesystem;

namespace {

std::string errorText(int error) {
    return std::strerror(error);
}

using Clock = std::chrono::steady_clock;

int remainingMilliseconds(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, because poll would take a negative timeout as "wait forever"; 0 makes it
    // look once and return.
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

InstanceLock lockDataFolder(const fs::path& dataFolder) {
    InstanceLock lock;
    try {
        createPrivateFolders(dataFolder);
    } catch (const std::exception& failure) {
        lock.problem =
            "the data folder " + dataFolder.native() + " could not be made: " + failure.what();
        return lock;
    }
    const fs::path file = dataFolder / kInstanceLockFile;
    // O_CLOEXEC matters for the lock: a program started from here would otherwise inherit the
    // descriptor and keep the folder locked after this process ended.
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!fd) {
        lock.problem =
            "the lock file " + file.native() + " could not be opened: " + errorText(errno);
        return lock;
    }
    struct stat status {};
    // Checked on the open descriptor, not the path, so the file examined is the one that gets
    // locked.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid()) {
        lock.problem = "the lock file " + file.native() + " is not a file of this user's";
        return lock;
    }
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno == EWOULDBLOCK) {
            lock.state = InstanceLock::State::taken;
        } else {
            lock.problem =
                "the lock file " + file.native() + " could not be locked: " + errorText(errno);
        }
        return lock;
    }
    lock.state = InstanceLock::State::held;
    // Closing the descriptor would release the lock, so the caller must keep the returned
    // InstanceLock alive.
    lock.fd = std::move(fd);
    return lock;
}

std::optional<fs::path> privateRuntimeFolder() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    struct stat status {};
    // lstat does not follow a link, so a link to a folder is refused. Any permission bit for group
    // or others refuses it too: 0700 passes, 0750 does not.
    if (::lstat(value, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & 0077) != 0) {
        return std::nullopt;
    }
    return fs::path(value);
}

fs::path instanceSocket(const fs::path& runtimeFolder, const fs::path& dataFolder) {
    std::error_code failed;
    // Works even when the end of the path does not exist yet; only if resolving fails is the path
    // tidied as text, with links left in.
    fs::path resolved = fs::weakly_canonical(dataFolder, failed);
    if (failed) {
        resolved = dataFolder.lexically_normal();
    }
    // Sixteen hex digits keep the name at 29 bytes however long the data folder's path is, as
    // sun_path has little room.
    return runtimeFolder /
           ("dornave-" + Sha256::hexDigest(resolved.native()).substr(0, 16) + ".sock");
}

std::optional<std::string> handOver(const fs::path& socket, const std::string& requestLine,
                                    HandOverLimits limits) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that exactly fills sun_path is refused too, since the copy below includes the closing
    // NUL.
    if (socket.native().size() >= sizeof address.sun_path) {
        return "its socket path is too long";
    }
    std::memcpy(address.sun_path, socket.c_str(), socket.native().size() + 1);

    // A holder that has just taken the lock may not be listening yet.
    const auto connectBy = Clock::now() + limits.connect;
    UniqueFd fd;
    for (;;) {
        // Each try gets a new socket, because POSIX leaves a socket's state unspecified after a
        // failed connect.
        fd = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) {
            return "no socket could be made: " + errorText(errno);
        }
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            break;
        }
        const int error = errno;
        // No socket file yet, no listener behind it, a full queue or a signal may pass, so these
        // are retried; other errors end at once. The clock is read after the try, so even a zero
        // limit gets one attempt.
        if ((error != ENOENT && error != ECONNREFUSED && error != EAGAIN && error != EINTR) ||
            Clock::now() >= connectBy) {
            return "its socket " + socket.native() + " does not answer: " + errorText(error);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    const auto answerBy = Clock::now() + limits.answer;
    std::string line = requestLine + "\n";
    std::string_view pending = line;
    while (!pending.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // process.
        const ssize_t n = ::send(fd.get(), pending.data(), pending.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return "the request could not be sent: " + errorText(errno);
        }
        pending.remove_prefix(static_cast<std::size_t>(n));
    }
    std::string answer;
    for (;;) {
        pollfd ready{fd.get(), POLLIN, 0};
        // Worked out anew each round, so signals or an answer that trickles in cannot stretch the
        // limit.
        const int left = remainingMilliseconds(answerBy);
        const int polled = ::poll(&ready, 1, left);
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return std::string("it did not answer in time");
        }
        char bytes[256];
        const ssize_t n = ::recv(fd.get(), bytes, sizeof bytes, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::string("it closed the connection without answering");
        }
        answer.append(bytes, static_cast<std::size_t>(n));
        if (answer.find('\n') != std::string::npos) {
            // Any complete line counts as an answer; its text is not looked at.
            return std::nullopt;
        }
        if (answer.size() > 4096) {
            return std::string("its answer could not be read");
        }
    }
}

} // namespace dornave::platform
