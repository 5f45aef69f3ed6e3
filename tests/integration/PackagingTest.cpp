// What a distribution ships of `cmake --install`, judged as a packager
// judges it: the manual pages render without a warning and list exactly the
// options each program's --help lists, the helper's units lie where systemd
// looks and pass systemd-analyze verify, the licence's notice is
// machine-readable, and the .deb of scripts/package holds what the
// installation lays out, installs with dpkg into a root of its own, and
// draws no error from lintian and no warning that docs/packaging.md does not
// explain. A test whose tool is absent skips and
// says which.
#include "HelperRegistry.h"
#include "support/ChildProcess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if defined(DORNAVE_BUILD_FOLDER) && defined(DORNAVE_CMAKE_COMMAND) &&                             \
    defined(DORNAVE_SOURCE_FOLDER)

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::Ran;
using testing::readFile;
using testing::runToEnd;
using testing::TempHome;

struct Page {
    const char* program;
    const char* page; // below share/man
};
const Page kPages[] = {
    {"Dornave", "man1/dornave.1.gz"},
    {"DornaveMCP", "man1/DornaveMCP.1.gz"},
    {"DornaveMemoryHelper", "man8/DornaveMemoryHelper.8.gz"},
};

// One installation into a temporary prefix for the whole suite.
class Packaging : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = std::make_unique<TempHome>();
        prefix_ = home_->path() / "prefix";
        const Ran install = runToEnd({DORNAVE_CMAKE_COMMAND, "--install", DORNAVE_BUILD_FOLDER,
                                      "--prefix", prefix_.string()},
                                     {{"DESTDIR", ""}});
        status_ = install.status;
        log_ = install.output + install.error;
    }
    static void TearDownTestSuite() { home_.reset(); }

    void SetUp() override { ASSERT_EQ(status_, 0) << log_; }

    static fs::path prefix() { return prefix_; }
    static fs::path programs() { return prefix_ / DORNAVE_INSTALL_FOLDER; }
    static TempHome& home() { return *home_; }

private:
    static inline std::unique_ptr<TempHome> home_;
    static inline fs::path prefix_;
    static inline std::string log_;
    static inline int status_ = -1;
};

std::string unzipped(const fs::path& page) {
    const Ran text = runToEnd({"gzip", "-dc", page.string()});
    EXPECT_EQ(text.status, 0) << text.error;
    return text.output;
}

TEST_F(Packaging, EachManualPageRendersWithoutAWarning) {
    for (const Page& page : kPages) {
        SCOPED_TRACE(page.page);
        const fs::path path = prefix() / "share/man" / page.page;
        ASSERT_TRUE(fs::is_regular_file(path));
        if (testing::onPath("man")) {
            const Ran shown =
                runToEnd({"man", "--warnings", "-l", path.string()}, {{"MANWIDTH", "80"}});
            EXPECT_EQ(shown.status, 0) << shown.error;
            EXPECT_EQ(shown.error, "");
            EXPECT_NE(shown.output.find("EXIT STATUS"), std::string::npos);
        }
        if (!testing::onPath("groff")) {
            GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
        }
        const fs::path source = home().write(std::string(page.program) + ".man", unzipped(path));
        const Ran checked = runToEnd({"groff", "-man", "-ww", "-z", "-Tutf8", source.string()});
        EXPECT_EQ(checked.status, 0);
        EXPECT_EQ(checked.error, "");
    }
}

// The long and short options a text names: "--scan", "-h".
std::set<std::string> optionsIn(const std::string& text) {
    std::set<std::string> found;
    const std::regex option("(^|[^-\\w])(--?[a-z][a-z-]*)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it) {
        found.insert((*it)[2].str());
    }
    return found;
}

// The options of the page's OPTIONS section: the tags of its .TP entries,
// with roff's "\-" read as "-".
std::set<std::string> pageOptions(const std::string& page) {
    std::istringstream lines(std::regex_replace(page, std::regex("\\\\-"), "-"));
    std::string line;
    std::string tags;
    bool inOptions = false;
    bool tag = false;
    while (std::getline(lines, line)) {
        if (line.starts_with(".SH")) {
            inOptions = line == ".SH OPTIONS";
            continue;
        }
        if (inOptions && tag) {
            tags += line + "\n";
        }
        tag = inOptions && (line == ".TP" || line == ".TQ");
    }
    std::set<std::string> found = optionsIn(tags);
    // "--" itself, which the pattern above cannot tell from a rule.
    if (tags.find(".B --\n") != std::string::npos) {
        found.insert("--");
    }
    return found;
}

TEST_F(Packaging, EachManualPageListsTheOptionsOfHelp) {
    for (const Page& page : kPages) {
        SCOPED_TRACE(page.page);
        const Ran help = runToEnd({(programs() / page.program).string(), "--help"});
        ASSERT_EQ(help.status, 0) << help.error;
        const auto options = help.output.find("\nOptions:\n");
        ASSERT_NE(options, std::string::npos) << help.output;
        std::set<std::string> expected = optionsIn(help.output.substr(options));
        ASSERT_TRUE(expected.contains("--version")) << help.output;
        // The end of the options, which every page names and --help leaves out.
        expected.insert("--");
        EXPECT_EQ(pageOptions(unzipped(prefix() / "share/man" / page.page)), expected);
    }
}

TEST_F(Packaging, TheHelpersUnitsLieWhereSystemdLooksAndVerify) {
    // A prefix other than /usr keeps them below itself.
    const fs::path units = prefix() / "lib/systemd/system";
    for (const char* unit :
         {"org.dornave.memory-helper.socket", "org.dornave.memory-helper.service"}) {
        SCOPED_TRACE(unit);
        ASSERT_TRUE(fs::is_regular_file(units / unit));
        EXPECT_EQ(fs::status(units / unit).permissions(), fs::perms(0644));
    }
    // Once: Dornave's settings enable them by name, so no copy lies beside
    // the programs.
    EXPECT_FALSE(fs::exists(programs() / "systemd"));
    EXPECT_NE(readFile(units / "org.dornave.memory-helper.service")
                  .find("\nDocumentation=man:DornaveMemoryHelper(8)\n"),
              std::string::npos);
    if (!testing::onPath("systemd-analyze")) {
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
    }
    // Its Documentation= pages are looked up among the installed ones.
    const Ran verified = runToEnd({"systemd-analyze", "verify",
                                   (units / "org.dornave.memory-helper.socket").string(),
                                   (units / "org.dornave.memory-helper.service").string()},
                                  {{"MANPATH", (prefix() / "share/man").string()}});
    EXPECT_EQ(verified.status, 0) << verified.output << verified.error;
    EXPECT_EQ(verified.output + verified.error, "");
}

TEST_F(Packaging, TheLicenceIsTheGplAndItsNoticeIsMachineReadable) {
    const std::string licence = readFile(fs::path(DORNAVE_SOURCE_FOLDER) / "LICENSE");
    EXPECT_TRUE(licence.find("GNU GENERAL PUBLIC LICENSE") != std::string::npos &&
                licence.find("Version 3, 29 June 2007") != std::string::npos);
    const std::string copyright = readFile(prefix() / "share/doc/dornave/copyright");
    EXPECT_TRUE(copyright.starts_with(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
    EXPECT_NE(copyright.find("\nFiles: *\n"), std::string::npos);
    EXPECT_NE(copyright.find("\nLicense: GPL-3+\n"), std::string::npos);
    const std::string metainfo = readFile(prefix() / "share/metainfo/org.dornave.app.metainfo.xml");
    EXPECT_NE(metainfo.find("<project_license>GPL-3.0-or-later</project_license>"),
              std::string::npos);
    EXPECT_NE(metainfo.find("<metadata_license>CC0-1.0</metadata_license>"), std::string::npos);
    // Exactly the programs on PATH: each <binary> lies in <prefix>/bin, and
    // the helper, which systemd alone starts, is none of them.
    std::set<std::string> binaries;
    const std::regex binary("<binary>([^<]+)</binary>");
    for (auto it = std::sregex_iterator(metainfo.begin(), metainfo.end(), binary);
         it != std::sregex_iterator(); ++it) {
        binaries.insert((*it)[1].str());
    }
    EXPECT_EQ(binaries, (std::set<std::string>{"dornave", "DornaveMCP"}));
    for (const std::string& name : binaries) {
        EXPECT_TRUE(fs::is_regular_file(prefix() / "bin" / name)) << name;
    }
    EXPECT_NE(metainfo.find("<release version=\"" DORNAVE_PROJECT_VERSION "\" date=\""),
              std::string::npos);
}

// The files and links of a tree, as "./usr/bin/dornave".
std::set<std::string> treeFiles(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory() || entry.is_symlink()) {
            files.insert("./" + entry.path().lexically_relative(root).string());
        }
    }
    return files;
}

// The files and links of a .deb's data, as dpkg-deb -c names them.
std::set<std::string> debFiles(const std::string& listing) {
    std::set<std::string> files;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == 'd') {
            continue;
        }
        std::smatch found;
        if (std::regex_search(line, found, std::regex(R"( (\./[^ ]+)( -> .*)?$)"))) {
            files.insert(found[1].str());
        }
    }
    return files;
}

// The tags of docs/packaging.md's table of the warnings left.
std::set<std::string> explainedTags() {
    std::set<std::string> tags;
    const std::string text = readFile(fs::path(DORNAVE_SOURCE_FOLDER) / "docs/packaging.md");
    const std::regex row("\n\\| `([a-z0-9.+-]+)` \\|");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), row);
         it != std::sregex_iterator(); ++it) {
        tags.insert((*it)[1].str());
    }
    return tags;
}

// The links below `root`/etc, each as "<link> -> <target>".
std::vector<std::string> linksInEtc(const fs::path& root) {
    std::vector<std::string> links;
    if (!fs::exists(root / "etc")) {
        return links;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root / "etc")) {
        if (entry.is_symlink()) {
            links.push_back(entry.path().lexically_relative(root).string() + " -> " +
                            fs::read_symlink(entry.path()).string());
        }
    }
    return links;
}

// Enabling and disabling the helper from the settings, inside the package's
// root: the registry's own systemctl lines, with --root in place of pkexec
// and without --now (nothing is started there). The units are found by
// name, and no link in /etc names the programs' folder.
void expectEnabledByName(const fs::path& root) {
    if (!testing::onPath("systemctl")) {
        GTEST_SKIP() << "systemctl is not installed (Debian package systemd)";
    }
    std::vector<std::string> ran;
    const CommandRunner inRoot = [&](const std::vector<std::string>& argv, std::chrono::seconds) {
        std::vector<std::string> line{"systemctl", "--root=" + root.string()};
        for (const std::string& word : argv) {
            if (word != SystemdHelperRegistry::pkexec && word != SystemdHelperRegistry::systemctl &&
                word != "--now") {
                line.push_back(word);
            }
        }
        ran.push_back(line.at(2));
        // Whether a unit runs is no question for a root no systemd serves.
        if (line.at(2) == "is-active") {
            return CommandResult{.exitStatus = 3, .output = "inactive\n"};
        }
        const Ran done = runToEnd(line);
        return CommandResult{
            .exitStatus = done.status, .output = done.output, .errorText = done.error};
    };
    SystemdHelperRegistry registry(root / "usr" / DORNAVE_INSTALL_FOLDER, inRoot);
    EXPECT_EQ(registry.status(), HelperRegistration::notRegistered);
    ASSERT_NO_THROW(registry.registerHelper());
    EXPECT_EQ(registry.status(), HelperRegistration::requiresApproval);
    const std::vector<std::string> enabled = linksInEtc(root);
    ASSERT_EQ(enabled.size(), 1u) << ::testing::PrintToString(enabled);
    EXPECT_TRUE(std::regex_match(
        enabled.front(),
        std::regex("etc/systemd/system/sockets\\.target\\.wants/org\\.dornave\\.memory-helper\\."
                   "socket -> (/usr)?/lib/systemd/system/org\\.dornave\\.memory-helper\\.socket")))
        << enabled.front();
    for (const std::string& link : enabled) {
        EXPECT_EQ(link.find("lib/dornave"), std::string::npos) << link;
    }
    registry.unregisterHelper();
    EXPECT_EQ(registry.status(), HelperRegistration::notRegistered);
    EXPECT_EQ(linksInEtc(root), std::vector<std::string>{});
    EXPECT_EQ(ran, (std::vector<std::string>{"is-enabled", "is-enabled", "enable", "is-enabled",
                                             "is-active", "disable", "is-enabled"}));
}

TEST_F(Packaging, TheDebHoldsWhatInstallLaysOutAndLintianFindsNoError) {
    for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "dpkg", "strip"}) {
        if (!testing::onPath(tool)) {
            GTEST_SKIP() << tool << " is not installed (Debian packages dpkg-dev, binutils)";
        }
    }
    const fs::path output = home().path() / "deb";
    const Ran packed = runToEnd({"bash", DORNAVE_SOURCE_FOLDER "/scripts/package", "--from",
                                 DORNAVE_BUILD_FOLDER, "--output", output.string()},
                                {{"TMPDIR", home().path().string()}});
    ASSERT_EQ(packed.status, 0) << packed.error;
    std::string architecture = runToEnd({"dpkg", "--print-architecture"}).output;
    architecture.erase(architecture.find_last_not_of('\n') + 1);
    const fs::path built =
        output / ("dornave_" DORNAVE_PROJECT_VERSION "_" + architecture + ".deb");
    // The script's last line names it.
    EXPECT_TRUE(packed.output.ends_with(built.string() + "\n")) << packed.output;

    const fs::path staged = home().path() / "staged";
    const Ran install = runToEnd(
        {DORNAVE_CMAKE_COMMAND, "--install", DORNAVE_BUILD_FOLDER, "--prefix", "/usr", "--strip"},
        {{"DESTDIR", staged.string()}});
    ASSERT_EQ(install.status, 0) << install.error;
    const Ran listing = runToEnd({"dpkg-deb", "-c", built.string()});
    ASSERT_EQ(listing.status, 0) << listing.error;
    const std::set<std::string> files = debFiles(listing.output);
    EXPECT_EQ(files, treeFiles(staged));
    EXPECT_TRUE(files.contains("./usr/share/doc/dornave/copyright"));
    EXPECT_TRUE(files.contains("./lib/systemd/system/org.dornave.memory-helper.socket") ||
                files.contains("./usr/lib/systemd/system/org.dornave.memory-helper.socket"));

    const Ran control = runToEnd({"dpkg-deb", "-f", built.string(), "Depends"});
    EXPECT_NE(control.output.find("libqt6widgets6"), std::string::npos) << control.output;

    // Installed by dpkg into a root of its own (its libraries are the
    // machine's, so their packages are not asked for there): dpkg lays out
    // the same files, and systemd's review of the units it put in systemd's
    // folder, read inside that root, finds nothing.
    const fs::path root = home().path() / "root";
    for (const char* folder : {"info", "updates", "triggers"}) {
        fs::create_directories(root / "var/lib/dpkg" / folder);
    }
    TempHome::writeAt(root / "var/lib/dpkg/status", "");
    const Ran unpacked =
        runToEnd({"dpkg", "--root=" + root.string(), "--force-depends", "-i", built.string()});
    ASSERT_EQ(unpacked.status, 0) << unpacked.output << unpacked.error;
    std::set<std::string> installed;
    for (const std::string& file : treeFiles(root)) {
        if (!file.starts_with("./var/lib/dpkg/")) {
            installed.insert(file);
        }
    }
    EXPECT_EQ(installed, files);
    std::vector<std::string> verify{"systemd-analyze", "verify", "--recursive-errors=no",
                                    "--root=" + root.string()};
    for (const std::string& file : files) {
        if (file.find("/systemd/system/org.dornave.memory-helper.") != std::string::npos) {
            verify.push_back(file.substr(1));
        }
    }
    ASSERT_EQ(verify.size(), 6u);
    if (testing::onPath("systemd-analyze")) {
        const Ran verified = runToEnd(verify, {{"MANPATH", (root / "usr/share/man").string()}});
        EXPECT_EQ(verified.status, 0) << verified.output << verified.error;
        EXPECT_EQ(verified.output + verified.error, "");
    }

    expectEnabledByName(root);

    if (!testing::onPath("lintian")) {
        GTEST_SKIP() << "lintian is not installed (Debian package lintian)";
    }
    const Ran review = runToEnd({"lintian", "--no-cfg", built.string()});
    const std::set<std::string> explained = explainedTags();
    std::istringstream lines(review.output);
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_FALSE(line.starts_with("E:")) << line;
        std::smatch found;
        if (std::regex_search(line, found, std::regex("^W: [^:]+: ([a-z0-9.+-]+)"))) {
            EXPECT_TRUE(explained.contains(found[1].str()))
                << "docs/packaging.md does not explain " << line;
        }
    }
    EXPECT_NE(review.status, 2) << review.error;
}

} // namespace
} // namespace dornave

#endif
