// The value rules every data file shares: dates and numbers, "\/", file URLs,
// and what happens to input that was never written by us.
#include "data/StoredForm.h"
#include "model/FileScan.h"
#include "support/CleanPaths.h"
#include "support/Samples.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>

namespace dornave {
namespace {

namespace fs = std::filesystem;

// Takes the value through actual text, not just through a Json object, so that printing and
// parsing of the digits are both covered.
double throughText(double value) {
    return stored::Codec<double>::read(
        stored::parse(stored::serialize(stored::Codec<double>::write(value))));
}

TEST(StoredForm, DoublesRoundTripExactly) {
    // Includes the largest, lowest and smallest positive doubles, and a whole number, whose text
    // must still come back as the same double. The literal ending in 993 is already rounded to
    // ...992 when compiled.
    const double values[] = {0.1 + 0.2,
                             1e-300,
                             746159999.123456789,
                             -31'622'400,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::lowest(),
                             9007199254740993.0,
                             1.0 / 3.0};
    for (const double v : values) {
        const double back = throughText(v);
        // Compares the bits, which is stricter than ==; for example, 0.0 and -0.0 are equal but
        // differ here.
        EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << stored::serialize(v);
    }
}

TEST(StoredForm, DatesAreSecondsSinceTheStartOf2001) {
    // The stored number is the Unix time minus 978,307,200. Earlier dates are therefore negative:
    // 946,684,800 − 978,307,200 = −31,622,400, which is 366 days of 86,400 seconds.
    const struct {
        Date date;
        double stored;
    } cases[] = {{Date::fromUnixSeconds(978'307'200), 0},
                 {Date::fromUnixSeconds(978'307'201), 1},
                 {Date::fromUnixSeconds(946'684'800), -31'622'400}};
    for (const auto& c : cases) {
        const Json j = stored::parse(stored::serialize(stored::Codec<Date>::write(c.date)));
        ASSERT_TRUE(j.is_number());
        EXPECT_EQ(j.get<double>(), c.stored);
        EXPECT_EQ(stored::Codec<Date>::read(j), c.date);
    }
    // Whole numbers without a decimal point parse as JSON integers, and a date has to accept those
    // as well.
    EXPECT_EQ(stored::Codec<Date>::read(Json::parse("0")), Date{0});
    EXPECT_EQ(stored::Codec<Date>::read(Json::parse("-31622400")), Date{-31'622'400});
}

TEST(StoredForm, EverySlashIsEscapedAndBothFormsAreRead) {
    EXPECT_EQ(stored::serialize(Json("a/b//c")), R"("a\/b\/\/c")");
    const std::string text = stored::encode(testing::sampleRecord());
    for (std::size_t i = text.find('/'); i != std::string::npos; i = text.find('/', i + 1)) {
        // Guards the look at the character before; a slash at index 0 would make i - 1 wrap
        // around.
        ASSERT_GT(i, 0U);
        EXPECT_EQ(text[i - 1], '\\') << text;
    }
    EXPECT_EQ(stored::Codec<std::string>::read(stored::parse(R"("a\/b")")), "a/b");
    EXPECT_EQ(stored::Codec<std::string>::read(stored::parse(R"("a/b")")), "a/b");
}

TEST(StoredForm, OutputIsCompact) {
    const std::string text = stored::encode(testing::sampleSnapshot());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.back(), '}');
    // Searches for a space after a key's colon and, below, after a comma. The sample must not hold
    // such sequences in its own texts, or the search would hit them.
    EXPECT_EQ(text.find("\": "), std::string::npos);
    EXPECT_EQ(text.find(", \""), std::string::npos);
}

TEST(StoredForm, SetsRoundTripWhateverTheOrder) {
    const std::set<std::string> values{"/b", "/a", "\u00e9", ""};
    using C = stored::Codec<std::set<std::string>>;
    EXPECT_EQ(C::read(stored::parse(stored::serialize(C::write(values)))), values);
    // Five elements in another order, with "/a" twice, give the four values: duplicates merge
    // without an error.
    EXPECT_EQ(C::read(stored::parse(R"(["\u00e9","","\/b","/a","/a"])")), values);
}

// --- file URLs ----------------------------------------------------------------

TEST(StoredForm, FileUrlsArePercentEncoded) {
    // The file form drops a trailing slash and the folder form ends in exactly one, so "/a/b" and
    // "/a/b/" give the same URL in the folder form. Dot segments are resolved before writing.
    // Bytes outside the allowed characters are escaped one by one, which also covers names that
    // are not UTF-8: 0xFF becomes %FF.
    const struct {
        const char* path;
        stored::UrlForm form;
        const char* url;
    } cases[] = {
        {"/a b", stored::UrlForm::file, "file:///a%20b"},
        {"/x#y?z", stored::UrlForm::file, "file:///x%23y%3Fz"},
        {"/100%", stored::UrlForm::file, "file:///100%25"},
        {"/caf\u00e9", stored::UrlForm::file, "file:///caf%C3%A9"},
        {"/\xff\x01", stored::UrlForm::file, "file:///%FF%01"},
        {"/a\"b\\c<>[]{}|^`", stored::UrlForm::file,
         "file:///a%22b%5Cc%3C%3E%5B%5D%7B%7D%7C%5E%60"},
        {"/-._~!$&'()*+,;=:@", stored::UrlForm::file, "file:///-._~!$&'()*+,;=:@"},
        {"/a/b", stored::UrlForm::folder, "file:///a/b/"},
        {"/a/b/", stored::UrlForm::folder, "file:///a/b/"},
        {"/a/b/", stored::UrlForm::file, "file:///a/b"},
        {"/", stored::UrlForm::folder, "file:///"},
        {"/a/./b/../c", stored::UrlForm::file, "file:///a/c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stored::fileUrlString(c.path, c.form), c.url) << c.path;
    }
}

TEST(StoredForm, FileUrlsReadBackToTheirPath) {
    for (const char* path : {"/a b", "/x#y?z", "/100%", "/caf\u00e9", "/\xff\x01", "/",
                             "/-._~!$&'()*+,;=:@", "/a\"b\\c<>[]{}|^`"}) {
        // Both forms lead back to the same path, since the trailing slash of the folder form is
        // dropped on reading.
        for (const auto form : {stored::UrlForm::file, stored::UrlForm::folder}) {
            EXPECT_EQ(stored::pathFromFileUrl(stored::fileUrlString(path, form)), path) << path;
        }
    }
    // "localhost" counts as no host, doubled and trailing slashes collapse, and escapes may use
    // lower-case digits. An escaped slash becomes an ordinary separator.
    EXPECT_EQ(stored::pathFromFileUrl("file://localhost/a/b"), "/a/b");
    EXPECT_EQ(stored::pathFromFileUrl("file:///a//b/"), "/a/b");
    EXPECT_EQ(stored::pathFromFileUrl("file:///a%2fb"), "/a/b");
}

TEST(StoredForm, DetectedUrlFormAsksTheFileSystem) {
    testing::TempHome temp;
    const fs::path folder = temp.mkdir("folder");
    const fs::path file = temp.write("file", "x");
    // The link points to a folder but must get no trailing slash: the form depends on the entry
    // itself and not on what it leads to. A path that does not exist is treated as a file.
    fs::create_symlink(folder, temp.path() / "link");
    EXPECT_EQ(stored::fileUrlString(folder, stored::UrlForm::detect).back(), '/');
    EXPECT_NE(stored::fileUrlString(file, stored::UrlForm::detect).back(), '/');
    EXPECT_NE(stored::fileUrlString(temp.path() / "link", stored::UrlForm::detect).back(), '/');
    EXPECT_NE(stored::fileUrlString(temp.path() / "missing", stored::UrlForm::detect).back(), '/');
}

TEST(StoredForm, UnsafeOrForeignUrlsAreRefused) {
    // Covers a missing or differently cased scheme, foreign hosts, relative paths, queries,
    // fragments, an escaped NUL and broken escapes. Dot segments are refused here even when
    // escaped, whereas writing resolves them: a URL that contains one did not come from
    // fileUrlString.
    for (const char* url : {"",
                            "a/b",
                            "/a/b",
                            "file:a/b",
                            "file:",
                            "file://",
                            "http://host/a",
                            "FILE:///a",
                            "file://server/a",
                            "file:///a/../b",
                            "file:///a/./b",
                            "file:///..",
                            "file:///a/%2E%2E/b",
                            "file:///a/%2e",
                            "file:///a%00b",
                            "file:///a?q=1",
                            "file:///a#top",
                            "file:///a%2",
                            "file:///a%",
                            "file:///a%zz"}) {
        EXPECT_THROW(stored::pathFromFileUrl(url), DecodingError) << url;
    }
}

TEST(StoredForm, PathsThatCouldNotBeReadBackAreNotWritten) {
    // The last path needs its length of 4, because a plain C string would end at the NUL and
    // become "/a".
    for (const std::string& path : {std::string(""), std::string("relative/a"), std::string("./a"),
                                    std::string("/a\0b", 4)}) {
        EXPECT_THROW(stored::fileUrlString(path, stored::UrlForm::file), EncodingError) << path;
    }
    // A record cannot hold such a path at all.
    EXPECT_FALSE(CleanPath::from("Downloads/a.dmg"));
}

// --- numbers ------------------------------------------------------------------

TEST(StoredForm, IntegersAreReadOnlyWhenTheyFitExactly) {
    using I = stored::Codec<std::int64_t>;
    using U = stored::Codec<std::uint64_t>;
    EXPECT_EQ(I::read(stored::parse("9223372036854775807")),
              std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(I::read(stored::parse("-9223372036854775808")),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(U::read(stored::parse("18446744073709551615")),
              std::numeric_limits<std::uint64_t>::max());
    // A fraction or an exponent is accepted as long as the value is a whole number: 3.0 gives 3
    // and -2e3 gives -2000.
    EXPECT_EQ(I::read(stored::parse("3.0")), 3);
    EXPECT_EQ(I::read(stored::parse("-2e3")), -2000);
    // Just beyond either end: integer text too long for 64 bits arrives as a
    // rounded double, which must not pass for the extreme value.
    for (const char* text :
         {"9223372036854775808", "-9223372036854775809", "-9223372036854775810",
          "-9223372036854776000", "99999999999999999999", "-99999999999999999999", "1.5", "-0.5",
          "9.3e18", "-9.3e18", "true", "\"1\"", "null"}) {
        // For example, -9223372036854775809 rounds to -2^63 as a double, which is exactly the
        // minimum. A range check on the double alone would accept it and change the value by one.
        EXPECT_THROW(I::read(stored::parse(text)), DecodingError) << text;
    }
    for (const char* text : {"-1", "18446744073709551616", "1.8446744073709552e19", "0.5"}) {
        // 18446744073709551616 is 2^64, one more than the unsigned maximum, and a negative number
        // must not wrap around to a large one.
        EXPECT_THROW(U::read(stored::parse(text)), DecodingError) << text;
    }
}

// --- hostile input ------------------------------------------------------------

TEST(StoredForm, HostileInputIsADecodingErrorNotACrash) {
    // A real encoding that is then cut or extended, so that only the cut or the extra text makes
    // it invalid.
    const std::string valid = stored::encode(testing::sampleSnapshot());
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // Nests objects instead of arrays, so a depth limit that counted square brackets only would
    // miss it.
    const std::string deepObject = [] {
        std::string s;
        for (int i = 0; i < 100'000; ++i) {
            s += "{\"a\":";
        }
        s += "1";
        s += std::string(100'000, '}');
        return s;
    }();
    // Besides malformed text, the cases hold well-formed JSON of the wrong type, a number too
    // large for a double, nesting inside a key that is otherwise ignored, and syntax that JSON
    // lacks, such as single quotes, a trailing comma or NaN.
    const std::string cases[] = {
        "",
        "   ",
        "null",
        "[]",
        "\"text\"",
        valid.substr(0, valid.size() / 2),
        valid.substr(0, valid.size() - 1),
        valid + "}",
        valid + " x",
        "{\"root\":\"file:\\/\\/\\/\",\"date\":1e400,\"native\":{}}",
        "{\"date\":0,\"root\":\"file:///\",\"native\":" + deep + "}",
        "{\"date\":0,\"root\":\"file:///\",\"native\":{},\"extra\":" + deep + "}",
        deep,
        deepObject,
        std::string("{\"root\":\"file:///\xff\",\"date\":0}"),
        "{\"root\":\"file:///\",\"date\":0,\"native\":{\"files\":[1,2]}}",
        "{'root':1}",
        "{\"root\":\"file:///\",}",
        "{\"date\":NaN}",
        "{\"date\":Infinity}",
    };
    for (const auto& text : cases) {
        // Any other exception type fails the test as well. The message shows only the first 120
        // bytes, as some inputs are hundreds of thousands long.
        EXPECT_THROW((void)stored::decode<ScanSnapshot>(text), DecodingError)
            << text.substr(0, 120);
    }
}

TEST(StoredForm, ReasonableNestingStillParses) {
    // Together with the test above, this places the depth limit somewhere from 500 levels up to
    // below 100,000.
    const std::string nested = std::string(500, '[') + std::string(500, ']');
    EXPECT_NO_THROW((void)stored::parse(nested));
    // Brackets inside strings are text, not nesting.
    const std::string inString = "[\"" + std::string(10'000, '[') + "\\\"\"]";
    // The string also holds an escaped quote after its 10,000 brackets. A depth count that took
    // that quote for the end of the string would get the rest wrong.
    EXPECT_NO_THROW((void)stored::parse(inString));
}

TEST(StoredForm, ErrorsTellTheUserTheDataIsDamaged) {
    // Text that is no complete JSON counts as corrupted. The empty object further down is valid
    // JSON without the required keys, and gets the message about missing data instead.
    try {
        (void)stored::decode<FileScan>("{");
        ADD_FAILURE();
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
        EXPECT_STREQ(e.what(),
                     "The data couldn\u2019t be read because it isn\u2019t in the correct format.");
    }
    try {
        (void)stored::decode<FileScan>("{}");
        ADD_FAILURE();
    } catch (const DecodingError& e) {
        EXPECT_STREQ(e.what(), "The data couldn\u2019t be read because it is missing.");
    }
}

TEST(StoredForm, TextThatIsNotUtf8CannotBeWrittenButAPathIsKeptAsItsFileUrl) {
    // A path kept as text is written as its file URL, and read back as the path.
    FileScan scan = testing::sampleScan();
    // Only the path that is not UTF-8 is turned into a URL; its neighbour in the same list stays
    // plain text. Reading has to tell the two forms apart.
    scan.unreadablePaths = {"/home/me/\xff\xfe", "/home/me/plain"};
    const std::string encoded = stored::encode(scan);
    EXPECT_NE(
        encoded.find(R"("unreadablePaths":["file:\/\/\/home\/me\/%FF%FE","\/home\/me\/plain"])"),
        std::string::npos)
        << encoded;
    EXPECT_EQ(stored::decode<FileScan>(encoded).unreadablePaths, scan.unreadablePaths);
    // One that could not be read back as a path is refused.
    scan.unreadablePaths = {"me/\xff\xfe"};
    // A relative path has no file URL, so the way out used above is closed and encoding fails.
    EXPECT_THROW(stored::encode(scan), EncodingError);
    MoleEntry entry = testing::sampleMoleEntry();
    // 0xC3 announces a two-byte character, but 0x28 is no continuation byte. A name has no URL
    // form to fall back on, so the whole entry is refused.
    entry.name = "\xc3\x28";
    EXPECT_THROW(stored::encode(entry), EncodingError);
    // A file name that is not UTF-8 is kept in a URL, percent-encoded.
    FileRecord record = testing::sampleRecord();
    record.url = cleanPath("/home/me/\xff.bin");
    EXPECT_EQ(stored::decode<FileRecord>(stored::encode(record)), record);
}

// The text a direct writer appends after "[", or "refused" for its
// EncodingError; beside it, what serialize() writes for the same value.
std::string appended(const std::function<void(std::string&)>& append) {
    // The buffer starts with a bracket, so a writer that replaced the content instead of appending
    // to it would be noticed.
    std::string out = "[";
    try {
        append(out);
    } catch (const EncodingError&) {
        // Whatever was appended before the exception is dropped, so the comparison does not depend
        // on how far a refused writer got.
        return "refused";
    }
    return out;
}

// Takes a function instead of a finished value, because making the value can already throw, as
// fileUrlString does for a relative path. Called inside the try block, that counts as refused too.
std::string serialized(const std::function<Json()>& value) {
    try {
        return "[" + stored::serialize(value());
    } catch (const EncodingError&) {
        return "refused";
    }
}

TEST(StoredForm, DirectWritersAppendWhatSerializeWrites) {
    using namespace std::string_literals;
    // Mixes plain text with escapes, control characters and characters of two, three and four
    // bytes. The s suffix keeps the embedded NUL and what follows it. The last two are not UTF-8,
    // so the writers have to agree on those as well.
    const std::string texts[] = {"",
                                 "Archive",
                                 "a/b/c",
                                 "say \"hi\"",
                                 "back\\slash",
                                 "tab\there",
                                 "\n\r\b\f",
                                 "nul\0in"s,
                                 "\x01\x1f",
                                 "\x7f",
                                 "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
                                 "\xc3\x28",
                                 "\xff"};
    for (const std::string& text : texts) {
        EXPECT_EQ(appended([&](std::string& out) { stored::appendString(out, text); }),
                  serialized([&] { return Json(text); }))
            << text;
    }

    // Both ends of the range are included because the minimum has no positive counterpart in the
    // type: a writer that negated it first would overflow.
    const std::int64_t signedValues[] = {0,
                                         1,
                                         -1,
                                         4096,
                                         std::numeric_limits<std::int64_t>::min(),
                                         std::numeric_limits<std::int64_t>::max()};
    for (const std::int64_t v : signedValues) {
        EXPECT_EQ(appended([&](std::string& out) { stored::appendInteger(out, v); }),
                  serialized([&] { return stored::Codec<std::int64_t>::write(v); }));
    }
    const std::uint64_t unsignedValues[] = {0, 64769, std::numeric_limits<std::uint64_t>::max()};
    for (const std::uint64_t v : unsignedValues) {
        EXPECT_EQ(appended([&](std::string& out) { stored::appendInteger(out, v); }),
                  serialized([&] { return stored::Codec<std::uint64_t>::write(v); }));
    }

    // Several values lie where number formatting may switch between plain digits and an exponent,
    // such as 0.0001 and 1e-5, or 1e15 to 1e17. Negative zero, infinity and NaN need the same
    // outcome from both writers too.
    const double doubles[] = {0.0,
                              -0.0,
                              1.0,
                              -1.5,
                              0.1 + 0.2,
                              1e-7,
                              1e-5,
                              0.0001,
                              1e15,
                              1e16,
                              1e17,
                              123456789.123456789,
                              800'000'000.25,
                              -31'622'400,
                              1e300,
                              std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::lowest(),
                              9007199254740993.0,
                              1.0 / 3.0,
                              std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    for (const double v : doubles) {
        EXPECT_EQ(appended([&](std::string& out) { stored::appendNumber(out, v); }),
                  serialized([&] { return stored::Codec<double>::write(v); }))
            << v;
    }

    // Standardized paths and every kind of path that is not: the URL is of
    // the standardized one, or refused, as fileUrlString has it.
    const std::string paths[] = {"/",
                                 "/home/me/a b.txt",
                                 "/.hidden/...",
                                 "/a..b/.b/c.",
                                 "/a/./b",
                                 "/a//b",
                                 "/a/",
                                 "//",
                                 "/a/..",
                                 "/..",
                                 "/.",
                                 "/a/b/../c",
                                 "/100%/%41",
                                 "/\xc3\xa9t\xc3\xa9/\xff",
                                 "/\"q\"\\x\t\x7f",
                                 "/a?b#c[d]{e}|^`<>",
                                 "/-._~!$&'()*+,;=:@",
                                 "relative/a",
                                 "",
                                 "/nul\0x"s,
                                 fs::temp_directory_path().native()};
    // The detect form looks at the disk, and the path list includes "/" and the temporary folder,
    // which exist, next to made-up paths.
    const stored::UrlForm forms[] = {stored::UrlForm::file, stored::UrlForm::folder,
                                     stored::UrlForm::detect};
    for (const std::string& path : paths) {
        for (const stored::UrlForm form : forms) {
            // The expected side goes through fileUrlString and serialize, so the direct writer has
            // to match both the percent-encoding and the escaped slashes. The 21 paths in three
            // forms give 63 comparisons.
            EXPECT_EQ(appended([&](std::string& out) { stored::appendFileUrl(out, path, form); }),
                      serialized([&] { return Json(stored::fileUrlString(path, form)); }))
                << path << " as form " << static_cast<int>(form);
        }
    }
}

// JSON has no spelling for infinity or NaN, so writing one would produce a file that cannot be
// read back.
TEST(StoredForm, NonFiniteNumbersCannotBeWritten) {
    const double values[] = {std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    for (const double v : values) {
        // The plain number and the date are tested in separate fresh records, so that each has to
        // be refused on its own.
        FileScan scan = testing::sampleScan();
        scan.elapsed = v;
        EXPECT_THROW(stored::encode(scan), EncodingError) << v;
        ScanSnapshot snapshot = testing::sampleSnapshot();
        snapshot.date = Date{v};
        EXPECT_THROW(stored::encode(snapshot), EncodingError) << v;
    }
}

} // namespace
} // namespace dornave
