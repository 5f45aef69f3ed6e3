/*
 * Checks which items the cleanup policy lets go and which sentence it gives when it holds one
 * back. The fixture lays out a throwaway home folder with projects, Claude versions and a
 * transcript, and its helpers build an item that passes. A test then spoils one property and
 * expects the matching sentence, or nullopt when the item may go. The reason helper supplies the
 * home folder, a single temporary root and a fixed present moment, so the tests state just what
 * differs. The last two tests ask P::allowed directly, which judges a place without any manifest,
 * rule or date.
 */
#include "cleanup/CleanupPolicy.h"
#include "support/CleanPaths.h"

#include "cleanup/AIStorage.h"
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
using testing::TempHome;
using A = AICleanupAction;
using C = CleanupCategory;
namespace P = CleanupPolicy;

constexpr const char* kTranscriptId = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
// Seconds in a day, because dates are shifted by seconds: an age of 30 days is now minus 30 *
// 86,400.
constexpr double kDay = 86'400;

// GoogleTest builds a new fixture for each test, so a launcher link or folder made in one test is
// not there in the next.
class Policy : public ::testing::Test {
protected:
    // Only projects/app has both a marker (package.json) and a node_modules folder; projects/notes
    // lacks the marker. The markers in the home folder itself and below .hidden are there on
    // purpose: without them, the refusals of those places in AllowedPlaces could be put down to a
    // missing marker.
    Policy() {
        t.write("home/projects/app/package.json", "{}");
        t.mkdir("home/projects/app/node_modules");
        t.mkdir("home/projects/notes/node_modules");
        t.write("home/package.json", "{}");
        t.write("home/.hidden/app/package.json", "{}");
        t.write(claudeProject() / (std::string(kTranscriptId) + ".jsonl"), "{}\n");
        // 2.0.10 and 2.0.9 tell number order from text order: compared as text, 2.0.9 would count
        // as the newest. 1.9.0 is older under both orders and serves as the removable one.
        for (const char* version : {"2.0.9", "2.0.10", "1.9.0"}) {
            TempHome::writeAt(versions() / version, "#!/bin/sh\n");
            // The owner's execute bit is set along with read and write, so each version file can
            // pass as a program.
            fs::permissions(versions() / version, fs::perms::owner_all);
        }
    }

    fs::path home() const { return t.home(); }
    fs::path temp() const { return t.path() / "tmp"; }
    fs::path versions() const { return home() / ".local/share/claude/versions"; }
    fs::path claudeProject() const { return home() / ".claude/projects/-w-app"; }
    fs::path nodeModules() const { return home() / "projects/app/node_modules"; }
    // Makes the given version the current one by pointing the launcher link at it. Call it at most
    // once per test, since create_symlink fails when the link already exists. Without this call
    // the policy keeps even an old version.
    void launch(const std::string& version) const {
        fs::create_directories(home() / ".local/bin");
        fs::create_symlink(versions() / version, home() / ".local/bin/claude");
    }

    // An item that passes every test: complete, nothing sensitive, a month old.
    CleanupGroup plain(const fs::path& url, C category = C::builds) const {
        // The manifest's last flag marks the measurement as complete, and the sensitive flag keeps
        // its default. The owner stays "app" whatever the category, so a test that depends on the
        // owner has to set it, as ai() does.
        return CleanupGroup{cleanPath(url), category, "app",
                            CleanupManifest{"d-1", 10, 1, now.addingSeconds(-30 * kDay), true}};
    }
    // Starts from plain(), so the item is complete and a month old as well. The owner is read from
    // the action before the action is moved into the group; swapping those two lines would read a
    // moved-from object.
    CleanupGroup ai(const fs::path& url, C category, AICleanupAction action) const {
        CleanupGroup g = plain(url, category);
        g.owner = std::string(action.owner());
        g.action = std::move(action);
        return g;
    }

    // Runs the policy with the fixture's surroundings. The default activity is a snapshot in which
    // nothing is open, which differs from std::nullopt: the latter means that no snapshot could be
    // had and blocks the item.
    std::optional<std::string>
    reason(const CleanupGroup& g, int olderDays = 0, const FileRules& rules = {},
           std::optional<CleanupActivity> activity = CleanupActivity({}, "")) const {
        return P::reason(g, olderDays, rules, activity, home(), {temp()}, now);
    }

    TempHome t;
    // Read once per test and used both to date the items and as the policy's present moment. Ages
    // therefore come out exact, and an item of exactly seven days does not drift across the limit
    // while the test runs.
    Date now = Date::now();
};

// Every message, each from the first test that fails, in the order the tests run.
TEST_F(Policy, GivesTheFirstBlockMessageInTheOrderOfItsTests) {
    const fs::path transcript = claudeProject() / (std::string(kTranscriptId) + ".jsonl");
    // Makes 2.0.9 current while 2.0.10 stays the newest, so the two reasons for keeping a version
    // fall on different items and 1.9.0 is covered by neither.
    launch("2.0.9");
    // An expected nullopt means the item may be removed. Most rows leave the rules empty and get a
    // snapshot with nothing open.
    struct Case {
        const char* name;
        std::function<CleanupGroup()> make;
        std::optional<std::string> expected;
        FileRules rules = {};
        bool noSnapshot = false;
    };
    const Case cases[] = {
        {"a removable item", [&] { return plain(nodeModules()); }, std::nullopt},
        {"its own block reason first, even when incomplete and sensitive",
         [&] {
             // Three faults at once: the expected sentence shows that the item's own reason is
             // looked at before completeness and sensitivity.
             CleanupGroup g = plain(nodeModules());
             g.blockedReason = "Held for a reason.";
             g.manifest.complete = false;
             g.manifest.sensitive = true;
             return g;
         },
         "Held for a reason."},
        {"a session without an action", [&] { return plain(transcript, C::chats); },
         P::kInspectionOnlyItemSentence},
        {"a partial measurement",
         [&] {
             // Both flags are wrong here, so the result also shows that the partial test runs
             // before the sensitive one.
             CleanupGroup g = plain(nodeModules());
             g.manifest.complete = false;
             g.manifest.sensitive = true;
             return g;
         },
         P::kPartialSentence},
        {"sensitive contents",
         [&] {
             CleanupGroup g = plain(nodeModules());
             g.manifest.sensitive = true;
             return g;
         },
         P::kSensitiveSentence},
        {"a keep rule on the item", [&] { return plain(nodeModules()); }, P::kRuleSentence,
         FileRules{{nodeModules().string()}, {}}},
        {"a place where build output is not removable",
         [&] { return plain(home() / "projects/notes/node_modules"); },
         P::kInspectionOnlyPlaceSentence},
        {"a transcript outside Claude's projects",
         [&] { return ai(home() / "elsewhere.jsonl", C::chats, A::claudeTranscript()); },
         P::kNotClaudeSessionSentence},
        {"a version outside Claude's versions folder",
         [&] { return ai(home() / "2.0.0", C::versions, A::claudeVersion()); },
         P::kNotClaudeVersionSentence},
        {"the current Claude version",
         [&] { return ai(versions() / "2.0.9", C::versions, A::claudeVersion()); },
         P::kKeptClaudeVersionSentence},
        {"the newest Claude version",
         [&] { return ai(versions() / "2.0.10", C::versions, A::claudeVersion()); },
         P::kKeptClaudeVersionSentence},
        {"a Codex session that is not where Codex keeps them",
         [&] { return ai(home() / "s.jsonl", C::chats, A::codexSession(kTranscriptId)); },
         P::kOutsideAIStorageSentence},
        {"a recent change",
         [&] {
             // Six days is too recent even though the caller passes 0 for olderDays; AgeRules
             // works out the limit behind this.
             CleanupGroup g = plain(nodeModules());
             g.manifest.latest = now.addingSeconds(-6 * kDay);
             return g;
         },
         P::kRecentSentence},
        {"no in-use snapshot",
         [&] { return plain(nodeModules()); },
         P::kNoSnapshotSentence,
         {},
         true},
        {"an old Claude version and a transcript pass",
         [&] { return ai(versions() / "1.9.0", C::versions, A::claudeVersion()); }, std::nullopt},
        {"a transcript passes", [&] { return ai(transcript, C::chats, A::claudeTranscript()); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto activity =
            c.noSnapshot ? std::nullopt : std::optional<CleanupActivity>(CleanupActivity({}, ""));
        EXPECT_EQ(reason(c.make(), 0, c.rules, activity), c.expected);
    }
    // In use, last of all.
    const CleanupActivity busy({(nodeModules() / "x/index.js").string()}, "");
    EXPECT_EQ(reason(plain(nodeModules()), 0, {}, busy), P::kInUseSentence);
}

TEST_F(Policy, AClaudeVersionIsKeptWhenTheLauncherCannotBeVerified) {
    const CleanupGroup old = ai(versions() / "1.9.0", C::versions, A::claudeVersion());
    EXPECT_EQ(reason(old), AIStorage::kUnverifiedClaudeSentence);
}

// The order of the tests serves as the probe: a sensitive item that gets a later sentence, or
// none, must have been let past the sensitive test.
TEST_F(Policy, SessionsInASharedDatabaseAloneAreExemptFromTheSensitiveTest) {
    const auto sensitiveSession = [&](const std::string& name) {
        CleanupGroup g = ai(home() / ".codex" / name, C::chats, A::codexSession(kTranscriptId));
        g.manifest.sensitive = true;
        return reason(g);
    };
    // The exempt ones go on to the next tests.
    EXPECT_EQ(sensitiveSession("state_5.sqlite"), std::nullopt);
    // A .db name is exempt too, but store.db then fails the storage test, which comes later.
    EXPECT_EQ(sensitiveSession("store.db"), P::kOutsideAIStorageSentence);
    // The ending is compared with its case, so .SQLITE gets no exemption.
    EXPECT_EQ(sensitiveSession("state_5.SQLITE"), P::kSensitiveSentence);
    EXPECT_EQ(sensitiveSession("s.jsonl"), P::kSensitiveSentence);
}

TEST_F(Policy, RulesBlockTheItemWhatItHoldsAndWhatHoldsIt) {
    const fs::path nm = nodeModules();
    const CleanupGroup session = ai(claudeProject() / (std::string(kTranscriptId) + ".jsonl"),
                                    C::chats, A::claudeTranscript());
    // Only whether the item is blocked is compared, not the sentence; the rules are printed on
    // failure because the rows have no names.
    struct Case {
        FileRules rules;
        bool blocked;
    };
    // Rules match whole path components in both directions. With the item at
    // projects/app/node_modules, a rule on projects or on node_modules/left-pad/index.js blocks
    // it, while node_modules2 merely begins with the same letters and does not.
    const Case cases[] = {
        {{{(nm / "left-pad/index.js").string()}, {}}, true},     // kept inside
        {{{}, {(home() / "projects").string()}}, true},          // excluded above
        {{{}, {nm.string() + "/"}}, true},                       // the item, spelled with a slash
        {{{(nm.string() + "2")}, {}}, false},                    // a sibling sharing a prefix
        {{{"relative/node_modules"}, {"node_modules"}}, false},  // names only itself
        {{{}, {(home() / "projects/app/dist").string()}}, false} // beside it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reason(plain(nm), 0, c.rules).has_value(), c.blocked)
            << ::testing::PrintToString(c.rules.kept) << ::testing::PrintToString(c.rules.excluded);
    }
    // An AI item is also named by its identity.
    EXPECT_EQ(reason(session, 0, FileRules{{}, {session.id()}}), P::kRuleSentence);
    // The same session passes without the rule, so the refusal above came from the identity and
    // nothing else.
    EXPECT_EQ(reason(session), std::nullopt);
}

TEST_F(Policy, AgeRules) {
    const fs::path cache = home() / ".codex/log";
    // Builds a cache last changed the given number of days ago. With activityDays it also gets an
    // activity date, which the policy uses in place of the manifest's date.
    const auto aged = [&](double days, std::optional<double> activityDays = std::nullopt) {
        CleanupGroup g = plain(cache, C::caches);
        g.manifest.latest = now.addingSeconds(-days * kDay);
        if (activityDays) {
            g.activityDate = now.addingSeconds(-*activityDays * kDay);
        }
        return g;
    };
    const std::optional<std::string> recent = P::kRecentSentence;
    struct Case {
        CleanupGroup g;
        int olderDays;
        std::optional<std::string> expected;
    };
    const CleanupGroup transcript = ai(claudeProject() / (std::string(kTranscriptId) + ".jsonl"),
                                       C::chats, A::claudeTranscript());
    // A transcript has no seven-day minimum: changed at this very moment it passes with 0 days,
    // while one dated a second ahead still counts as recent.
    CleanupGroup transcriptNow = transcript;
    transcriptNow.manifest.latest = now;
    CleanupGroup transcriptLater = transcript;
    transcriptLater.manifest.latest = now.addingSeconds(1);
    // For the cache, the limit is the larger of seven days and olderDays. With 3 asked for, six
    // days is still refused because 7 applies; with 30 asked for, 29 days is refused and 30
    // passes. A negative value acts like 0.
    const Case cases[] = {
        {aged(6), 0, recent},
        {aged(6), 3, recent},
        {aged(6), 7, recent},
        {aged(7), 7, std::nullopt}, // exactly the minimum passes
        {aged(7), 0, std::nullopt},
        {aged(7), -5, std::nullopt},
        {aged(29), 30, recent},
        {aged(30), 30, std::nullopt},
        {aged(1, 10), 0, std::nullopt}, // the activity date wins
        {aged(10, 1), 0, recent},
        {transcriptNow, 0, std::nullopt},
        {transcriptNow, -3, std::nullopt},
        {transcriptLater, 0, recent}, // dated after now
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(reason(cases[i].g, cases[i].olderDays), cases[i].expected) << "case " << i;
    }
}

TEST_F(Policy, AllowedPlaces) {
    // Writing a file inside creates the Cursor cache folder that the table expects to find below
    // .config.
    TempHome::writeAt(home() / ".config/Cursor/Cache/data", "x");
    struct Case {
        fs::path url;
        C category;
        bool allowed;
    };
    // The item itself need not exist: neither .codex/log nor build-1 is created in this test, yet
    // both are allowed. Among temporary items only direct children of the root qualify, so the
    // root itself and build-1/inner are refused. The last rows show that a good place under the
    // wrong category is refused as well.
    const Case cases[] = {
        {nodeModules(), C::builds, true},
        {home() / "projects/app/Node_modules", C::builds, false}, // names are case-sensitive
        {home() / "projects/app/src", C::builds, false},
        {home() / "projects/notes/node_modules", C::builds, false}, // no project marker
        {home() / "node_modules", C::builds, false},                // directly in home
        {home() / ".hidden/app/node_modules", C::builds, false},    // protected
        {t.path() / "node_modules", C::builds, false},              // outside home
        {home() / ".codex/log", C::caches, true},
        {home() / ".codex/log/", C::caches, true},
        {home() / ".codex/log/today", C::caches, false},
        {home() / ".config/Cursor/Cache", C::caches, true}, // in the configuration folder
        {home() / "Library/Caches/Cursor", C::caches, false},
        {temp() / "build-1", C::temporary, true},
        {temp(), C::temporary, false},
        {temp() / "build-1/inner", C::temporary, false},
        {temp() / ".Trash-1000", C::temporary, false}, // a Trash is never offered
        {nodeModules(), C::temporary, false},
        {nodeModules(), C::chats, false},
        {nodeModules(), C::worktrees, false},
        {nodeModules(), C::versions, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(P::allowed(cleanPath(c.url), c.category, home(), {temp()}), c.allowed)
            << c.url << " " << enumText(c.category);
    }
}

// The root is given through a link to the real folder. An item named by its real path is allowed
// because the root is resolved first; the item's own path is not, so naming it through the link is
// refused.
TEST_F(Policy, TemporaryRootsAreComparedWithTheirLinksResolved) {
    const fs::path linked = t.path() / "tmp-link";
    fs::create_directory_symlink(temp(), linked);
    EXPECT_TRUE(P::allowed(cleanPath(temp() / "x"), C::temporary, home(), {linked}));
    EXPECT_FALSE(P::allowed(cleanPath(linked / "x"), C::temporary, home(), {linked}));
}

} // namespace
} // namespace dornave
