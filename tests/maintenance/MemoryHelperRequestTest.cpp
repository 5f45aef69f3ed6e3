/*
 * Follows one request to clear the cache from the caller's side, first with a fake connection and
 * timer, then over a real socket to a daemon loop in the same process. clearCache blocks its
 * caller until the first of several events: a reply, a connection event, the time-out or a
 * cancellation. MemoryHelperRequest lets the first of them through and ignores the rest, which the
 * tests check by sending late events on purpose. As the caller is blocked, the fake tests run it
 * on its own thread and send the events from others.
 */
#include "HelperFixtures.h"
#include "MemoryHelperController.h"
#include "MemoryHelperDaemon.h"
#include "base/Cancellation.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace dornave {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Outcome = MemoryHelperRequest::Outcome;
namespace P = MemoryHelperProtocol;

// A connection the test drives from its own threads.
class FakeConnection : public HelperConnection {
public:
    // The calling thread stores the handlers while the test reads them from another thread, hence
    // the lock.
    void setHandlers(Handlers h) override {
        std::scoped_lock guard(lock);
        handlers = std::move(h);
    }
    // Only keeps the reply handler and never calls it, so the request stays open until the test
    // answers it.
    void clearCachedMemory(ClearReplyHandler r) override {
        std::scoped_lock guard(lock);
        reply = std::move(r);
        ++sent;
    }
    // Counts and does nothing else. In particular it raises no "invalidated" event, so the tests
    // see just the events they send.
    void invalidate() override { ++invalidations; }

    // Returns a copy, so the test can call a handler without holding the lock that the
    // connection's own methods take.
    Handlers currentHandlers() {
        std::scoped_lock guard(lock);
        return handlers;
    }
    ClearReplyHandler currentReply() {
        std::scoped_lock guard(lock);
        return reply;
    }

    std::mutex lock;
    Handlers handlers;
    ClearReplyHandler reply;
    std::atomic<int> sent{0};
    std::atomic<int> invalidations{0};
};

// A timer whose actions the test fires; it remembers the duration asked for.
struct FakeTimer {
    std::mutex lock;
    std::vector<std::function<void()>> actions;
    std::chrono::milliseconds asked{0};

    // Takes the actions out under the lock and runs them after releasing it, because an action
    // that scheduled another would otherwise block on the same lock. Emptying the list also means
    // that an action runs at most once.
    void fire() {
        std::vector<std::function<void()>> now;
        {
            std::scoped_lock guard(lock);
            now.swap(actions);
        }
        for (auto& a : now) {
            a();
        }
    }
    std::size_t pending() {
        std::scoped_lock guard(lock);
        return actions.size();
    }
};

class ClearCache : public ::testing::Test {
protected:
    // The functions read the fixture's members when called, so a test has to set status, team and
    // connection before it starts the call.
    MemoryHelperController::ClearEnvironment environment() {
        return {
            .status = [this] { return status; },
            .currentTeam = [this] { return team; },
            .connect = [this] { return connection; },
            .schedule =
                [this](std::chrono::milliseconds after, std::function<void()> action) {
                    std::scoped_lock guard(timer.lock);
                    timer.asked = after;
                    timer.actions.push_back(std::move(action));
                },
        };
    }

    // Runs clearCache on a thread of its own; the outcome arrives in `result`.
    void start(std::stop_token stop = {}) {
        caller = std::thread([this, stop] {
            try {
                returned = MemoryHelperController::clearCache(stop, environment());
            } catch (const HelperFailure& failure) {
                message = failure.message();
            } catch (const Cancelled&) {
                cancelled = true;
            }
            // Set last, so a thread that sees it true also sees the result written before it.
            done = true;
        });
        // Returns when the call has either ended or scheduled its time-out. Tests that then fetch
        // currentReply() rely on the request having been handed over before the time-out is
        // scheduled.
        ASSERT_TRUE(testing::eventually([&] { return done || timer.pending() > 0; }));
    }

    void join() {
        ASSERT_TRUE(testing::eventually([&] { return done.load(); }));
        // After the join the result fields can be read without a lock.
        caller.join();
    }

    // A failed assertion can leave a test before it joins, and destroying a thread that is still
    // joinable ends the whole program.
    ~ClearCache() override {
        if (caller.joinable()) {
            caller.join();
        }
    }

    HelperRegistration status = HelperRegistration::enabled;
    std::optional<std::string> team = "ABCDE12345";
    std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
    FakeTimer timer;
    std::thread caller;
    std::atomic<bool> done{false};
    // A finished call leaves its mark in one of these three: the return value, the failure's
    // sentence or the cancelled flag.
    std::optional<bool> returned;
    std::optional<std::string> message;
    bool cancelled = false;
};

TEST_F(ClearCache, SuccessReturnsTrueAndInvalidatesTheConnection) {
    start();
    // The environment sets no limit, so 55 seconds is the default that clearCache asks for.
    EXPECT_EQ(timer.asked, 55s);
    std::thread helper([&] { connection->currentReply()({.success = true}); });
    helper.join();
    join();
    EXPECT_EQ(returned, true);
    // The connection is given up after success as well; it serves one request and is not kept for
    // the next.
    EXPECT_EQ(connection->invalidations, 1);
    // The time-out fires later and changes nothing.
    timer.fire();
    EXPECT_EQ(connection->invalidations, 1);
}

TEST_F(ClearCache, FailureRepliesCarryTheHelpersSentence) {
    start();
    std::thread([&] {
        connection->currentReply()({.success = false,
                                    .message = "A memory cleanup is already "
                                               "running."});
    }).join();
    join();
    EXPECT_EQ(message, "A memory cleanup is already running.");
}

// A reply without a message would leave the user with an empty text, so a general sentence takes
// its place.
TEST_F(ClearCache, AFailureWithoutAMessageGetsTheGenericSentence) {
    start();
    std::thread([&] { connection->currentReply()({.success = false}); }).join();
    join();
    EXPECT_EQ(message, "Memory cleanup couldn\u2019t finish.");
    EXPECT_FALSE(returned);
}

// The reply handler is still held by the connection after the call has ended, so calling it late
// has to be harmless.
TEST_F(ClearCache, TheTimeOutWinsAndALateReplyIsIgnored) {
    start();
    std::thread([&] { timer.fire(); }).join();
    join();
    EXPECT_EQ(message, "The memory helper didn\u2019t respond in time. Please try again.");
    EXPECT_EQ(connection->invalidations, 1);
    // The helper answers after the limit: nothing changes, nothing crashes.
    std::thread([&] { connection->currentReply()({.success = true}); }).join();
    EXPECT_EQ(message, "The memory helper didn\u2019t respond in time. Please try again.");
    EXPECT_FALSE(returned);
}

TEST_F(ClearCache, ConnectionEventsBecomeTheirSentences) {
    struct Case {
        std::function<void(const HelperConnection::Handlers&)> event;
        const char* sentence;
    };
    const std::vector<Case> cases{
        {[](const auto& h) { h.invalidated(); },
         "The memory helper disconnected. Check its status in Settings."},
        {[](const auto& h) { h.interrupted(); },
         "The memory helper was interrupted. Please try again."},
        {[](const auto& h) { h.connectError("Connection refused"); },
         "Couldn\u2019t connect to the memory helper: Connection refused"},
        {[](const auto& h) { h.unavailable(); }, "The memory helper is unavailable."},
    };
    for (const auto& c : cases) {
        // A fresh connection starts its count of invalidations at zero, so each round can expect
        // exactly 1.
        connection = std::make_shared<FakeConnection>();
        done = false;
        message.reset();
        // The time-out of the previous round was never fired and is still pending. Left there,
        // start() would take it as a sign that the new call is already set up and return too
        // early.
        timer.actions.clear();
        start();
        std::thread([&] { c.event(connection->currentHandlers()); }).join();
        join();
        EXPECT_EQ(message, c.sentence);
        EXPECT_EQ(connection->invalidations, 1);
    }
}

// With the stop requested beforehand the call still makes a connection and invalidates it, but
// neither sends nor schedules anything. start() therefore returns because the call is done, not
// because a time-out is pending.
TEST_F(ClearCache, CancelledBeforeTheCallIsSetUpSendsNothing) {
    std::stop_source stop;
    stop.request_stop();
    start(stop.get_token());
    join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(connection->sent, 0);
    EXPECT_EQ(connection->invalidations, 1);
    EXPECT_EQ(timer.pending(), 0u);
}

TEST_F(ClearCache, CancelledWhileWaitingResumesTheCaller) {
    std::stop_source stop;
    start(stop.get_token());
    // request_stop runs the registered callbacks on the thread that calls it, so here the outcome
    // comes from a thread other than the waiting one.
    std::thread([&] { stop.request_stop(); }).join();
    join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(connection->sent, 1);
    EXPECT_EQ(connection->invalidations, 1);
    // The helper may still answer the request that was sent; by now the outcome is settled and
    // stays "cancelled".
    std::thread([&] { connection->currentReply()({.success = true}); }).join();
    EXPECT_FALSE(returned);
}

TEST_F(ClearCache, RefusedBeforeConnectingWhenNotEnabledOrNotSigned) {
    struct Case {
        HelperRegistration status;
        std::optional<std::string> team;
        const char* sentence;
    };
    // The registration is looked at before the team: with notFound and no team, the sentence about
    // enabling the helper is given. The last team has ten characters but ends in a lower-case
    // letter.
    const std::vector<Case> cases{
        {HelperRegistration::notRegistered, "ABCDE12345",
         "Enable the memory helper once to free up RAM without repeated passwords."},
        {HelperRegistration::requiresApproval, "ABCDE12345",
         "Enable the memory helper once to free up RAM without repeated passwords."},
        {HelperRegistration::notFound, std::nullopt,
         "Enable the memory helper once to free up RAM without repeated passwords."},
        {HelperRegistration::enabled, std::nullopt,
         "Open Dornave installed system-wide by an administrator to use the memory helper."},
        {HelperRegistration::enabled, "ABCDE1234a",
         "Open Dornave installed system-wide by an administrator to use the memory helper."},
    };
    for (const auto& c : cases) {
        status = c.status;
        team = c.team;
        try {
            // Called on the test's own thread, which is possible because these refusals come
            // before the call would start to wait.
            MemoryHelperController::clearCache({}, environment());
            ADD_FAILURE() << "no failure";
        } catch (const HelperFailure& failure) {
            EXPECT_EQ(failure.message(), c.sentence);
        }
    }
    EXPECT_EQ(connection->sent, 0);
}

TEST(MemoryHelperRequestGuard, TheFirstOutcomeWinsAndACallerIsResumedOnce) {
    MemoryHelperRequest request;
    auto connection = std::make_shared<FakeConnection>();
    int resumed = 0;
    std::optional<Outcome> seen;
    EXPECT_TRUE(request.begin(
        [&](const Outcome& o) {
            ++resumed;
            seen = o;
        },
        connection));
    // This first outcome resumes the caller and invalidates the connection; the failure that
    // follows changes neither.
    request.finish(true);
    request.finish(std::make_exception_ptr(HelperFailure("late")));
    EXPECT_EQ(resumed, 1);
    ASSERT_TRUE(seen);
    EXPECT_EQ(std::get<bool>(*seen), true);
    EXPECT_EQ(connection->invalidations, 1);
}

TEST(MemoryHelperRequestGuard, AnOutcomeBeforeBeginIsDeliveredByBegin) {
    MemoryHelperRequest request;
    // A cancellation can come before begin. The outcome is then kept, and begin hands it to the
    // callback before returning false, so the caller knows not to send anything.
    request.finish(std::make_exception_ptr(Cancelled()));
    auto connection = std::make_shared<FakeConnection>();
    int resumed = 0;
    EXPECT_FALSE(request.begin(
        [&](const Outcome& o) {
            ++resumed;
            EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(o));
        },
        connection));
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(connection->invalidations, 0) << "the caller invalidates it";
}

TEST(MemoryHelperRequestGuard, RacingOutcomesResumeExactlyOnce) {
    // The two threads meet at a slightly different moment in each round, so many rounds are needed
    // to give a double resume a chance to show.
    for (int round = 0; round < 200; ++round) {
        MemoryHelperRequest request;
        std::atomic<int> resumed{0};
        request.begin([&](const Outcome&) { ++resumed; }, std::make_shared<FakeConnection>());
        std::thread a([&] { request.finish(true); });
        std::thread b([&] { request.finish(std::make_exception_ptr(Cancelled())); });
        a.join();
        b.join();
        EXPECT_EQ(resumed, 1);
    }
}

TEST(DeadlineTimerTest, FiresAfterTheDurationOrAtOnceWhenTornDown) {
    std::atomic<int> fired{0};
    {
        DeadlineTimer timer;
        timer.schedule(1ms, [&] { ++fired; });
        ASSERT_TRUE(testing::eventually([&] { return fired == 1; }));
        // This action is nowhere near due when the block ends. The timer's destructor runs it at
        // once and finishes it before returning, since the count is read straight afterwards. A
        // caller waiting on a time-out is thus not left waiting when its timer goes away.
        timer.schedule(std::chrono::hours(1), [&] { ++fired; });
    }
    EXPECT_EQ(fired, 2);
}

// The whole road over a real socket: the client, the daemon loop in this
// process, the real timer.
class OverTheSocket : public ::testing::Test {
protected:
    explicit OverTheSocket(PeerPidfds pidfds = kernelPeerPidfds()) {
        proc.process(kPid, tree.app);
        path = home.path() / "helper.sock";
        listener = testing::listeningSocket(path, 8);
        if (listener < 0) {
            throw std::runtime_error("listen");
        }
        // Started last, once the /proc entry exists and the socket listens, because the server
        // uses both from its first connection on.
        server = std::jthread([this, pidfds](std::stop_token stop) {
            // The peer reader ignores the descriptor and reports whatever the test has put in
            // `peer`; the empty braces keep the default connection limits.
            serveListener(
                listener, service, policy, stop, [this](int) { return peer.load(); }, {}, pidfds);
        });
    }
    ~OverTheSocket() override {
        // Opened first, so that a purge still held by a test can end. The server is then stopped
        // and joined before its listener is closed.
        gate.open();
        server.request_stop();
        server.join();
        ::close(listener);
    }

    // The connector expects the current user as the owner of the socket, because this process is
    // also the one that listens.
    MemoryHelperController::ClearEnvironment environment(std::chrono::milliseconds limit) {
        return {
            .status = [] { return HelperRegistration::enabled; },
            .currentTeam = [] { return std::optional<std::string>("ABCDE12345"); },
            .connect = socketConnector(path, ::geteuid()),
            .schedule =
                [this](std::chrono::milliseconds after, std::function<void()> action) {
                    timer.schedule(after, std::move(action));
                },
            .limit = limit,
        };
    }

    // The test itself is the writer the kernel names on every request.
    const pid_t kPid = ::getpid();
    testing::TempHome home;
    testing::InstallTree tree{home};
    testing::FakeProc proc{home};
    PeerPolicy policy{tree.app, proc.root, ::getuid()};
    std::atomic<bool> hold{false};
    std::atomic<int> purges{0};
    testing::Gate gate;
    MemoryService service{[this] {
                              // Counted before the wait, so a count of 1 tells a test that the
                              // purge has begun even while it is held.
                              ++purges;
                              if (hold) {
                                  gate.wait();
                              }
                          },
                          testing::steppingClock()};
    std::atomic<PeerCredentials> peer{PeerCredentials{.pid = kPid, .uid = 1000}};
    fs::path path;
    int listener = -1;
    // On destruction it runs what is still pending, such as the 55-second time-out of a call that
    // has long ended; the request ignores that late outcome.
    DeadlineTimer timer;
    std::jthread server;
};

TEST_F(OverTheSocket, TheHelperClearsTheCache) {
    EXPECT_TRUE(MemoryHelperController::clearCache({}, environment(55s)));
    EXPECT_EQ(purges, 1);
    EXPECT_EQ(pingHelper(path, ::geteuid()), 1);
}

// The helper as it runs on a kernel before 6.5: the client's own pidfd,
// sent with each request, is what it holds.
class OverTheSocketWithSentPidfds : public OverTheSocket {
protected:
    OverTheSocketWithSentPidfds()
        : OverTheSocket(PeerPidfds::sent) {}
};

TEST_F(OverTheSocketWithSentPidfds, TheClientsOwnPidfdServesIt) {
    EXPECT_TRUE(MemoryHelperController::clearCache({}, environment(55s)));
    EXPECT_EQ(purges, 1);
    EXPECT_EQ(pingHelper(path, ::geteuid()), 1);
}

TEST_F(OverTheSocket, ARefusedPeerSeesTheConnectionDrop) {
    // The credentials name root as the user. The client is given no reason and sees only that the
    // connection drops, hence the sentence about a disconnect.
    peer = PeerCredentials{.pid = kPid, .uid = 0};
    try {
        MemoryHelperController::clearCache({}, environment(55s));
        FAIL() << "no failure";
    } catch (const HelperFailure& failure) {
        EXPECT_EQ(failure.message(),
                  "The memory helper disconnected. Check its status in Settings.");
    }
    EXPECT_EQ(purges, 0);
}

TEST_F(OverTheSocket, NothingIsSentToAHelperThatIsNotTheOwners) {
    // Expecting another owner than the one who listens: the socket file and
    // the process behind it both fail.
    auto expecting = environment(55s);
    expecting.connect = socketConnector(path, ::geteuid() + 1);
    try {
        MemoryHelperController::clearCache({}, expecting);
        FAIL() << "no failure";
    } catch (const HelperFailure& failure) {
        EXPECT_EQ(failure.message(), "The memory helper is unavailable.");
    }
    // pingHelper applies the same owner check but reports the failure as an empty result, where
    // clearCache throws.
    EXPECT_EQ(pingHelper(path, ::geteuid() + 1), std::nullopt);
    EXPECT_EQ(purges, 0);

    if (::geteuid() != 0) {
        return; // the file's owner alone can only be changed by root
    }
    // The right process, but a socket file another user made.
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0);
    // The expected owner is root here, as the test runs as root. The listening process fits and
    // the file does not, so one wrong half is enough to refuse.
    EXPECT_THROW(MemoryHelperController::clearCache({}, environment(55s)), HelperFailure);
    EXPECT_EQ(pingHelper(path, 0), std::nullopt);
    EXPECT_EQ(purges, 0);
}

TEST(HelperSocket, AnAnswerFromAnotherUsersProcessIsNotTrusted) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a process of another user on a root-owned socket needs root";
    }
    testing::TempHome home;
    const fs::path folder = home.mkdir("run");
    // Execute permission lets "nobody" pass through the home folder, and write permission on the
    // inner one lets it create the socket there.
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const fs::path path = folder / "helper.sock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // An impostor that listens as "nobody" and answers every request with
    // success; the socket file is then given to root.
    const pid_t impostor = ::fork();
    if (impostor == 0) {
        ::close(ready[0]);
        // The group has to go first: once the user id is dropped, the process no longer has the
        // right to change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(1);
        }
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 8) != 0) {
            ::_exit(1);
        }
        // Sent only after bind and listen have succeeded, so the parent does not touch the socket
        // file before it exists.
        [[maybe_unused]] ssize_t n = ::write(ready[1], "y", 1);
        ::close(ready[1]);
        for (;;) {
            const int fd = ::accept(listener, nullptr, nullptr);
            // Answers without reading the request. The size less one leaves out the terminating
            // NUL.
            const char reply[] = "{\"success\":true}\n";
            n = ::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
            ::close(fd);
        }
    }
    ::close(ready[1]);
    char listening = 0;
    // If the child fails and exits, the pipe closes and read returns 0, which ends the test here.
    // That works because the parent has closed its own copy of the writing end.
    ASSERT_EQ(::read(ready[0], &listening, 1), 1);
    ::close(ready[0]);
    // From here on the file's owner looks right, and only the user of the listening process gives
    // the impostor away.
    ASSERT_EQ(::lchown(path.c_str(), 0, 0), 0);
    DeadlineTimer timer;
    MemoryHelperController::ClearEnvironment environment{
        .status = [] { return HelperRegistration::enabled; },
        .currentTeam = [] { return std::optional<std::string>("ABCDE12345"); },
        .connect = socketConnector(path),
        .schedule = [&](auto after, auto action) { timer.schedule(after, std::move(action)); },
    };
    // Kept until the impostor has been killed and reaped, so a wrong message cannot leave that
    // process running.
    std::string message;
    try {
        MemoryHelperController::clearCache({}, environment);
    } catch (const HelperFailure& failure) {
        message = failure.message();
    }
    ::kill(impostor, SIGKILL);
    ::waitpid(impostor, nullptr, 0);
    EXPECT_EQ(message, "The memory helper is unavailable.");
}

TEST_F(OverTheSocket, ASlowHelperTimesOutAndItsLateReplyIsIgnored) {
    hold = true;
    try {
        // The purge is held at the gate, so the limit of 50 ms is certain to pass before any
        // reply.
        MemoryHelperController::clearCache({}, environment(50ms));
        FAIL() << "no failure";
    } catch (const HelperFailure& failure) {
        EXPECT_EQ(failure.message(),
                  "The memory helper didn\u2019t respond in time. Please try again.");
    }
    gate.open();
    // The time-out ends only the client's wait; the purge goes on in the daemon. A new request
    // sent before it finishes would be refused as already running.
    ASSERT_TRUE(testing::eventually([&] { return !service.running(); }));
    // The next request is served normally.
    hold = false;
    // The service reads steppingClock and not the real time, so a purge this soon after the last
    // is not stopped by the cool-down.
    EXPECT_TRUE(MemoryHelperController::clearCache({}, environment(55s)));
    // The purge whose caller timed out counts as well.
    EXPECT_EQ(purges, 2);
}

TEST_F(OverTheSocket, CancellationEndsTheWait) {
    hold = true;
    std::stop_source stop;
    std::thread canceller([&] {
        // Waiting for the purge to start makes sure that the stop meets a call already waiting for
        // its reply, not one still being set up.
        testing::eventually([&] { return purges.load() == 1; });
        stop.request_stop();
    });
    // The purge is still held when this throws, so the wait ends without any reply. The fixture's
    // destructor opens the gate afterwards.
    EXPECT_THROW(MemoryHelperController::clearCache(stop.get_token(), environment(55s)), Cancelled);
    canceller.join();
}

TEST(HelperSocket, NobodyListeningIsAConnectFailure) {
    testing::TempHome home;
    DeadlineTimer timer;
    MemoryHelperController::ClearEnvironment environment{
        .status = [] { return HelperRegistration::enabled; },
        .currentTeam = [] { return std::optional<std::string>("ABCDE12345"); },
        .connect = socketConnector(home.path() / "none.sock"),
        .schedule = [&](auto after, auto action) { timer.schedule(after, std::move(action)); },
    };
    try {
        MemoryHelperController::clearCache({}, environment);
        FAIL() << "no failure";
    } catch (const HelperFailure& failure) {
        // The system's own error text is added to the sentence; here the socket file does not
        // exist.
        EXPECT_EQ(failure.message(),
                  "Couldn\u2019t connect to the memory helper: No such file or directory");
    }
    // A ping to the same path reports the failure as an empty result and does not throw.
    EXPECT_EQ(pingHelper(home.path() / "none.sock"), std::nullopt);
}

} // namespace
} // namespace dornave
