#include "base/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace dornave {
namespace {

// Every sentence shows a path through one helper: whole when short, else its
// middle replaced by "…", never cut inside a character.
TEST(ShortenedPath, KeepsTheStartAndTheNameOfALongPath) {
    const std::string deep = "/home/me/" + std::string(4400, 'n') + "/report.iso";
    struct Case {
        const char* name;
        std::string path;
        std::size_t limit;
        std::string shown;
    };
    const Case cases[] = {
        {"short: whole", "/home/me/a.iso", 96, "/home/me/a.iso"},
        {"exactly the limit: whole", "/abcdefghi", 10, "/abcdefghi"},
        {"one over: the middle goes", "/abcdefghij", 10, "/abc\u2026fghij"},
        {"deep: start and name", deep, 20, "/home/me/\u2026report.iso"},
        {"not UTF-8: shown with U+FFFD", "/home/\xff\xfe.bin", 96,
         "/home/\xef\xbf\xbd\xef\xbf\xbd.bin"},
        {"never inside a character", "/\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 4,
         "/\u2026\xc3\xa9\xc3\xa9"},
        // On one line: a sentence naming it is never broken by its name.
        {"CR, LF and tab: spaces", "/home/a\rb\nc\td.iso", 96, "/home/a b c d.iso"},
        {"DEL, C1 and a separator: spaces", "/x/a\x7f\xc2\x85\u2028b", 96, "/x/a   b"},
        {"a direction override: left out", "/x/\u202Eosi.exe", 96, "/x/osi.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::shortenedPath(c.path, c.limit), c.shown);
    }
    EXPECT_EQ(text::shortenedPath(deep).size(), text::kSentencePathLimit + 2); // "…" is 3 bytes
}

} // namespace
} // namespace dornave
