/*
 * Builds a throwaway installation and a fake /proc tree, has PeerPolicy judge a process described
 * there, and compares the refusal, or its absence, with the expected one. The fake entries are
 * written first and the verdict is asked for afterwards, because check() reads the tree when it is
 * called. The table of refusals starts from an acceptable process and spoils it differently in
 * each case, while the fixture tests cover what must still be accepted. The last tests leave the
 * fake tree and read the real /proc, real namespaces and a real socket pair.
 */
#include "PeerPolicy.h"
#include "HelperFixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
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
    // Dropping the last NUL gives a block cut off inside its final entry, so {"A=1", "B=2"}
    // becomes A=1, NUL, B=2. This needs at least one entry, since pop_back on an empty string is
    // undefined.
    if (!terminated) {
        out.pop_back();
    }
    return out;
}

// Member order matters: tree and proc are built inside home, and policy takes paths from both, so
// home must be constructed first and destroyed last.
class PeerPolicyTest : public ::testing::Test {
protected:
    testing::TempHome home;
    testing::InstallTree tree{home};
    testing::FakeProc proc{home};
    // The third argument is the owner the policy accepts for installed files. The test creates its
    // files as the running user, so without it a run by an ordinary user would be refused as
    // untrustedExecutable.
    PeerPolicy policy{tree.app, proc.root, ::getuid()};
    // This number only selects a folder in the fake /proc, so no process with it has to exist.
    static constexpr pid_t pid = 4242;
    static constexpr PeerCredentials user{.pid = pid, .uid = 1000};
};

TEST_F(PeerPolicyTest, AcceptsTheInstalledApplication) {
    proc.process(pid, tree.app);
    EXPECT_EQ(policy.check(user), std::nullopt);
}

// The same set-up as the fixture, but as a plain value, so that a loop can make a new one for each
// table row.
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
        // Prepares the fake process and returns the credentials to check, which lets a case change
        // what the socket reported as well as what /proc shows.
        std::function<PeerCredentials(Scene&)> arrange;
        PeerRefusal expected;
    };
    const std::vector<Case> cases{
        {"root peer",
         [&](Scene& s) {
             // Everything in /proc is acceptable here, so the uid of 0 returned below is the sole
             // reason for refusal.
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
             // The copy has the right file name but lies outside the installation, so the path
             // decides and the answer is foreignExecutable rather than a complaint about the
             // folder's mode.
             chmodOrFail(open, 0777);
             s.proc.process(pid, testing::TempHome::writeAt(open / "Dornave", "#!/bin/sh\n"));
             return user;
         },
         PeerRefusal::foreignExecutable},
        {"deleted executable",
         [&](Scene& s) {
             // The kernel appends this suffix to the exe link once the file is unlinked. The
             // installed file still exists here, so stripping the suffix before comparing would
             // wrongly accept the process.
             s.proc.process(pid, fs::path(s.tree.app.string() + " (deleted)"));
             return user;
         },
         PeerRefusal::foreignExecutable},
        {"installed application writable by group",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             // 0775 adds just the group write bit, and the path still matches, so the mode is what
             // gets refused.
             chmodOrFail(s.tree.app, 0775);
             return user;
         },
         PeerRefusal::untrustedExecutable},
        {"installation folder writable by others",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             // The program file keeps its mode. Write access to its folder is enough to replace
             // it, so the folder has to be checked too.
             chmodOrFail(s.tree.folder, 0777);
             return user;
         },
         PeerRefusal::untrustedExecutable},
        {"traced",
         [&](Scene& s) {
             // The third argument is the tracer's pid; any nonzero value means that another
             // process is attached.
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
             // Passing false leaves the block ending in "/a.so" with no NUL. A parser that handles
             // an entry only on reaching its terminator would miss this one.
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
             // The literal is split because a hex escape takes every hex digit that follows:
             // "\x7fELF" would read the E as part of the number.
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
                 // Mode 0755 has no write bit for group or others, which leaves the owner as the
                 // only thing to object to.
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
             // The helper is still present at its plain path, so the refusal must come from the
             // suffix and not from a failed lookup.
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
             // Created while the first library still exists, so the two cannot share an inode
             // number. Removing the first one beforehand could let the file system reuse its
             // number and hide the swap.
             const auto other = s.home.write("install/other.so", "y");
             chmodOrFail(other, 0644);
             // A rename keeps the inode, so the path in the maps line now leads to a different
             // inode number than the one recorded there.
             fs::rename(other, lib);
             return user;
         },
         PeerRefusal::untrustedCode},
        {"Qt told to load plugins from elsewhere",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             // The style override comes first and is harmless by itself, as a later test shows, so
             // the scan has to go on to the second entry.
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
             // The last argument is the amount of dirty memory. On an executable mapping of a file
             // it means the code in memory no longer matches the file, even though the file itself
             // is acceptable.
             s.proc.map(pid, s.tree.app, "r-xp", 4);
             return user;
         },
         PeerRefusal::modifiedCode},
        {"another user namespace",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             s.proc.foreignNamespace(pid, "user");
             return user;
         },
         PeerRefusal::foreignNamespace},
        {"another pid namespace",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             s.proc.foreignNamespace(pid, "pid");
             return user;
         },
         PeerRefusal::foreignNamespace},
        {"another namespace is told before any other fault",
         [&](Scene& s) {
             // Four faults at once: a foreign executable, tracer 777, uid 0 and a foreign
             // namespace. Just the last may be reported, which pins the order of the checks.
             s.proc.process(pid, testing::TempHome::writeAt(s.home.path() / "other/Dornave", "x"),
                            777);
             s.proc.foreignNamespace(pid, "user");
             return PeerCredentials{.pid = pid, .uid = 0};
         },
         PeerRefusal::foreignNamespace},
        {"namespaces that cannot be read",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             // A namespace that can't be compared must not pass as the same one; the process is
             // reported as gone, not as foreign.
             fs::remove_all(s.proc.root / std::to_string(pid) / "ns");
             return user;
         },
         PeerRefusal::gone},
        {"dumpable: its entries belong to its user",
         [&](Scene& s) {
             s.proc.process(pid, s.tree.app);
             // Owned by another uid than the trusted one, as the kernel shows
             // a dumpable process's entries.
             if (::getuid() != 0 || ::chown((s.proc.root / std::to_string(pid) / "environ").c_str(),
                                            65534, 65534) != 0) {
                 // A pid of -7 is a marker for the loop below, not a process: giving the file to
                 // another owner takes root, so the case cannot be arranged otherwise.
                 return PeerCredentials{.pid = -7, .uid = 1000}; // shown as skipped below
             }
             return user;
         },
         PeerRefusal::dumpable},
    };
    for (const auto& c : cases) {
        // A new scene per case keeps changed modes, removed folders and replaced files from
        // leaking into the next one.
        Scene scene;
        const PeerPolicy policy(scene.tree.app, scene.proc.root, ::getuid());
        const auto credentials = c.arrange(scene);
        // Must come before check(), which would otherwise be asked about the marker pid.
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
    // The same mode gets an executable mapping refused in the table above; here the file is mapped
    // without execute permission, so its mode must not matter.
    chmodOrFail(data, 0666);
    proc.map(pid, data, "r--p");
    proc.map(pid, tree.helper, "r-xp");
    // Without map_files the maps line's path and inode still identify it.
    proc.map(pid, tree.app, "r-xp");
    // The kernel's own code, and dirty pages of a file mapped only for data.
    proc.mapAnonymous(pid, "r-xp", "[vdso]");
    proc.mapAnonymous(pid, "--xp", "[vsyscall]");
    proc.mapAnonymous(pid, "rw-p", "[heap]");
    // Dirty pages count against code only: 8 on this rw-p mapping is accepted, while 4 on an r-xp
    // one is modifiedCode.
    proc.map(pid, data, "rw-p", 8);
    // The desktop's theme and style choices pick among installed plugins.
    proc.setEnvironment(pid, environment({"OLD_LD_PRELOAD=x", "PATH=/usr/bin",
                                          "QT_QPA_PLATFORMTHEME=gtk3", "QT_STYLE_OVERRIDE=x"}));
    EXPECT_EQ(policy.check(user), std::nullopt);
    // The second check repeats the first with the same mappings, now forcing the fallback to path
    // and inode number.
    fs::remove_all(proc.root / std::to_string(pid) / "map_files");
    EXPECT_EQ(policy.check(user), std::nullopt);
}

TEST_F(PeerPolicyTest, ARootOwnedInstallationIsRequiredInProduction) {
    proc.process(pid, tree.app);
    if (::getuid() == 0) {
        GTEST_SKIP() << "running as root: the fixture is root-owned";
    }
    // Leaving out the owner argument selects the default, which does not accept files owned by an
    // ordinary user. As root the fixture's files would satisfy it, hence the skip above.
    EXPECT_EQ(PeerPolicy(tree.app, proc.root).check(user), PeerRefusal::untrustedExecutable);
}

TEST(ProcessFiles, StartTimeSkipsACommandNameWithSpacesAndParentheses) {
    testing::TempHome home;
    testing::FakeProc proc(home);
    // The arguments after the path are the tracer, 0 for none, and the start time expected back
    // below.
    const auto dir = proc.process(7, "/x", 0, 987654321);
    EXPECT_EQ(processStartTime(dir), 987654321ULL);
    EXPECT_EQ(processTracer(dir), 0);
    // Cut off long before the start time field, so the parser must return nothing instead of
    // running past the end or taking a wrong field.
    testing::TempHome::writeAt(dir / "stat", "7 (short) S 1");
    EXPECT_EQ(processStartTime(dir), std::nullopt);
    EXPECT_EQ(processStartTime(home.path() / "missing"), std::nullopt);
}

TEST(ProcessFiles, TheRunningProcessReadsItsOwnEntries) {
    const fs::path self = "/proc/self";
    EXPECT_TRUE(processStartTime(self));
    // Tests that a value is present, not that it is nonzero: an untraced process yields 0, which
    // still passes.
    EXPECT_TRUE(processTracer(self));
}

// Real processes in a namespace of their own, entered the way a user can
// (a user namespace) or as root (a pid namespace): nothing else about them
// is looked at.
TEST(PeerNamespaces, AProcessInAnotherUserOrPidNamespaceIsRefusedFirst) {
    testing::TempHome home;
    testing::InstallTree tree(home);
    // Uses the real /proc, because the kernel has to supply the namespace links being compared.
    const PeerPolicy policy(tree.app, "/proc", ::getuid());
    struct Case {
        const char* name;
        int flags;
        // The first row is the control. The forked child runs the test program, not the installed
        // application, so it gets foreignExecutable; the other rows differ from it only by
        // namespace, which proves that check comes earlier.
        PeerRefusal expected;
    } cases[] = {
        {"no namespace of its own", 0, PeerRefusal::foreignExecutable},
        {"a user namespace", CLONE_NEWUSER, PeerRefusal::foreignNamespace},
        {"a pid namespace", CLONE_NEWPID, PeerRefusal::foreignNamespace},
    };
    for (const auto& c : cases) {
        // The child writes a pid into report, and hold carries no data: closing its write end is
        // the signal to exit. Each side closes the ends it doesn't use, or the reads waiting for
        // end of file would never return.
        int report[2];
        int hold[2];
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            // Reports the pid to look at ("0" when the namespace is not
            // permitted here), then waits until the test lets go.
            ::close(report[0]);
            ::close(hold[1]);
            pid_t looked = ::getpid();
            if (c.flags != 0 && ::unshare(c.flags) != 0) {
                looked = 0;
            } else if ((c.flags & CLONE_NEWPID) != 0) {
                // unshare with CLONE_NEWPID leaves the caller where it is and affects only its
                // later children, so a second fork is needed. The caller is still in the old
                // namespace, so the number it gets back is valid in the test's /proc. A failed
                // fork gives -1, which is treated as not permitted.
                looked = ::fork(); // the first process of the new namespace
                if (looked == 0) {
                    char byte = 0;
                    [[maybe_unused]] const ssize_t n = ::read(hold[0], &byte, 1);
                    ::_exit(0);
                }
            }
            const std::string text = std::to_string(looked);
            [[maybe_unused]] const ssize_t w = ::write(report[1], text.data(), text.size());
            ::close(report[1]);
            char byte = 0;
            [[maybe_unused]] const ssize_t n = ::read(hold[0], &byte, 1);
            // The inner process exits on the same closing of hold, and its parent reaps it before
            // exiting itself.
            if (looked > 0 && looked != ::getpid()) {
                ::waitpid(looked, nullptr, 0);
            }
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(hold[0]);
        char text[32] = {};
        const ssize_t n = ::read(report[0], text, sizeof text - 1);
        ::close(report[0]);
        // Nothing read counts as 0, which leads to the skip message. The length is passed
        // explicitly, so just the bytes received are parsed.
        const pid_t looked = n > 0 ? static_cast<pid_t>(std::stol(std::string(text, n))) : 0;
        if (looked > 0) {
            // Must run before hold is closed, while the process is still waiting and its /proc
            // entries exist.
            EXPECT_EQ(policy.check({.pid = looked, .uid = 1000}), c.expected) << c.name;
        }
        ::close(hold[1]);
        ::waitpid(child, nullptr, 0);
        if (looked <= 0) {
            std::cout << "[ SKIPPED  ] " << c.name << ": not permitted here\n";
        }
    }
}

TEST(SocketPeer, ReportsTheConnectedProcess) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // Both ends of a socket pair were created by this process, so the peer of either one is the
    // test itself. The result is taken before the descriptors are closed and checked afterwards,
    // so a failed assertion leaks neither.
    const auto peer = socketPeer(fds[0]);
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid, ::getpid());
    // The kernel records the effective uid, so comparing with getuid() would fail in a program
    // whose two uids differ.
    EXPECT_EQ(peer->uid, ::geteuid());
}

} // namespace
} // namespace dornave
