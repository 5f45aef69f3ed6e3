/*
 * Repairs, shortens, searches, normalises and orders text that arrives as raw bytes. Several
 * functions test cheaply with isAscii or isValidUtf8 first and convert to ICU's UTF-16 only when
 * the bytes alone cannot give the answer. A search folds its query once in CaseInsensitiveQuery
 * and then folds or scans each text as it comes, while comparisons and sort keys share one
 * collator cached per thread. Both follow ICU's default locale, which ScopedLocale swaps for its
 * lifetime; a query keeps the case rules of the locale it was made under. Where ICU gives no
 * collator or normaliser, the bytes are used as they are.
 */
#include "base/Text.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace dornave::text {

namespace {} // namespace

bool isAscii(std::string_view s) {
    // Eight bytes at a time: every path of a listing goes through here at
    // each keystroke of a search.
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::size_t at = 0;
    // Adding to `at` rather than subtracting from the size keeps texts shorter than a word, and
    // the empty one, from wrapping around. Of 19 bytes, two words cover 0 to 15 and the all_of
    // below checks 16 to 18.
    for (; at + sizeof(std::uint64_t) <= s.size(); at += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        // Copied, not read through a cast pointer: the bytes may start at any alignment.
        std::memcpy(&word, s.data() + at, sizeof word);
        if ((word & kHighBits) != 0) {
            return false;
        }
    }
    return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(at), s.end(),
                       [](char c) { return (c & 0x80) == 0; });
}

std::string repairedUtf8(std::string_view bytes) {
    std::string result;
    result.reserve(bytes.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves `i` past at least one byte even when the sequence is ill-formed, so the
        // loop ends; it reports such a sequence with a negative `c`. The bytes 61 FF 62 become
        // "a", U+FFFD, "b", and the result grows from three bytes to five.
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            result += "\xEF\xBF\xBD";
        } else {
            result.append(
                bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return result;
}

std::string oneLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        // A negative `c`, from an ill-formed sequence, falls in none of these ranges and reaches
        // the U+FFFD branch below.
        const bool mark = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
                          c == 0x200E || c == 0x200F || c == 0x061C;
        const bool breaks =
            (c >= 0 && c < 0x20) || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
        if (mark) {
            continue;
        }
        if (breaks) {
            // One space for each breaking character, not for each run: "a\r\nb" shows two spaces.
            line += ' ';
        } else if (c < 0) {
            line += "\xEF\xBF\xBD";
        } else {
            line.append(
                text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return line;
}

std::string shortenedPath(std::string_view path, std::size_t limit) {
    const std::string shown = oneLine(path);
    // Code point starts: a cut never falls inside a character's bytes.
    std::vector<std::size_t> starts;
    starts.reserve(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if ((static_cast<unsigned char>(shown[i]) & 0xC0) != 0x80) {
            starts.push_back(i);
        }
    }
    // Below 3 there is no room for a character on both sides of the ellipsis, so the text stays
    // whole, however long it is.
    if (starts.size() <= limit || limit < 3) {
        return shown;
    }
    // One character goes to the ellipsis; the end, which holds the name,
    // keeps the larger half.
    const std::size_t head = (limit - 1) / 2;
    // For a limit of 96, head is 47 and tail 48, which with the ellipsis make 96. At the smallest
    // limit, 3, each side keeps one character.
    const std::size_t tail = limit - 1 - head;
    return shown.substr(0, starts[head]) + "\u2026" + shown.substr(starts[starts.size() - tail]);
}

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        // The lead byte gives the length and the first bits of the code point. A continuation byte
        // in the lead's place (80 to BF) and F8 or above match no branch and are refused.
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes would be
        // read.
        if (i + len > s.size()) {
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // A code point written in more bytes than it needs is ill-formed: C0 80 decodes to 0,
        // which is below 0x80 for a length of 2. Surrogates such as ED A0 80 (U+D800) and values
        // past U+10FFFF are refused too.
        const bool overlong =
            (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

namespace {

// Walks the grapheme boundaries of valid UTF-8 text; the byte offset of the
// end of the `limit`-th cluster (the text's size when it has fewer), and how
// many clusters were passed.
std::pair<std::size_t, std::size_t> graphemeEnd(const std::string& utf8, std::size_t limit) {
    if (utf8.empty() || limit == 0) {
        return {0, 0};
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator) {
        utext_close(text);
        // Without ICU's rules, code points are the nearest safe unit.
        std::size_t at = 0;
        std::size_t passed = 0;
        // Each pass takes one lead byte and the continuation bytes after it, so a cut still falls
        // between code points, though a letter may lose its combining marks.
        while (at < utf8.size() && passed < limit) {
            ++at;
            while (at < utf8.size() && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) {
                ++at;
            }
            ++passed;
        }
        return {at, passed};
    }
    iterator->setText(text, status);
    std::size_t passed = 0;
    std::int32_t end = 0;
    // `end` moves only for a cluster that is counted: with a limit of 2, the third boundary is
    // fetched but dropped by the test on `passed`.
    for (std::int32_t next = iterator->next(); next != icu::BreakIterator::DONE && passed < limit;
         next = iterator->next()) {
        end = next;
        ++passed;
    }
    // The iterator was set on this UText, so it goes before the text is closed.
    iterator.reset();
    utext_close(text);
    // Indexes of a UTF-8 UText are byte offsets.
    return {static_cast<std::size_t>(end), passed};
}

} // namespace

std::string prefixGraphemes(std::string_view bytes, std::size_t count) {
    std::string text = isValidUtf8(bytes) ? std::string(bytes) : repairedUtf8(bytes);
    // The offset belongs to the repaired copy, not to `bytes`, as a repair changes the length;
    // that is why the cut is made on `text`.
    text.resize(graphemeEnd(text, count).first);
    return text;
}

std::size_t graphemeCount(std::string_view bytes) {
    const std::string text = isValidUtf8(bytes) ? std::string(bytes) : repairedUtf8(bytes);
    // A cluster takes at least one byte, so the size in bytes is a limit that the count cannot
    // reach too early.
    return graphemeEnd(text, text.size()).second;
}

std::string nfc(std::string_view utf8) {
    if (isAscii(utf8) || !isValidUtf8(utf8)) {
        return std::string(utf8);
    }
    UErrorCode status = U_ZERO_ERROR;
    // The normalizer is ICU's own shared instance and must not be deleted here.
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return std::string(utf8);
    }
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    icu::UnicodeString normalized = normalizer->normalize(source, status);
    if (U_FAILURE(status)) {
        return std::string(utf8);
    }
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

std::string lowercased(std::string_view utf8) {
    std::string ascii(utf8);
    // Only the bytes of A to Z change. Every byte of a multi-byte character is 0x80 or above, so
    // this is harmless to them, and the result can serve invalid text as well.
    for (char& c : ascii) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (isAscii(utf8) || !isValidUtf8(utf8)) {
        return ascii;
    }
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // With the root locale "I" becomes "i" even where the user's locale is Turkish, so the result
    // does not depend on the user.
    source.toLower(icu::Locale::getRoot());
    std::string out;
    source.toUTF8String(out);
    return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) {
        return true;
    }
    // ASCII is already in composed form, so two ASCII texts with different bytes cannot be equal
    // after it.
    if (isAscii(a) && isAscii(b)) {
        return false;
    }
    return nfc(a) == nfc(b);
}

namespace {

// Case-folded, composed text: two texts that differ only in case or in
// normal form fold to the same bytes.
std::string folded(std::string_view utf8, bool turkic) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.foldCase(turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);
    std::string out;
    text.toUTF8String(out);
    // Composed after folding, since folding can leave a letter and its mark as separate code
    // points.
    return nfc(out);
}

bool turkicLocale() {
    const std::string_view language = icu::Locale::getDefault().getLanguage();
    return language == "tr" || language == "az";
}

// One collator per thread and locale: making one is costly, and a collator
// is not to be shared between threads while it compares.
const icu::Collator* browserCollator() {
    struct Cached {
        std::string locale;
        std::unique_ptr<icu::Collator> collator;
    };
    // The cache owns the collator. A pointer handed out lasts until the thread ends or asks again
    // under another locale, when the old collator is replaced.
    thread_local Cached cached;
    const icu::Locale& current = icu::Locale::getDefault();
    const std::string locale = current.getName();
    if (!cached.collator || cached.locale != locale) {
        UErrorCode status = U_ZERO_ERROR;
        // ICU reads a C or POSIX environment (LANG unset, "C.UTF-8") as
        // en_US_POSIX, whose collation is the ASCII table's order, capitals
        // first; such a locale names no language, so names take the root
        // order, which every language's order starts from.
        const bool posix = std::string_view(current.getVariant()) == "POSIX";
        std::unique_ptr<icu::Collator> made(
            icu::Collator::createInstance(posix ? icu::Locale::getRoot() : current, status));
        if (U_FAILURE(status) || !made) {
            // Nothing is cached on failure, so the next call tries again; callers fall back to
            // byte order.
            return nullptr;
        }
        // Secondary strength weighs letters, then accents, and ignores case, which is a tertiary
        // difference. Numeric collation puts "file2" before "file10".
        made->setStrength(icu::Collator::SECONDARY);
        made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        cached.locale = locale;
        cached.collator = std::move(made);
    }
    return cached.collator.get();
}

} // namespace

bool localizedCaseInsensitiveContains(std::string_view text, std::string_view query) {
    return CaseInsensitiveQuery(query).foundIn(text);
}

CaseInsensitiveQuery::CaseInsensitiveQuery(std::string_view query)
    : empty_(query.empty())
    , asciiSearch_(isAscii(query))
    , turkic_(turkicLocale()) {
    // Combined here rather than in the initialiser list, because turkic_ is declared after
    // asciiSearch_ and so is set after it.
    asciiSearch_ = asciiSearch_ && !turkic_;
    if (asciiSearch_) {
        lowered_ = lowercased(query);
    }
    if (!empty_) {
        // Needed for an ASCII query too: "k" must be found in a text that holds the Kelvin sign,
        // which only folding turns into "k".
        folded_ = folded(query, turkic_);
    }
}

bool CaseInsensitiveQuery::foundIn(std::string_view text) const {
    return foundIn(text, isAscii(text));
}

// `textIsAscii` must be what isAscii gives for this text, since true sends an ASCII query to the
// byte scan.
bool CaseInsensitiveQuery::foundIn(std::string_view text, bool textIsAscii) const {
    if (empty_) {
        return true;
    }
    if (textIsAscii && asciiSearch_) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        const std::size_t n = lowered_.size();
        for (std::size_t at = 0; at + n <= text.size(); ++at) {
            std::size_t k = 0;
            while (k < n && lower(text[at + k]) == lowered_[k]) {
                ++k;
            }
            if (k == n) {
                return true;
            }
        }
        return false;
    }
    // An ASCII text comes here as well when the query is not ASCII: the sharp s folds to "ss" and
    // is found in "PASS".
    return folded(text, turkic_).find(folded_) != std::string::npos;
}

int localizedStandardCompare(std::string_view a, std::string_view b) {
    const icu::Collator* collator = browserCollator();
    if (collator == nullptr) {
        // The same fallback as SortKeyWriter, which then writes the bare bytes, so keys and
        // comparisons still agree.
        return a.compare(b);
    }
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                              icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) {
        return a.compare(b);
    }
    return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

std::string localizedStandardSortKey(std::string_view text) {
    std::string key;
    SortKeyWriter().append(text, key);
    return key;
}

SortKeyWriter::SortKeyWriter()
    : collator_(browserCollator()) {}

void SortKeyWriter::append(std::string_view text, std::string& out) const {
    // No separator or length is written between keys: the caller tells them apart by the size of
    // `out` before and after each call.
    appendTo(text, out);
}

void SortKeyWriter::append(std::string_view text, LargeText& out) const {
    appendTo(text, out);
}

template <class Text>
void SortKeyWriter::appendTo(std::string_view text, Text& out) const {
    const icu::Collator* collator = collator_;
    if (collator == nullptr) {
        out.append(text);
        return;
    }
    // A short ASCII text is widened in place: its UTF-16 is its bytes, and
    // a name needs no string of its own on the way to its key.
    constexpr std::size_t kShort = 256;
    std::array<UChar, kShort> wide{};
    // Declared outside the branch because `chars` may point into its buffer until the key is made.
    icu::UnicodeString unicode;
    const UChar* chars = wide.data();
    int32_t length = 0;
    if (text.size() <= kShort && isAscii(text)) {
        for (const char c : text) {
            wide[static_cast<std::size_t>(length++)] = static_cast<UChar>(c);
        }
    } else {
        unicode = icu::UnicodeString::fromUTF8(
            icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
        chars = unicode.getBuffer();
        length = unicode.length();
    }
    std::array<std::uint8_t, 128> local{};
    // ICU returns the size the whole key needs, with its NUL, even when the buffer is too small. A
    // size of 128 fits and appends 127 bytes; 129 takes the second pass below. A size of 0 appends
    // nothing.
    int32_t size =
        collator->getSortKey(chars, length, local.data(), static_cast<int32_t>(local.size()));
    // The key ends in a NUL that is not part of its order.
    if (size <= static_cast<int32_t>(local.size())) {
        out.append(reinterpret_cast<const char*>(local.data()),
                   static_cast<std::size_t>(std::max(0, size - 1)));
        return;
    }
    std::vector<std::uint8_t> large(static_cast<std::size_t>(size));
    size = collator->getSortKey(chars, length, large.data(), size);
    out.append(reinterpret_cast<const char*>(large.data()),
               static_cast<std::size_t>(std::max(0, size - 1)));
}

bool composedLess(std::string_view a, std::string_view b) {
    if (isAscii(a) && isAscii(b)) {
        return a < b;
    }
    // UTF-8 byte order is scalar-value order.
    return nfc(a) < nfc(b);
}

ScopedLocale::ScopedLocale(const std::string& name)
    : previous_(icu::Locale::getDefault().getName()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(name.c_str()), status);
}

ScopedLocale::~ScopedLocale() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(previous_.c_str()), status);
}

} // namespace dornave::text
