/*
 * Checks the values worked out from a cleanup group, such as its id, label, bytes and date, and
 * the byte total of a scan. One helper builds the groups in memory, so the paths need not exist.
 * The action ties the rules together: it tells items on one path apart, can supply the label, and
 * with a database extension makes a session claim no bytes, which the scan's total then leaves
 * out.
 */
#include "cleanup/CleanupGroup.h"
#include "base/Saturating.h"
#include "cleanup/CleanupScan.h"
#include "support/CleanPaths.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace dornave {
namespace {

using A = AICleanupAction;

// The owner stays "Codex" even with another tool's action, so differences between rows come from
// the path, action, size or category passed in.
CleanupGroup group(std::string path, std::optional<AICleanupAction> action = std::nullopt,
                   std::int64_t bytes = 4096, CleanupCategory category = CleanupCategory::chats) {
    CleanupGroup g;
    g.url = cleanPath(std::move(path));
    g.category = category;
    g.owner = "Codex";
    g.manifest = CleanupManifest{"unavailable", bytes, 1, Date{700'000'000.5}, true, false};
    g.action = std::move(action);
    return g;
}

TEST(CleanupGroup, IdentityPrefixesThePathWithItsUtf8ByteCount) {
    const std::pair<CleanupGroup, std::string> rows[] = {
        {group("/a/b/c.log", A::claudeTranscript()), "ai:10:/a/b/c.log#claude-session"},
        {group("/data/Zo\u00eb#1:2/state.sqlite", A::codexSession("s1")),
         "ai:27:/data/Zo\u00eb#1:2/state.sqlite#codex-s1"},
        {group("/\u00df/\u65e5\u672c#:.db", A::openCodeSession("ses_x")),
         "ai:15:/\u00df/\u65e5\u672c#:.db#opencode-ses_x"},
        {group("/home/u/.codex/sessions"), "/home/u/.codex/sessions"},
    };
    for (const auto& [g, id] : rows) {
        EXPECT_EQ(g.id(), id);
    }
}

TEST(CleanupGroup, EveryActionOnOnePathIsItsOwnItem) {
    const std::string db = "/home/u/.local/share/opencode/opencode.db";
    const CleanupGroup groups[] = {
        group(db),
        group(db, A::openCodeSession("ses_a")),
        group(db, A::openCodeSession("ses_b")),
        group(db, A::codexSession("ses_a")),
    };
    std::set<std::string> ids;
    for (const auto& g : groups) {
        ids.insert(g.id());
    }
    EXPECT_EQ(ids.size(), std::size(groups));
}

TEST(CleanupGroup, DisplayNameNamesSessionsAndModelsByTheirOwnKeys) {
    // Session keys are cut to 12 characters: 0195f1c2-7a3 is 8 + 1 + 3. The shorter ses_abc stays
    // whole. Of the 14 two-byte letters 12 remain, where a cut at 12 bytes would leave 6. A
    // worktree or transcript goes by the last part of its path.
    const std::pair<CleanupGroup, std::string> rows[] = {
        {group("/s/rollout.jsonl", A::codexSession("0195f1c2-7a3b-7c4d-8e5f-60718293a4b5")),
         "Session 0195f1c2-7a3"},
        {group("/s/opencode.db", A::openCodeSession("ses_abc")), "Session ses_abc"},
        // Twelve characters, not twelve bytes.
        {group("/s/x.db", A::openCodeSession("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                                             "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9")),
         "Session \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
        {group("/m/blobs", A::ollamaModel("llama3.2:3b", "d")), "llama3.2:3b"},
        {group("/w/feature-x", A::worktree("9fceb02d")), "feature-x"},
        {group("/c/projects/p/abc.jsonl", A::claudeTranscript()), "abc.jsonl"},
        {group("/home/u/.codex/sessions"), "sessions"},
    };
    for (const auto& [g, name] : rows) {
        EXPECT_EQ(g.displayName(), name) << g.url;
    }
}

TEST(CleanupGroup, SharedDatabaseSessionsClaimNoBytes) {
    struct Row {
        CleanupGroup group;
        bool shared;
    };
    // Two things must meet: a Codex or OpenCode session action and a database extension. Either
    // one alone leaves the group its 4096 bytes, as the later rows show.
    const Row rows[] = {
        {group("/o/opencode.db", A::openCodeSession("ses_a")), true},
        {group("/c/state_5.sqlite", A::codexSession("s")), true},
        // The extension test is case-sensitive.
        {group("/c/state.SQLITE", A::codexSession("s")), false},
        {group("/c/rollout.jsonl", A::codexSession("s")), false},
        {group("/o/opencode.db"), false},
        {group("/o/opencode.db", A::claudeTranscript()), false},
        {group("/o/opencode.db", A::worktree("ab")), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.group.id());
        EXPECT_EQ(row.group.sharedDatabase(), row.shared);
        EXPECT_EQ(row.group.observedBytes(), row.shared ? 0 : 4096);
    }
}

TEST(CleanupGroup, ModifiedPrefersTheToolsActivityDate) {
    CleanupGroup g = group("/c/x.jsonl", A::codexSession("s"));
    // Without an activity date the newest file date of the manifest is used; once set, the
    // activity date wins.
    EXPECT_EQ(g.modified(), g.manifest.latest);
    g.activityDate = Date{800'000'000.25};
    EXPECT_EQ(g.modified(), Date{800'000'000.25});
}

TEST(CleanupGroup, OnlyPlainAiItemsAreInspectionOnly) {
    for (const auto category : CleanupCategories::allCases) {
        SCOPED_TRACE(CleanupCategories::title(category));
        const bool aiSection = category == CleanupCategory::chats ||
                               category == CleanupCategory::worktrees ||
                               category == CleanupCategory::versions;
        // Without an action, a chat, worktree or version can just be looked at. The next check
        // shows that an action lifts this in each category.
        EXPECT_EQ(group("/x", std::nullopt, 1, category).inspectionOnly(), aiSection);
        EXPECT_FALSE(group("/x", A::claudeVersion(), 1, category).inspectionOnly());
    }
}

TEST(CleanupScan, ObservedBytesSaturatesAndSkipsSharedDatabases) {
    // 2^62, so two of them make 2^63, one more than a signed 64-bit number can hold.
    const std::int64_t quarter = std::int64_t{1} << 62;
    CleanupScan scan;
    EXPECT_EQ(scan.observedBytes(), 0);

    // The database session would add 2^62, but it claims nothing, so 100 + 20 remain.
    scan.groups = {group("/a", std::nullopt, 100),
                   group("/o/opencode.db", A::openCodeSession("ses_a"), quarter),
                   group("/b", A::codexSession("s"), 20)};
    EXPECT_EQ(scan.observedBytes(), 120);

    // The sum reaches the limit at the second group and must stay there when the third is added;
    // plain wrapping arithmetic would end up negative.
    scan.groups = {group("/a", std::nullopt, quarter), group("/b", std::nullopt, quarter),
                   group("/c", std::nullopt, quarter)};
    EXPECT_EQ(scan.observedBytes(), kInt64Max);
}

} // namespace
} // namespace dornave
