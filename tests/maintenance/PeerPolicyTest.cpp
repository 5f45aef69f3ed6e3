#include "PeerPolicy.h"
#include "HelperFixtures.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <functional>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::chmodOrFail;

class PeerPolicyTest : public ::testing::Test {
protected:
    testing::TempHome home;
    testing::InstallTree tree{home};
    testing::FakeProc proc{home};
    PeerPolicy policy{tree.app, proc.root, ::getuid()};
    static constexpr pid_t pid = 4242;
    static constexpr PeerCredentials user{.pid = pid, .uid = 1000};
};

TEST_F(PeerPolicyTest, AcceptsTheInstalledApplication) {
    proc.process(pid, tree.app);
    EXPECT_EQ(policy.check(user), std::nullopt);
}

struct Scene {
    testing::TempHome home;
    testing::InstallTree tree{home};
    testing::FakeProc proc{home};
};

TEST(PeerPolicyRefusals, EachFailedCheckRefusesThePeer) {
    constexpr pid_t pid = 4242;
    constexpr PeerCredentials user{.pid = pid, .uid = 1000};
    struct Case {
        const char* name;
        std::function<PeerCredentials(Scene&)> arrange;
        PeerRefusal expected;
    };
    const std::vector<Case> cases{
        {"root peer",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             return PeerCredentials{.pid = pid, .uid = 0};
         },
         PeerRefusal::rootPeer},
        {"foreign executable",
         [&](Scene& s) {
             s.proc.process(pid, testing::TempHome::writeAt(s.home.path() / "other/Dornave", "x"));
             return user;
         },
         PeerRefusal::foreignExecutable},
        {"a copy in a writable folder",
         [&](Scene& s) {
             const auto open = s.home.mkdir("open");
             chmodOrFail(open, 0777);
             s.proc.process(pid, testing::TempHome::writeAt(open / "Dornave", "#!/bin/sh\n"));
             return user;
         },
         PeerRefusal::foreignExecutable},
        {"deleted executable",
         [&](Scene& s) {
             s.proc.process(pid, fs::path(s.tree.app.string() + " (deleted)"));
             return user;
         },
         PeerRefusal::foreignExecutable},
        {"installed application writable by group",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             chmodOrFail(s.tree.app, 0775);
             return user;
         },
         PeerRefusal::untrustedExecutable},
        {"installation folder writable by others",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             chmodOrFail(s.tree.folder, 0777);
             return user;
         },
         PeerRefusal::untrustedExecutable},
        {"traced",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app, 777);
             return user;
         },
         PeerRefusal::traced},
        {"gone", [&](Scene&) { return PeerCredentials{.pid = 999, .uid = 1000}; },
         PeerRefusal::gone},
    };
    for (const auto& c : cases) {
        Scene scene;
        const PeerPolicy policy(scene.tree.app, scene.proc.root, ::getuid());
        const auto credentials = c.arrange(scene);
        EXPECT_EQ(policy.check(credentials), c.expected) << c.name;
    }
}

TEST_F(PeerPolicyTest, ARootOwnedInstallationIsRequiredInProduction) {
    proc.process(pid, tree.app);
    if (::getuid() == 0) {
        GTEST_SKIP() << "running as root: the fixture is root-owned";
    }
    EXPECT_EQ(PeerPolicy(tree.app, proc.root).check(user), PeerRefusal::untrustedExecutable);
}

TEST(ProcessFiles, StartTimeSkipsACommandNameWithSpacesAndParentheses) {
    testing::TempHome home;
    testing::FakeProc proc(home);
    const auto dir = proc.process(7, "/x", 0, 987654321);
    EXPECT_EQ(processStartTime(dir), 987654321ULL);
    EXPECT_EQ(processTracer(dir), 0);
    testing::TempHome::writeAt(dir / "stat", "7 (short) S 1");
    EXPECT_EQ(processStartTime(dir), std::nullopt);
    EXPECT_EQ(processStartTime(home.path() / "missing"), std::nullopt);
}

TEST(ProcessFiles, TheRunningProcessReadsItsOwnEntries) {
    const fs::path self = "/proc/self";
    EXPECT_TRUE(processStartTime(self));
    EXPECT_TRUE(processTracer(self));
}

TEST(SocketPeer, ReportsTheConnectedProcess) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const auto peer = socketPeer(fds[0]);
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::geteuid());
}

} // namespace
} // namespace dornave
