#pragma once

// A small HTTP server of a test's own on a free loopback port, for clients
// that must be run for real (curl, the downloader) without reaching out.

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dornave::testing {

// A socket listening on 127.0.0.1 at a port the system picked.
class LoopbackListener {
public:
    // Throws when no port can be had.
    explicit LoopbackListener(int backlog = 4);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int fd() const { return fd_; }
    unsigned port() const { return port_; }

private:
    int fd_ = -1;
    unsigned port_ = 0;
};

// Answers `count` requests, one a connection, each with the status and JSON
// body that `answer` gives for its path, and keeps what it read. A request
// counts as read with its head and as much body as it announces.
class ScriptedHttpServer {
public:
    using Answer = std::function<std::pair<int, std::string>(const std::string& path)>;

    ScriptedHttpServer(Answer answer, int count);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    unsigned port() const { return listener_.port(); }
    // Every request, whole, once the server is done with them.
    const std::vector<std::string>& requests();

private:
    void finish();
    void serve();

    Answer answer_;
    int count_;
    LoopbackListener listener_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

} // namespace dornave::testing
