#include "PeerPolicy.h"
#include "HelperFixtures.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>
#include <iostream>
#include <stdexcept>
#include <string>

#include <functional>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::chmodOrFail;

// Environment entries as /proc/<pid>/environ holds them.
std::string environment(std::initializer_list<const char*> entries, bool terminated = true) {
    std::string out;
    for (const char* entry : entries) {
        out += entry;
        out.push_back('\0');
    }
    if (!terminated) {
        out.pop_back();
    }
    return out;
}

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
        {"started with a preloaded library",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             s.proc.setEnvironment(pid, environment({"HOME=/h", "LD_PRELOAD=./x.so"}));
             return user;
         },
         PeerRefusal::loaderEnvironment},
        {"a loader variable last, without its terminator",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             s.proc.setEnvironment(pid, environment({"HOME=/h", "LD_AUDIT=/a.so"}, false));
             return user;
         },
         PeerRefusal::loaderEnvironment},
        {"a library path",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             s.proc.setEnvironment(pid, "LD_LIBRARY_PATH=/home/u/lib");
             return user;
         },
         PeerRefusal::loaderEnvironment},
        {"maps a library others can write",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             const auto lib = s.home.write("lib/x.so", "\x7f"
                                                       "ELF");
             chmodOrFail(lib, 0666);
             s.proc.map(pid, lib);
             return user;
         },
         PeerRefusal::untrustedCode},
        {"maps a library of another owner",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             // The fixture trusts the running user.
             fs::path lib = "/etc/hostname";
             if (::getuid() == 0) {
                 lib = s.home.write("lib/other.so", "x");
                 chmodOrFail(lib, 0755);
                 if (::chown(lib.c_str(), 65534, 65534) != 0) {
                     throw std::runtime_error("chown");
                 }
             }
             s.proc.map(pid, lib);
             return user;
         },
         PeerRefusal::untrustedCode},
        {"maps a memfd",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             s.proc.map(pid, "/memfd:jit (deleted)");
             return user;
         },
         PeerRefusal::untrustedCode},
        {"maps a deleted library",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             s.proc.map(pid, s.tree.helper.string() + " (deleted)");
             return user;
         },
         PeerRefusal::untrustedCode},
        {"maps a library whose path now names another file",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             const auto lib = s.home.write("install/lib.so", "x");
             chmodOrFail(lib, 0644);
             s.proc.map(pid, lib);
             // Without map_files only the path and inode number of the maps
             // line are left, and the file there now is another.
             fs::remove_all(s.proc.root / std::to_string(pid) / "map_files");
             const auto other = s.home.write("install/other.so", "y");
             chmodOrFail(other, 0644);
             fs::rename(other, lib);
             return user;
         },
         PeerRefusal::untrustedCode},
        {"Qt told to load plugins from elsewhere",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             s.proc.setEnvironment(
                 pid, environment({"QT_STYLE_OVERRIDE=x", "QT_PLUGIN_PATH=/home/u/plugins"}));
             return user;
         },
         PeerRefusal::loaderEnvironment},
        {"Qt's platform plugin from elsewhere",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             s.proc.setEnvironment(pid, environment({"QT_QPA_PLATFORM_PLUGIN_PATH=/tmp/p"}));
             return user;
         },
         PeerRefusal::loaderEnvironment},
        {"QML imports from elsewhere",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             s.proc.setEnvironment(pid, environment({"HOME=/h", "QML2_IMPORT_PATH=/tmp/q"}));
             return user;
         },
         PeerRefusal::loaderEnvironment},
        {"QML imports, older name",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             s.proc.setEnvironment(pid, environment({"QML_IMPORT_PATH=/tmp/q"}));
             return user;
         },
         PeerRefusal::loaderEnvironment},
        {"anonymous executable memory",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             s.proc.mapAnonymous(pid, "r-xp");
             return user;
         },
         PeerRefusal::anonymousCode},
        {"executable heap",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             s.proc.mapAnonymous(pid, "rwxp", "[heap]");
             return user;
         },
         PeerRefusal::anonymousCode},
        {"a written page of the program's code",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             s.proc.map(pid, s.tree.app, "r-xp", 4);
             return user;
         },
         PeerRefusal::modifiedCode},
        {"dumpable: its entries belong to its user",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             // Owned by another uid than the trusted one, as the kernel shows
             // a dumpable process's entries.
             if (::getuid() != 0 || ::chown((s.proc.root / std::to_string(pid) / "environ").c_str(),
                                            65534, 65534) != 0) {
                 return PeerCredentials{.pid = -7, .uid = 1000}; // shown as skipped below
             }
             return user;
         },
         PeerRefusal::dumpable},
    };
    for (const auto& c : cases) {
        Scene scene;
        const PeerPolicy policy(scene.tree.app, scene.proc.root, ::getuid());
        const auto credentials = c.arrange(scene);
        if (credentials.pid == -7) {
            std::cout << "[ SKIPPED  ] " << c.name << ": chown needs root\n";
            continue;
        }
        EXPECT_EQ(policy.check(credentials), c.expected) << c.name;
    }
}

TEST_F(PeerPolicyTest, ReadOnlyMappingsAndTrustedLibrariesAreAccepted) {
    proc.process(pid, tree.app);
    const auto data = home.write("open/cache.bin", "x");
    chmodOrFail(data, 0666);
    proc.map(pid, data, "r--p");
    proc.map(pid, tree.helper, "r-xp");
    // Without map_files the maps line's path and inode still identify it.
    proc.map(pid, tree.app, "r-xp");
    // The kernel's own code, and dirty pages of a file mapped only for data.
    proc.mapAnonymous(pid, "r-xp", "[vdso]");
    proc.mapAnonymous(pid, "--xp", "[vsyscall]");
    proc.mapAnonymous(pid, "rw-p", "[heap]");
    proc.map(pid, data, "rw-p", 8);
    // The desktop's theme and style choices pick among installed plugins.
    proc.setEnvironment(pid, environment({"OLD_LD_PRELOAD=x", "PATH=/usr/bin",
                                          "QT_QPA_PLATFORMTHEME=gtk3", "QT_STYLE_OVERRIDE=x"}));
    EXPECT_EQ(policy.check(user), std::nullopt);
    fs::remove_all(proc.root / std::to_string(pid) / "map_files");
    EXPECT_EQ(policy.check(user), std::nullopt);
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
