#include "HelperConnection.h"

#include "platform/UniqueFd.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

namespace dornave {

namespace Protocol = MemoryHelperProtocol;

namespace {
// Connects to a Unix-domain stream socket; a negative errno on failure.
int connectTo(const std::filesystem::path& path, platform::UniqueFd& fd) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path) {
        return -ENAMETOOLONG;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return -errno;
    }
    // The helper serves only bytes the kernel has stamped with their writer.
    // Asked on our side, the stamp is on every byte from the first, even
    // when the helper's end has not asked yet (a socket-activated helper
    // that is still starting).
    const int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        return -errno;
    }
    while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINTR) {
            return -errno;
        }
    }
    return 0;
}

// Whether the helper's end is `owner`'s: the socket file (not a link) and the
// process the kernel reports on the connected socket. Anyone can bind a
// socket at a path left free, so the answer is trusted only from the owner.
bool ownedBy(int fd, const std::filesystem::path& path, uid_t owner) {
    struct ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
        peer.uid != owner) {
        return false;
    }
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == owner;
}

// Every request carries a pidfd of this process. Where the kernel cannot
// name the process behind a socket (before Linux 6.5) the helper holds this
// one instead, and serves nothing without it; where it can, the helper checks
// it against the kernel's. A program that cannot open one (before Linux 5.3)
// sends without.
bool sendAll(int fd, std::string_view data) {
    const platform::UniqueFd self(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)));
    while (!data.empty()) {
        iovec io{.iov_base = const_cast<char*>(data.data()), .iov_len = data.size()};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (self) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            const int pidfd = self.get();
            std::memcpy(CMSG_DATA(c), &pidfd, sizeof pidfd);
        }
        // Each piece carries it: a helper reads a piece at a time.
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

enum class LineEnd { line, closed, reset, tooLong };

LineEnd readLine(int fd, std::string& line) {
    line.clear();
    for (;;) {
        char c = 0;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A reset only says that the helper closed before reading all we
            // sent (it refused the peer); like the end of the stream it means
            // the helper is gone for this request.
            return errno == ECONNRESET ? LineEnd::reset : LineEnd::closed;
        }
        if (n == 0) {
            return LineEnd::closed;
        }
        if (c == '\n') {
            return LineEnd::line;
        }
        if (line.size() >= Protocol::maxLineBytes) {
            return LineEnd::tooLong;
        }
        line.push_back(c);
    }
}
} // namespace

struct SocketHelperConnection::State {
    std::filesystem::path path;
    uid_t owner = 0;
    std::mutex lock;
    Handlers handlers;
    platform::UniqueFd fd;
    bool invalidated = false;
};

SocketHelperConnection::SocketHelperConnection(std::filesystem::path socketPath, uid_t owner)
    : state_(std::make_shared<State>()) {
    state_->path = std::move(socketPath);
    state_->owner = owner;
}

SocketHelperConnection::~SocketHelperConnection() {
    invalidate();
    if (reader_.joinable()) {
        // The last holder may be the reader itself (a handler let go of the
        // connection); it then ends on its own, holding its state.
        if (reader_.get_id() == std::this_thread::get_id()) {
            reader_.detach();
        } else {
            reader_.join();
        }
    }
}

void SocketHelperConnection::setHandlers(Handlers handlers) {
    std::scoped_lock guard(state_->lock);
    state_->handlers = std::move(handlers);
}

void SocketHelperConnection::invalidate() {
    std::scoped_lock guard(state_->lock);
    state_->invalidated = true;
    if (state_->fd) {
        ::shutdown(state_->fd.get(), SHUT_RDWR);
    }
}

void SocketHelperConnection::clearCachedMemory(ClearReplyHandler reply) {
    if (reader_.joinable()) {
        return; // one request per connection
    }
    reader_ = std::thread([state = state_, reply = std::move(reply)] {
        Handlers handlers;
        int fd = -1;
        {
            std::scoped_lock guard(state->lock);
            handlers = state->handlers;
            if (state->invalidated) {
                return;
            }
        }
        platform::UniqueFd socket;
        const int error = connectTo(state->path, socket);
        if (error != 0) {
            if (handlers.connectError) {
                handlers.connectError(std::error_code(-error, std::generic_category()).message());
            }
            return;
        }
        if (!ownedBy(socket.get(), state->path, state->owner)) {
            if (handlers.unavailable) {
                handlers.unavailable();
            }
            return;
        }
        {
            std::scoped_lock guard(state->lock);
            if (state->invalidated) {
                return;
            }
            state->fd = std::move(socket);
            fd = state->fd.get();
        }
        std::string line;
        const LineEnd end =
            sendAll(fd, Protocol::encodeRequest(Protocol::Method::clearCachedMemory))
                ? readLine(fd, line)
                : LineEnd::reset;
        switch (end) {
        case LineEnd::line:
            if (const auto answer = Protocol::parseClearReply(line)) {
                reply(*answer);
            } else if (handlers.unavailable) {
                handlers.unavailable();
            }
            break;
        case LineEnd::tooLong:
            if (handlers.unavailable) {
                handlers.unavailable();
            }
            break;
        case LineEnd::reset:
        case LineEnd::closed:
            if (handlers.invalidated) {
                handlers.invalidated();
            }
            break;
        }
    });
}

HelperConnector socketConnector(std::filesystem::path socketPath, uid_t owner) {
    return [path = std::move(socketPath), owner]() -> std::shared_ptr<HelperConnection> {
        return std::make_shared<SocketHelperConnection>(path, owner);
    };
}

std::optional<std::int64_t> pingHelper(const std::filesystem::path& socketPath, uid_t owner) {
    platform::UniqueFd fd;
    if (connectTo(socketPath, fd) != 0 || !ownedBy(fd.get(), socketPath, owner) ||
        !sendAll(fd.get(), Protocol::encodeRequest(Protocol::Method::ping))) {
        return std::nullopt;
    }
    std::string line;
    if (readLine(fd.get(), line) != LineEnd::line) {
        return std::nullopt;
    }
    return Protocol::parsePingReply(line);
}

} // namespace dornave
