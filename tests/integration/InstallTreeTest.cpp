// `cmake --install` of this build tree into a temporary prefix: the programs
// land beside one another, and the installed MCP server starts from there.
#include "support/ChildProcess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#if defined(DORNAVE_BUILD_FOLDER) && defined(DORNAVE_CMAKE_COMMAND)

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::TempHome;

TEST(InstallTree, PutsTheMcpServerBesideTheOtherProgramsAndItStarts) {
    TempHome home;
    const fs::path prefix = home.path() / "prefix";
    ChildProcess::Options installing;
    installing.argv = {DORNAVE_CMAKE_COMMAND, "--install", DORNAVE_BUILD_FOLDER, "--prefix",
                       prefix.string()};
    // CMake puts DESTDIR in front of every installed path, so a value inherited from a packaging
    // shell would move the files out of the prefix checked below.
    installing.environment = {{"DESTDIR", ""}};
    ChildProcess install(installing);
    // Read before waiting, since a child that fills its output pipe would block and not exit. The
    // log is kept for the failure messages further down.
    const std::string log = install.readOutput();
    ASSERT_EQ(install.wait(), 0) << log << install.readError();

    const fs::path folder = prefix / DORNAVE_INSTALL_FOLDER;
    for (const char* name : {"Dornave", "DornaveMCP", "DornaveMemoryHelper"}) {
        SCOPED_TRACE(name);
        struct stat st {};
        // Fatal, because `st` holds nothing useful when stat fails.
        ASSERT_EQ(::stat((folder / name).c_str(), &st), 0) << log;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_NE(st.st_mode & S_IXUSR, 0U);
    }

    ChildProcess::Options selfCheck;
    selfCheck.argv = {(folder / "DornaveMCP").string(), "--self-check"};
    ChildProcess server(selfCheck);
    // The whole output has to match, including the newline, and the error stream has to stay
    // empty, so even one extra warning fails the test.
    EXPECT_EQ(server.readOutput(), "Read-only MCP router ready; no user inventory accessed.\n");
    EXPECT_EQ(server.wait(), 0);
    EXPECT_EQ(server.readError(), "");
}

} // namespace
} // namespace dornave

#endif
