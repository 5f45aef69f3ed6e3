/*
 * Checks which paths a set of keep and exclude entries covers, and how those entries are compared,
 * stored and read. An entry covers its own path and what lies beneath it; the two lists match in
 * the same way but are asked separately. The coverage table runs its rows through both lists, and
 * once more through a checked path where the text can form one. The last tests fix what the stored
 * form accepts and which kind of error it gives.
 */
#include "model/FileRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dornave {
namespace {

// Leaves excluded empty, so comparing two results compares their kept entries alone.
FileRules keeping(std::set<std::string> paths) {
    FileRules rules;
    rules.kept = std::move(paths);
    return rules;
}

TEST(FileRules, EmptyRulesCoverNothing) {
    const FileRules rules;
    // An empty or relative path must also be answered with false and not with an error.
    for (const char* path : {"/", "/home/me", "", "relative"}) {
        EXPECT_FALSE(rules.keeps(path)) << path;
        EXPECT_FALSE(rules.excludes(path)) << path;
    }
}

TEST(FileRules, CoverageTable) {
    struct Case {
        const char* entry;
        const char* url;
        bool covered;
    };
    // A match beneath an entry has to end at a slash: "/home/me/Archive 2" begins with the entry's
    // text but lies beside the folder. The entry "/home/me/Archive/" shows the two tests apart: as
    // written it does not equal "/home/me/Archive", yet once standardized it covers x beneath it.
    const std::vector<Case> cases = {
        {"/home/me/Archive", "/home/me/Archive", true},
        {"/home/me/Archive", "/home/me/Archive/2019/a.mov", true},
        {"/home/me/Archive", "/home/me/Archive 2", false},
        {"/home/me/Archive", "/home/me/Archives", false},
        {"/home/me/Archive", "/home/me", false},
        {"/", "/", true},
        {"/", "/home/me/x", true},
        // The URL is standardized, the stored entry is used as written for the
        // exact test and standardized for the beneath test.
        {"/home/me/Archive", "/home/me/Archive/./x/../y.txt", true},
        {"/home/me/Archive", "/home/me/Archive/", true},
        {"/home/me/Archive/", "/home/me/Archive", false},
        {"/home/me/Archive/", "/home/me/Archive/x", true},
        {"/home/me/./Archive", "/home/me/Archive/x", true},
        {"/home/me/archive", "/home/me/Archive/x", false},
        // Links are compared as written: naming the target covers no link.
        {"/home/me/real", "/home/me/link/x", false},
        // Canonical equivalence, both ways, for the exact and beneath tests.
        {"/home/me/Caf\u00e9", "/home/me/Cafe\u0301", true},
        {"/home/me/Cafe\u0301", "/home/me/Caf\u00e9/menu.pdf", true},
        {"/home/me/Caf\u00e9", "/home/me/Cafe/x", false},
        {"/home/me", "/home/me/Cafe\u0301", true},
        {"/home/me/Caf\u00e9", "/home/me/Caf\u00e9s/x", false},
        // Entries that name no absolute folder cover nothing beneath them.
        {"", "/home/me/x", false},
        {"home/me", "/home/me/x", false},
        // Names that are not UTF-8 still match themselves byte for byte.
        {"/home/me/caf\xe9", "/home/me/caf\xe9/x", true},
    };
    for (const auto& c : cases) {
        const FileRules rules = keeping({c.entry});
        EXPECT_EQ(rules.keeps(c.url), c.covered) << c.entry << " covering " << c.url;
        FileRules excluding;
        excluding.excluded = {c.entry};
        EXPECT_EQ(excluding.excludes(c.url), c.covered) << c.entry << " covering " << c.url;
        // An exclusion alone does not make a path kept.
        EXPECT_FALSE(excluding.keeps(c.url));
        // A record's path is checked already and is not standardized again:
        // it must be covered exactly as its text is.
        if (const std::optional<CleanPath> checked = CleanPath::from(c.url)) {
            EXPECT_EQ(rules.keeps(*checked), c.covered) << c.entry << " covering " << *checked;
            EXPECT_EQ(excluding.excludes(*checked), c.covered)
                << c.entry << " covering " << *checked;
        }
    }
}

TEST(FileRules, AnyEntryOfSeveralCovers) {
    const FileRules rules = keeping({"/srv/a", "/home/me/Archive", "/tmp/x"});
    EXPECT_TRUE(rules.keeps("/home/me/Archive/x"));
    EXPECT_TRUE(rules.keeps("/tmp/x"));
    EXPECT_FALSE(rules.keeps("/home/me/Other"));
}

TEST(FileRules, KeptAndExcludedAreAnsweredSeparately) {
    FileRules rules;
    rules.kept = {"/home/me/a"};
    // The excluded folder lies inside the kept one, so a path in it gets true from both questions;
    // weighing the two answers is left to the caller.
    rules.excluded = {"/home/me/a/b"};
    EXPECT_TRUE(rules.keeps("/home/me/a/b/c"));
    EXPECT_TRUE(rules.excludes("/home/me/a/b/c"));
    EXPECT_TRUE(rules.keeps("/home/me/a/x"));
    EXPECT_FALSE(rules.excludes("/home/me/a/x"));
}

// An accented letter written as one character or as a letter with a combining accent is
// canonically equivalent, so rules that differ only in this are equal. The same path in the other
// list makes a different set of rules.
TEST(FileRules, EqualityIgnoresOrderAndNormalForm) {
    EXPECT_EQ(keeping({"/a", "/b"}), keeping({"/b", "/a"}));
    EXPECT_EQ(keeping({"/Caf\u00e9"}), keeping({"/Cafe\u0301"}));
    EXPECT_NE(keeping({"/a"}), keeping({"/a", "/b"}));
    FileRules excluding;
    excluding.excluded = {"/a"};
    EXPECT_NE(keeping({"/a"}), excluding);
}

TEST(FileRules, StoredFormRoundTrips) {
    FileRules rules;
    rules.kept = {"/home/me/Archive", "/home/me/Caf\u00e9"};
    rules.excluded = {"/"};
    const std::string text = stored::encode(rules);
    EXPECT_EQ(stored::decode<FileRules>(text), rules);
    EXPECT_EQ(stored::decode<FileRules>(R"({"kept":[],"excluded":[]})"), FileRules{});
    // JSON lets a slash be escaped, so the first entry reads as /b. The repeated /a collapses in
    // the set and the unknown key x is ignored.
    EXPECT_EQ(stored::decode<FileRules>(R"({"kept":["\/b","/a","/a"],"excluded":[],"x":1})"),
              keeping({"/a", "/b"}));
}

// An absent list is an error and not an empty list, and null counts as a wrong type, not as an
// absent key.
TEST(FileRules, StoredFormRequiresBothArraysOfStrings) {
    struct Case {
        const char* text;
        DecodingError::Kind kind;
    };
    const std::vector<Case> cases = {
        {R"({"kept":[]})", DecodingError::Kind::keyNotFound},
        {R"({"excluded":[]})", DecodingError::Kind::keyNotFound},
        {R"({"kept":"/a","excluded":[]})", DecodingError::Kind::typeMismatch},
        {R"({"kept":["/a",1],"excluded":[]})", DecodingError::Kind::typeMismatch},
        {R"({"kept":[],"excluded":null})", DecodingError::Kind::typeMismatch},
        {R"([])", DecodingError::Kind::typeMismatch},
    };
    for (const auto& c : cases) {
        try {
            stored::decode<FileRules>(c.text);
            // Records the failure without throwing, so the remaining rows still run. EXPECT_THROW
            // would check only the error's type, while the kind matters here.
            ADD_FAILURE() << "decoded " << c.text;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.text << ": " << e.detail();
        }
    }
}

} // namespace
} // namespace dornave
