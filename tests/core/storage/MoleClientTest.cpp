/*
 * Checks how an analyzer program is found, called and believed. Shell scripts play the analyzer:
 * each prints a prepared report and saves its arguments, so a test can see both what was sent and
 * what was made of the answer. The tests that need files keep them in a TempHome, whose home and
 * data folders also supply the last two places searched. Tests whose result depends on the fixed
 * system paths skip when one of those is present.
 */
#include "storage/MoleClient.h"
#include "base/DornaveError.h"
#include "data/StoredForm.h"
#include "storage/MoleEngineInstaller.h"
#include "support/FakeProgram.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::writeScript;

// The fixed system candidates are outside any test's reach; where one exists,
// it would answer before the fakes below.
bool systemAnalyzerPresent() {
    // These are the fixed paths of the list in CandidatesInOrder; a system path added there must
    // be added here too, or the lookup tests would depend on the machine.
    for (const char* path :
         {"/home/linuxbrew/.linuxbrew/bin/mo", "/usr/local/bin/mo", "/usr/bin/mo"}) {
        if (::access(path, X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// The paths are pasted in without JSON escaping, so they must hold no quote or backslash.
// `entryPath` is separate from `root` so that a test can place the entry outside the folder the
// report is about.
std::string reportFor(const fs::path& root, const std::string& entryPath) {
    return R"({"path":")" + root.string() + R"(","total_size":300,"total_files":2,)" +
           R"("scan_status":"complete","entries":[{"name":"a","path":")" + entryPath +
           R"(","size":300,"is_dir":true,"extra":1}]})";
}

// A fake analyzer that records its arguments and prints `output`.
fs::path fakeAnalyzer(testing::TempHome& t, const fs::path& path, const std::string& output,
                      int status = 0) {
    // The parent folder is part of the name because several fakes are called "mo": outside/mo
    // prints from "printed-outside-mo", other/mo from "printed-other-mo".
    const fs::path printed = t.write("printed-" + path.parent_path().filename().string() + "-" +
                                         path.filename().string(),
                                     output);
    // Fakes of one TempHome share this file and each run overwrites it, so read it before the next
    // fake runs.
    const fs::path args = t.path() / "arguments";
    // printf repeats its format for each argument, giving one per line. The report is printed from
    // a file so that its quotes need no escaping in the script. The line on stderr is written with
    // status 0 too, so accepted reports also show that such output alone is no failure.
    return writeScript(path, "printf '%s\\n' \"$@\" > '" + args.string() + "'\ncat '" +
                                 printed.string() + "'\necho 'analyzer trouble' >&2\nexit " +
                                 std::to_string(status));
}

TEST(MoleClient, CandidatesInOrder) {
    testing::TempHome t;
    // The order is the precedence: executable() takes the first usable entry.
    const std::vector<fs::path> expected = {
        "/opt/custom/mo",           "/home/linuxbrew/.linuxbrew/bin/mo",
        "/usr/local/bin/mo",        "/usr/bin/mo",
        t.home() / ".local/bin/mo", t.dataHome() / "Dornave/Engines/Mole/V1.71.0/analyze",
    };
    EXPECT_EQ(MoleClient::candidates(std::string("/opt/custom/mo")), expected);
    const std::vector<fs::path> withoutCustom(expected.begin() + 1, expected.end());
    // A custom path counts only when absolute. An empty or relative one is dropped, and "~" is not
    // expanded, which leaves the other five in the same order.
    for (const auto& custom :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("bin/mo"), std::optional<std::string>("~/bin/mo")}) {
        SCOPED_TRACE(custom.value_or("(none)"));
        EXPECT_EQ(MoleClient::candidates(custom), withoutCustom);
    }
}

TEST(MoleClient, ExecutablePicksTheFirstExecutableRegularFile) {
    if (systemAnalyzerPresent()) {
        GTEST_SKIP() << "an analyzer is installed in a system folder";
    }
    testing::TempHome t;
    EXPECT_EQ(MoleClient::executable(std::nullopt), std::nullopt);

    // Programs are added from the last candidate towards the first, so each new one must win over
    // those already in place.
    const fs::path engine = writeScript(MoleEngineInstaller::executable(), "exit 0");
    EXPECT_EQ(MoleClient::executable(std::nullopt), engine);
    const fs::path local = writeScript(t.home() / ".local/bin/mo", "exit 0");
    EXPECT_EQ(MoleClient::executable(std::nullopt), local);

    const fs::path custom = writeScript(t.path() / "tools/mo", "exit 0");
    const fs::path plain = t.write("tools/plain", "#!/bin/sh\n");
    ::chmod(plain.c_str(), 0644);
    // A folder with mode 0755 passes a bare execute-permission check, so this case holds only if
    // the file type is looked at as well.
    const fs::path folder = t.mkdir("tools/folder");
    ::chmod(folder.c_str(), 0755);
    // The link is followed to judge its target, but the path returned is the link itself.
    const fs::path link = t.path() / "tools/link";
    fs::create_symlink(custom, link);
    // Where `expected` is `local`, the custom path was unusable and the search went on to the next
    // candidates instead of failing.
    struct Case {
        std::string custom;
        fs::path expected;
    } cases[] = {
        {custom.string(), custom},
        {link.string(), link},
        {plain.string(), local},
        {folder.string(), local},
        {(t.path() / "tools/absent").string(), local},
        {"tools/mo", local},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.custom);
        EXPECT_EQ(MoleClient::executable(c.custom), c.expected);
    }
}

TEST(MoleClient, ArgumentsFollowTheProgramsName) {
    // Only the exact file name "analyze" drops the subcommand; "analyzer" keeps it, and the folder
    // plays no part. The scanned path must pass through untouched, with its "./" and final slash.
    struct Case {
        fs::path executable;
        std::vector<std::string> arguments;
    } cases[] = {
        {"/usr/local/bin/mo", {"analyze", "--json", "/home/me/./Projects/"}},
        {"/data/Dornave/Engines/Mole/V1.71.0/analyze", {"--json", "/home/me/./Projects/"}},
        {"/somewhere/else/analyze", {"--json", "/home/me/./Projects/"}},
        {"/somewhere/analyzer", {"analyze", "--json", "/home/me/./Projects/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        EXPECT_EQ(MoleClient::analysisArguments(c.executable, "/home/me/./Projects/"), c.arguments);
    }
}

TEST(MoleClient, TimeLimitFollowsTheScope) {
    testing::TempHome t;
    EXPECT_EQ(MoleClient::analysisTimeLimit("/", std::nullopt), 1800);
    EXPECT_EQ(MoleClient::analysisTimeLimit(t.mkdir("home/Projects"), std::nullopt), 120);
    // A limit given by the caller wins even for "/", which otherwise gets 1800.
    EXPECT_EQ(MoleClient::analysisTimeLimit("/", 5.0), 5);
}

TEST(MoleClient, AnalyzeAcceptsAValidReportAndCallsTheAnalyzerAsItsNameAsks) {
    testing::TempHome t;
    const fs::path root = t.mkdir("home/Projects");
    const std::string report = reportFor(root, (root / "app").string());
    for (const char* name : {"mo", "analyze"}) {
        SCOPED_TRACE(name);
        const fs::path analyzer = fakeAnalyzer(t, t.path() / "bin" / name, report);
        const MoleReport result =
            MoleClient::analyze(root, analyzer.string(), std::nullopt, std::stop_token());
        // Comparing with a direct decode of the same text shows that analyze() changes nothing in
        // a report it accepts.
        EXPECT_EQ(result, MoleReport::decode(report, root));
        EXPECT_EQ(result.totalSize, 300);
        // `name` is a plain pointer; without the std::string, == would compare addresses instead
        // of text.
        const std::string expectedArguments = std::string(name) == "mo"
                                                  ? "analyze\n--json\n" + root.string() + "\n"
                                                  : "--json\n" + root.string() + "\n";
        EXPECT_EQ(testing::readFile(t.path() / "arguments"), expectedArguments);
    }
}

TEST(MoleClient, AnalyzeRefusesWhatCannotBeTrusted) {
    testing::TempHome t;
    const fs::path root = t.mkdir("home/Projects");
    // "Projects2" starts with the text of the root "Projects" but does not lie below it, so a
    // plain prefix comparison would wrongly accept this entry.
    const fs::path outside = fakeAnalyzer(t, t.path() / "outside/mo",
                                          reportFor(root, (t.home() / "Projects2").string()));
    // Consistent in itself, but about the home folder and not the root that was asked for.
    const fs::path other = fakeAnalyzer(t, t.path() / "other/mo",
                                        reportFor(t.home(), (t.home() / "Projects").string()));
    const fs::path garbage = fakeAnalyzer(t, t.path() / "garbage/mo", "not json");
    // The report is valid and only the exit status is 2: a failed run is refused whatever it
    // printed.
    const fs::path failing =
        fakeAnalyzer(t, t.path() / "failing/mo", reportFor(root, (root / "a").string()), 2);

    // Turns each ending into text that can be compared. An exception of another type is not caught
    // and fails the test.
    const auto kindOf = [&](const fs::path& analyzer) {
        try {
            MoleClient::analyze(root, analyzer.string(), std::nullopt, std::stop_token());
        } catch (const DornaveError& e) {
            return std::string(e.what());
        } catch (const DecodingError&) {
            return std::string("decoding error");
        }
        return std::string("accepted");
    };
    const std::string invalid = DornaveError::invalidReport().what();
    EXPECT_EQ(kindOf(outside), invalid);
    EXPECT_EQ(kindOf(other), invalid);
    EXPECT_EQ(kindOf(garbage), "decoding error");
    // The analyzer's stderr becomes part of the message, without its final newline.
    EXPECT_EQ(kindOf(failing), "Mole could not finish: analyzer trouble");
}

TEST(MoleClient, AnalyzeWithoutAnyAnalyzerIsMoleMissing) {
    if (systemAnalyzerPresent()) {
        GTEST_SKIP() << "an analyzer is installed in a system folder";
    }
    testing::TempHome t;
    const fs::path root = t.mkdir("home/Projects");
    try {
        // An absent custom path does not end the search; the error comes once the empty home has
        // offered nothing either.
        MoleClient::analyze(root, (t.path() / "absent/mo").string(), std::nullopt,
                            std::stop_token());
        FAIL() << "an analyzer was found";
    } catch (const DornaveError& e) {
        EXPECT_EQ(e.kind(), DornaveError::Kind::moleMissing);
    }
}

} // namespace
} // namespace dornave
