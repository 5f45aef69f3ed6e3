// The field table every record is written and read through: which keys are
// required, which are left out, and which key a decoding error names.
#include "data/StoredForm.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dornave {
namespace {

enum class Shade { light, dark };

} // namespace

// Links the enumeration to its stored texts. A text that is not listed, such as "dim" below, is
// reported as corrupted data.
template <>
struct EnumTable<Shade> {
    static constexpr std::array entries{
        std::pair{Shade::light, std::string_view("light")},
        std::pair{Shade::dark, std::string_view("dark")},
    };
};

namespace {

// A nested record. Its size has a default in C++, yet the key is still required when reading, as
// the case with "parts[1].size" shows.
struct Part {
    std::string name;
    std::int64_t size = 0;
    bool operator==(const Part&) const = default;
};

// A text form of the record's own: a count written as text.
struct CountText {
    // Reads through the string codec first, so a JSON number such as 12 is a type mismatch, and
    // only the text "12" becomes the count 12.
    static std::int64_t read(const Json& j) {
        return std::stoll(stored::Codec<std::string>::read(j));
    }
    static Json write(std::int64_t count) { return std::to_string(count); }
};

// Combines the kinds of member a table has to handle: plain text, an optional enumeration, a path
// kept as a URL, a list of records, an optional date and a number with its own text form. The
// defaulted comparison covers them all, so a member lost in a round trip makes the records differ.
struct Tiny {
    std::string name;
    std::optional<Shade> shade;
    std::string folder;
    std::vector<Part> parts;
    std::optional<Date> seen;
    std::int64_t count = 0;
    bool operator==(const Tiny&) const = default;
};

// The tag parameter only selects the overload for this type.
stored::Fields<Part> storedFields(stored::Of<Part>) {
    static constexpr stored::Field<Part> fields[] = {
        stored::field<&Part::name>("name"),
        stored::field<&Part::size>("size"),
    };
    return fields;
}

stored::Fields<Tiny> storedFields(stored::Of<Tiny>) {
    // The order of the rows decides which fault is reported first when several keys are wrong. It
    // does not decide the order of the output, where "count" comes first although it is listed
    // last. A third template argument replaces the default codec of the member.
    static constexpr stored::Field<Tiny> fields[] = {
        stored::field<&Tiny::name>("name"),
        stored::field<&Tiny::shade>("shade"),
        stored::field<&Tiny::folder, stored::Url<stored::UrlForm::folder>>("folder"),
        stored::field<&Tiny::parts>("parts"),
        stored::field<&Tiny::seen>("seen"),
        stored::field<&Tiny::count, CountText>("count"),
    };
    return fields;
}

// The values are chosen to show the writing rules: a slash in the name, an ampersand in the
// folder, a negative size and a fractional date.
Tiny fullTiny() {
    return Tiny{.name = "a/b",
                .shade = Shade::dark,
                .folder = "/home/me/R&D",
                .parts = {{"x", 1}, {"y", -2}},
                .seen = Date{0.5},
                .count = 12};
}

TEST(StoredFields, EveryMemberIsWrittenUnderItsKeyInItsTextForm) {
    // Keys come out sorted. The folder gains its trailing slash, "&" stays as it is in a URL path,
    // and the count of 12 is written as text.
    EXPECT_EQ(stored::encode(fullTiny()),
              R"({"count":"12","folder":"file:\/\/\/home\/me\/R&D\/","name":"a\/b",)"
              R"("parts":[{"name":"x","size":1},{"name":"y","size":-2}],"seen":0.5,)"
              R"("shade":"dark"})");
    EXPECT_EQ(stored::decode<Tiny>(stored::encode(fullTiny())), fullTiny());
}

TEST(StoredFields, AbsentOptionalsAreLeftOutAndReadBackAsAbsent) {
    Tiny bare = fullTiny();
    bare.shade.reset();
    bare.seen.reset();
    const std::string text = stored::encode(bare);
    EXPECT_EQ(text.find("shade"), std::string::npos) << text;
    EXPECT_EQ(text.find("seen"), std::string::npos) << text;
    EXPECT_EQ(stored::decode<Tiny>(text), bare);

    // An optional may also be present as null, which reads the same as a missing key. The key the
    // table does not know is ignored.
    Json withNulls = stored::parse(stored::encode(fullTiny()));
    withNulls["shade"] = nullptr;
    withNulls["seen"] = nullptr;
    withNulls["unknown"] = 1;
    EXPECT_EQ(stored::Codec<Tiny>::read(withNulls), bare);
}

TEST(StoredFields, TheFirstFaultyKeyInTableOrderIsReported) {
    using Kind = DecodingError::Kind;
    // Starts each case from a freshly encoded valid record, so the change passed in is the only
    // thing wrong with it.
    const auto changed = [](auto change) {
        Json j = stored::parse(stored::encode(fullTiny()));
        change(j);
        return j;
    };
    // An empty detail means that the text is not compared for that case. A required key that is
    // missing and one that holds null are different errors, and the coding path leads into lists
    // by index, as in "parts[1].size".
    const struct {
        Json input;
        Kind kind;
        std::string detail;
        std::string codingPath;
    } cases[] = {
        {Json::array(), Kind::typeMismatch, "Expected an object but found array", ""},
        {changed([](Json& j) { j.erase("name"); }), Kind::keyNotFound,
         "No value associated with key \"name\"", "name"},
        {changed([](Json& j) { j["name"] = nullptr; }), Kind::typeMismatch,
         "Expected a string but found null", "name"},
        {changed([](Json& j) { j["shade"] = "dim"; }), Kind::dataCorrupted,
         "Cannot initialize an enumeration from invalid value \"dim\"", "shade"},
        {changed([](Json& j) { j["folder"] = "folder"; }), Kind::dataCorrupted, "", "folder"},
        {changed([](Json& j) { j["parts"][1].erase("size"); }), Kind::keyNotFound,
         "No value associated with key \"size\"", "parts[1].size"},
        {changed([](Json& j) { j["seen"] = "soon"; }), Kind::typeMismatch,
         "Expected a number but found string", "seen"},
        {changed([](Json& j) { j["count"] = 12; }), Kind::typeMismatch,
         "Expected a string but found number", "count"},
        // Both are wrong; the one listed first is named.
        {changed([](Json& j) {
             // "count" sorts before "name", but "name" stands first in the field table, so its
             // mismatch is the one reported.
             j.erase("count");
             j["name"] = 1;
         }),
         Kind::typeMismatch, "Expected a string but found number", "name"},
    };
    for (const auto& c : cases) {
        try {
            (void)stored::Codec<Tiny>::read(c.input);
            ADD_FAILURE() << c.input.dump();
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.input.dump();
            if (!c.detail.empty()) {
                EXPECT_EQ(e.detail(), c.detail) << c.input.dump();
            }
            EXPECT_EQ(e.codingPath(), c.codingPath) << c.input.dump();
        }
    }
}

TEST(StoredFields, RecordsOutsideTheStoreEmbedAsJsonValues) {
    // The free functions must give the same JSON as the codec and use the same table, so a record
    // looks alike wherever it is embedded.
    const Json value = toJson(fullTiny());
    EXPECT_EQ(value, stored::Codec<Tiny>::write(fullTiny()));
    Tiny read;
    fromJson(value, read);
    EXPECT_EQ(read, fullTiny());
}

} // namespace
} // namespace dornave
