/*
 * Pins the sentences that DornaveError gives the user, kind by kind, so that a change of wording
 * shows up as a failing test. Named functions make the errors; process and unsafePath take a text,
 * the others used here have a fixed sentence. The same sentence must come back from description()
 * and from what(), also through a plain std::exception.
 */
#include "base/DornaveError.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace dornave {
namespace {

TEST(DornaveError, EveryCaseDescribesItselfWithItsSentence) {
    const struct {
        DornaveError error;
        DornaveError::Kind kind;
        std::string sentence;
    } cases[] = {
        {DornaveError::process("fatal: not a git repository"), DornaveError::Kind::process,
         "Mole could not finish: fatal: not a git repository"},
        {DornaveError::unsafePath("Choose an existing folder to scan."),
         DornaveError::Kind::unsafePath, "Choose an existing folder to scan."},
        {DornaveError::moleMissing(), DornaveError::Kind::moleMissing,
         "Mole wasn\u2019t found. Retry the automatic installation in Settings. File discovery "
         "is still available."},
        {DornaveError::invalidReport(), DornaveError::Kind::invalidReport,
         "Mole returned a report that could not be validated. Update Mole and try again."},
        {DornaveError::timedOut(), DornaveError::Kind::timedOut,
         "Mole took too long. Try scanning a smaller folder."},
        {DornaveError::outputLimit(), DornaveError::Kind::outputLimit,
         "Mole\u2019s report exceeded the 32 MB limit. Try a smaller folder."},
        {DornaveError::changedFile(), DornaveError::Kind::changedFile,
         "This file changed since it was scanned. Scan it again before removing it."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.description(), c.sentence);
        // Handlers that know just std::exception read what(), so it must not drift from
        // description().
        EXPECT_EQ(std::string(c.error.what()), c.sentence);
    }
}

TEST(DornaveError, ProcessMessageIsAppendedAsItIs) {
    EXPECT_EQ(DornaveError::process("").description(), "Mole could not finish: ");
    // Nothing is trimmed: the prefix ends in a blank and the text begins with one, which gives two
    // in a row.
    EXPECT_EQ(DornaveError::process(" x \n").description(), "Mole could not finish:  x \n");
    EXPECT_EQ(DornaveError::process("exit code 2").message(), "exit code 2");
    // Unlike process, unsafePath adds no prefix, so an empty text gives an empty sentence.
    EXPECT_EQ(DornaveError::unsafePath("").description(), "");
}

TEST(DornaveError, ApostrophesAreTypographic) {
    for (const auto& error : {DornaveError::moleMissing(), DornaveError::outputLimit()}) {
        const std::string text = error.description();
        // Searches for the character's whole byte sequence, as it takes more than one byte in
        // UTF-8.
        EXPECT_NE(text.find("\u2019"), std::string::npos) << text;
        EXPECT_EQ(text.find('\''), std::string::npos) << text;
    }
    EXPECT_NE(DornaveError::outputLimit().description(),
              "Mole's report exceeded the 32 MB limit. Try a smaller folder.");
}

TEST(DornaveError, SentenceSurvivesBeingCaughtAsAGeneralError) {
    try {
        throw DornaveError::changedFile();
    } catch (const std::exception& e) {
        // Caught by reference, so the object keeps its own type and what() its full sentence.
        EXPECT_STREQ(e.what(),
                     "This file changed since it was scanned. Scan it again before removing it.");
    }
}

} // namespace
} // namespace dornave
