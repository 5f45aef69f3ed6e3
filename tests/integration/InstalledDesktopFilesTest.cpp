// What `cmake --install` lays out for the desktop and for systemd, judged by
// the tools a desktop and a distribution judge it with: the desktop entry,
// the AppStream metainfo (appstreamcli), the icons at their sizes, the memory
// helper's unit (systemd-analyze security) and the programs' hardening
// (readelf). A test whose tool is absent skips and says which.
#include "support/ChildProcess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#if defined(DORNAVE_BUILD_FOLDER) && defined(DORNAVE_CMAKE_COMMAND)

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::Ran;
using testing::readFile;
using testing::runToEnd;
using testing::TempHome;

// One installation into a temporary prefix for the whole suite.
class InstalledTree : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = std::make_unique<TempHome>();
        prefix_ = home_->path() / "prefix";
        ChildProcess::Options installing;
        installing.argv = {DORNAVE_CMAKE_COMMAND, "--install", DORNAVE_BUILD_FOLDER, "--prefix",
                           prefix_.string()};
        installing.environment = {{"DESTDIR", ""}};
        ChildProcess install(installing);
        log_ = install.readOutput();
        status_ = install.wait();
        log_ += install.readError();
    }
    static void TearDownTestSuite() { home_.reset(); }

    void SetUp() override { ASSERT_EQ(status_, 0) << log_; }

    static fs::path prefix() { return prefix_; }
    static fs::path programs() { return prefix_ / DORNAVE_INSTALL_FOLDER; }

private:
    static inline std::unique_ptr<TempHome> home_;
    static inline fs::path prefix_;
    static inline std::string log_;
    static inline int status_ = -1;
};

TEST_F(InstalledTree, TheDesktopEntryNamesTheWindowClassAndItsNotifications) {
    const fs::path entry = prefix() / "share/applications/org.dornave.app.desktop";
    const std::string text = readFile(entry);
    // The window maps with the class "Dornave" (the application's name), so a
    // dock groups it with this launcher.
    EXPECT_NE(text.find("\nStartupWMClass=Dornave\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=org.dornave.app\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nX-GNOME-UsesNotifications=true\n"), std::string::npos) << text;
    if (!testing::onPath("desktop-file-validate")) {
        GTEST_SKIP() << "desktop-file-validate is not installed (Debian package "
                        "desktop-file-utils)";
    }
    const Ran check = runToEnd({"desktop-file-validate", entry.string()});
    EXPECT_EQ(check.status, 0) << check.output << check.error;
    EXPECT_EQ(check.output, "");
}

// The PNG's own width and height, from its IHDR chunk.
std::pair<std::uint32_t, std::uint32_t> pngSize(const fs::path& path) {
    const std::string bytes = readFile(path);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0) {
        return {0, 0};
    }
    auto big = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        }
        return value;
    };
    return {big(16), big(20)};
}

TEST_F(InstalledTree, TheIconComesAtEverySizeBesideTheSvg) {
    const fs::path icons = prefix() / "share/icons/hicolor";
    EXPECT_TRUE(fs::is_regular_file(icons / "scalable/apps/org.dornave.app.svg"));
    for (const std::uint32_t size : {16U, 24U, 32U, 48U, 64U, 128U, 256U}) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        SCOPED_TRACE(folder);
        const fs::path png = icons / folder / "apps/org.dornave.app.png";
        ASSERT_TRUE(fs::is_regular_file(png));
        EXPECT_EQ(pngSize(png), std::make_pair(size, size));
    }
}

TEST_F(InstalledTree, TheMetainfoIsValidAndNamesTheDesktopEntry) {
    const fs::path metainfo = prefix() / "share/metainfo/org.dornave.app.metainfo.xml";
    const std::string text = readFile(metainfo);
    EXPECT_NE(text.find("<id>org.dornave.app</id>"), std::string::npos);
    EXPECT_NE(text.find("<launchable type=\"desktop-id\">org.dornave.app.desktop</launchable>"),
              std::string::npos);
    if (!testing::onPath("appstreamcli")) {
        GTEST_SKIP() << "appstreamcli is not installed (Debian package appstream)";
    }
    // Pedantic: not even a remark at the level of information is left.
    const Ran check = runToEnd(
        {"appstreamcli", "validate", "--no-net", "--strict", "--pedantic", metainfo.string()});
    EXPECT_EQ(check.status, 0) << check.output << check.error;
    EXPECT_EQ(check.output.find("I: "), std::string::npos) << check.output;
}

// systemd's own review of the helper's confinement: "OK" (4.0) or better.
TEST_F(InstalledTree, TheHelpersUnitIsConfined) {
    const fs::path unit = prefix() / "lib/systemd/system/org.dornave.memory-helper.service";
    const std::string text = readFile(unit);
    EXPECT_NE(text.find("\nExecStart=" + (programs() / "DornaveMemoryHelper").string() + "\n"),
              std::string::npos)
        << text;
    const std::string documentation = (prefix() / "share/doc/dornave/memory-helper.md").string();
    EXPECT_NE(text.find("\nDocumentation=file:" + documentation + "\n"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(documentation));
    if (!testing::onPath("systemd-analyze")) {
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
    }
    const Ran review = runToEnd({"systemd-analyze", "security", "--offline=yes", unit.string()});
    const std::string all = review.output + review.error;
    std::smatch found;
    ASSERT_TRUE(
        std::regex_search(all, found, std::regex("Overall exposure level for [^:]+: ([0-9.]+) ")))
        << all;
    EXPECT_LE(std::stod(found[1].str()), 4.0) << all;
}

// Debian's hardening, as a packager checks it: full RELRO with immediate
// binding, position-independent executables and the stack protector.
TEST_F(InstalledTree, EveryProgramIsHardened) {
#if !defined(DORNAVE_HARDENED)
    GTEST_SKIP() << "this build was configured with DORNAVE_HARDENING=OFF";
#endif
    if (!testing::onPath("readelf")) {
        GTEST_SKIP() << "readelf is not installed (Debian package binutils)";
    }
    for (const char* name : {"Dornave", "DornaveMCP", "DornaveMemoryHelper"}) {
        SCOPED_TRACE(name);
        const std::string program = (programs() / name).string();
        const Ran dynamic = runToEnd({"readelf", "--wide", "--dynamic", program});
        ASSERT_EQ(dynamic.status, 0) << dynamic.error;
        EXPECT_TRUE(std::regex_search(dynamic.output, std::regex("\\(FLAGS\\)\\s+BIND_NOW")))
            << dynamic.output;
        EXPECT_TRUE(std::regex_search(dynamic.output, std::regex("Flags: NOW PIE")))
            << dynamic.output;
        const Ran headers = runToEnd({"readelf", "--wide", "--program-headers", program});
        EXPECT_NE(headers.output.find("GNU_RELRO"), std::string::npos);
        EXPECT_NE(headers.output.find("Elf file type is DYN"), std::string::npos);
        const Ran symbols = runToEnd({"readelf", "--wide", "--dyn-syms", program});
        EXPECT_NE(symbols.output.find("__stack_chk_fail"), std::string::npos);
    }
}

// The [Service] settings of the installed unit that confine the helper, as
// systemd-run properties (everything but how it is started).
std::vector<std::string> confinement(const std::string& unit) {
    std::vector<std::string> properties;
    std::istringstream lines(unit);
    std::string line;
    bool service = false;
    while (std::getline(lines, line)) {
        if (line.starts_with("[")) {
            service = line == "[Service]";
            continue;
        }
        if (!service || line.empty() || line.starts_with("#") || line.starts_with("ExecStart=") ||
            line.starts_with("Type=")) {
            continue;
        }
        properties.push_back("--property=" + line);
    }
    return properties;
}

// The helper started by systemd with the installed unit's confinement, on a
// socket systemd listens on, serving the installed application: a ping and
// a real purge (drop_caches) must work under it.
TEST_F(InstalledTree, TheHelperServesUnderItsUnitsConfinement) {
#if !defined(DORNAVE_HELPER_PROBE)
    GTEST_SKIP() << "the helper's probe is not part of this build";
#else
    if (::geteuid() != 0) {
        GTEST_SKIP() << "systemd runs the helper as root only for root; run this test as root";
    }
    if (!fs::is_directory("/run/systemd/system")) {
        GTEST_SKIP() << "systemd is not the init system here (no /run/systemd/system), so it "
                        "cannot start the helper";
    }
    for (const char* tool : {"systemd-run", "systemctl", "setpriv"}) {
        if (!testing::onPath(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    // A root-owned folder the unit can see: PrivateTmp= hides /tmp, and
    // ProtectHome= the home folders.
    char pattern[] = "/run/dornave-unit-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    fs::permissions(folder, fs::perms(0755));
    const fs::path helper = folder / "DornaveMemoryHelper";
    const fs::path app = folder / "Dornave";
    fs::copy_file(programs() / "DornaveMemoryHelper", helper);
    fs::copy_file(DORNAVE_HELPER_PROBE, app);
    fs::permissions(helper, fs::perms(0755));
    fs::permissions(app, fs::perms(0755));
    TempHome::writeAt(folder / "signing-team", "ABCDE12345\n");
    fs::permissions(folder / "signing-team", fs::perms(0644));
    const fs::path socket = folder / "helper.sock";
    const std::string unit = "dornave-helper-test-" + std::to_string(::getpid());

    std::vector<std::string> start = {"systemd-run", "--unit=" + unit, "--collect",
                                      "--socket-property=ListenStream=" + socket.string(),
                                      "--socket-property=SocketMode=0666"};
    const auto properties =
        confinement(readFile(prefix() / "lib/systemd/system/org.dornave.memory-helper.service"));
    ASSERT_FALSE(properties.empty());
    start.insert(start.end(), properties.begin(), properties.end());
    start.push_back(helper.string());
    const Ran started = runToEnd(start);
    ASSERT_EQ(started.status, 0) << started.output << started.error;

    auto asNobody = [&](const std::string& request) {
        return runToEnd({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                         app.string(), request, socket.string()});
    };
    const Ran ping = asNobody("ping");
    const Ran clear = asNobody("clear");
    const Ran journal = runToEnd({"systemctl", "status", "--no-pager", unit + ".service"});
    runToEnd({"systemctl", "stop", unit + ".socket", unit + ".service"});
    fs::remove_all(folder);

    EXPECT_EQ(ping.output, "1\n") << ping.error << journal.output;
    EXPECT_EQ(clear.output, "true\n") << clear.error << journal.output;
#endif
}

} // namespace
} // namespace dornave

#endif
