// What each read of a connection must carry, both ways the helper holds the
// process behind it, and the line the helper logs for each refusal.
#include "DaemonLoop.h"
#include "HelperFixtures.h"
#include "MemoryHelperDaemon.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
namespace P = MemoryHelperProtocol;
using testing::DaemonLoop;
using testing::kPid;

// A child that only waits until its pipe closes.
struct Sleeper {
    Sleeper() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[1]);
            char byte = 0;
            [[maybe_unused]] const ssize_t n = ::read(fds[0], &byte, 1);
            ::_exit(0);
        }
        ::close(fds[0]);
        hold = fds[1];
    }
    ~Sleeper() {
        ::close(hold);
        ::waitpid(pid, nullptr, 0);
    }
    pid_t pid = -1;
    int hold = -1;
};

TEST_P(DaemonLoop, EachReadBringsOnePidfdOfTheConnector) {
    const std::string ping = P::encodeRequest(P::Method::ping);
    Sleeper other;
    struct Case {
        const char* name;
        std::function<std::vector<int>()> descriptors;
        bool servedWithKernelPidfds;
        bool servedWithSentPidfds;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"its own pidfd", [] { return std::vector<int>{testing::pidfdOf()}; }, true, true, ""},
        // The kernel's pidfds name the writer without it; nothing else does.
        {"no descriptor", [] { return std::vector<int>{}; }, true, false, "no pidfd sent"},
        {"its pidfd twice",
         [] {
             return std::vector<int>{testing::pidfdOf(), testing::pidfdOf()};
         },
         false, false, "more than one descriptor"},
        {"a pidfd of another process",
         [&] { return std::vector<int>{testing::pidfdOf(other.pid)}; }, false, false,
         "pidfd of another process"},
        // pidfd_send_signal takes a /proc/<pid> folder too.
        {"its /proc folder",
         [] { return std::vector<int>{::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC)}; },
         false, false, "not a pidfd"},
        {"a pipe",
         [] {
             int fds[2];
             if (::pipe2(fds, O_CLOEXEC) != 0) {
                 throw std::runtime_error("pipe");
             }
             ::close(fds[1]);
             return std::vector<int>{fds[0]};
         },
         false, false, "not a pidfd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = connect();
        const auto fds = c.descriptors();
        for (const int fd : fds) {
            ASSERT_GE(fd, 0);
        }
        ASSERT_TRUE(testing::sendCarrying(client->fd(), ping, fds));
        for (const int fd : fds) {
            ::close(fd);
        }
        const bool served = kernelPidfds() ? c.servedWithKernelPidfds : c.servedWithSentPidfds;
        if (served) {
            EXPECT_EQ(client->readLine(), "1");
            EXPECT_EQ(takeLog(), std::vector<std::string>{});
        } else {
            EXPECT_EQ(client->readLine(), std::nullopt);
            EXPECT_EQ(takeLog(), std::vector<std::string>{refusalLine(peer(), c.reason)});
        }
    }
    EXPECT_EQ(purge.calls, 0);
}

// A connection made by a child process on a real listening socket: one that
// wrote its request with its own pidfd and died (reaped, so its pid number is
// free again), and one whose pid number the helper is told now names a
// running Dornave (this test, which the fake /proc shows as the installed
// application), sending that Dornave's pidfd.
TEST_P(DaemonLoop, AConnectorThatDiedOrWhoseNumberADornaveHoldsIsRefused) {
    const fs::path path = home.path() / "helper.sock";
    const int listener = testing::listeningSocket(path, 4);
    ASSERT_GE(listener, 0);
    struct Case {
        const char* name;
        bool dies;
        const char* sentReason;
    } cases[] = {
        {"died after writing", true, "sender gone"},
        {"its number names a running Dornave", false, "written by another process"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::_exit(2);
            }
            const int pidfd = testing::pidfdOf(c.dies ? ::getpid() : ::getppid());
            if (!testing::sendCarrying(fd, P::encodeRequest(P::Method::ping), {pidfd})) {
                // The helper may turn a connector away before it writes (the
                // kernel names the peer at connect): no answer either.
                ::_exit(c.dies ? 3 : 0);
            }
            if (c.dies) {
                ::_exit(0);
            }
            // 0 when the helper ended the connection without an answer (a
            // reset, when it never read what was sent).
            pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
            char reply[16];
            ::_exit(::poll(&p, 1, 20'000) == 1 && ::recv(fd, reply, sizeof reply, 0) <= 0 ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        const PeerCredentials reported{.pid = c.dies ? child : kPid, .uid = 1000};
        // Everything the policy reads about the connector says Dornave.
        proc.process(reported.pid, tree.app);
        int status = -1;
        if (c.dies) {
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_EQ(status, 0);
        }
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(fd, 0);
        serveConnection(
            fd, service, policy, [&](int) { return reported; }, {}, std::chrono::seconds(5),
            GetParam(), log());
        if (!c.dies) {
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_EQ(status, 0) << "the child got an answer";
        }
        const auto lines = takeLog();
        ASSERT_EQ(lines.size(), 1u);
        if (kernelPidfds()) {
            // Turned away when it connected; the exact fault depends on what
            // this kernel makes of a reaped peer's pidfd.
            EXPECT_TRUE(lines[0].starts_with(refusalLine(reported, ""))) << lines[0];
        } else {
            EXPECT_EQ(lines[0], refusalLine(reported, c.sentReason));
        }
    }
    ::close(listener);
    EXPECT_EQ(purge.calls, 0);
}

TEST_P(DaemonLoop, APeerInAnotherNamespaceIsRefusedWithItsOwnReason) {
    EXPECT_EQ(refusalLine(PeerCredentials{.pid = 4242, .uid = 1000}, "foreign namespace"),
              "Refused pid 4242 (uid 1000): foreign namespace");
    for (const char* kind : {"user", "pid"}) {
        SCOPED_TRACE(kind);
        // Traced too: the namespace is what the helper names.
        proc.process(kPid, tree.app, 31337);
        proc.foreignNamespace(kPid, kind);
        auto client = connect();
        client->send(P::encodeRequest(P::Method::clearCachedMemory));
        EXPECT_EQ(client->readLine(), std::nullopt);
        EXPECT_EQ(takeLog(), std::vector<std::string>{refusalLine(peer(), "foreign namespace")});
    }
    EXPECT_EQ(purge.calls, 0);
}

} // namespace
} // namespace dornave
