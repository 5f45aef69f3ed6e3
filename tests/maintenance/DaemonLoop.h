#pragma once

// The daemon loop served in this process, over socket pairs whose client end
// the test holds.
#include "HelperFixtures.h"
#include "MemoryHelperDaemon.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dornave::testing {

// A cache drop that records its calls and can be held until the test lets go.
struct FakePurge {
    std::atomic<int> calls{0};
    std::atomic<bool> hold{false};
    Gate gate;
    std::function<void()> outcome = [] {};

    CachePurge function() {
        return [this] {
            ++calls;
            if (hold) {
                gate.wait();
            }
            outcome();
        };
    }
};

// The fake /proc entry is the test's own pid, the process the kernel names as
// the writer of every request the test sends.
inline const pid_t kPid = ::getpid();

// Every test of the loop runs both ways the helper holds the process behind a
// connection: the kernel's pidfds, and the pidfd the peer sends (forced here
// on any kernel, as the helper chooses it on a kernel before 6.5).
class DaemonLoop : public ::testing::TestWithParam<PeerPidfds> {
protected:
    DaemonLoop() { proc.process(kPid, tree.app); }

    void SetUp() override {
        if (GetParam() == PeerPidfds::kernel && kernelPeerPidfds() != PeerPidfds::kernel) {
            GTEST_SKIP() << "this kernel hands over no pidfds (SO_PEERPIDFD, Linux 6.5)";
        }
    }

    ~DaemonLoop() override {
        purge.gate.open();
        for (auto& t : servers) {
            t.join();
        }
    }

    // A connection served on its own thread; the test holds the client's end.
    std::unique_ptr<LineClient> connect(std::chrono::milliseconds idle = ConnectionLimits{}.idle) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            throw std::runtime_error("socketpair");
        }
        // As an accepted socket inherits it from the listener: the first
        // request may be written before the connection is served.
        passWriterCredentials(fds[0], GetParam());
        servers.emplace_back([this, fd = fds[0], idle] {
            serveConnection(
                fd, service, policy, [this](int) { return peer(); }, {}, idle, GetParam(), log());
        });
        return std::make_unique<LineClient>(fds[1]);
    }

    PeerCredentials peer() {
        std::scoped_lock guard(peerLock);
        return credentials;
    }
    void setPeer(PeerCredentials c) {
        std::scoped_lock guard(peerLock);
        credentials = c;
    }

    HelperLog log() {
        return [this](const std::string& line) {
            std::scoped_lock guard(peerLock);
            logged.push_back(line);
        };
    }
    // The helper's log lines so far, and none after.
    std::vector<std::string> takeLog() {
        std::scoped_lock guard(peerLock);
        return std::exchange(logged, {});
    }

    bool kernelPidfds() const { return GetParam() == PeerPidfds::kernel; }

    TempHome home;
    InstallTree tree{home};
    FakeProc proc{home};
    PeerPolicy policy{tree.app, proc.root, ::getuid()};
    FakePurge purge;
    MemoryService service{purge.function(), steppingClock()};
    std::mutex peerLock;
    PeerCredentials credentials{.pid = kPid, .uid = 1000};
    std::vector<std::string> logged;
    std::vector<std::thread> servers;
};

} // namespace dornave::testing
