#pragma once

// Text handling for names that need not be valid UTF-8: repairing them for display,
// shortening long paths, and searching and ordering names as the user's locale does.

#include "base/PageAllocator.h"

#include <cstddef>
#include <string>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace dornave::text {

// File names on Linux are bytes: a name need not be valid UTF-8. Such a name
// is shown repaired (below) and acted on by its bytes.
bool isValidUtf8(std::string_view bytes);

bool isAscii(std::string_view text);

// The bytes as UTF-8, every ill-formed sequence replaced by U+FFFD: how text
// that an outside program printed is read.
std::string repairedUtf8(std::string_view bytes);

// `text` as a line of a sentence, a banner or a title shows it: repaired as
// above, every control character (C0, DEL, C1), line and paragraph separator
// a space, and the explicit direction marks left out, as an override in a
// name would show its letters in another order than they are stored. The
// lists show names so (ui::oneLine).
std::string oneLine(std::string_view text);

// The longest path a sentence shows whole, in characters.
inline constexpr std::size_t kSentencePathLimit = 96;

// A path as a sentence shows it: on one line as above, and when longer than
// `limit` characters, its middle replaced by "…", so that where it starts
// and the name it ends in stay readable. Every sentence that names a path
// shows it through this.
std::string shortenedPath(std::string_view path, std::size_t limit = kSentencePathLimit);

// The first `count` user-perceived characters (extended grapheme clusters: a
// letter with its combining marks, an emoji sequence) of `bytes`, never cut
// inside one; ill-formed UTF-8 is repaired to U+FFFD first. No ellipsis.
std::string prefixGraphemes(std::string_view bytes, std::size_t count);
// The number of user-perceived characters of `bytes`, read as prefixGraphemes
// reads it.
std::size_t graphemeCount(std::string_view bytes);

// Unicode normalization form C. ASCII text is returned as it is without
// calling into ICU; invalid UTF-8 is returned unchanged.
std::string nfc(std::string_view utf8);

// Unicode lower-casing without a locale (the Kelvin sign becomes "k"), as the
// platform's string lower-casing does. ASCII text skips ICU; invalid UTF-8 is
// lower-cased in its ASCII letters only.
std::string lowercased(std::string_view utf8);

// Whether two texts are canonically equivalent (equal after NFC).
bool canonicallyEqual(std::string_view a, std::string_view b);

// Whether `text` contains `query`, ignoring case, under the current locale's
// case rules (Turkic dotted and dotless i where the locale is Turkish or
// Azerbaijani), up to canonical equivalence. An empty query is contained in
// everything.
bool localizedCaseInsensitiveContains(std::string_view text, std::string_view query);

// One query of localizedCaseInsensitiveContains prepared for many texts: the
// query is lower-cased or folded once, and ASCII texts are searched in
// place, without a lower-cased copy of each.
class CaseInsensitiveQuery {
public:
    explicit CaseInsensitiveQuery(std::string_view query);
    bool foundIn(std::string_view text) const;
    // The same, for a text already known to be ASCII or not.
    bool foundIn(std::string_view text, bool textIsAscii) const;

private:
    bool empty_;
    bool asciiSearch_; // an ASCII query outside a Turkic locale
    bool turkic_;
    std::string lowered_;
    std::string folded_;
};

// The order a file browser shows names in under the current locale:
// case-insensitive, digit runs compared by their numeric value, accents
// deciding only between otherwise equal names. Negative when `a` comes
// first, 0 when the two are equal under it, positive otherwise.
int localizedStandardCompare(std::string_view a, std::string_view b);
// A key whose plain byte order is localizedStandardCompare's order, for
// sorting many texts without comparing each pair through the collator.
std::string localizedStandardSortKey(std::string_view text);
// Text that may grow large for a while, then be let go of: its memory is the
// kernel's own pages once it is large, and goes back to the system when it
// is freed.
using LargeText = std::basic_string<char, std::char_traits<char>, PageAllocator<char>>;

// Makes the keys of localizedStandardSortKey for many texts on one thread,
// the thread's collator found once rather than for every text, and appends
// each to one buffer rather than giving each a string of its own.
class SortKeyWriter {
public:
    SortKeyWriter();
    void append(std::string_view text, std::string& out) const;
    void append(std::string_view text, LargeText& out) const;

private:
    template <class Text>
    void appendTo(std::string_view text, Text& out) const;
    const icu::Collator* collator_;
};

// Plain text order: the Unicode scalar values of the canonically composed
// forms, one by one.
bool composedLess(std::string_view a, std::string_view b);

// The current locale is the user's (from the environment); a test pins one
// for its lifetime (D27: "en_US").
class ScopedLocale {
public:
    explicit ScopedLocale(const std::string& name);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    std::string previous_;
};

} // namespace dornave::text
