#include "MemoryHelperDaemon.h"
#include "DaemonLoop.h"
#include "HelperFixtures.h"
#include "MemoryHelperIdentity.h"
#include "base/DornaveError.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
namespace P = MemoryHelperProtocol;
using testing::DaemonLoop;
using testing::kPid;
using testing::LineClient;

// Runs each DaemonLoop test twice, once for each way the daemon can come by the peer's pidfd, so
// both ways have to give the same answers. The lambda gives the two runs readable names in place
// of index numbers.
INSTANTIATE_TEST_SUITE_P(BothWays, DaemonLoop,
                         ::testing::Values(PeerPidfds::kernel, PeerPidfds::sent),
                         [](const ::testing::TestParamInfo<PeerPidfds>& info) {
                             return info.param == PeerPidfds::kernel ? "KernelPidfds"
                                                                     : "SentPidfds";
                         });

TEST_P(DaemonLoop, AnswersPing) {
    auto client = connect();
    ASSERT_TRUE(client->send(P::encodeRequest(P::Method::ping)));
    // The reply is "1" plus a newline on the wire; readLine hands it over without the newline.
    EXPECT_EQ(client->readLine(), "1");
    EXPECT_EQ(purge.calls, 0);
}

TEST_P(DaemonLoop, ClearsTheCacheAndReportsSuccess) {
    auto client = connect();
    ASSERT_TRUE(client->send(P::encodeRequest(P::Method::clearCachedMemory)));
    EXPECT_EQ(client->readLine(), "{\"success\":true}");
    EXPECT_EQ(purge.calls, 1);
    // Checked right after the reply, with no wait: the service has to be idle before the reply
    // goes out, or this would fail now and then.
    EXPECT_FALSE(service.running());
}

TEST_P(DaemonLoop, ASecondRequestWhileOneRunsIsAnsweredAtOnce) {
    purge.hold = true;
    auto first = connect();
    auto second = connect();
    ASSERT_TRUE(first->send(P::encodeRequest(P::Method::clearCachedMemory)));
    // Sending alone does not prove that the purge has begun. Without this wait the second request
    // could arrive first and become the run itself.
    ASSERT_TRUE(testing::eventually([&] { return purge.calls == 1; }));
    ASSERT_TRUE(second->send(P::encodeRequest(P::Method::clearCachedMemory)));
    EXPECT_EQ(second->readLine(),
              "{\"message\":\"A memory cleanup is already running.\",\"success\":false}");
    // The same connection may ask again too; the run under way is untouched.
    ASSERT_TRUE(first->send(P::encodeRequest(P::Method::clearCachedMemory)));
    EXPECT_EQ(first->readLine(),
              "{\"message\":\"A memory cleanup is already running.\",\"success\":false}");
    // The first connection has sent two requests and gets two lines: the refusal came at once, the
    // result of its own run comes last. Replies follow the order of completion, not of the
    // requests.
    purge.gate.open();
    EXPECT_EQ(first->readLine(), "{\"success\":true}");
    EXPECT_EQ(purge.calls, 1);
}

// The client sends again as soon as it has read a reply. A service that went idle only after
// replying could refuse run 2 or 3 as already running.
TEST_P(DaemonLoop, ARequestRightAfterAReplyStartsANewRun) {
    auto client = connect();
    for (int run = 1; run <= 3; ++run) {
        ASSERT_TRUE(client->send(P::encodeRequest(P::Method::clearCachedMemory)));
        EXPECT_EQ(client->readLine(), "{\"success\":true}");
        EXPECT_EQ(purge.calls, run);
    }
}

// A process error keeps its text inside the helper's sentence, while a time-out and any other
// exception share one general sentence. The text "fork" of the last case therefore never reaches
// the client.
TEST_P(DaemonLoop, FailuresOfTheDropBecomeTheHelpersSentences) {
    struct Case {
        std::function<void()> outcome;
        std::string reply;
    };
    const std::vector<Case> cases{
        {[] { throw DornaveError::process("Permission denied"); },
         "{\"message\":\"The system couldn\u2019t clear cached memory: Permission "
         "denied\",\"success\":false}"},
        {[] { throw DornaveError::process("exit code 1"); },
         "{\"message\":\"The system couldn\u2019t clear cached memory: exit code "
         "1\",\"success\":false}"},
        {[] { throw DornaveError::timedOut(); },
         "{\"message\":\"Memory cleanup couldn\u2019t finish. Please try again when the computer "
         "is less busy.\",\"success\":false}"},
        {[] { throw std::runtime_error("fork"); },
         "{\"message\":\"Memory cleanup couldn\u2019t finish. Please try again when the computer "
         "is less busy.\",\"success\":false}"},
    };
    auto client = connect();
    for (const auto& c : cases) {
        // The outcome is replaced while no purge runs: the previous reply has been read and the
        // service was found idle, so no other thread is using the function.
        purge.outcome = c.outcome;
        ASSERT_TRUE(client->send(P::encodeRequest(P::Method::clearCachedMemory)));
        EXPECT_EQ(client->readLine(), c.reply);
        EXPECT_FALSE(service.running()) << "the service is idle again";
    }
}

TEST_P(DaemonLoop, MalformedLinesAreAnsweredAndRunNothing) {
    auto client = connect();
    // In order: an empty line, plain text, an unknown method, a known method with an extra key, an
    // array in place of an object, and a byte that is not valid UTF-8.
    for (const std::string& line : std::vector<std::string>{
             "", "hello", "{\"method\":\"purge\"}", "{\"method\":\"clearCachedMemory\",\"x\":1}",
             "[\"clearCachedMemory\"]", "{\"method\":\"clear\xff\"}"}) {
        ASSERT_TRUE(client->send(line + "\n"));
        // The reply has an "error" key and no "success" key, so a client cannot take it for the
        // result of a purge.
        EXPECT_EQ(client->readLine(), "{\"error\":\"The request couldn\u2019t be read.\"}") << line;
    }
    ASSERT_TRUE(client->send(P::encodeRequest(P::Method::ping)));
    EXPECT_EQ(client->readLine(), "1") << "the connection stays usable";
    EXPECT_EQ(purge.calls, 0);
}

TEST_P(DaemonLoop, AnOverlongLineEndsTheConnection) {
    auto client = connect();
    // There is no newline in these bytes, so the daemon has to give up on length alone. It cannot
    // tell where a next request would begin, which is why the connection ends here, whereas a
    // malformed but complete line leaves it open.
    ASSERT_TRUE(client->send(std::string(P::maxLineBytes + 10, 'x')));
    EXPECT_EQ(client->readLine(), "{\"error\":\"The request couldn\u2019t be read.\"}");
    EXPECT_EQ(client->readLine(), std::nullopt);
    EXPECT_EQ(purge.calls, 0);
}

// Each case spoils one property of an otherwise acceptable peer: its user, its executable, the
// absence of a tracer, or the file mode of the executable. The client sees only the end of the
// connection and is not told which check failed.
TEST_P(DaemonLoop, ARefusedPeerGetsNoAnswerAndNothingRuns) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases{
        {"root peer", [&] { setPeer({.pid = kPid, .uid = 0}); }},
        {"foreign executable",
         [&] { proc.process(kPid, testing::TempHome::writeAt(home.path() / "elsewhere", "x")); }},
        {"traced", [&] { proc.process(kPid, tree.app, 31337); }},
        {"untrusted executable", [&] { testing::chmodOrFail(tree.app, 0777); }},
    };
    for (const auto& c : cases) {
        // The cases share one fixture, so each round first puts back what the previous one
        // spoiled. The arrangement comes before connect, so it is in force however early the
        // daemon looks at the peer.
        proc.process(kPid, tree.app);
        testing::chmodOrFail(tree.app, 0755);
        setPeer({.pid = kPid, .uid = 1000});
        c.arrange();
        auto client = connect();
        // The result is ignored because the daemon may have closed the connection before the
        // request is written.
        client->send(P::encodeRequest(P::Method::clearCachedMemory));
        EXPECT_EQ(client->readLine(), std::nullopt) << c.name;
    }
    EXPECT_EQ(purge.calls, 0);
}

// The connector passes every check, but the request comes from a child that
// kept the socket: the kernel names the child as its writer.
TEST_P(DaemonLoop, ARequestWrittenByAnotherProcessOnTheSocketIsRefused) {
    auto client = connect();
    const pid_t child = ::fork();
    // The child leaves through _exit, which skips destructors and exit handlers, so it does not
    // tear down the fixture it inherited from the test.
    if (child == 0) {
        const std::string request = P::encodeRequest(P::Method::clearCachedMemory);
        ::_exit(::send(client->fd(), request.data(), request.size(), MSG_NOSIGNAL) ==
                        static_cast<ssize_t>(request.size())
                    ? 0
                    : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Status 0 means the child wrote the whole request. The silence that follows is then a refusal
    // and not a request that was never sent.
    ASSERT_EQ(status, 0);
    EXPECT_EQ(client->readLine(), std::nullopt);
    EXPECT_EQ(purge.calls, 0);
}

// A connector whose pidfd cannot be had (its pid number no longer names the
// process that connected) is never judged by the pid alone.
TEST_P(DaemonLoop, AConnectorWithoutItsPidfdIsRefused) {
    // The /proc entry and the user are both acceptable for this pid, so the missing pidfd is the
    // only ground left for refusing it.
    constexpr pid_t elsewhere = 4242;
    proc.process(elsewhere, tree.app);
    setPeer({.pid = elsewhere, .uid = 1000});
    auto client = connect();
    client->send(P::encodeRequest(P::Method::ping));
    EXPECT_EQ(client->readLine(), std::nullopt);
}

TEST_P(DaemonLoop, ThePeerIsCheckedAgainForEveryRequest) {
    auto client = connect();
    ASSERT_TRUE(client->send(P::encodeRequest(P::Method::ping)));
    // The answered ping shows that this peer was accepted at first, so the later refusal can only
    // come from a check made for the second request.
    ASSERT_EQ(client->readLine(), "1");
    proc.process(kPid, tree.app, 99); // a tracer attached after connecting
    ASSERT_TRUE(client->send(P::encodeRequest(P::Method::clearCachedMemory)));
    EXPECT_EQ(client->readLine(), std::nullopt);
    EXPECT_EQ(purge.calls, 0);
}

TEST_P(DaemonLoop, AReplyAfterTheCallerLeftGoesNowhereElse) {
    purge.hold = true;
    {
        // The client lives only in this block. Its connection is gone when the block ends, while
        // its purge is still held at the gate.
        auto client = connect();
        ASSERT_TRUE(client->send(P::encodeRequest(P::Method::clearCachedMemory)));
        ASSERT_TRUE(testing::eventually([&] { return purge.calls == 1; }));
    }
    // A new connection may get the old descriptor number; it must not get the
    // old reply.
    auto next = connect();
    // The gate opens only once the new connection exists, so the orphaned reply becomes ready at a
    // time when it could be misdelivered.
    purge.gate.open();
    ASSERT_TRUE(testing::eventually([&] { return !service.running(); }));
    // A stray clear reply would be queued ahead of the ping's answer and would be read here in
    // place of "1".
    ASSERT_TRUE(next->send(P::encodeRequest(P::Method::ping)));
    EXPECT_EQ(next->readLine(), "1");
}

TEST_P(DaemonLoop, AnIdleConnectionIsClosedButNotOneAwaitingItsReply) {
    using namespace std::chrono_literals;
    auto idle = connect(200ms);
    // The end of the stream is the only thing that can end this read, since nothing was sent that
    // could be answered.
    EXPECT_EQ(idle->readLine(), std::nullopt) << "closed without a request";

    purge.hold = true;
    auto waiting = connect(200ms);
    ASSERT_TRUE(waiting->send(P::encodeRequest(P::Method::clearCachedMemory)));
    ASSERT_TRUE(testing::eventually([&] { return purge.calls == 1; }));
    // 700 ms covers three whole periods of 200 ms. If waiting for a reply counted as idle, the
    // connection would be closed before the gate opens.
    std::this_thread::sleep_for(700ms); // several idle periods while the purge runs
    purge.gate.open();
    EXPECT_EQ(waiting->readLine(), "{\"success\":true}");
    EXPECT_EQ(waiting->readLine(), std::nullopt) << "idle again once answered";
}

// The test sets the clock by hand and asks at chosen moments. A purge is allowed once 60 seconds
// have passed since the last one started, and the time left is given in whole seconds, rounded up.
TEST(MemoryServiceCoolDown, OnePurgePerMinuteWhoeverAsks) {
    using namespace std::chrono_literals;
    std::atomic<int> calls{0};
    std::mutex lock;
    // Starting an hour after the clock's zero keeps the first request clear of the cool-down even
    // if a last start were stored as zero.
    auto now = std::chrono::steady_clock::time_point() + 1h;
    MemoryService service([&] { ++calls; },
                          [&] {
                              // The lock lets the service read the clock from a thread of its own
                              // while the test sets it.
                              std::scoped_lock guard(lock);
                              return now;
                          });
    const auto at = [&](std::chrono::milliseconds after) {
        {
            std::scoped_lock guard(lock);
            now = std::chrono::steady_clock::time_point() + 1h + after;
        }
        std::promise<P::ClearReply> answered;
        service.clearCachedMemory([&](const P::ClearReply& reply) { answered.set_value(reply); });
        // Blocks until the reply has come, so the requests run strictly one after another and the
        // promise outlives the callback that refers to it. A second reply to one request would
        // make set_value throw.
        return answered.get_future().get();
    };
    const auto coolingDown = [](const char* left) {
        return P::ClearReply{.success = false,
                             .message = std::string("Cached memory was cleared less than a "
                                                    "minute ago. Try again in ") +
                                        left + "."};
    };
    EXPECT_EQ(at(0ms), P::ClearReply{.success = true});
    // 60 - 10 = 50 seconds are left.
    EXPECT_EQ(at(10s), coolingDown("50 seconds"));
    // 0.8 seconds are left. Rounded up they make 1, which also takes the singular form; rounded
    // down the text would promise 0 seconds.
    EXPECT_EQ(at(59'200ms), coolingDown("1 second"));
    EXPECT_EQ(calls, 1);
    // Exactly 60 seconds is enough. The refused requests at 10 s and 59.2 s did not restart the
    // minute, or this one would be refused too.
    EXPECT_EQ(at(60s), P::ClearReply{.success = true});
    EXPECT_EQ(at(61s), coolingDown("59 seconds")) << "counted from the last start";
    EXPECT_EQ(calls, 2);
}

// The listener over a real socket, the peer reader telling each connection's
// user.
TEST(ConnectionLimits, ConnectionsOverTheLimitsAreToldTheHelperIsBusy) {
    // The peer reader reports the test's own pid, which is the process really at the other end,
    // and only the user id is made up.
    const pid_t pid = ::getpid();
    const std::string busy = "{\"message\":\"The memory helper is busy with other requests. "
                             "Please try again in a moment.\",\"success\":false}";
    struct Case {
        const char* name;
        bool sameUser;
        ConnectionLimits limits;
        std::size_t served;
    } cases[] = {
        {"one user", true, {}, 4},
        {"all users", false, {.idle = std::chrono::seconds(10), .total = 3, .perUser = 4}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempHome home;
        testing::InstallTree tree(home);
        testing::FakeProc proc(home);
        proc.process(pid, tree.app);
        const PeerPolicy policy(tree.app, proc.root, ::getuid());
        MemoryService service([] {}, testing::steppingClock());
        const fs::path path = home.path() / "helper.sock";
        const int listener = testing::listeningSocket(path, 16);
        ASSERT_GE(listener, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // Counts up from 1000, one new user id for each connection of the second case.
        std::atomic<uid_t> next{1000};
        std::jthread server([&](std::stop_token stop) {
            serveListener(
                listener, service, policy, stop,
                [&](int) {
                    return PeerCredentials{.pid = pid, .uid = c.sameUser ? uid_t{1000} : next++};
                },
                c.limits);
        });
        const auto connectClient = [&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                throw std::runtime_error("connect");
            }
            return std::make_unique<LineClient>(fd);
        };
        std::vector<std::unique_ptr<LineClient>> clients;
        for (std::size_t i = 0; i < c.served; ++i) {
            clients.push_back(connectClient());
            // connect() succeeds as soon as the connection is queued. Only an answered ping proves
            // that the server has accepted and counted it before the next one arrives.
            ASSERT_TRUE(clients.back()->send(P::encodeRequest(P::Method::ping)));
            ASSERT_EQ(clients.back()->readLine(), "1") << i;
        }
        auto refused = connectClient();
        refused->send(P::encodeRequest(P::Method::clearCachedMemory));
        EXPECT_EQ(refused->readLine(), busy);
        EXPECT_EQ(refused->readLine(), std::nullopt);

        // Once one leaves, a newcomer is served again.
        clients.erase(clients.begin());
        // The server notices the departure a little later, so the first newcomers may still be
        // told it is busy. Each try drops its client on return, so failed tries do not add up and
        // fill the limit themselves.
        EXPECT_TRUE(testing::eventually([&] {
            auto newcomer = connectClient();
            newcomer->send(P::encodeRequest(P::Method::ping));
            return newcomer->readLine() == "1";
        }));
        clients.clear();
        server.request_stop();
        // The server has to be finished before the listener is closed, or it could go on using a
        // descriptor number that is closed or belongs to something else.
        server.join();
        ::close(listener);
    }
}

// The entry point with the system replaced.
struct Entry {
    // The defaults describe a root process with a well-formed team and no socket, so each test
    // changes only what it is about.
    uid_t euid = 0;
    std::optional<std::string> team = "ABCDE12345";
    std::optional<int> socket;
    std::atomic<int> purges{0};

    // The functions keep a pointer to this Entry and a reference to the tree, so both have to
    // outlive the environment; procRoot is copied. Values are read when a function is called, not
    // when the environment is built.
    HelperEnvironment environment(const testing::InstallTree& tree, const fs::path& procRoot) {
        return HelperEnvironment{
            .effectiveUser = [this] { return euid; },
            .team = [this] { return team; },
            .listenSocket = [this] { return socket; },
            .policy = [&tree, procRoot] { return PeerPolicy(tree.app, procRoot, ::getuid()); },
            .purge = [this] { ++purges; },
        };
    }
};

TEST(MemoryHelperEntry, SelfCheckReportsReadinessWithoutPrivilege) {
    testing::TempHome home;
    testing::InstallTree tree(home);
    Entry entry;
    // With an ordinary user id and no socket set, success shows that the self-check needs neither
    // root nor systemd.
    entry.euid = 1000;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(runMemoryHelper({"--self-check"}, out, err, entry.environment(tree, "/proc")), 0);
    EXPECT_EQ(out.str(), "Memory helper signature and peer policy ready; no privileged operation "
                         "performed.\n");
    EXPECT_EQ(err.str(), "");
}

TEST(MemoryHelperEntry, SelfCheckFailsWithoutAUsableTeamAndSaysWhy) {
    testing::TempHome home;
    testing::InstallTree tree(home);
    const std::string missing = std::string(HelperText::noTeam) + "\n";
    const std::string invalid = std::string(HelperText::invalidTeam) + "\n";
    // A missing team and a malformed one get different sentences. "ABCDE1234" is one character
    // short, "abcde12345" has the right length but lower-case letters.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
        {std::nullopt, missing},
        {"ABCDE1234", invalid},
        {"abcde12345", invalid},
    };
    for (const auto& [team, sentence] : cases) {
        SCOPED_TRACE(team.value_or("no team file"));
        Entry entry;
        entry.team = team;
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(runMemoryHelper({"--self-check"}, out, err, entry.environment(tree, "/proc")),
                  78);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str(), sentence);
    }
}

TEST(MemoryHelperEntry, StartIsRefusedWithoutRootTeamOrSocket) {
    testing::TempHome home;
    testing::InstallTree tree(home);
    int fds[2];
    // One end of the pair serves as a valid open descriptor, so only the last case can fail for
    // want of a socket.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    struct Case {
        const char* name;
        uid_t euid;
        std::optional<std::string> team;
        std::optional<int> socket;
        const char* reason;
    };
    // Each case breaks one condition and leaves the others met. Malformed teams get the same
    // sentence as a missing one here, whereas the self-check tells them apart.
    const std::vector<Case> cases{
        {"not root", 1000, "ABCDE12345", fds[0], HelperText::notRoot},
        {"no team", 0, std::nullopt, fds[0], HelperText::noTeam},
        {"team of eleven", 0, "ABCDE123456", fds[0], HelperText::noTeam},
        {"lower-case team", 0, "ABCDE1234z", fds[0], HelperText::noTeam},
        {"no socket from systemd", 0, "ABCDE12345", std::nullopt, HelperText::noSocket},
    };
    for (const auto& c : cases) {
        Entry entry;
        entry.euid = c.euid;
        entry.team = c.team;
        entry.socket = c.socket;
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(runMemoryHelper({}, out, err, entry.environment(tree, "/proc")), 77) << c.name;
        EXPECT_EQ(out.str(), "") << c.name;
        EXPECT_EQ(err.str(), std::string(c.reason) + "\n") << c.name;
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(MemoryHelperEntry, ServesTheListeningSocketUntilStopped) {
    testing::TempHome home;
    testing::InstallTree tree(home);
    testing::FakeProc proc(home);
    const fs::path path = home.path() / "helper.sock";
    const int listener = testing::listeningSocket(path, 8);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);

    Entry entry;
    entry.socket = listener;
    // The test process is the peer: make its /proc entry the installed app's.
    proc.process(::getpid(), tree.app);
    std::stop_source stop;
    HelperEnvironment environment = entry.environment(tree, proc.root);
    int status = -1;
    std::thread daemon(
        [&] { status = runMemoryHelper({}, std::cout, std::cerr, environment, stop.get_token()); });
    // The socket is already listening, so the kernel queues this connection even if the daemon
    // thread has not started to accept.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    LineClient client(fd);
    client.send(P::encodeRequest(P::Method::clearCachedMemory));
    const auto reply = client.readLine();
    if (::geteuid() == 0) {
        // The real peer of this connection is root, which the helper refuses.
        EXPECT_EQ(reply, std::nullopt);
        EXPECT_EQ(entry.purges, 0);
    } else {
        EXPECT_EQ(reply, "{\"success\":true}");
        EXPECT_EQ(entry.purges, 1);
    }
    // The daemon serves until its token is stopped, so joining first would wait forever. The
    // status is written by that thread and may be read only after the join.
    stop.request_stop();
    daemon.join();
    EXPECT_EQ(status, 0);
    ::close(listener);
}

} // namespace
} // namespace dornave
