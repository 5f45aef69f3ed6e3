// The stored forms of the scan records: keys, required and optional fields,
// and round trips through the text a data file holds.
#include "data/StoredForm.h"
#include "model/FileScan.h"
#include "support/Samples.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace dornave {
namespace {

using testing::sampleFolder;
using testing::sampleIdentity;
using testing::sampleMoleEntry;
using testing::sampleMoleReport;
using testing::sampleRecord;
using testing::sampleScan;
using testing::sampleSnapshot;

// Goes from value to text and back, then writes the result once more. The second text must equal
// the first, which catches a difference that the type's own equality would let pass. The text is
// printed when the values differ, so a failure shows what was stored.
template <class T>
void expectRoundTrip(const T& value) {
    const std::string text = stored::encode(value);
    const T back = stored::decode<T>(text);
    EXPECT_EQ(back, value) << text;
    EXPECT_EQ(stored::encode(back), text);
}

TEST(StoredRecords, EveryRecordRoundTripsEqual) {
    expectRoundTrip(sampleIdentity());
    expectRoundTrip(sampleRecord());
    expectRoundTrip(sampleFolder());
    expectRoundTrip(sampleScan());
    expectRoundTrip(sampleMoleEntry());
    expectRoundTrip(sampleMoleReport());
    expectRoundTrip(sampleSnapshot());
    // A default scan and a snapshot without optional parts cover the sparse end, where the samples
    // above cover the filled one.
    expectRoundTrip(FileScan{});
    expectRoundTrip(ScanSnapshot{.root = "/",
                                 .mole = std::nullopt,
                                 .moleIssue = std::nullopt,
                                 .native = {},
                                 .date = Date{0}});
}

// One record's stored form: its sample as JSON, a reader, and its keys.
struct Form {
    std::string name;
    // Hands out a new JSON value on each call, so a test may erase or overwrite keys without
    // touching the next test's input.
    std::function<Json()> sample;
    // Drops the record it reads: the callers care only whether reading throws, and what.
    std::function<void(const Json&)> read;
    // Keys whose absence or null value must fail the read.
    std::vector<std::string> required;
    // Keys that may be absent or null. The sample still has to fill them, or the comparison of key
    // sets fails.
    std::vector<std::string> optional;
};

// Hides the record type behind two functions, so that records of different types fit in one list.
// The sample is captured by value and therefore lives as long as the Form; the reader needs no
// capture, as its type is fixed when the template is instantiated.
template <class T>
Form form(std::string name, T sample, std::vector<std::string> required,
          std::vector<std::string> optional = {}) {
    return Form{std::move(name), [sample] { return stored::Codec<T>::write(sample); },
                [](const Json& j) { (void)stored::Codec<T>::read(j); }, std::move(required),
                std::move(optional)};
}

// The table behind the next four tests. Required and optional keys together must be exactly what
// the sample writes, so a field added to a record and its sample has to be entered here too, and
// the column it goes in decides whether older text without it can still be read.
std::vector<Form> forms() {
    return {
        form("FileIdentity", sampleIdentity(), {"device", "inode", "size", "modified"}),
        // A record without its disk use counts its logical size.
        form("FileRecord", sampleRecord(), {"url", "bytes", "modified", "kind", "identity"},
             {"allocatedBytes"}),
        form("FolderUsage", sampleFolder(), {"url", "bytes", "fileCount"}),
        form("FileScan", sampleScan(),
             {"files", "visited", "skipped", "truncated", "elapsed", "coverage", "unreadable",
              "unreadablePaths", "folders", "cancelled"}),
        form("ScanSnapshot", sampleSnapshot(), {"root", "native", "date"}, {"mole", "moleIssue"}),
        form("MoleEntry", sampleMoleEntry(), {"name", "path", "size", "is_dir"}, {"scan_status"}),
        form("MoleReport", sampleMoleReport(), {"path", "entries", "total_size", "total_files"},
             {"scan_status"}),
    };
}

TEST(StoredRecords, KeysAreTheFieldNames) {
    for (const auto& f : forms()) {
        std::set<std::string> keys;
        // Held in a variable because items() only refers to the object; looping over the items of
        // a temporary would leave the loop reading a destroyed value.
        const Json sample = f.sample();
        for (const auto& [key, value] : sample.items()) {
            keys.insert(key);
        }
        // The comparison is between whole sets, so an extra key fails the test just as a missing
        // one does.
        std::set<std::string> expected(f.required.begin(), f.required.end());
        expected.insert(f.optional.begin(), f.optional.end());
        EXPECT_EQ(keys, expected) << f.name;
    }
}

TEST(StoredRecords, EachMissingRequiredKeyFailsTheRecord) {
    for (const auto& f : forms()) {
        for (const auto& key : f.required) {
            // A new sample for each key, so one key at a time is absent and the error can be
            // traced to it.
            Json j = f.sample();
            j.erase(key);
            // EXPECT_THROW would show only that the error came. Catching it here lets the test
            // look at its kind and its path as well, which for a key at the top level is the bare
            // key.
            try {
                f.read(j);
                ADD_FAILURE() << f.name << " read without \"" << key << "\"";
            } catch (const DecodingError& e) {
                EXPECT_EQ(e.kind(), DecodingError::Kind::keyNotFound) << f.name << "." << key;
                EXPECT_EQ(e.codingPath(), key) << f.name;
            }
        }
    }
}

// A null counts as a failure here, not as a default value. Unlike the test for missing keys, this
// one leaves the kind and path of the error open.
TEST(StoredRecords, RequiredKeysRefuseNull) {
    for (const auto& f : forms()) {
        for (const auto& key : f.required) {
            Json j = f.sample();
            j[key] = nullptr;
            EXPECT_THROW(f.read(j), DecodingError) << f.name << "." << key;
        }
    }
}

TEST(StoredRecords, OptionalKeysReadAsAbsentWhenMissingOrNull) {
    for (const auto& f : forms()) {
        for (const auto& key : f.optional) {
            // Absent and null are tried on separate samples, because a reader may treat them on
            // different paths.
            Json missing = f.sample();
            missing.erase(key);
            EXPECT_NO_THROW(f.read(missing)) << f.name << "." << key;
            Json null = f.sample();
            null[key] = nullptr;
            EXPECT_NO_THROW(f.read(null)) << f.name << "." << key;
        }
    }
    // The loop shows only that reading does not throw. Here one optional is null and the other is
    // gone, and both must come back empty while the scan beside them is read unchanged.
    Json j = stored::Codec<ScanSnapshot>::write(sampleSnapshot());
    j["mole"] = nullptr;
    j.erase("moleIssue");
    const auto snapshot = stored::Codec<ScanSnapshot>::read(j);
    EXPECT_EQ(snapshot.mole, std::nullopt);
    EXPECT_EQ(snapshot.moleIssue, std::nullopt);
    EXPECT_EQ(snapshot.native, sampleScan());
}

// An empty optional is written as no key at all, not as null, and the text without it must still
// read back to an equal record.
TEST(StoredRecords, AbsentOptionalsAreLeftOut) {
    ScanSnapshot snapshot = sampleSnapshot();
    snapshot.mole.reset();
    snapshot.moleIssue.reset();
    const Json j = stored::Codec<ScanSnapshot>::write(snapshot);
    EXPECT_FALSE(j.contains("mole"));
    EXPECT_FALSE(j.contains("moleIssue"));
    expectRoundTrip(snapshot);

    MoleReport report = sampleMoleReport();
    report.scanStatus.reset();
    const Json r = stored::Codec<MoleReport>::write(report);
    EXPECT_FALSE(r.contains("scan_status"));
    // The second sample entry has no status of its own, so the rule is seen to hold for records
    // inside a list too.
    EXPECT_FALSE(r["entries"][1].contains("scan_status"));
    expectRoundTrip(report);
}

TEST(StoredRecords, MissingKeyDeepInsideNamesItsPlace) {
    Json j = stored::Codec<ScanSnapshot>::write(sampleSnapshot());
    // Removes a key four levels down. The error has to give the whole way from the outermost
    // record, with keys joined by dots and list positions in brackets, so that a damaged file can
    // be traced to one value.
    j["native"]["files"][0]["identity"].erase("size");
    try {
        (void)stored::Codec<ScanSnapshot>::read(j);
        ADD_FAILURE() << "read without identity.size";
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::keyNotFound);
        EXPECT_EQ(e.codingPath(), "native.files[0].identity.size");
    }
}

// Extra keys are put into the snapshot, the scan's file, identity and folder records, and the
// report and its entry, with values of several types. The result must equal the plain sample, so
// text that carries fields unknown to this reader can still be read; the unknown values are
// dropped.
TEST(StoredRecords, UnknownKeysAtAnyLevelAreIgnored) {
    Json j = stored::Codec<ScanSnapshot>::write(sampleSnapshot());
    j["addedLater"] = Json::parse(R"({"a":[1,2,{"b":null}]})");
    j["native"]["files"][0]["identity"]["flags"] = 0;
    j["native"]["folders"][0]["extra"] = "x";
    j["mole"]["entries"][0]["mtime"] = 12.5;
    j["mole"]["version"] = "1.71";
    EXPECT_EQ(stored::Codec<ScanSnapshot>::read(j), sampleSnapshot());
}

TEST(StoredRecords, ValueFormsOfEachField) {
    // In the URL a space becomes %20, "#" becomes %23, "%" becomes %25 and "é" its two UTF-8
    // bytes, %C3%A9, while parentheses stay as they are. Escaping "%" itself is what keeps a name
    // containing "%20" apart from one containing a space.
    const Json record = stored::Codec<FileRecord>::write(sampleRecord());
    EXPECT_EQ(record["url"],
              "file:///home/me/Downloads/Old%20disk%20%232%20(100%25)%20%C3%A9t%C3%A9.dmg");
    // The kind is stored as a readable text, whereas the coverage further down is stored as its
    // case name; the case name "diskImage" is refused by the test of wrong values.
    EXPECT_EQ(record["kind"], "Disk image");
    // The largest unsigned 64-bit value, which a signed field could not hold.
    EXPECT_EQ(record["identity"]["device"].get<std::uint64_t>(), 18446744073709551615ULL);
    // This is 2^53 + 1, the first whole number a double cannot represent. Passing through a double
    // would turn it into 9007199254740992 and so name another inode.
    EXPECT_EQ(record["identity"]["inode"].get<std::uint64_t>(), 9007199254740993ULL);

    const Json snapshot = stored::Codec<ScanSnapshot>::write(sampleSnapshot());
    // Folder URLs are written with a closing slash, and reading takes it off again.
    EXPECT_EQ(snapshot["root"], "file:///home/me/");
    EXPECT_EQ(snapshot["native"]["folders"][0]["url"], "file:///home/me/Downloads/");
    EXPECT_EQ(snapshot["native"]["coverage"], "fullDrive");
    // Dates are plain numbers and may be negative.
    EXPECT_EQ(snapshot["date"].get<double>(), -31'622'400.0);
    EXPECT_EQ(snapshot["mole"]["entries"][0]["is_dir"], true);
    EXPECT_EQ(snapshot["mole"]["scan_status"], "complete");
}

// Values are not converted to fit: text is no number, 1 is no flag and 1.5 is no count. A single
// bad value anywhere in the tree fails the whole snapshot instead of being replaced by a default.
TEST(StoredRecords, WrongValuesFailTheRecord) {
    const struct {
        const char* label;
        // Edits the JSON in place, spoiling one value of an otherwise valid snapshot.
        std::function<void(Json&)> damage;
    } cases[] = {
        {"kind not a case", [](Json& j) { j["native"]["files"][0]["kind"] = "Movie"; }},
        {"kind as case name", [](Json& j) { j["native"]["files"][0]["kind"] = "diskImage"; }},
        {"coverage spelled otherwise", [](Json& j) { j["native"]["coverage"] = "FullDrive"; }},
        {"status not a case", [](Json& j) { j["mole"]["scan_status"] = "done"; }},
        {"bytes as text", [](Json& j) { j["native"]["files"][0]["bytes"] = "12"; }},
        {"flag as number", [](Json& j) { j["native"]["truncated"] = 1; }},
        {"list as object", [](Json& j) { j["native"]["files"] = Json::object(); }},
        {"url not a file URL", [](Json& j) { j["root"] = "/home/me"; }},
        {"url of another host", [](Json& j) { j["root"] = "file://server/home/me/"; }},
        {"date as text", [](Json& j) { j["date"] = "2001-01-01T00:00:00Z"; }},
        {"negative inode", [](Json& j) { j["native"]["files"][0]["identity"]["inode"] = -1; }},
        {"fractional count", [](Json& j) { j["native"]["visited"] = 1.5; }},
        {"record as array", [](Json& j) { j["native"] = Json::array(); }},
    };
    for (const auto& c : cases) {
        // Written anew for each case, so the damage of one does not carry over and hide the effect
        // of the next.
        Json j = stored::Codec<ScanSnapshot>::write(sampleSnapshot());
        c.damage(j);
        EXPECT_THROW((void)stored::Codec<ScanSnapshot>::read(j), DecodingError) << c.label;
    }
}

// Records of every shape a scan may store, drawn from a fixed seed: odd and
// non-ASCII names (some not UTF-8), every kind, the disk use there or not,
// numbers at their limits and dates of any bit pattern.
class RecordMaker {
public:
    // Joins one to four pieces, so that awkward neighbours arise, such as "." next to ".". The
    // list mixes characters that URLs or JSON must escape, control characters, characters of two
    // to four UTF-8 bytes, and bytes that are not UTF-8: "\xff" occurs in no valid text, and
    // "\xc3" must not be followed by "\x28".
    std::string name() {
        static const char* const pieces[] = {"a",
                                             "Z",
                                             "0",
                                             " ",
                                             "%",
                                             "%20",
                                             ".",
                                             "..",
                                             "...",
                                             "-",
                                             "_",
                                             "~",
                                             "!",
                                             "$",
                                             "&",
                                             "'",
                                             "(",
                                             ")",
                                             "*",
                                             "+",
                                             ",",
                                             ";",
                                             "=",
                                             ":",
                                             "@",
                                             "?",
                                             "#",
                                             "[",
                                             "]",
                                             "\"",
                                             "\\",
                                             "\t",
                                             "\n",
                                             "\x01",
                                             "\x7f",
                                             "\xc3\xa9",
                                             "\xe6\x97\xa5",
                                             "\xf0\x9f\x98\x80",
                                             "\xff",
                                             "\xc3\x28",
                                             "Downloads",
                                             "file.tar.gz"};
        std::string out;
        const int count = between(1, 4);
        for (int i = 0; i < count; ++i) {
            out += pieces[between(0, std::size(pieces) - 1)];
        }
        return out;
    }
    // One to six names, each after a slash, so the result is absolute but not necessarily
    // standardized: a name may be "." or "..".
    std::string path() {
        std::string out;
        const int depth = between(1, 6);
        for (int i = 0; i < depth; ++i) {
            out += '/';
            out += name();
        }
        return out;
    }
    std::int64_t integer() {
        switch (between(0, 3)) {
        case 0:
            return between(-5, 5);
        case 1:
            return oneOf<std::int64_t>({std::numeric_limits<std::int64_t>::min(),
                                        std::numeric_limits<std::int64_t>::max()});
        // Two of the four draws end here and take all 64 random bits, so negative numbers are as
        // likely as positive ones.
        default:
            return static_cast<std::int64_t>(random_());
        }
    }
    // Half of the draws use the full 64 bits and half stay below 100'000, so both long and short
    // numbers are written.
    std::uint64_t unsignedInteger() { return between(0, 1) ? random_() : random_() % 100'000; }
    Date date() {
        switch (between(0, 3)) {
        case 0:
            // Values that are hard to print exactly: a negative zero, the smallest and largest
            // magnitudes, and 0.1 + 0.2, which needs 17 digits (0.30000000000000004) to read back
            // as the same double.
            return Date{oneOf<double>({0.0, -0.0, 1e-7, 1e300, -31'622'400, 0.1 + 0.2,
                                       std::numeric_limits<double>::denorm_min(),
                                       std::numeric_limits<double>::max()})};
        case 1: {
            // Any finite double.
            double v = std::bit_cast<double>(random_());
            // Bits whose exponent is all ones mean infinity or NaN, about one draw in 2048. JSON
            // has no number for either, so they are drawn again.
            while (!std::isfinite(v)) {
                v = std::bit_cast<double>(random_());
            }
            return Date{v};
        }
        case 2:
            // Whole numbers, whose text may or may not carry a fraction: the two writers have to
            // agree on that as well.
            return Date{static_cast<double>(between(0, 900'000'000))};
        default:
            return Date{std::uniform_real_distribution<double>(-1e9, 1e9)(random_)};
        }
    }
    FileRecord file() {
        const auto& kinds = EnumTable<FileKind>::entries;
        // Values in braces are evaluated from left to right, so the random numbers are drawn in a
        // fixed order. The path goes through CleanPath first, since a file record holds a
        // standardized path.
        FileRecord record{CleanPath::from(path()).value(),
                          integer(),
                          between(0, 1) ? std::optional<std::int64_t>(integer()) : std::nullopt,
                          date(),
                          kinds[between(0, kinds.size() - 1)].first,
                          FileIdentity{unsignedInteger(), unsignedInteger(), integer(), date()}};
        return record;
    }
    // Folder paths are kept as plain text: some not standardized, a few that
    // cannot be written at all.
    FolderUsage folder() {
        // Six draws in ten keep the plain path; the other four give it a special shape.
        std::string url = path();
        switch (between(0, 9)) {
        case 0:
            url += '/';
            break;
        case 1:
            // Puts ".", repeated slashes and ".." into one path.
            url = "/a/./b//" + url + "/../c";
            break;
        case 2:
            // The first form is not absolute. The second needs its length of 5 spelled out,
            // because a string built from the bare literal would end before the zero byte.
            url = between(0, 1) ? std::string("relative") + url : std::string("/nul\0", 5);
            break;
        case 3:
            // The root is already a slash, so it is the edge case for the closing slash of folder
            // URLs.
            url = "/";
            break;
        default:
            break;
        }
        return FolderUsage{url, integer(), integer()};
    }

private:
    // Both ends are included, hence the size minus one that callers pass to pick an index.
    int between(std::size_t low, std::size_t high) {
        return static_cast<int>(std::uniform_int_distribution<std::size_t>(low, high)(random_));
    }
    template <class T>
    T oneOf(std::initializer_list<T> values) {
        return *(values.begin() + between(0, values.size() - 1));
    }

    // The methods all draw from this one generator, so adding, removing or moving a draw changes
    // every record made after it.
    std::mt19937_64 random_{20010101};
};

// The text appended for `record`, or "refused" where it cannot be stored.
template <class Record>
std::string directly(const Record& record) {
    // Starts with a character already in place, to show that the writer appends to the text and
    // keeps what is there. generically() puts the same character in front, so the two results can
    // be compared directly.
    std::string out = "[";
    try {
        appendStoredForm(out, record);
    } catch (const EncodingError&) {
        // Whatever was appended before the error is left behind with the local string, so a
        // refusal looks the same from both writers. Other exceptions are not caught and fail the
        // test.
        return "refused";
    }
    return out;
}

// The reference for directly(): the same record written through stored::encode.
template <class Record>
std::string generically(const Record& record) {
    try {
        return "[" + stored::encode(record);
    } catch (const EncodingError&) {
        return "refused";
    }
}

// For 400 files and 400 folders the two writers must give the same bytes, or both refuse. A change
// to how a field is written in one of them therefore has to be made in the other.
TEST(StoredRecords, TheDirectWriterWritesWhatTheFieldTableWrites) {
    RecordMaker make;
    int refused = 0;
    for (int i = 0; i < 400; ++i) {
        const FileRecord file = make.file();
        EXPECT_EQ(directly(file), generically(file)) << file.url;
        const FolderUsage folder = make.folder();
        const std::string written = generically(folder);
        // Counts the folders that were refused. The check after the loop needs at least one, or
        // the agreement on refusals would never have been tried.
        refused += written == "refused" ? 1 : 0;
        EXPECT_EQ(directly(folder), written) << folder.url;
    }
    EXPECT_GT(refused, 0) << "some folder paths cannot be written";
}

TEST(StoredRecords, ReadsTheFormAnotherEncoderWrites) {
    // Integral numbers without ".0", "/" escaped or not, keys in another order.
    const std::string text =
        R"({"date":1,"native":{"cancelled":false,"coverage":"folder","elapsed":2,)"
        R"("files":[{"allocatedBytes":8192,"bytes":5000,"identity":{"device":2049,)"
        R"("inode":77,"modified":-31622400,"size":5000},"kind":"Archive","modified":-31622400,)"
        R"("url":"file:\/\/\/data\/a%20b.zip"}],"folders":[{"bytes":5000,"fileCount":1,)"
        R"("url":"file:///data/"}],"skipped":0,"truncated":false,"unreadable":0,)"
        R"("unreadablePaths":["\/data\/x"],"visited":3},"root":"file:\/\/\/data\/"})";
    // The text has neither a report nor an issue, both optional, so it is still a complete
    // snapshot.
    const auto snapshot = stored::decode<ScanSnapshot>(text);
    EXPECT_EQ(snapshot.root, "/data");
    EXPECT_EQ(snapshot.date, Date{1});
    // Stops the test here if the list is empty, before its first element is used.
    ASSERT_EQ(snapshot.native.files.size(), 1U);
    const FileRecord& file = snapshot.native.files[0];
    // Both steps are undone: JSON's "\/" becomes "/", and the URL's %20 becomes a space.
    EXPECT_EQ(file.url, "/data/a b.zip");
    EXPECT_EQ(file.kind, FileKind::archive);
    EXPECT_EQ(file.modified, Date{-31'622'400});
    EXPECT_EQ(file.identity, (FileIdentity{2049, 77, 5000, Date{-31'622'400}}));
    EXPECT_EQ(snapshot.native.folders[0].url, "/data");
    // Unreadable paths are stored as plain paths, not as file URLs.
    EXPECT_EQ(snapshot.native.unreadablePaths, std::vector<std::string>{"/data/x"});
    EXPECT_EQ(snapshot.native.elapsed, 2.0);
}

} // namespace
} // namespace dornave
