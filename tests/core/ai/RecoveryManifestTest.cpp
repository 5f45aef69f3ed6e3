/*
 * Pins the guide and warning texts byte for byte, then checks the record that makeDetails builds
 * and the JSON it is stored as. The text tests compare the constants with literals kept here. The
 * record tests go from cleanup groups and source paths through makeDetails to stored::encode, and
 * then look at the result with Json::parse or read it back with stored::decode. The tests share no
 * changing state, so their order does not matter.
 */
#include "ai/RecoveryManifest.h"
#include "support/CleanPaths.h"

#include "model/AICleanupAction.h"
#include "platform/Sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using AIRecoveryArchive::Details;

// Written out here line by line, apart from the constant, so a slip in either
// shows.
const std::vector<std::string> kGuideLines = {
    "Dornave recovery copy",
    "",
    "The files under this folder mirror their original locations relative to your home folder.",
    "RECOVERY.json lists the original paths and selected items. The copy can include private "
    "history.",
    "",
    "Close the owning app before recovering anything. Copy loose transcript files back only if",
    "their original paths are empty. For shared databases, keep this snapshot separately and use",
    "the owning tool's supported import/recovery workflow; replacing a newer database can erase",
    "conversations created after this backup. A worktree also needs registration with Git.",
    "",
    "Keep this copy until you are satisfied with the cleanup. Emptying Trash removes it.",
    "This archive records the pre-cleanup state; a failed cleanup may leave the original "
    "untouched.",
};

TEST(RecoveryGuide, IsTheTwelveLinesJoinedByLineFeedsWithoutAFinalOne) {
    std::string expected;
    for (std::size_t i = 0; i < kGuideLines.size(); ++i) {
        // The separator goes before each line but the first, so twelve lines give eleven line
        // feeds and the text ends without one.
        expected += (i == 0 ? "" : "\n") + kGuideLines[i];
    }
    EXPECT_EQ(AIRecoveryArchive::kGuide, expected);
    // The same slip made in both copies of the text would pass the comparison above. The byte
    // count catches a changed length, and the digest below also catches an edit that keeps the
    // length.
    EXPECT_EQ(AIRecoveryArchive::kGuide.size(), 749u);
    EXPECT_NE(AIRecoveryArchive::kGuide.back(), '\n');
    platform::Sha256 hash;
    hash.update(AIRecoveryArchive::kGuide);
    const auto digest = hash.finish();
    EXPECT_EQ(platform::hexString(digest.data(), digest.size()),
              "06fd7471f073a2771ac8425d4ad2e0cc36dafa0595952d1f280708371bb067ec");
}

TEST(RecoveryGuide, WarningIsTheFixedText) {
    EXPECT_EQ(AIRecoveryArchive::kRecoveryWarning,
              "This local recovery copy may contain private conversation history and app "
              "metadata. Do not share it. Use the owning tool to import supported exports, or "
              "recover files with the tool closed. Never replace a newer shared database with "
              "this snapshot. Dornave does not automatically merge database history or "
              "re-register Git worktrees.");
    EXPECT_EQ(AIRecoveryArchive::kRecoveryWarning.size(), 330u);
}

// The owner text is "Ollama" in every group, also in the Codex test below, because makeDetails
// takes the owner as an argument of its own.
CleanupGroup group(fs::path url, std::optional<AICleanupAction> action) {
    return CleanupGroup{
        cleanPath(std::move(url)), CleanupCategory::versions, "Ollama", {}, std::move(action)};
}

TEST(RecoveryDetails, ListsGroupIdsAndSourcesInTheGivenOrderWithDuplicates) {
    const fs::path manifest = "/home/me/.ollama/models/manifests/registry.ollama.ai/library/m/q4";
    const std::string digest(64, 'a');
    const std::vector<CleanupGroup> groups = {
        group(manifest, AICleanupAction::ollamaModel("m:q4", digest)),
        group("/home/me/plain", std::nullopt),
    };
    const std::vector<fs::path> sources = {"/home/me/b", "/home/me/a", "/home/me/b"};
    const Details d = AIRecoveryArchive::makeDetails("Ollama", groups, sources, Date{12.5});
    EXPECT_EQ(d.owner, "Ollama");
    // A group with an action is listed by a longer id: "ai:", the byte length of the path, the
    // path, then the action's part. Here that is "ai:65:/home/me/.ollama/...#ollama-m:q4". The
    // length tells where the path ends even if it contains ':' or '#'. A group without an action
    // is listed by its bare path.
    EXPECT_EQ(d.selectedItems,
              (std::vector<std::string>{"ai:" + std::to_string(manifest.native().size()) + ":" +
                                            manifest.native() + "#ollama-m:q4",
                                        "/home/me/plain"}));
    EXPECT_EQ(d.originalPaths,
              (std::vector<std::string>{"/home/me/b", "/home/me/a", "/home/me/b"}));
    EXPECT_EQ(d.created, Date{12.5});
    EXPECT_EQ(d.recovery, AIRecoveryArchive::kRecoveryWarning);

    // Empty lists must be written as empty arrays, since a key left out would make the record
    // unreadable, as the next test shows.
    const Details empty = AIRecoveryArchive::makeDetails("Git", {}, {}, Date{1});
    const Json j = Json::parse(stored::encode(empty));
    EXPECT_TRUE(j.at("selectedItems").is_array() && j.at("selectedItems").empty());
    EXPECT_TRUE(j.at("originalPaths").is_array() && j.at("originalPaths").empty());
}

TEST(RecoveryDetails, ReadsBackAsWrittenAndNeedsEveryKey) {
    const Details d =
        AIRecoveryArchive::makeDetails("Codex", {group("/home/me/x", std::nullopt)},
                                       {"/home/me/.codex/sessions"}, Date{780000000.123456});
    const std::string text = stored::encode(d);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(stored::decode<Details>(text), d);
    const Json j = Json::parse(text);
    EXPECT_TRUE(j.at("created").is_number());
    for (const char* key : {"owner", "selectedItems", "originalPaths", "created", "recovery"}) {
        // Each pass starts from a full copy, so exactly one key is missing when decoding has to
        // throw.
        Json lacking = j;
        lacking.erase(key);
        EXPECT_THROW(stored::decode<Details>(lacking.dump()), DecodingError) << key;
    }
}

} // namespace
} // namespace dornave
