/*
 * Translates between in-memory values and the JSON text kept on disk, with file paths stored as
 * percent-encoded file URLs. Reading goes from parse, which bounds the nesting first, through the
 * Codec readers, which check type and range and throw DecodingError. Writing either builds a Json
 * value for serialize or appends text straight to a string; the two routes must agree, down to the
 * slash written with a backslash before it. Paths pass through CleanPath in both directions, and
 * the URL writer refuses relative paths and NUL characters, which the reader would not accept.
 * Paths kept as plain text switch to the URL form only when they are not valid UTF-8. The
 * functions share only constant tables and no mutable state.
 */
#include "data/StoredForm.h"

#include "base/CleanPath.h"
#include "base/FilePath.h"
#include "base/Hex.h"
#include "base/Text.h"

#include <sys/stat.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace dornave {

namespace {
// The sentences the platform's own decoder gives a user for a damaged file.
std::string sentenceFor(DecodingError::Kind kind) {
    // Only a missing key has its own sentence; the other kinds share the one below, and the
    // specific reason travels in the error's detail.
    if (kind == DecodingError::Kind::keyNotFound) {
        return "The data couldn\u2019t be read because it is missing.";
    }
    return "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
}

DecodingError mismatch(std::string_view expected, const Json& j) {
    return DecodingError(DecodingError::Kind::typeMismatch,
                         "Expected " + std::string(expected) + " but found " + j.type_name());
}

DecodingError corrupted(std::string detail) {
    return DecodingError(DecodingError::Kind::dataCorrupted, std::move(detail));
}
} // namespace

DecodingError::DecodingError(Kind kind, std::string detail, std::string codingPath)
    : std::runtime_error(sentenceFor(kind))
    , kind_(kind)
    , detail_(std::move(detail))
    , codingPath_(std::move(codingPath)) {}

// Builds the location from the inside out as an error passes up through its containers. Prefixing
// "items" to "[2].url" gives "items[2].url", while prefixing it to "url" gives "items.url", since
// an index takes no dot before it. The original error is left unchanged.
DecodingError DecodingError::prefixed(std::string_view component) const {
    std::string path(component);
    if (!codingPath_.empty()) {
        if (codingPath_.front() != '[') {
            path.push_back('.');
        }
        path += codingPath_;
    }
    return DecodingError(kind_, detail_, std::move(path));
}

EncodingError::EncodingError(std::string detail)
    : std::runtime_error("The data couldn\u2019t be written because it isn\u2019t in the correct "
                         "format.")
    , detail_(std::move(detail)) {}

namespace stored {

// --- URLs -------------------------------------------------------------------

namespace {
// Bytes outside this set are percent-encoded. "%", "?" and "#" must stay out of it: the reader
// would take a bare "%" for the start of an escape and refuses the other two.
constexpr bool isKeptInUrlPath(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
        return true;
    default:
        return false;
    }
}

// Uses lstat, so a symbolic link to a folder does not count as one. A path that cannot be
// examined, such as a missing one, counts as no folder.
bool isFolderOnDisk(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

std::string fileUrlString(const std::filesystem::path& path, UrlForm form) {
    static constexpr char digits[] = "0123456789ABCDEF";
    // What could not be read back must not be written: one such URL would
    // fail the whole file on the next start.
    if (path.native().empty() || path.native().front() != '/') {
        throw EncodingError("A file URL needs an absolute path");
    }
    if (path.native().find('\0') != std::string::npos) {
        throw EncodingError("A file URL cannot hold a NUL character");
    }
    // Made after the refusals above, which keep their own sentences.
    const std::optional<CleanPath> clean = CleanPath::from(path.native());
    if (!clean) {
        throw EncodingError("A file URL needs an absolute path");
    }
    const std::string_view text = clean->str();
    std::string out = "file://";
    out.reserve(out.size() + text.size() + 1);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isKeptInUrlPath(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0F]);
        }
    }
    // Only the detect form touches the disk, and it looks at the path as given, not at the cleaned
    // text.
    const bool folder =
        form == UrlForm::folder || (form == UrlForm::detect && isFolderOnDisk(path));
    if (folder && out.back() != '/') {
        out.push_back('/');
    }
    return out;
}

std::filesystem::path pathFromFileUrl(std::string_view url) {
    return cleanPathFromFileUrl(url).path();
}

CleanPath cleanPathFromFileUrl(std::string_view url) {
    constexpr std::string_view scheme = "file://";
    if (url.substr(0, scheme.size()) != scheme) {
        throw corrupted("Not a file URL");
    }
    std::string_view rest = url.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
        throw corrupted("A file URL without a path");
    }
    const std::string_view host = rest.substr(0, slash);
    // The host is compared exactly, so "LOCALHOST" is refused like any other host.
    if (!host.empty() && host != "localhost") {
        throw corrupted("A file URL on another host");
    }
    rest = rest.substr(slash);
    // Tested before decoding, so that a file name holding an escaped "%3F" or "%23" is still
    // accepted.
    if (rest.find_first_of("?#") != std::string_view::npos) {
        throw corrupted("A file URL with a query or fragment");
    }
    std::string decoded;
    decoded.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            decoded.push_back(rest[i]);
            continue;
        }
        // Both digits must lie inside the text. In "/%41" the escape starts at index 1 of 4
        // characters and gives 4 * 16 + 1 = 65, "A"; in "/%4" index 3 is past the end and the URL
        // is refused.
        const int hi = i + 2 < rest.size() ? hexDigitValue(rest[i + 1]) : -1;
        const int lo = i + 2 < rest.size() ? hexDigitValue(rest[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
            throw corrupted("A file URL with a malformed percent escape");
        }
        decoded.push_back(static_cast<char>(hi * 16 + lo));
        // Skips the two digits; the loop's own increment steps past the percent sign.
        i += 2;
    }
    if (decoded.find('\0') != std::string::npos) {
        throw corrupted("A file URL whose path holds a NUL character");
    }
    // Checked after decoding, so "%2E%2E" is caught as "..", and so is a ".." set apart by escaped
    // slashes, as in "/a%2F..%2Fb".
    for (const auto& component : pathComponents(decoded)) {
        if (component == "." || component == "..") {
            throw corrupted("A file URL whose path has \".\" or \"..\" components");
        }
    }
    // The text starts at the host's slash and holds no NUL: always a path.
    const std::optional<CleanPath> clean = CleanPath::from(decoded);
    if (!clean) {
        throw corrupted("A file URL without a path");
    }
    return *clean;
}

// --- text written directly --------------------------------------------------

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The bytes of a path that its URL's JSON text holds as they are: kept in the
// URL, and not the slash, which JSON text writes as "\/".
constexpr std::array<bool, 256> kPlainInUrlText = [] {
    std::array<bool, 256> table{};
    for (std::size_t c = 0; c < table.size(); ++c) {
        table[c] = c != '/' && isKeptInUrlPath(static_cast<unsigned char>(c));
    }
    return table;
}();

// A component CleanPath::from keeps as it stands: not empty, "." or "..".
bool isKeptComponent(const char* begin, const char* end) {
    const auto length = end - begin;
    return length > 0 && !(length == 1 && begin[0] == '.') &&
           !(length == 2 && begin[0] == '.' && begin[1] == '.');
}

// The quoted URL of a path that is already in its standardized form, as
// fileUrlString makes it; false, with part of it appended, for any other path.
bool appendStandardizedUrl(std::string& out, std::string_view path, UrlForm form) {
    // Copies runs of plain bytes and escapes the rest in one pass, with no intermediate strings.
    // Quotes, backslashes and bytes above 0x7E all become percent escapes, so the slash is the one
    // character left that needs JSON escaping here. The result must match appendString applied to
    // fileUrlString, so a change to either route has to be made in both.
    if (path.empty() || path.front() != '/') {
        return false;
    }
    // This literal already contains the path's first slash, which is why scanning starts at the
    // second byte.
    out += "\"file:\\/\\/\\/";
    const char* p = path.data() + 1;
    const char* const end = path.data() + path.size();
    const char* component = p;
    while (p < end) {
        const char* const run = p;
        while (p < end && kPlainInUrlText[static_cast<unsigned char>(*p)]) {
            ++p;
        }
        out.append(run, static_cast<std::size_t>(p - run));
        if (p == end) {
            break;
        }
        const auto c = static_cast<unsigned char>(*p);
        if (c == '/') {
            // The component that just ended is judged when its slash is reached: "/a//b" fails at
            // the third slash, where the component is empty.
            if (!isKeptComponent(component, p)) {
                return false;
            }
            out += "\\/";
            component = p + 1;
        } else {
            if (c == 0) {
                // Left to fileUrlString, which refuses the NUL with its own sentence.
                return false;
            }
            out += '%';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 0x0F];
        }
        ++p;
    }
    // The root is the one path whose last component may be empty. Any other trailing slash, as in
    // "/a/", sends the path to the slower route.
    const bool root = path.size() == 1;
    if (!root && !isKeptComponent(component, end)) {
        return false;
    }
    const bool folder = form == UrlForm::folder ||
                        (form == UrlForm::detect && isFolderOnDisk(std::filesystem::path(path)));
    // The root's URL already ends in its slash.
    if (folder && !root) {
        out += "\\/";
    }
    out += '"';
    return true;
}
} // namespace

void appendInteger(std::string& out, std::int64_t value) {
    // The longest 64-bit values, "-9223372036854775808" and "18446744073709551615", take 20
    // characters each, so the conversion cannot run out of room and its error code needs no check.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

void appendInteger(std::string& out, std::uint64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

void appendNumber(std::string& out, double value) {
    // JSON has no notation for infinity or NaN, and the library's dump() would write null in their
    // place.
    if (!std::isfinite(value)) {
        throw EncodingError("Unable to encode a non-finite number");
    }
    // The JSON library's own shortest form, which its dump() writes.
    std::array<char, 64> buffer{};
    const char* const end =
        ::nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

void appendString(std::string& out, std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // The scan finishes before anything is appended, so text needing more than slash escapes
        // is handed over whole and `out` gains nothing if serialize throws. Bytes from 0x7F up go
        // that way too, since invalid UTF-8 has to be refused.
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            // Escapes and the check of UTF-8 are the JSON library's.
            out += serialize(Json(std::string(text)));
            return;
        }
    }
    out += '"';
    for (const char ch : text) {
        // Matches what escapeSlashes does on the other route, so both write the same text for the
        // same string.
        if (ch == '/') {
            out += '\\';
        }
        out += ch;
    }
    out += '"';
}

void appendFileUrl(std::string& out, std::string_view path, UrlForm form) {
    const std::size_t start = out.size();
    if (appendStandardizedUrl(out, path, form)) {
        return;
    }
    // Drops what the quick route appended before it gave up. Doing this before fileUrlString,
    // which may throw, leaves `out` as the caller passed it.
    out.resize(start);
    appendString(out, fileUrlString(std::filesystem::path(path), form));
}

// --- documents --------------------------------------------------------------

namespace {
// Deeper nesting than any stored record needs is refused before parsing: the
// parser itself copes, but copying or writing such a value recurses once per
// level and would exhaust the stack.
constexpr std::size_t kMaximumNesting = 512;

// Counts brackets outside strings only and leaves validity to the parser. A depth of 512 passes
// and the 513th open bracket is refused.
bool nestsTooDeeply(std::string_view text) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Skips the escaped character, so an escaped quote does not end the string.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaximumNesting) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}
} // namespace

Json parse(std::string_view text) {
    if (nestsTooDeeply(text)) {
        throw corrupted("The given data was nested more than " + std::to_string(kMaximumNesting) +
                        " levels deep");
    }
    try {
        // The library's exceptions are turned into DecodingError, so callers have one error type
        // to catch for damaged text.
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        throw corrupted(std::string("The given data was not valid JSON: ") + e.what());
    }
}

std::string serialize(const Json& value) {
    std::string text;
    try {
        // dump() throws on strings that are not valid UTF-8, and that surfaces as EncodingError.
        text = value.dump();
    } catch (const Json::exception& e) {
        throw EncodingError(e.what());
    }
    return escapeSlashes(text);
}

std::string escapeSlashes(std::string_view json) {
    // "/" occurs in JSON text only inside strings, so escaping every one of
    // them is exact.
    std::string out;
    // Leaves room for one slash in eight characters, so 800 bytes reserve 900; the string still
    // grows if there are more.
    out.reserve(json.size() + json.size() / 8);
    for (const char c : json) {
        // Apply this once per text. On a second pass an already escaped slash would gain another
        // backslash, and the two together would read as a literal backslash.
        if (c == '/') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

// --- values -----------------------------------------------------------------

void requireArray(const Json& j) {
    if (!j.is_array()) {
        throw mismatch("an array", j);
    }
}

void requireObject(const Json& j) {
    if (!j.is_object()) {
        throw mismatch("an object", j);
    }
}

bool Codec<bool>::read(const Json& j) {
    // The numbers 0 and 1 are not accepted in place of false and true.
    if (!j.is_boolean()) {
        throw mismatch("a Boolean", j);
    }
    return j.get<bool>();
}

namespace {
// Integers may arrive as integral doubles ("3.0"); anything with a fraction or
// beyond the type's range is refused rather than truncated.
template <class Int>
Int readInteger(const Json& j, std::string_view name) {
    // Must come before the signed test, because the library's is_number_integer is also true for
    // unsigned values. For Int64, 9223372036854775808 is above the maximum and is refused here.
    if (j.is_number_unsigned()) {
        const auto v = j.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
            throw corrupted("Parsed JSON number does not fit in " + std::string(name));
        }
        return static_cast<Int>(v);
    }
    if (j.is_number_integer()) {
        const auto v = j.get<std::int64_t>();
        // A minimum of 0 marks the unsigned type, which cannot hold a negative value. The signed
        // type used here is 64 bits wide, so the value fits without another check; a narrower type
        // would need one.
        if (v < 0 && std::numeric_limits<Int>::min() == 0) {
            throw corrupted("Parsed JSON number does not fit in " + std::string(name));
        }
        return static_cast<Int>(v);
    }
    if (j.is_number_float()) {
        // Integer text beyond 64 bits arrives here as a double, rounded: the
        // double of -2^63 also stands for "-9223372036854775809" and its
        // neighbours, so for a signed type both ends are exclusive (the
        // smallest value itself arrives as an integer, not here).
        const double v = j.get<double>();
        const double low = static_cast<double>(std::numeric_limits<Int>::min());
        // This is 2^63 for Int64 and 2^64 for UInt64. The true maximum is one less and has no
        // exact double, so the power itself serves as an excluded bound.
        const double highExclusive = std::ldexp(1.0, std::numeric_limits<Int>::digits);
        const bool belowRange = std::numeric_limits<Int>::is_signed ? v <= low : v < low;
        // 3.0 passes and becomes 3, while 3.5 differs from its truncated value and is refused. The
        // range must be settled before the cast, which is undefined for a double that does not
        // fit.
        if (!std::isfinite(v) || std::trunc(v) != v || belowRange || v >= highExclusive) {
            throw corrupted("Parsed JSON number does not fit in " + std::string(name));
        }
        return static_cast<Int>(v);
    }
    throw mismatch("a number", j);
}
} // namespace

std::int64_t Codec<std::int64_t>::read(const Json& j) {
    return readInteger<std::int64_t>(j, "Int64");
}

std::uint64_t Codec<std::uint64_t>::read(const Json& j) {
    return readInteger<std::uint64_t>(j, "UInt64");
}

double Codec<double>::read(const Json& j) {
    // Integers are accepted as well; those beyond 2^53 may be rounded to the nearest double.
    if (!j.is_number()) {
        throw mismatch("a number", j);
    }
    const double v = j.get<double>();
    if (!std::isfinite(v)) {
        throw corrupted("Parsed JSON number is not finite");
    }
    return v;
}

Json Codec<double>::write(double v) {
    // Refused at writing time because dump() would store null, which the reader above rejects as
    // not a number.
    if (!std::isfinite(v)) {
        throw EncodingError("Unable to encode a non-finite number");
    }
    return v;
}

std::string Codec<std::string>::read(const Json& j) {
    if (!j.is_string()) {
        throw mismatch("a string", j);
    }
    return j.get<std::string>();
}

Uuid Codec<Uuid>::read(const Json& j) {
    const std::string text = Codec<std::string>::read(j);
    if (auto u = Uuid::parse(text)) {
        return *u;
    }
    throw corrupted("Attempted to decode a UUID from invalid UUID string");
}

std::set<std::string> Codec<std::set<std::string>>::read(const Json& j) {
    const auto list = Codec<std::vector<std::string>>::read(j);
    // Repeated entries collapse into one, and their order in the file is lost.
    return {list.begin(), list.end()};
}

Json Codec<std::set<std::string>>::write(const std::set<std::string>& values) {
    Json out = Json::array();
    // Goes through the set in sorted order, so equal sets produce the same text.
    for (const auto& v : values) {
        out.push_back(v);
    }
    return out;
}

// --- URL fields -------------------------------------------------------------

std::filesystem::path readUrl(const Json& j) {
    return pathFromFileUrl(Codec<std::string>::read(j));
}

CleanPath readCleanUrl(const Json& j) {
    return cleanPathFromFileUrl(Codec<std::string>::read(j));
}

std::filesystem::path requiredUrl(const Json& object, std::string_view key) {
    return requiredWith(object, key, readUrl);
}

std::optional<std::filesystem::path> optionalUrl(const Json& object, std::string_view key) {
    return optionalWith(object, key, readUrl);
}

void putUrl(Json& object, std::string_view key, const std::filesystem::path& path, UrlForm form) {
    // Replaces any value already under the key. The right side of the assignment is evaluated
    // first, so a path that fileUrlString refuses leaves the object unchanged.
    object[std::string(key)] = fileUrlString(path, form);
}

// --- paths kept as text ---------------------------------------------------

std::string pathText(std::string_view path) {
    // JSON strings must be valid UTF-8, but a file name may hold other bytes. Such a path becomes
    // a URL, with a byte 0xFF written as "%FF"; it must be absolute, or fileUrlString throws. The
    // file form avoids both a disk lookup and an added trailing slash.
    if (text::isValidUtf8(path)) {
        return std::string(path);
    }
    return fileUrlString(std::filesystem::path(std::string(path)), UrlForm::file);
}

std::string pathFromText(std::string_view text) {
    // Text without the prefix is returned untouched, neither cleaned nor checked for being
    // absolute. A valid file URL always becomes its path, whoever wrote it.
    if (!text.starts_with("file://")) {
        return std::string(text);
    }
    try {
        return std::string(cleanPathFromFileUrl(text).str());
    } catch (const DecodingError&) {
        return std::string(text); // names no place: kept for what it says
    }
}

std::string PathText::read(const Json& j) {
    return pathFromText(Codec<std::string>::read(j));
}

std::vector<std::string> PathTexts::read(const Json& j) {
    std::vector<std::string> paths = Codec<std::vector<std::string>>::read(j);
    for (std::string& path : paths) {
        path = pathFromText(path);
    }
    return paths;
}

Json PathTexts::write(const std::vector<std::string>& paths) {
    Json out = Json::array();
    for (const auto& path : paths) {
        out.push_back(pathText(path));
    }
    return out;
}

std::set<std::string> PathTextSet::read(const Json& j) {
    const std::vector<std::string> paths = PathTexts::read(j);
    return {paths.begin(), paths.end()};
}

Json PathTextSet::write(const std::set<std::string>& paths) {
    Json out = Json::array();
    // The order is that of the paths themselves, which can differ from that of the stored texts
    // when some are written as URLs.
    for (const auto& path : paths) {
        out.push_back(pathText(path));
    }
    return out;
}

} // namespace stored
} // namespace dornave
