// The installed memory helper, started the way systemd starts it (a listening
// socket on descriptor 3), serving the application's real client code.
#include "support/ForkedChild.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;

#if defined(DORNAVE_MEMORY_HELPER) && defined(DORNAVE_HELPER_PROBE) && defined(DORNAVE_TEST_PRELOAD)

constexpr uid_t kNobody = 65534;

// The exit status of a program that could not enter the namespaces asked for.
constexpr int kNoNamespace = 124;

struct Outcome {
    int status = -1;
    std::string output;
};

// Writes `text` to a /proc file of this process; false when it cannot.
bool writeProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    const bool written =
        fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) {
        ::close(fd);
    }
    return written;
}

// In the child about to run the program: a pid namespace of its own (as
// root; the program is then its first process) and, once it runs as `uid`, a
// user namespace of its own that maps only that uid, as `unshare --user
// --map-current-user` makes. Exits with kNoNamespace when either is refused.
void enterNamespaces(int namespaces, std::optional<uid_t> uid) {
    if ((namespaces & CLONE_NEWPID) != 0) {
        if (::unshare(CLONE_NEWPID) != 0) {
            ::_exit(kNoNamespace);
        }
        const pid_t first = ::fork();
        if (first != 0) {
            int status = 0;
            ::waitpid(first, &status, 0);
            ::_exit(first > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : kNoNamespace);
        }
    }
    if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0)) {
        ::_exit(120);
    }
    if ((namespaces & CLONE_NEWUSER) != 0) {
        const std::string self = std::to_string(::geteuid());
        const std::string group = std::to_string(::getegid());
        // Leaving root made this process non-dumpable, which gives its /proc
        // files (the maps among them) to root; the user's own shell is not.
        if (::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0 || ::unshare(CLONE_NEWUSER) != 0 ||
            !writeProcFile("/proc/self/setgroups", "deny") ||
            !writeProcFile("/proc/self/uid_map", self + " " + self + " 1") ||
            !writeProcFile("/proc/self/gid_map", group + " " + group + " 1")) {
            ::_exit(kNoNamespace);
        }
    }
}

// Runs a program, as `uid` when given, with only PATH and `environment` in its
// environment, in the namespaces asked for, and collects its standard output.
Outcome runProgram(const fs::path& program, const std::vector<std::string>& arguments,
                   std::optional<uid_t> uid = std::nullopt,
                   std::vector<std::string> environment = {}, int namespaces = 0) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    std::vector<std::string> texts{program.filename().string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& t : texts) {
        argv.push_back(t.data());
    }
    argv.push_back(nullptr);
    environment.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> envp;
    for (auto& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        enterNamespaces(namespaces, uid);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(121);
    }
    ::close(out[1]);
    Outcome run;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

void copyExecutable(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms(0755));
}

// What a kernel before 6.5 answers, made on this one: SO_PEERPIDFD and
// SO_PASSPIDFD are options it does not know. False when no filter can be set.
bool actAsAnOlderKernel() {
#if defined(__x86_64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    constexpr std::uint32_t optname = offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t);
    constexpr std::uint32_t level = offsetof(seccomp_data, args) + 1 * sizeof(std::uint64_t);
    sock_filter filter[] = {
        /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 0, 10),
        /* 2 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        /* 3 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getsockopt, 0, 2),
        /* 4 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, optname),
        /* 5 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 77 /* SO_PEERPIDFD */, 3, 6),
        /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_setsockopt, 0, 5),
        /* 7 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, optname),
        /* 8 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 76 /* SO_PASSPIDFD */, 0, 3),
        /* 9 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, level),
        /* 10 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SOL_SOCKET, 0, 1),
        /* 11 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOPROTOOPT),
        /* 12 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{.len = static_cast<unsigned short>(std::size(filter)),
                             .filter = filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

class InstalledHelper : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the helper starts only as root, and the installation must be "
                            "root-owned; run this test as root (CI does)";
        }
        root = fs::canonical(home.path());
        fs::permissions(root, fs::perms(0755));
        install = root / "install";
        fs::create_directory(install);
        fs::permissions(install, fs::perms(0755));
        helper = install / "DornaveMemoryHelper";
        app = install / "Dornave";
        copyExecutable(DORNAVE_MEMORY_HELPER, helper);
        log = root / "helper.log";
        copyExecutable(DORNAVE_HELPER_PROBE, app);
        testing::TempHome::writeAt(install / "signing-team", "ABCDE12345\n");
        fs::permissions(install / "signing-team", fs::perms(0644));
        socket = root / "helper.sock";
        startDaemon();
    }

    void TearDown() override {
        if (daemon > 0) {
            ::kill(daemon, SIGTERM);
            ::waitpid(daemon, nullptr, 0);
        }
    }

    void startDaemon() {
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
        // As systemd's PassCredentials=yes: on before anyone can connect, as a
        // connection takes it from the listener when it is made.
        const int on = 1;
        ASSERT_EQ(::setsockopt(listener, SOL_SOCKET, SO_PASSCRED, &on, sizeof on), 0);
        ASSERT_EQ(::listen(listener, 16), 0);
        const std::string program = helper.string();
        const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(logFd, 0);
        daemon = ::fork();
        if (daemon == 0) {
            // Its standard error, which systemd sends to the journal.
            ::dup2(logFd, STDERR_FILENO);
            if (olderKernel && !actAsAnOlderKernel()) {
                ::_exit(122);
            }
            // The socket systemd would pass: descriptor 3, LISTEN_PID and LISTEN_FDS.
            if (listener != 3) {
                ::dup2(listener, 3);
                ::close(listener);
            }
            char pidText[32] = "LISTEN_PID=";
            char digits[16];
            int n = 0;
            for (pid_t p = ::getpid(); p > 0; p /= 10) {
                digits[n++] = static_cast<char>('0' + p % 10);
            }
            std::size_t at = std::strlen(pidText);
            while (n > 0) {
                pidText[at++] = digits[--n];
            }
            pidText[at] = '\0';
            char fdsText[] = "LISTEN_FDS=1";
            char* env[] = {pidText, fdsText, nullptr};
            char* argv[] = {const_cast<char*>("DornaveMemoryHelper"), nullptr};
            ::execve(program.c_str(), argv, env);
            ::_exit(121);
        }
        ::close(listener);
        ::close(logFd);
    }

    // What the helper has written to its log so far.
    std::string logged() const {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Inside namespaces of its own the installed application's user holds
    // every capability over it: the helper turns it away before anything
    // else, and says so in its log.
    void expectNamespacedApplicationRefused() {
        struct Case {
            const char* name;
            int namespaces;
        } cases[] = {
            {"a user namespace mapping only the user", CLONE_NEWUSER},
            {"a pid namespace", CLONE_NEWPID},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const Outcome run =
                runProgram(app, {"ping", socket.string(), "bare"}, kNobody, {}, c.namespaces);
            if (run.status == kNoNamespace) {
                std::cout << "[ SKIPPED  ] " << c.name << ": not permitted here\n";
                continue;
            }
            EXPECT_EQ(run.output, "none\n");
            EXPECT_TRUE(logged().ends_with(" (uid 65534): foreign namespace\n")) << logged();
        }
        std::cout << "The helper's log:\n" << logged();
        EXPECT_EQ(runProgram(app, {"ping", socket.string()}, kNobody).output, "1\n");
    }

    bool olderKernel = false;
    testing::TempHome home;
    fs::path root;
    fs::path install;
    fs::path helper;
    fs::path app;
    fs::path socket;
    fs::path log;
    pid_t daemon = -1;
};

// The installed pair on a kernel before 6.5 as the helper sees it: a seccomp
// filter makes SO_PEERPIDFD and SO_PASSPIDFD options its kernel does not know,
// so it holds the pidfd the application sends.
class InstalledHelperOnAnOlderKernel : public InstalledHelper {
protected:
    void SetUp() override {
        if (const std::string failed = testing::runInChild(
                [] { return actAsAnOlderKernel() ? "" : "no seccomp filter can be set here"; });
            !failed.empty()) {
            GTEST_SKIP() << failed;
        }
        olderKernel = true;
        InstalledHelper::SetUp();
    }
};

TEST_F(InstalledHelper, ServesTheInstalledApplication) {
    const Outcome run = runProgram(app, {"ping", socket.string()}, kNobody);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "1\n");
}

// The application's client sends its pidfd with each request; a request
// written without one is served only where the kernel names the writer.
TEST_F(InstalledHelper, ServesTheApplicationWithOrWithoutItsPidfd) {
    EXPECT_EQ(runProgram(app, {"ping", socket.string()}, kNobody).output, "1\n");
    EXPECT_EQ(runProgram(app, {"ping", socket.string(), "bare"}, kNobody).output, "1\n");
    EXPECT_EQ(logged(), "");
}

TEST_F(InstalledHelperOnAnOlderKernel, ServesTheApplicationByThePidfdItSends) {
    EXPECT_EQ(runProgram(app, {"ping", socket.string()}, kNobody).output, "1\n");
    EXPECT_EQ(runProgram(app, {"ping", socket.string(), "bare"}, kNobody).output, "none\n");
    EXPECT_NE(logged().find(" (uid 65534): no pidfd sent\n"), std::string::npos) << logged();
    // Still the installed application only.
    const fs::path open = root / "open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms(0777));
    copyExecutable(app, open / "Dornave");
    EXPECT_EQ(runProgram(open / "Dornave", {"ping", socket.string()}, kNobody).output, "none\n");
    // Outside a trusted folder it does not protect itself, which is told first.
    EXPECT_TRUE(logged().ends_with(" (uid 65534): dumpable\n")) << logged();
    EXPECT_EQ(runProgram(app, {"ping", socket.string()}, kNobody).output, "1\n");
    std::cout << "The helper's log:\n" << logged();
}

TEST_F(InstalledHelper, RefusesTheApplicationInAnotherNamespace) {
    expectNamespacedApplicationRefused();
}

TEST_F(InstalledHelperOnAnOlderKernel, RefusesTheApplicationInAnotherNamespace) {
    expectNamespacedApplicationRefused();
}

TEST_F(InstalledHelper, RefusesACopyInAWritableFolder) {
    const fs::path open = root / "open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms(0777));
    const fs::path copy = open / "Dornave";
    copyExecutable(app, copy);
    EXPECT_EQ(runProgram(copy, {"ping", socket.string()}, kNobody).output, "none\n");
    EXPECT_EQ(runProgram(copy, {"clear", socket.string()}, kNobody).output,
              "The memory helper disconnected. Check its status in Settings.\n");
    // The installed copy is still served: the refusal ended only that peer.
    EXPECT_EQ(runProgram(app, {"ping", socket.string()}, kNobody).output, "1\n");
}

TEST_F(InstalledHelper, RefusesTheInstalledApplicationOnceOthersCanChangeIt) {
    fs::permissions(app, fs::perms(0775));
    EXPECT_EQ(runProgram(app, {"ping", socket.string()}, kNobody).output, "none\n");
    fs::permissions(install, fs::perms(0777));
    fs::permissions(app, fs::perms(0755));
    EXPECT_EQ(runProgram(app, {"ping", socket.string()}, kNobody).output, "none\n");
    fs::permissions(install, fs::perms(0755));
    EXPECT_EQ(runProgram(app, {"ping", socket.string()}, kNobody).output, "1\n");
}

// Code another user wrote, running inside the installed application: a
// library preloaded at its start, or one it maps itself.
TEST_F(InstalledHelper, RefusesAPeerRunningAnotherUsersCode) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's runtime refuses to start under a preloaded library";
#endif
    const fs::path user = root / "user";
    fs::create_directory(user);
    fs::permissions(user, fs::perms(0755));
    const fs::path library = user / "x.so";
    copyExecutable(DORNAVE_TEST_PRELOAD, library);
    ASSERT_EQ(::chown(library.c_str(), kNobody, kNobody), 0);
    const std::string ping = socket.string();

    for (const std::string& variable :
         {"LD_PRELOAD=" + library.string(), "LD_LIBRARY_PATH=" + user.string(),
          "LD_AUDIT=" + library.string()}) {
        EXPECT_EQ(runProgram(app, {"ping", ping}, kNobody, {variable}).output, "none\n")
            << variable;
    }
    EXPECT_EQ(runProgram(app, {"ping", ping, library.string()}, kNobody).output, "none\n");
    EXPECT_EQ(runProgram(app, {"clear", ping, library.string()}, kNobody).output,
              "The memory helper disconnected. Check its status in Settings.\n");

    // The same library installed by root, which no one else can change, is
    // code the installation trusts.
    const fs::path installed = install / "x.so";
    copyExecutable(DORNAVE_TEST_PRELOAD, installed);
    EXPECT_EQ(runProgram(app, {"ping", ping, installed.string()}, kNobody).output, "1\n");
    EXPECT_EQ(runProgram(app, {"ping", ping}, kNobody).output, "1\n");
}

// What the installed application's own user could do to it: make it
// dumpable again (so a debugger or /proc/<pid>/mem can change it between two
// checks), run code from anonymous memory, change a page of its code, or
// point Qt at plugins of its choosing.
TEST_F(InstalledHelper, RefusesAPeerWhoseCodeItsUserCanChange) {
    const std::string ping = socket.string();
    for (const char* change : {"dumpable", "anonymous-code"}) {
        EXPECT_EQ(runProgram(app, {"ping", ping, change}, kNobody).output, "none\n") << change;
    }
    const Outcome written = runProgram(app, {"ping", ping, "dirty-text"}, kNobody);
    if (written.status == 3) {
        ADD_FAILURE() << "this kernel refuses writes through /proc/self/mem; the dirty page "
                         "case was not shown";
    } else {
        EXPECT_EQ(written.output, "none\n") << "a written page of its own code";
    }
    for (const std::string variable : {"QT_PLUGIN_PATH=/tmp", "QT_QPA_PLATFORM_PLUGIN_PATH=/tmp",
                                       "QML2_IMPORT_PATH=/tmp", "QML_IMPORT_PATH=/tmp"}) {
        EXPECT_EQ(runProgram(app, {"ping", ping}, kNobody, {variable}).output, "none\n")
            << variable;
    }
    // The desktop's own theme and style choices are no reason to refuse.
    EXPECT_EQ(runProgram(app, {"ping", ping}, kNobody,
                         {"QT_QPA_PLATFORMTHEME=gtk3", "QT_STYLE_OVERRIDE=Fusion"})
                  .output,
              "1\n");
}

// A program connects, forks a child that keeps the socket, then runs the
// installed application: the connector now passes every check, and the child
// writes the request. The helper is held stopped until the exec is done, so
// the check always sees the installed application.
TEST_F(InstalledHelper, ServesOnlyTheProcessThatConnected) {
    int go[2];
    int result[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(result, O_CLOEXEC), 0);
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    const std::string program = app.string();
    const std::string path = socket.string();
    const pid_t connector = ::fork();
    if (connector == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(120);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(122);
        }
        if (::fork() == 0) {
            char byte = 0;
            if (::read(go[0], &byte, 1) != 1) {
                ::_exit(123);
            }
            const char request[] = "{\"method\":\"ping\"}\n";
            ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
            char reply[64];
            pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
            ssize_t n = 0;
            if (::poll(&p, 1, 10'000) == 1) {
                n = ::recv(fd, reply, sizeof reply, 0);
            }
            const char* answer = n > 0 ? "served" : "refused";
            [[maybe_unused]] const ssize_t w = ::write(result[1], answer, std::strlen(answer));
            ::_exit(0);
        }
        char* argv[] = {const_cast<char*>("Dornave"), const_cast<char*>("wait"), nullptr};
        char pathText[] = "PATH=/usr/bin:/bin";
        char* env[] = {pathText, nullptr};
        ::execve(program.c_str(), argv, env);
        ::_exit(121);
    }
    // The connector runs the installed application before the helper looks.
    const fs::path exe = "/proc/" + std::to_string(connector) + "/exe";
    bool running = false;
    for (int i = 0; i < 2000 && !running; ++i) {
        std::error_code error;
        running = fs::read_symlink(exe, error) == app;
        if (!running) {
            ::usleep(5000);
        }
    }
    ::kill(daemon, SIGCONT);
    ASSERT_TRUE(running);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(result[1]);
    std::string answer;
    char buffer[32];
    ssize_t n = 0;
    while ((n = ::read(result[0], buffer, sizeof buffer)) > 0) {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(result[0]);
    ::close(go[0]);
    ::close(go[1]);
    ::kill(connector, SIGKILL);
    ::waitpid(connector, nullptr, 0);
    EXPECT_EQ(answer, "refused");
    // The application itself, connecting and writing, is still served.
    EXPECT_EQ(runProgram(app, {"ping", socket.string()}, kNobody).output, "1\n");
}

TEST_F(InstalledHelper, RefusesARootPeer) {
    EXPECT_EQ(runProgram(app, {"ping", socket.string()}).output, "none\n");
    EXPECT_EQ(runProgram(app, {"clear", socket.string()}).output,
              "The memory helper disconnected. Check its status in Settings.\n");
}

TEST_F(InstalledHelper, SelfCheckAndStartRefusals) {
    const std::string ready =
        "Memory helper signature and peer policy ready; no privileged operation performed.\n";
    EXPECT_EQ(runProgram(helper, {"--self-check"}).output, ready);
    const Outcome asUser = runProgram(helper, {"--self-check"}, kNobody);
    EXPECT_EQ(asUser.status, 0);
    EXPECT_EQ(asUser.output, ready);
    // Started by hand without root, or without the socket from systemd.
    EXPECT_EQ(runProgram(helper, {}, kNobody).status, 77);
    EXPECT_EQ(runProgram(helper, {}).status, 77);
    // The build tree's helper has no signing team.
    const Outcome buildTree = runProgram(DORNAVE_MEMORY_HELPER, {"--self-check"});
    EXPECT_EQ(buildTree.status, 78);
    EXPECT_EQ(buildTree.output, "");
    // An installation whose team file others can change is not signed either.
    fs::permissions(install / "signing-team", fs::perms(0666));
    EXPECT_EQ(runProgram(helper, {"--self-check"}).status, 78);
}

#else

TEST(InstalledHelper, NeedsTheHelperBuilt) {
    GTEST_SKIP() << "DornaveMemoryHelper is not part of this build";
}

#endif

} // namespace
} // namespace dornave
