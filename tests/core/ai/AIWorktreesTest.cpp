// The worktree checks against a scripted Git: what every run looks like, how
// filter settings are emptied, and which refusal comes at which step.
#include "ai/AIWorktrees.h"

#include "base/Cancellation.h"
#include "base/DornaveError.h"
#include "core/ai/ScriptedGit.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::kHead;
using testing::kHead256;
using testing::WorktreeFixture;

// Nothing has to exist at this path. The runs go through f.git.runner(), so it only serves for
// comparison, in Verified::executable and in the recorded calls.
const fs::path kGit = "/opt/fake/git";

// Finds Git whatever home folder it is handed. Tests of a missing Git or of the argument itself
// supply their own locator instead.
AIWorktrees::GitLocator fakeGit() {
    return [](const fs::path&) { return std::optional<fs::path>(kGit); };
}

// Runs validate with the defaults that most tests share. An expected of nullopt means there is no
// earlier HEAD to compare with, and a null url means the fixture's own worktree.
AIWorktrees::Verified check(const WorktreeFixture& f,
                            const std::optional<std::string>& expected = std::nullopt,
                            const fs::path* url = nullptr) {
    // The empty braces are a stop token without a source, so a call made through here cannot be
    // cancelled. The cancellation test therefore calls validate directly.
    return AIWorktrees::validate(url != nullptr ? *url : f.worktree, expected, f.home,
                                 f.git.runner(), {}, fakeGit());
}

// The sentence of the refusal, or what else was thrown.
std::string refusal(const std::function<void()>& body) {
    // Turns the way body ends into text, so a table can compare passing, refusals and cancellation
    // with one EXPECT_EQ. An exception of another type escapes and fails the test.
    try {
        body();
    } catch (const DornaveError& e) {
        return e.what();
    } catch (const fs::filesystem_error& e) {
        // Takes the message of the error code alone. what() may also name the path, which lies in
        // a temporary folder and could not be written into a table.
        return std::string("filesystem_error: ") + e.code().message();
    } catch (const Cancelled&) {
        return "cancelled";
    }
    return "passed";
}

// Ends every piece with a NUL byte rather than putting one between pieces, as Git does with -z and
// --null: {"a", "b"} becomes four bytes. An empty piece adds a lone NUL, which is the empty field
// that closes a worktree record.
std::string nul(std::initializer_list<std::string> pieces) {
    std::string text;
    for (const std::string& piece : pieces) {
        text += piece;
        // Has to be the character. The string literal "\0" would be appended as an empty C string
        // and add nothing.
        text += '\0';
    }
    return text;
}

// Follows one passing validate from the scripted configuration to the result, then compares every
// recorded run as a whole: executable, arguments, environment and directory.
TEST(AIWorktrees, EveryRunCarriesThePrefixTheFilterOverridesAndTheEnvironment) {
    testing::TempHome t;
    WorktreeFixture f(t);
    // Each entry is a key, a line feed and the value. core.bare and filter.lfs.other must give no
    // override, while Filter.Media.Clean shows that keys match in any case and are passed on as
    // they were spelled.
    f.git.output["config"] = nul(
        {"core.bare\nfalse", "filter.lfs.clean\ngit-lfs clean -- %f",
         "filter.lfs.smudge\ngit-lfs smudge -- %f", "filter.lfs.process\ngit-lfs filter-process",
         "filter.lfs.required\ntrue", "filter.lfs.other\nx", "Filter.Media.Clean\nm"});

    const AIWorktrees::Verified verified = check(f);

    // The configured settings keep Git from starting a file system monitor, hooks or an external
    // diff and from recursing into submodules. -C names the worktree because the process itself
    // starts in the home folder, as checked at the end of this test.
    const std::vector<std::string> fixed = {
        "--no-optional-locks",      "-c", "core.fsmonitor=false",    "-c",
        "core.hooksPath=/dev/null", "-c", "submodule.recurse=false", "-c",
        "diff.external=",           "-C", f.worktree.string()};
    // The overrides follow the fixed part in the order of the listing. Five pairs add ten
    // arguments, and all of them stand before the subcommand, where Git expects its global
    // options.
    std::vector<std::string> neutralised = fixed;
    // The commands are emptied, but required becomes false: Git treats a required filter without a
    // command as an error instead of passing the content through.
    for (const char* pair : {"filter.lfs.clean=", "filter.lfs.smudge=", "filter.lfs.process=",
                             "filter.lfs.required=false", "Filter.Media.Clean="}) {
        neutralised.insert(neutralised.end(), {"-c", pair});
    }
    EXPECT_EQ(AIWorktrees::safetyPrefix(f.worktree), fixed);
    EXPECT_EQ(verified.executable, kGit);
    EXPECT_EQ(verified.prefix, neutralised);
    EXPECT_EQ(verified.head, kHead);
    EXPECT_EQ(verified.commonDirectory, f.common);

    // The order is part of the check, since entry i is compared with recorded run i. The status
    // options are spelled out so that a repository's own settings cannot hide untracked files or
    // submodule changes.
    const std::vector<std::vector<std::string>> commands = {
        {"config", "--null", "--list"},
        {"rev-parse", "--path-format=absolute", "--git-common-dir"},
        {"worktree", "list", "--porcelain", "-z"},
        {"status", "--porcelain=v1", "-z", "--untracked-files=all", "--ignore-submodules=none"},
        {"for-each-ref", "--contains=" + kHead, "--format=%(refname)", "refs/heads", "refs/remotes",
         "refs/tags"},
        {"ls-files", "--others", "--ignored", "--exclude-standard", "-z"},
    };
    // Compared as a whole map, so an additional override fails the test just as a missing one
    // does.
    const std::map<std::string, std::string> environment = {{"GIT_ATTR_NOSYSTEM", "1"},
                                                            {"GIT_LITERAL_PATHSPECS", "1"}};
    // Must stop the test on a mismatch, because the loop indexes the recorded calls by the length
    // of commands.
    ASSERT_EQ(f.git.calls->size(), commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const AICommand& call = (*f.git.calls)[i];
        // The configuration listing is what supplies the filter keys, so run 0 can carry just the
        // fixed prefix. Every later run carries the overrides too.
        std::vector<std::string> expected = i == 0 ? fixed : neutralised;
        expected.insert(expected.end(), commands[i].begin(), commands[i].end());
        EXPECT_EQ(call.executable, kGit) << i;
        EXPECT_EQ(call.arguments, expected) << i;
        EXPECT_EQ(call.environmentOverrides, environment) << i;
        // The process starts in the home folder, not in the worktree; the worktree is reached
        // through -C.
        EXPECT_EQ(call.directory, f.home) << i;
    }
}

// Covers how keys are cut out of the listing and which ones are refused. Empty lines before a key
// are skipped, an entry without a key is passed over, a key listed twice gives two overrides, and
// text in a value is not taken for a key.
TEST(AIWorktrees, FilterKeysAreReadFromEachEntrysFirstLine) {
    struct Case {
        const char* name;
        std::string configuration;
        std::vector<std::string> pairs; // after the fixed prefix; empty with a refusal
        bool refused;
    };
    // "filter." has 7 bytes and ".clean" has 6, together 13. With 499 letters between them the key
    // is exactly 512 bytes, the longest accepted; one more letter makes 513 and is refused.
    const std::string longKey = "filter." + std::string(512 - 13, 'k') + ".clean";
    const std::string tooLong = "filter." + std::string(513 - 13, 'k') + ".clean";
    ASSERT_EQ(longKey.size(), 512U);
    // An equals sign cannot be allowed in a key, because -c splits at the first one:
    // filter.a=b.clean= would set filter.a instead. The escape row ends in .other, which needs no
    // override, yet its control character is still refused. The C1 literal is split in two because
    // the b after \x85 would otherwise be read as another hexadecimal digit.
    const std::vector<Case> cases = {
        {"listed twice",
         nul({"filter.a.clean\nx", "filter.a.clean\ny"}),
         {"-c", "filter.a.clean=", "-c", "filter.a.clean="},
         false},
        {"key without value", nul({"filter.a.required"}), {"-c", "filter.a.required=false"}, false},
        {"leading line feeds", nul({"\n\nfilter.a.smudge\nv"}), {"-c", "filter.a.smudge="}, false},
        {"only line feeds",
         nul({"\n\n", "filter.b.process\n"}),
         {"-c", "filter.b.process="},
         false},
        {"exactly 512 bytes", nul({longKey + "\nv"}), {"-c", longKey + "="}, false},
        {"value holding a filter key", nul({"alias.x\nfilter.a.clean=1"}), {}, false},
        {"513 bytes", nul({tooLong + "\nv"}), {}, true},
        {"carriage return", nul({"filter.a\rb.clean\nv"}), {}, true},
        {"equals sign", nul({"filter.a=b.clean\nv"}), {}, true},
        {"tab", nul({"filter.a\tb.clean\nv"}), {}, true},
        {"escape", nul({"filter.a\x1b[0mb.other\nv"}), {}, true},
        {"C1 control",
         nul({"filter.a\xc2\x85"
              "b.clean\nv"}),
         {},
         true},
        {"not UTF-8", nul({"filter.a\xff.clean\nv"}), {}, true},
    };
    for (const Case& c : cases) {
        // A new home and fixture for each row keep the recorded runs of one case out of the next.
        testing::TempHome t;
        WorktreeFixture f(t);
        f.git.output["config"] = c.configuration;
        const std::string outcome = refusal([&] {
            std::vector<std::string> expected = AIWorktrees::safetyPrefix(f.worktree);
            expected.insert(expected.end(), c.pairs.begin(), c.pairs.end());
            // On a refused row check throws before this comparison takes place, so the empty pairs
            // of those rows are not tested against anything.
            EXPECT_EQ(check(f).prefix, expected) << c.name;
        });
        EXPECT_EQ(outcome, c.refused ? AIWorktrees::kFilterSentence : "passed") << c.name;
        if (c.refused) {
            // Nothing runs once the configuration cannot be made safe.
            EXPECT_EQ(f.git.subcommands(), std::vector<std::string>{"config"}) << c.name;
        }
    }
}

// Each row breaks one step; the refusal names that step and Git ran exactly
// the commands before it. Rows follow the order of the checks.
TEST(AIWorktrees, RefusalsComeInTheOrderOfTheChecks) {
    using Setup = std::function<void(testing::TempHome&, WorktreeFixture&, fs::path&,
                                     std::optional<std::string>&, AIWorktrees::GitLocator&)>;
    // setup changes the fixture or the arguments of validate, outcome is the text that refusal
    // returns, and runs is the number of Git commands recorded by then.
    struct Case {
        const char* name;
        // Receives the loop's own variables by reference, so it can replace the folder, the
        // expected HEAD or the locator as well as files and scripted output.
        Setup setup;
        std::string outcome;
        // 0 means refused before Git was started, 1 after config, 2 after rev-parse, 3 after
        // worktree list, 4 after status, 5 after for-each-ref and 6 after ls-files.
        std::size_t runs;
    };
    const std::string linkSentence =
        "Symbolic links and files reached through them are protected. Choose the original folder.";
    const std::string others = "node_modules/x";
    // Builds a setup that replaces the output of one subcommand. The text is copied into the
    // closure because it runs long after this call; command is kept as a pointer and so must be a
    // string literal.
    auto output = [](const char* command, std::string text) -> Setup {
        return [command, text](auto&, WorktreeFixture& f, auto&, auto&, auto&) {
            f.git.output[command] = text;
        };
    };
    auto listing = [](std::string head, std::string branch,
                      std::vector<std::string> extra = {}) -> Setup {
        // Captures by value, since the arguments are gone when the setup runs. f.listing has to
        // wait until then because the worktree's path differs with each temporary home.
        return [=](auto&, WorktreeFixture& f, auto&, auto&, auto&) {
            f.git.output["worktree"] = f.listing(head, branch, extra);
        };
    };
    // In the scripted rows a single blank byte from status already counts as a change. The
    // worktree's own branch does not count as holding the commit, and one unrecognised ignored
    // path is enough to refuse even beside node_modules.
    const std::vector<Case> cases = {
        {"outside the home folder",
         [](testing::TempHome& t, auto&, fs::path& url, auto&, auto&) {
             // Has the usual .codex/worktrees shape but starts at t.path() instead of f.home, so
             // the shape alone does not qualify.
             url = t.path() / ".codex/worktrees/ab12/repo";
         },
         AIWorktrees::kRequiredSentence, 0},
        {"under .codex but not in worktrees",
         [](auto&, WorktreeFixture& f, fs::path& url, auto&, auto&) {
             url = f.home / ".codex/sessions/ab12";
         },
         AIWorktrees::kRequiredSentence, 0},
        {"the worktrees folder itself",
         [](auto&, WorktreeFixture& f, fs::path& url, auto&, auto&) {
             url = f.home / ".claude/worktrees";
         },
         AIWorktrees::kRequiredSentence, 0},
        {"no Git",
         [](auto&, auto&, auto&, auto&, AIWorktrees::GitLocator& locate) {
             // An empty optional stands for no Git found. It is refused with the same sentence as
             // a folder in the wrong place.
             locate = [](const fs::path&) { return std::optional<fs::path>(); };
         },
         AIWorktrees::kRequiredSentence, 0},
        {"folder missing",
         [](auto&, WorktreeFixture& f, fs::path& url, auto&, auto&) {
             url = f.worktree.parent_path() / "gone";
         },
         "Choose an existing folder to scan.", 0},
        {"reached through a link",
         [](auto&, WorktreeFixture& f, fs::path& url, auto&, auto&) {
             // The link lies beside the worktree and leads to it, so the target would pass; the
             // link itself is the reason for the refusal.
             fs::create_directory_symlink(f.worktree, f.worktree.parent_path() / "link");
             url = f.worktree.parent_path() / "link";
         },
         linkSentence, 0},
        {".gitmodules file",
         [](auto&, WorktreeFixture& f, auto&, auto&, auto&) {
             // An empty file is enough: its presence counts, not its content.
             testing::TempHome::writeAt(f.worktree / ".gitmodules", "");
         },
         AIWorktrees::kSubmodulesSentence, 0},
        {".gitmodules folder",
         [](auto&, WorktreeFixture& f, auto&, auto&, auto&) {
             fs::create_directory(f.worktree / ".gitmodules");
         },
         AIWorktrees::kSubmodulesSentence, 0},
        {".gitmodules link to a file",
         [](auto&, WorktreeFixture& f, auto&, auto&, auto&) {
             // A link of this name gets the submodules sentence, not the one about links.
             fs::create_symlink(f.worktree / "README", f.worktree / ".gitmodules");
         },
         AIWorktrees::kSubmodulesSentence, 0},
        {".git folder",
         [](auto&, WorktreeFixture& f, auto&, auto&, auto&) {
             // The file has to go before a folder can take its name. In a linked worktree .git is
             // a file that points to the repository's data, so a folder there is refused.
             fs::remove(f.worktree / ".git");
             fs::create_directory(f.worktree / ".git");
         },
         AIWorktrees::kRepositorySentence, 0},
        {".git link to a file",
         [](auto&, WorktreeFixture& f, auto&, auto&, auto&) {
             // The same content stays reachable under .git, so the refusal rests on the link
             // alone.
             fs::rename(f.worktree / ".git", f.worktree / "gitfile");
             fs::create_symlink(f.worktree / "gitfile", f.worktree / ".git");
         },
         AIWorktrees::kRepositorySentence, 0},
        {".git missing",
         [](auto&, WorktreeFixture& f, auto&, auto&, auto&) { fs::remove(f.worktree / ".git"); },
         "filesystem_error: No such file or directory", 0},
        {"filter key with =", output("config", nul({"filter.x=y.clean\nrm -rf ~"})),
         AIWorktrees::kFilterSentence, 1},
        {"common folder outside home", output("rev-parse", "/srv/repo/.git\n"),
         AIWorktrees::kOutsideHomeSentence, 2},
        {"common folder is home itself",
         [](auto&, WorktreeFixture& f, auto&, auto&, auto&) {
             // The common folder has to lie below home; home itself is not enough.
             f.git.output["rev-parse"] = f.home.string() + "\n";
         },
         AIWorktrees::kOutsideHomeSentence, 2},
        {"common folder relative", output("rev-parse", ".git\n"), AIWorktrees::kOutsideHomeSentence,
         2},
        {"common folder missing",
         [](auto&, WorktreeFixture& f, auto&, auto&, auto&) {
             // Lies below home and so gets past the home check, then fails because it does not
             // exist. The missing final line feed makes no difference to how the path is read.
             f.git.output["rev-parse"] = (f.home / "projects/gone/.git").string();
         },
         "Choose an existing folder to scan.", 2},
        {"common folder through a link",
         [](auto&, WorktreeFixture& f, auto&, auto&, auto&) {
             // The path leads to the real repository inside home, but one of its parent folders is
             // a link.
             fs::create_directory_symlink(f.home / "projects", f.home / "linked");
             f.git.output["rev-parse"] = (f.home / "linked/repo/.git").string();
         },
         linkSentence, 2},
        {"not registered",
         [](auto&, WorktreeFixture& f, auto&, auto&, auto&) {
             // A well-formed record, but for the main repository folder; the worktree under test
             // has none.
             f.git.output["worktree"] = nul({"worktree " + (f.home / "projects/repo").string(),
                                             "HEAD " + kHead, "branch refs/heads/main", ""});
         },
         AIWorktrees::kRegistrationSentence, 3},
        {"locked", listing(kHead, "refs/heads/agent", {"locked"}),
         AIWorktrees::kRegistrationSentence, 3},
        {"locked with a reason", listing(kHead, "refs/heads/agent", {"locked agent is busy"}),
         AIWorktrees::kRegistrationSentence, 3},
        {"prunable", listing(kHead, "", {"prunable gitdir file points to non-existent location"}),
         AIWorktrees::kRegistrationSentence, 3},
        {"no HEAD", listing("", "refs/heads/agent"), AIWorktrees::kRegistrationSentence, 3},
        {"HEAD of 39 digits", listing(kHead.substr(1), "refs/heads/agent"),
         AIWorktrees::kRegistrationSentence, 3},
        {"HEAD not hexadecimal", listing(std::string(40, 'g'), "refs/heads/agent"),
         AIWorktrees::kRegistrationSentence, 3},
        {"HEAD moved since listing",
         [](auto&, auto&, auto&, std::optional<std::string>& expected, auto&) {
             expected = std::string(40, 'a');
         },
         AIWorktrees::kRegistrationSentence, 3},
        {"upper-case HEAD against the listed one",
         [](auto&, WorktreeFixture& f, auto&, std::optional<std::string>& expected, auto&) {
             // Both spellings mean the same hexadecimal number, yet the comparison is by exact
             // text. Without an expected HEAD the upper-case form passes, as the next test shows.
             f.git.output["worktree"] = f.listing(std::string(40, 'A'), "refs/heads/agent");
             expected = std::string(40, 'a');
         },
         AIWorktrees::kRegistrationSentence, 3},
        {"an empty untracked file", output("status", nul({"?? empty"})),
         AIWorktrees::kChangesSentence, 4},
        {"one status byte", output("status", " "), AIWorktrees::kChangesSentence, 4},
        {"only its own branch holds the commit", output("for-each-ref", "refs/heads/agent\n"),
         AIWorktrees::kUnpreservedSentence, 5},
        {"nothing holds the commit", output("for-each-ref", "\n"),
         AIWorktrees::kUnpreservedSentence, 5},
        {"ignored log file", output("ls-files", nul({"node_modules/a.js", "notes.log"})),
         AIWorktrees::kIgnoredSentence, 6},
        {"ignored Build folder", output("ls-files", nul({"Build/out"})),
         AIWorktrees::kIgnoredSentence, 6},
        {"ignored path of slashes only", output("ls-files", nul({"//"})),
         AIWorktrees::kIgnoredSentence, 6},
    };
    for (const Case& c : cases) {
        testing::TempHome t;
        WorktreeFixture f(t);
        fs::path url = f.worktree;
        std::optional<std::string> expected;
        AIWorktrees::GitLocator locate = fakeGit();
        // Has to come after the defaults above and before validate, since it overwrites them in
        // place.
        c.setup(t, f, url, expected, locate);
        // Calls validate directly because check would always pass fakeGit() and so ignore a
        // replaced locator.
        const std::string outcome = refusal(
            [&] { AIWorktrees::validate(url, expected, f.home, f.git.runner(), {}, locate); });
        EXPECT_EQ(outcome, c.outcome) << c.name;
        // The count shows that validate really stopped at this step, even where neighbouring rows
        // share the same sentence.
        EXPECT_EQ(f.git.calls->size(), c.runs) << c.name;
    }
}

// The counterpart to the refusals: shapes that look unusual but must get through all six runs.
TEST(AIWorktrees, PassingShapesOfRegistrationReferencesAndIgnoredData) {
    struct Case {
        const char* name;
        std::string head;
        // Empty for a detached worktree. There is then no own branch to leave out, so
        // refs/heads/agent alone is enough to hold the commit.
        std::string branch;
        std::string references;
        std::optional<std::string> expected;
        std::string ignored;
    };
    // A remote branch counts even when it has the name of the worktree's own branch. The
    // recognised ignored names may stand at any depth: .build is found in the middle of
    // sub/.build/x and .DS_Store at the end of docs/.DS_Store.
    const std::vector<Case> cases = {
        {"detached, a tag holds it", kHead, "", "refs/tags/v1\n", std::nullopt, ""},
        {"detached, any reference", kHead, "", "refs/heads/agent\n", std::nullopt, ""},
        {"remote branch of the same name", kHead, "refs/heads/agent",
         "refs/heads/agent\nrefs/remotes/origin/agent\n", std::nullopt, ""},
        {"SHA-256 commit", kHead256, "refs/heads/agent", "refs/tags/v1", kHead256, ""},
        {"upper-case HEAD while listing", std::string(40, 'A'), "", "refs/tags/v1", std::nullopt,
         ""},
        {"expected HEAD unchanged", kHead, "refs/heads/agent", "refs/heads/main\n", kHead, ""},
        {"recognised ignored data", kHead, "refs/heads/agent", "refs/heads/main\n", std::nullopt,
         nul({"node_modules/a/b.js", "sub/.build/x", "docs/.DS_Store", ".DS_Store", "target"})},
    };
    for (const Case& c : cases) {
        testing::TempHome t;
        WorktreeFixture f(t);
        f.git.output["worktree"] = f.listing(c.head, c.branch);
        f.git.output["for-each-ref"] = c.references;
        f.git.output["ls-files"] = c.ignored;
        // Stays empty if check throws, so the comparison with c.head fails as well.
        std::string head;
        const std::string outcome = refusal([&] { head = check(f, c.expected).head; });
        EXPECT_EQ(outcome, "passed") << c.name;
        EXPECT_EQ(head, c.head) << c.name;
        // The reference test asks about the commit Git registered.
        ASSERT_EQ(f.git.calls->size(), 6U) << c.name;
        const std::vector<std::string>& args = (*f.git.calls)[4].arguments;
        // Five arguments follow the subcommand: --contains, --format and three reference folders.
        // Counting from the end finds the first of them whatever the length of the prefix, and the
        // listed spelling of HEAD must arrive unchanged.
        EXPECT_EQ(args[args.size() - 5], "--contains=" + c.head) << c.name;
    }
}

// The neighbouring records carry a lock and another HEAD, so reading past our own record would
// either refuse or return the wrong commit.
TEST(AIWorktrees, RegistrationLooksOnlyAtTheWorktreesOwnRecord) {
    testing::TempHome t;
    WorktreeFixture f(t);
    // A lock on the next worktree is not ours; our path spelled with a
    // trailing slash and "." is still ours.
    f.git.output["worktree"] =
        nul({"worktree " + f.worktree.string() + "/./", "HEAD " + kHead, "branch refs/heads/agent",
             "", "worktree " + (f.home / ".codex/worktrees/other/repo").string(),
             "HEAD " + kHead256, "locked", ""});
    EXPECT_EQ(check(f).head, kHead);

    // The first worktree line of another record ends ours, even without the
    // empty separator field.
    f.git.output["worktree"] =
        nul({"worktree " + f.worktree.string(), "HEAD " + kHead, "worktree /elsewhere", "locked"});
    // Had the locked line been counted as ours, this call would have thrown, as in the locked rows
    // above.
    EXPECT_EQ(check(f).head, kHead);
}

// Lets each of the six commands fail in turn. The error must come out of validate as it was
// thrown, and the failing command must be the last one run.
TEST(AIWorktrees, AFailingGitRunEndsTheChecksWithItsError) {
    for (const char* failing :
         {"config", "rev-parse", "worktree", "status", "for-each-ref", "ls-files"}) {
        testing::TempHome t;
        WorktreeFixture f(t);
        f.git.failure[failing] = [] { throw DornaveError::process("fatal: not a git repository"); };
        EXPECT_EQ(refusal([&] { check(f); }), "Mole could not finish: fatal: not a git repository")
            << failing;
        const std::vector<std::string> runs = f.git.subcommands();
        // Calling back() on an empty vector is undefined, so the test has to stop here if nothing
        // ran.
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs.back(), failing);
    }
}

TEST(AIWorktrees, CancellationStartsNoFurtherGitRun) {
    testing::TempHome t;
    WorktreeFixture f(t);
    std::stop_source stop;
    // Asks for the stop while rev-parse is running but throws nothing itself. validate has to
    // notice the token on its own before it starts the worktree listing.
    f.git.failure["rev-parse"] = [&] { stop.request_stop(); };
    EXPECT_EQ(refusal([&] {
                  AIWorktrees::validate(f.worktree, std::nullopt, f.home, f.git.runner(),
                                        stop.get_token(), fakeGit());
              }),
              "cancelled");
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(f.git.subcommands(), (std::vector<std::string>{"config", "rev-parse"}));
}

TEST(AIWorktrees, GitIsLookedForWithTheCallersHomeFolder) {
    testing::TempHome t;
    WorktreeFixture f(t);
    // Starts out empty, so the comparison at the end also fails if the locator was not called at
    // all.
    fs::path asked;
    // Notes the folder it is given and then reports no Git, which ends validate right after the
    // lookup.
    const AIWorktrees::GitLocator locate = [&](const fs::path& home) {
        asked = home;
        return std::optional<fs::path>();
    };
    EXPECT_EQ(refusal([&] {
                  AIWorktrees::validate(f.worktree, std::nullopt, f.home, f.git.runner(), {},
                                        locate);
              }),
              AIWorktrees::kRequiredSentence);
    EXPECT_EQ(asked, f.home);
}

} // namespace
} // namespace dornave
