#pragma once

// The one owner of the stored-form rules of every data file:
// - required keys are required (a missing one fails the whole record);
// - optional keys are omitted when absent and read as absent when missing or null;
// - unknown keys are ignored;
// - dates are seconds since 2001-01-01 UTC, doubles round-trip exactly;
// - URLs are absolute file-URL strings (percent-encoded, trailing slash for folders);
// - "/" is written as "\/" inside strings, and both forms are read.
// A record describes its keys once, in a field table beside its definition
// (see "records" below); the table both writes and reads it.

#include "base/CleanPath.h"
#include "base/Date.h"
#include "base/EnumText.h"
#include "base/PackedOptional.h"
#include "base/Uuid.h"

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace dornave {

using Json = nlohmann::json;

// A stored value that cannot be read. what() is a user-facing sentence;
// detail() says what was wrong and where, for tests and diagnostics.
class DecodingError : public std::runtime_error {
public:
    enum class Kind { dataCorrupted, keyNotFound, typeMismatch };

    DecodingError(Kind kind, std::string detail, std::string codingPath = {});

    Kind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }
    // Dotted path of keys and [indices] from the top of the file to the fault.
    const std::string& codingPath() const noexcept { return codingPath_; }
    DecodingError prefixed(std::string_view component) const;

private:
    Kind kind_;
    std::string detail_;
    std::string codingPath_;
};

// A value that cannot be written (a non-finite number, text that is not UTF-8).
class EncodingError : public std::runtime_error {
public:
    explicit EncodingError(std::string detail);
    const std::string& detail() const noexcept { return detail_; }

private:
    std::string detail_;
};

namespace stored {

// Whether a URL names a folder (written with a trailing slash) or a file.
// `detect` asks the file system, as the file-URL constructor of other
// platforms does, for fields that may hold either.
enum class UrlForm { file, folder, detect };

// EncodingError for a path that could not be read back (relative, or holding
// a NUL).
std::string fileUrlString(const std::filesystem::path& path, UrlForm form);
// Accepts only absolute "file://" URLs without query or fragment whose decoded
// path has no NUL and no "." or ".." component; returns the standardized path.
std::filesystem::path pathFromFileUrl(std::string_view url);
// The same, as the checked path type.
CleanPath cleanPathFromFileUrl(std::string_view url);

// Strict JSON text to a value; DecodingError on anything that is not JSON or
// that nests arrays and objects more than 512 levels deep.
Json parse(std::string_view text);
// Compact text with "\/"; EncodingError on text that is not UTF-8.
std::string serialize(const Json& value);
// Compact JSON text with every "/" written as "\/".
std::string escapeSlashes(std::string_view json);

// The same text as serialize() gives for the value, appended to `out` without
// a JSON value in between: for writers of lists of hundreds of thousands of
// records. Each throws the EncodingError serialize() would.
void appendInteger(std::string& out, std::int64_t value);
void appendInteger(std::string& out, std::uint64_t value);
void appendNumber(std::string& out, double value);
void appendString(std::string& out, std::string_view text);
// The quoted URL of `path` as fileUrlString(path, form) makes it.
void appendFileUrl(std::string& out, std::string_view path, UrlForm form);

// Conversion of one value: the specializations below for values, the field
// table for records.
template <class T>
struct Codec;

template <>
struct Codec<bool> {
    static bool read(const Json& j);
    static Json write(bool v) { return v; }
};
template <>
struct Codec<std::int64_t> {
    static std::int64_t read(const Json& j);
    static Json write(std::int64_t v) { return v; }
};
template <>
struct Codec<std::uint64_t> {
    static std::uint64_t read(const Json& j);
    static Json write(std::uint64_t v) { return v; }
};
template <>
struct Codec<double> {
    static double read(const Json& j);
    static Json write(double v);
};
template <>
struct Codec<std::string> {
    static std::string read(const Json& j);
    static Json write(const std::string& v) { return v; }
};
template <>
struct Codec<Date> {
    static Date read(const Json& j) { return Date{Codec<double>::read(j)}; }
    static Json write(const Date& d) { return Codec<double>::write(d.secondsSinceReference); }
};
template <>
struct Codec<Uuid> {
    static Uuid read(const Json& j);
    static Json write(const Uuid& u) { return u.toString(); }
};

template <TabledEnum E>
struct Codec<E> {
    static E read(const Json& j) {
        const std::string text = Codec<std::string>::read(j);
        if (auto value = enumFromText<E>(text)) {
            return *value;
        }
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            "Cannot initialize an enumeration from invalid value \"" + text + "\"");
    }
    static Json write(E value) { return std::string(enumText(value)); }
};

void requireArray(const Json& j);
void requireObject(const Json& j);

template <class T>
struct Codec<std::vector<T>> {
    static std::vector<T> read(const Json& j) {
        requireArray(j);
        std::vector<T> out;
        out.reserve(j.size());
        for (std::size_t i = 0; i < j.size(); ++i) {
            try {
                out.push_back(Codec<T>::read(j[i]));
            } catch (const DecodingError& e) {
                throw e.prefixed("[" + std::to_string(i) + "]");
            }
        }
        return out;
    }
    static Json write(const std::vector<T>& values) {
        Json out = Json::array();
        for (const auto& v : values) {
            out.push_back(Codec<T>::write(v));
        }
        return out;
    }
};

template <>
struct Codec<std::set<std::string>> {
    static std::set<std::string> read(const Json& j);
    static Json write(const std::set<std::string>& values);
};

// --- fields of a record ---------------------------------------------------

// Reads one member with `read`; a missing key, or a value `read` refuses,
// fails with the key added to the error's coding path.
template <class Read>
auto requiredWith(const Json& object, std::string_view key, Read read) -> decltype(read(object)) {
    requireObject(object);
    const auto it = object.find(key);
    if (it == object.end()) {
        throw DecodingError(DecodingError::Kind::keyNotFound,
                            "No value associated with key \"" + std::string(key) + "\"",
                            std::string(key));
    }
    try {
        return read(*it);
    } catch (const DecodingError& e) {
        throw e.prefixed(key);
    }
}

// As requiredWith, but a missing or null member reads as absent.
template <class Read>
auto optionalWith(const Json& object, std::string_view key, Read read)
    -> std::optional<decltype(read(object))> {
    requireObject(object);
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    try {
        return read(*it);
    } catch (const DecodingError& e) {
        throw e.prefixed(key);
    }
}

template <class T>
T required(const Json& object, std::string_view key) {
    return requiredWith(object, key, &Codec<T>::read);
}

template <class T>
std::optional<T> optional(const Json& object, std::string_view key) {
    return optionalWith(object, key, &Codec<T>::read);
}

template <class T>
void put(Json& object, std::string_view key, const T& value) {
    object[std::string(key)] = Codec<T>::write(value);
}

template <class T>
void putIfPresent(Json& object, std::string_view key, const std::optional<T>& value) {
    if (value) {
        put(object, key, *value);
    }
}

std::filesystem::path readUrl(const Json& j);
CleanPath readCleanUrl(const Json& j);
std::filesystem::path requiredUrl(const Json& object, std::string_view key);
std::optional<std::filesystem::path> optionalUrl(const Json& object, std::string_view key);
void putUrl(Json& object, std::string_view key, const std::filesystem::path& path, UrlForm form);

// A file URL as a field's text form; see UrlForm.
template <UrlForm form>
struct Url {
    static std::filesystem::path read(const Json& j) { return readUrl(j); }
    static Json write(const std::filesystem::path& path) { return fileUrlString(path, form); }
};

// The same for a field kept as a checked path.
template <UrlForm form>
struct CleanUrl {
    static CleanPath read(const Json& j) { return readCleanUrl(j); }
    static Json write(const CleanPath& path) { return fileUrlString(path.path(), form); }
};

// A path kept as text (a receipt's places, the rules' paths, a scan's
// unreadable samples). Valid UTF-8 is written as it stands, so every such
// form written before stays byte for byte; a path that is not (file names
// are bytes on Linux) is written as its file URL, whose percent-encoding
// holds any byte, and a text that is a file URL reads back as its path. Any
// other text reads as it stands. EncodingError for a path that is neither
// UTF-8 nor absolute.
std::string pathText(std::string_view path);
std::string pathFromText(std::string_view text);

struct PathText {
    static std::string read(const Json& j);
    static Json write(const std::string& path) { return pathText(path); }
};
struct PathTexts {
    static std::vector<std::string> read(const Json& j);
    static Json write(const std::vector<std::string>& paths);
};
struct PathTextSet {
    static std::set<std::string> read(const Json& j);
    static Json write(const std::set<std::string>& paths);
};

// --- records ----------------------------------------------------------------
//
// A record lists its keys once, in a table found by argument-dependent lookup:
//
//     stored::Fields<FileIdentity> storedFields(stored::Of<FileIdentity>);   // header
//
//     stored::Fields<FileIdentity> storedFields(stored::Of<FileIdentity>) {  // source
//         static constexpr stored::Field<FileIdentity> fields[] = {
//             stored::field<&FileIdentity::device>("device"), ...};
//         return fields;
//     }
//
// A member is required unless it is a std::optional, which is left out when
// absent and read as absent when missing or null. Its text form is the
// Codec of its type unless the field names another (Url<...>, or any type
// with static read(const Json&) and write(value)). Keys are read in the
// table's order, so the first faulty one is the one reported.

template <class Record>
struct Of {};

template <class Record>
struct Field {
    std::string_view key;
    void (*read)(const Json& object, std::string_view key, Record& record);
    void (*write)(Json& object, std::string_view key, const Record& record);
};

template <class Record>
using Fields = std::span<const Field<Record>>;

template <class Record>
concept Tabled = requires {
    { storedFields(Of<Record>{}) } -> std::same_as<Fields<Record>>;
};

namespace detail {

template <class Pointer>
struct MemberOf;
template <class R, class M>
struct MemberOf<M R::*> {
    using Record = R;
    using Type = M;
};

template <class T>
struct Optional : std::false_type {
    using Value = T;
};
template <class T>
struct Optional<std::optional<T>> : std::true_type {
    using Value = T;
};
template <class T, T kNone>
struct Optional<PackedOptional<T, kNone>> : std::true_type {
    using Value = T;
};

template <auto member>
using RecordOf = typename MemberOf<decltype(member)>::Record;
template <auto member>
using TypeOf = typename MemberOf<decltype(member)>::Type;
template <auto member>
using ValueOf = typename Optional<TypeOf<member>>::Value;

template <auto member, class Form>
void readMember(const Json& object, std::string_view key, RecordOf<member>& record) {
    using Type = TypeOf<member>;
    using Value = ValueOf<member>;
    if constexpr (Optional<Type>::value) {
        auto value = optionalWith(object, key, &Form::read);
        record.*member = value ? Type(Value(std::move(*value))) : Type();
    } else {
        record.*member = Value(requiredWith(object, key, &Form::read));
    }
}

template <auto member, class Form>
void writeMember(Json& object, std::string_view key, const RecordOf<member>& record) {
    if constexpr (Optional<TypeOf<member>>::value) {
        if (record.*member) {
            object[std::string(key)] = Form::write(*(record.*member));
        }
    } else {
        object[std::string(key)] = Form::write(record.*member);
    }
}

} // namespace detail

template <auto member, class Form = Codec<detail::ValueOf<member>>>
constexpr Field<detail::RecordOf<member>> field(std::string_view key) {
    return {key, &detail::readMember<member, Form>, &detail::writeMember<member, Form>};
}

template <Tabled Record>
struct Codec<Record> {
    static Record read(const Json& j) {
        Record record{};
        for (const Field<Record>& entry : storedFields(Of<Record>{})) {
            entry.read(j, entry.key, record);
        }
        return record;
    }
    static Json write(const Record& record) {
        Json j = Json::object();
        for (const Field<Record>& entry : storedFields(Of<Record>{})) {
            entry.write(j, entry.key, record);
        }
        return j;
    }
};

// --- whole documents ------------------------------------------------------

template <class T>
std::string encode(const T& value) {
    return serialize(Codec<T>::write(value));
}

template <class T>
T decode(std::string_view text) {
    return Codec<T>::read(parse(text));
}

} // namespace stored

// A record as a JSON value, for callers that embed one in a larger document.
template <stored::Tabled T>
Json toJson(const T& value) {
    return stored::Codec<T>::write(value);
}

template <stored::Tabled T>
void fromJson(const Json& j, T& value) {
    value = stored::Codec<T>::read(j);
}

} // namespace dornave
