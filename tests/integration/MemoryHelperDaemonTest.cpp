// The installed memory helper, started the way systemd starts it (a listening
// socket on descriptor 3), serving the application's real client code.
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;

#if defined(DORNAVE_MEMORY_HELPER) && defined(DORNAVE_HELPER_PROBE) && defined(DORNAVE_TEST_PRELOAD)

constexpr uid_t kNobody = 65534;

struct Outcome {
    int status = -1;
    std::string output;
};

// Runs a program, as `uid` when given, with only PATH and `environment` in its
// environment, and collects its standard output.
Outcome runProgram(const fs::path& program, const std::vector<std::string>& arguments,
                   std::optional<uid_t> uid = std::nullopt,
                   std::vector<std::string> environment = {}) {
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
        if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0)) {
            ::_exit(120);
        }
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
        daemon = ::fork();
        if (daemon == 0) {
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
    }

    testing::TempHome home;
    fs::path root;
    fs::path install;
    fs::path helper;
    fs::path app;
    fs::path socket;
    pid_t daemon = -1;
};

TEST_F(InstalledHelper, ServesTheInstalledApplication) {
    const Outcome run = runProgram(app, {"ping", socket.string()}, kNobody);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "1\n");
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
