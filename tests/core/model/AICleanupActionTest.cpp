/*
 * Checks the value that describes an AI cleanup: its owner, its identifier, whether the owner's
 * tool is used, and its stored JSON form. One table pairs an action of each kind with the expected
 * answers and is run through encoding and decoding in both directions. The remaining tests cover
 * equality, the extra members that decoding tolerates, and the error kind and coding path reported
 * for input it refuses.
 */
#include "model/AICleanupAction.h"

#include <gtest/gtest.h>

#include <string>

namespace dornave {
namespace {

using Kind = DecodingError::Kind;

// One action with the answers expected of it. The stored text is compared after parsing, so its
// spacing and member order are free.
struct CaseRow {
    AICleanupAction action;
    std::string_view owner;
    std::string identifier;
    bool usesOwnerTool;
    std::string storedText;
};

// A case without a payload stores an empty object, two cases store their single string under "_0",
// and the last two use named members. The identifier is a prefix plus the payload, except that the
// Ollama one uses the model name and leaves out the digest.
const CaseRow kCases[] = {
    {AICleanupAction::claudeTranscript(), "Claude", "claude-session", false,
     R"({"claudeTranscript":{}})"},
    {AICleanupAction::claudeVersion(), "Claude", "claude-version", false,
     R"({"claudeVersion":{}})"},
    {AICleanupAction::codexSession("0195f1c2-7a3b-7c4d-8e5f-60718293a4b5"), "Codex",
     "codex-0195f1c2-7a3b-7c4d-8e5f-60718293a4b5", true,
     R"({"codexSession":{"_0":"0195f1c2-7a3b-7c4d-8e5f-60718293a4b5"}})"},
    {AICleanupAction::openCodeSession("ses_4fQz9"), "OpenCode", "opencode-ses_4fQz9", true,
     R"({"openCodeSession":{"_0":"ses_4fQz9"}})"},
    {AICleanupAction::worktree("9fceb02d0ae598e95dc970b74767f19372d61af8"), "Git",
     "worktree-9fceb02d0ae598e95dc970b74767f19372d61af8", true,
     R"({"worktree":{"head":"9fceb02d0ae598e95dc970b74767f19372d61af8"}})"},
    {AICleanupAction::ollamaModel("llama3.2:3b", "a80c4f17acd5"), "Ollama", "ollama-llama3.2:3b",
     true, R"({"ollamaModel":{"name":"llama3.2:3b","digest":"a80c4f17acd5"}})"},
};

TEST(AICleanupAction, EveryCaseHasItsOwnerKeyAndStoredForm) {
    for (const auto& row : kCases) {
        SCOPED_TRACE(row.storedText);
        EXPECT_EQ(row.action.owner(), row.owner);
        EXPECT_EQ(row.action.identifier(), row.identifier);
        EXPECT_EQ(row.action.usesOwnerTool(), row.usesOwnerTool);
        EXPECT_EQ(stored::parse(stored::encode(row.action)), stored::parse(row.storedText));
        // Decoding the fixed text matters beside the round trip below: if encoder and decoder
        // shared the same wrong key, the round trip alone would still pass.
        EXPECT_EQ(stored::decode<AICleanupAction>(row.storedText), row.action);
        EXPECT_EQ(stored::decode<AICleanupAction>(stored::encode(row.action)), row.action);
    }
}

TEST(AICleanupAction, EqualityNeedsTheSameCaseAndEveryPayloadString) {
    using A = AICleanupAction;
    // Each pair differs in one respect. The codexSession and openCodeSession pair carries the same
    // string, so only the case can tell them apart.
    const std::pair<A, A> unequal[] = {
        {A::claudeTranscript(), A::claudeVersion()},
        {A::codexSession("x"), A::openCodeSession("x")},
        {A::codexSession("x"), A::codexSession("y")},
        {A::worktree("ab"), A::worktree("cd")},
        {A::ollamaModel("m", "d1"), A::ollamaModel("m", "d2")},
        {A::ollamaModel("m1", "d"), A::ollamaModel("m2", "d")},
    };
    for (const auto& [a, b] : unequal) {
        SCOPED_TRACE(stored::encode(a) + " vs " + stored::encode(b));
        EXPECT_NE(a, b);
    }
    // Guards against a comparison that finds nothing equal, which would satisfy the whole table
    // above.
    EXPECT_EQ(A::ollamaModel("m", "d"), A::ollamaModel("m", "d"));
    // The digest tells two pulls apart, but the item key stays the model's.
    EXPECT_EQ(A::ollamaModel("m", "d1").identifier(), A::ollamaModel("m", "d2").identifier());
}

TEST(AICleanupAction, ReadsOneCaseMemberAndIgnoresEverythingElse) {
    using A = AICleanupAction;
    // Unknown members are skipped both beside the case and inside its payload. Payload strings are
    // found by key, so digest may come before name.
    const std::pair<std::string_view, A> accepted[] = {
        {R"({"claudeTranscript":{"session":"s1","n":2}})", A::claudeTranscript()},
        {R"({"note":"kept by hand","claudeVersion":{}})", A::claudeVersion()},
        {R"({"codexSession":{"_0":"abc","_1":"ignored"}})", A::codexSession("abc")},
        {R"({"ollamaModel":{"digest":"d","name":"n"},"extra":[1]})", A::ollamaModel("n", "d")},
        // Case names are matched exactly, so this is just another member.
        {R"({"CodexSession":{"_0":"x"},"worktree":{"head":"h"}})", A::worktree("h")},
        {R"({"openCodeSession":{"_0":"ses_1"}})", A::openCodeSession("ses_1")},
    };
    for (const auto& [text, action] : accepted) {
        SCOPED_TRACE(text);
        EXPECT_EQ(stored::decode<AICleanupAction>(text), action);
    }
}

TEST(AICleanupAction, RefusesWhatDoesNotNameExactlyOneCase) {
    struct Row {
        std::string_view text;
        Kind kind;
        std::string codingPath;
    };
    // The coding path shows how far decoding got. It is empty when zero or two cases are present,
    // names the case when its value is not an object, and adds the member when a payload string is
    // at fault. A missing member is keyNotFound but a null one is typeMismatch, and the empty
    // ollamaModel shows that name is read before digest.
    const Row rows[] = {
        {R"({"codexSession":{"_0":"a"},"worktree":{"head":"b"}})", Kind::typeMismatch, ""},
        {R"({"claudeTranscript":{},"claudeVersion":{}})", Kind::typeMismatch, ""},
        {R"({"session":{"_0":"a"}})", Kind::typeMismatch, ""},
        {R"({})", Kind::typeMismatch, ""},
        {R"({"claudeTranscript":null})", Kind::typeMismatch, "claudeTranscript"},
        {R"({"claudeVersion":"2.0.1"})", Kind::typeMismatch, "claudeVersion"},
        {R"({"claudeTranscript":[]})", Kind::typeMismatch, "claudeTranscript"},
        {R"({"codexSession":{}})", Kind::keyNotFound, "codexSession._0"},
        {R"({"codexSession":{"id":"a"}})", Kind::keyNotFound, "codexSession._0"},
        {R"({"openCodeSession":{"_0":7}})", Kind::typeMismatch, "openCodeSession._0"},
        {R"({"worktree":{"_0":"abc"}})", Kind::keyNotFound, "worktree.head"},
        {R"({"ollamaModel":{}})", Kind::keyNotFound, "ollamaModel.name"},
        {R"({"ollamaModel":{"name":"n"}})", Kind::keyNotFound, "ollamaModel.digest"},
        {R"({"ollamaModel":{"name":"n","digest":null}})", Kind::typeMismatch, "ollamaModel.digest"},
        {R"("codexSession")", Kind::typeMismatch, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        try {
            stored::decode<AICleanupAction>(row.text);
            // Reached only when bad input was accepted. It is not fatal, so the remaining rows
            // still run.
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), row.kind) << e.detail();
            EXPECT_EQ(e.codingPath(), row.codingPath) << e.detail();
        }
    }
}

TEST(AICleanupAction, CountFailureSaysHowManyKeysItExpected) {
    try {
        stored::decode<AICleanupAction>(R"({"other":{}})");
        FAIL() << "decoded";
    } catch (const DecodingError& e) {
        // The unknown member is not counted, so the decoder finds zero cases where it needs one.
        EXPECT_EQ(e.detail(), "Invalid number of keys found, expected one.");
    }
}

} // namespace
} // namespace dornave
