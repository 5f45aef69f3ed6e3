// What `cmake --install` lays out for the desktop, judged by the tools a
// desktop and a distribution judge it with: the desktop entry, the AppStream
// metainfo (appstreamcli) and the icons at their sizes. A test whose tool is
// absent skips and says which.
#include "support/ChildProcess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#if defined(DORNAVE_BUILD_FOLDER) && defined(DORNAVE_CMAKE_COMMAND)

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::TempHome;

struct Ran {
    int status = -1;
    std::string output;
    std::string error;
};

Ran run(std::vector<std::string> argv) {
    ChildProcess::Options options;
    options.argv = std::move(argv);
    ChildProcess child(options);
    Ran result;
    result.output = child.readOutput();
    result.status = child.wait();
    result.error = child.readError();
    return result;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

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
    const std::string text = readText(entry);
    // The window maps with the class "Dornave" (the application's name), so a
    // dock groups it with this launcher.
    EXPECT_NE(text.find("\nStartupWMClass=Dornave\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=org.dornave.app\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nX-GNOME-UsesNotifications=true\n"), std::string::npos) << text;
    if (!testing::onPath("desktop-file-validate")) {
        GTEST_SKIP() << "desktop-file-validate is not installed (Debian package "
                        "desktop-file-utils)";
    }
    const Ran check = run({"desktop-file-validate", entry.string()});
    EXPECT_EQ(check.status, 0) << check.output << check.error;
    EXPECT_EQ(check.output, "");
}

// The PNG's own width and height, from its IHDR chunk.
std::pair<std::uint32_t, std::uint32_t> pngSize(const fs::path& path) {
    const std::string bytes = readText(path);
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
    const std::string text = readText(metainfo);
    EXPECT_NE(text.find("<id>org.dornave.app</id>"), std::string::npos);
    EXPECT_NE(text.find("<launchable type=\"desktop-id\">org.dornave.app.desktop</launchable>"),
              std::string::npos);
    if (!testing::onPath("appstreamcli")) {
        GTEST_SKIP() << "appstreamcli is not installed (Debian package appstream)";
    }
    const Ran check = run({"appstreamcli", "validate", "--no-net", "--strict", metainfo.string()});
    EXPECT_EQ(check.status, 0) << check.output << check.error;
}

} // namespace
} // namespace dornave

#endif
