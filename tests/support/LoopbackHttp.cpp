/*
 * Serves scripted answers over real sockets on the loopback address. The server's constructor
 * starts a thread that takes connections one after another, reads each request, stores it and
 * replies with what the callback gives. Callers reach the stored requests only after joining that
 * thread, so the list needs no lock. Timeouts on each wait let the thread end even if a client
 * stays away.
 */
#include "support/LoopbackHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace dornave::testing {

namespace {

// The head and as much body as it announces.
bool complete(const std::string& request) {
    const std::size_t end = request.find("\r\n\r\n");
    if (end == std::string::npos) {
        return false;
    }
    const std::size_t at = request.find("Content-Length: ");
    if (at == std::string::npos || at > end) {
        return true;
    }
    // The 16 skips "Content-Length: ". With the blank line found at 60 and an announced body of 5,
    // the request is complete at 60 + 4 + 5 = 69 bytes.
    return request.size() >= end + 4 + std::stoul(request.substr(at + 16));
}

} // namespace

LoopbackListener::LoopbackListener(int backlog) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname then reports.
    address.sin_port = 0;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, backlog) != 0) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        throw std::runtime_error("could not listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
    ::close(fd_);
}

ScriptedHttpServer::ScriptedHttpServer(Answer answer, int count)
    : answer_(std::move(answer))
    , count_(count) {
    // Started in the body, when all members, the listener included, are ready for serve to use.
    thread_ = std::thread([this] { serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
    finish();
}

// Blocks until `count` connections are served or a wait runs out, so call it after the client has
// made its requests.
const std::vector<std::string>& ScriptedHttpServer::requests() {
    finish();
    return requests_;
}

void ScriptedHttpServer::finish() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ScriptedHttpServer::serve() {
    for (int served = 0; served < count_; ++served) {
        pollfd fd{listener_.fd(), POLLIN, 0};
        // Without this limit a client that sends fewer requests than `count` would leave finish
        // joined to the thread forever.
        if (::poll(&fd, 1, 30'000) <= 0) {
            return;
        }
        const int connection = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            return;
        }
        std::string request;
        char buffer[4096];
        while (!complete(request)) {
            pollfd in{connection, POLLIN, 0};
            if (::poll(&in, 1, 10'000) <= 0) {
                break;
            }
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // A request cut short by a timeout or a closed connection is recorded and answered too.
        requests_.push_back(request);
        // The path lies between the first two spaces: in "GET /v1/x HTTP/1.1" they are at 3 and 9,
        // which gives 5 characters from position 4.
        const std::size_t space = request.find(' ');
        const std::string path =
            request.substr(space + 1, request.find(' ', space + 1) - space - 1);
        const auto [status, body] = answer_(path);
        const std::string reply =
            "HTTP/1.1 " + std::to_string(status) +
            " Scripted\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        // MSG_NOSIGNAL turns a client that has hung up into an error result instead of a SIGPIPE
        // that would end the test.
        [[maybe_unused]] const ssize_t sent =
            ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::shutdown(connection, SHUT_WR);
        ::close(connection);
    }
}

} // namespace dornave::testing
