/*
 * Checks the sentence a user reads for a failure, whether it began as an errno with a path or as a
 * DornaveError with its own text. Each case is stored as an exception pointer, thrown again and
 * handed to failureSentence as a plain std::exception.
 */
#include "platform/SystemError.h"

#include "base/DornaveError.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace dornave {
namespace {

// No sentence shown to the user carries the library's prefix, its brackets
// or the name of a save's temporary file.
TEST(SystemError, AFailureIsASentenceOfItsOwn) {
    struct Case {
        std::exception_ptr failure;
        const char* sentence;
    };
    // Taking the error by auto keeps its concrete type in the pointer; a std::exception parameter
    // would slice it and lose its text.
    const auto thrown = [](auto error) { return std::make_exception_ptr(error); };
    for (const Case& c : {
             Case{thrown(platform::fileError("Couldn\u2019t save", "/home/me/data/activity.json",
                                             EACCES)),
                  "Couldn\u2019t save: Permission denied (/home/me/data/activity.json)."},
             Case{thrown(platform::fileError("Couldn\u2019t write",
                                             "/home/me/data/.dornave-6F9619FF.tmp", ENOSPC)),
                  "Couldn\u2019t write: No space left on device (/home/me/data)."},
             Case{thrown(DornaveError::unsafePath("This file is covered by a rule.")),
                  "This file is covered by a rule."},
         }) {
        try {
            std::rethrow_exception(c.failure);
        } catch (const std::exception& e) {
            EXPECT_EQ(platform::failureSentence(e), c.sentence);
        }
    }
}

} // namespace
} // namespace dornave
