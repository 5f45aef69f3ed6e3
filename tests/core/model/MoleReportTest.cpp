/*
 * Checks how the analyzer's JSON output becomes a report and when it is turned down. Decoding
 * comes first and throws DecodingError for text of the wrong shape. Validation follows and throws
 * DornaveError of kind invalidReport when the report is about another root, has an entry that is
 * not strictly beneath the root, or holds a negative number. A helper builds well-formed output,
 * which the tests use as it is or change in chosen places.
 */
#include "model/MoleReport.h"

#include "base/DornaveError.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace dornave {
namespace {

struct Entry {
    std::string path;
    // The default lets cases about paths leave the size out.
    std::int64_t size = 1;
};

// Writes the analyzer's own snake_case keys and no scan_status. The totals are independent of the
// entries: the plain case has two entries of size 1 and a total of 10, and is accepted, so the
// sums are not compared.
std::string reportText(const std::string& path, const std::vector<Entry>& entries,
                       std::int64_t totalSize = 10, std::int64_t totalFiles = 2) {
    Json j = Json::object();
    j["path"] = path;
    // Set before the loop, so that a report without entries still carries an empty array; a report
    // lacking the key fails to decode.
    j["entries"] = Json::array();
    for (const auto& e : entries) {
        j["entries"].push_back(
            {{"name", "item"}, {"path", e.path}, {"size", e.size}, {"is_dir", false}});
    }
    j["total_size"] = totalSize;
    j["total_files"] = totalFiles;
    return j.dump();
}

struct ValidationCase {
    const char* label;
    // The folder that was asked for, which may be spelled differently from the path inside the
    // output.
    std::string root;
    std::string output;
    // False means well-formed output that fails validation; output that cannot be decoded has its
    // own test below.
    bool valid;
};

void PrintTo(const ValidationCase& c, std::ostream* out) {
    *out << c.label;
}

class MoleReportValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(MoleReportValidation, AcceptsOnlyAReportOfTheRootWithEntriesInsideIt) {
    const auto& c = GetParam();
    if (c.valid) {
        // A throw here is reported as a failure, and the return keeps a valid case away from the
        // block that expects an error.
        EXPECT_NO_THROW((void)MoleReport::decode(c.output, c.root));
        return;
    }
    try {
        (void)MoleReport::decode(c.output, c.root);
        // Reached only if decode returned, that is, if it let an invalid report through.
        ADD_FAILURE() << "accepted";
    } catch (const DornaveError& e) {
        // The kind is checked as well as the type, so a DornaveError raised for another reason
        // does not pass.
        EXPECT_EQ(e.kind(), DornaveError::Kind::invalidReport);
    }
}

// Has no trailing slash, so the cases can append components or a slash to it.
const std::string kRoot = "/Users/me/Projects";

// Paths are compared after standardizing: /Users/me/x/../Projects is the root, and an entry
// /Users/me/Projects/../secret becomes /Users/me/secret and lies outside. An entry equal to the
// root is refused too, also when written with a trailing slash or, under /, as /. with a dot. One
// bad entry rejects the whole report, even beside a good one. Sizes and totals may be 0 or the
// largest 64-bit value, but not negative.
INSTANTIATE_TEST_SUITE_P(
    Reports, MoleReportValidation,
    ::testing::Values(
        ValidationCase{"plain", kRoot, reportText(kRoot, {{kRoot + "/a"}, {kRoot + "/b/c"}}), true},
        ValidationCase{"noEntries", kRoot, reportText(kRoot, {}), true},
        ValidationCase{"rootWithDotComponent", kRoot, reportText(kRoot + "/.", {{kRoot + "/a"}}),
                       true},
        ValidationCase{"rootWithTrailingSlash", kRoot, reportText(kRoot + "/", {{kRoot + "/a"}}),
                       true},
        ValidationCase{"askedRootWithTrailingSlash", kRoot + "/",
                       reportText(kRoot, {{kRoot + "/a"}}), true},
        ValidationCase{"rootThroughDotDot", kRoot,
                       reportText("/Users/me/x/../Projects", {{kRoot + "/a"}}), true},
        ValidationCase{"parentOfRoot", kRoot, reportText("/Users/me", {{kRoot + "/a"}}), false},
        ValidationCase{"childOfRoot", kRoot, reportText(kRoot + "/a", {{kRoot + "/a/b"}}), false},
        ValidationCase{"siblingOfRoot", kRoot, reportText("/Users/me/Projects2", {}), false},
        ValidationCase{"caseDiffers", kRoot, reportText("/Users/me/projects", {}), false},
        ValidationCase{"relativeRoot", kRoot, reportText("Users/me/Projects", {}), false},
        ValidationCase{"entryEqualsRoot", kRoot, reportText(kRoot, {{kRoot}}), false},
        ValidationCase{"entryEqualsRootWithSlash", kRoot, reportText(kRoot, {{kRoot + "/"}}),
                       false},
        ValidationCase{"entryInSiblingWithPrefix", kRoot,
                       reportText(kRoot, {{"/Users/me/Projects2"}}), false},
        ValidationCase{"entryOutsideRoot", kRoot,
                       reportText(kRoot, {{kRoot + "/a"}, {"/etc/passwd"}}), false},
        ValidationCase{"entryEscapingWithDotDot", kRoot,
                       reportText(kRoot, {{kRoot + "/../secret"}}), false},
        ValidationCase{"entryDotDotStayingInside", kRoot, reportText(kRoot, {{kRoot + "/a/../b"}}),
                       true},
        ValidationCase{"relativeEntry", kRoot, reportText(kRoot, {{"Projects/a"}}), false},
        ValidationCase{"emptyEntryPath", kRoot, reportText(kRoot, {{""}}), false},
        ValidationCase{"startupDiskEntryDotIsRoot", "/", reportText("/", {{"/Users"}, {"/."}}),
                       false},
        ValidationCase{"startupDiskEntries", "/", reportText("/", {{"/Users"}, {"/a/b/c"}}), true},
        ValidationCase{"startupDiskEntryIsRoot", "/", reportText("/", {{"/"}}), false},
        ValidationCase{"startupDiskDoubleSlashEntry", "/", reportText("/", {{"//"}}), false},
        ValidationCase{"zeroSizes", kRoot, reportText(kRoot, {{kRoot + "/a", 0}}, 0, 0), true},
        ValidationCase{"negativeTotalSize", kRoot, reportText(kRoot, {}, -1, 0), false},
        ValidationCase{"negativeTotalFiles", kRoot, reportText(kRoot, {}, 0, -1), false},
        ValidationCase{"negativeEntrySize", kRoot, reportText(kRoot, {{kRoot + "/a", -1}}), false},
        ValidationCase{"hugeSizes", kRoot,
                       reportText(kRoot, {{kRoot + "/a", 9223372036854775807}}, 9223372036854775807,
                                  9223372036854775807),
                       true}),
    [](const auto& info) { return std::string(info.param.label); });

// Standardizing serves the check alone. The returned report keeps /Users/me/Projects/. and the
// entry path with its dots as they came, and its entries in the order of the output, b before a.
TEST(MoleReport, ValidReportIsReturnedUnchanged) {
    const std::string text =
        R"({"path":"/Users/me/Projects/.","total_size":30,"total_files":3,"scan_status":"partial",)"
        R"("entries":[{"name":"b","path":"/Users/me/Projects/x/../b","size":20,"is_dir":true,)"
        R"("scan_status":"complete"},{"name":"a","path":"/Users/me/Projects/a","size":10,)"
        R"("is_dir":false}]})";
    const MoleReport report = MoleReport::decode(text, "/Users/me/Projects");
    EXPECT_EQ(report.path, "/Users/me/Projects/.");
    EXPECT_EQ(report.totalSize, 30);
    EXPECT_EQ(report.totalFiles, 3);
    EXPECT_EQ(report.status(), ScanStatus::partial);
    // Stops the test on a wrong count, since the lines below index into the entries.
    ASSERT_EQ(report.entries.size(), 2U);
    EXPECT_EQ(report.entries[0],
              (MoleEntry{"b", "/Users/me/Projects/x/../b", 20, true, ScanStatus::complete}));
    EXPECT_EQ(report.entries[1].id(), "/Users/me/Projects/a");
    EXPECT_EQ(report.entries[1].scanStatus, std::nullopt);
}

// scanStatus holds what was read and can be absent, while status() turns an absent value into
// unknown. A null in the output is read like an absent key, for the report and for its entries.
TEST(MoleReport, StatusIsUnknownWithoutScanStatus) {
    const MoleReport report = MoleReport::decode(reportText(kRoot, {}), kRoot);
    EXPECT_EQ(report.scanStatus, std::nullopt);
    EXPECT_EQ(report.status(), ScanStatus::unknown);

    Json j = Json::parse(reportText(kRoot, {{kRoot + "/a"}}));
    j["scan_status"] = nullptr;
    j["entries"][0]["scan_status"] = nullptr;
    const MoleReport nulls = MoleReport::decode(j.dump(), kRoot);
    EXPECT_EQ(nulls.status(), ScanStatus::unknown);
    EXPECT_EQ(nulls.entries[0].scanStatus, std::nullopt);

    // Covers the accepted words by reading each and turning it back into text, among them unknown
    // when it is written out.
    for (const char* status : {"complete", "partial", "unavailable", "unknown"}) {
        j["scan_status"] = status;
        EXPECT_EQ(enumText(MoleReport::decode(j.dump(), kRoot).status()), status);
    }
}

TEST(MoleReport, UndecodableOutputIsADecodingErrorNotInvalidReport) {
    // Builds a fresh valid report for each case and applies one change to it, so the error can
    // only come from that change.
    const auto damaged = [](auto change) {
        Json j = Json::parse(reportText(kRoot, {{kRoot + "/a"}}));
        change(j);
        return j.dump();
    };
    // The cases are text that is empty, not JSON or cut short, status words outside the accepted
    // ones or in another letter case, absent required keys and values of the wrong type. A size of
    // 1.5 is refused, not rounded, and a total of about 1e20 is beyond the 64-bit range, which
    // ends near 9.2e18.
    const std::string cases[] = {
        "",
        "Mole 1.71: analyzing...",
        reportText(kRoot, {}).substr(0, 20),
        damaged([](Json& j) { j["scan_status"] = "done"; }),
        damaged([](Json& j) { j["scan_status"] = "Complete"; }),
        damaged([](Json& j) { j["entries"][0]["scan_status"] = "partially"; }),
        damaged([](Json& j) { j["entries"][0].erase("is_dir"); }),
        damaged([](Json& j) { j["entries"][0].erase("name"); }),
        damaged([](Json& j) { j.erase("total_files"); }),
        damaged([](Json& j) { j.erase("entries"); }),
        damaged([](Json& j) { j["entries"][0]["is_dir"] = "false"; }),
        damaged([](Json& j) { j["entries"][0]["size"] = 1.5; }),
        damaged([](Json& j) { j["total_size"] = 99999999999999999999.0; }),
        damaged([](Json& j) { j["path"] = 1; }),
        // camelCase keys are not the analyzer's.
        damaged([](Json& j) {
            // The value is moved and not dropped, so the report fails although the number is still
            // there under the other spelling.
            j["totalSize"] = j["total_size"];
            j.erase("total_size");
        }),
    };
    for (const auto& text : cases) {
        EXPECT_THROW((void)MoleReport::decode(text, kRoot), DecodingError) << text;
    }
}

TEST(MoleReport, DecodingFailsBeforeAnyValidation) {
    // A report that would also fail validation reports the decoding fault.
    Json j = Json::parse(reportText("/elsewhere", {{"/etc"}}, -1, -1));
    // The sole decoding fault in this report. Its root, its entry and both totals would each fail
    // validation, so a DecodingError shows that validation had not run yet.
    j["scan_status"] = "bogus";
    EXPECT_THROW((void)MoleReport::decode(j.dump(), kRoot), DecodingError);
}

// Additions to the output, whether plain values, objects or arrays, must not stop a report from
// being read, at the top level or inside an entry.
TEST(MoleReport, ExtraKeysAtEveryLevelAreIgnored) {
    Json j = Json::parse(reportText(kRoot, {{kRoot + "/a"}}));
    j["version"] = "1.71.0";
    j["overview"] = {{"largest", Json::array({1, 2})}};
    j["entries"][0]["mtime"] = 1'700'000'000;
    j["entries"][0]["children"] = Json::array();
    const MoleReport report = MoleReport::decode(j.dump(), kRoot);
    EXPECT_EQ(report.entries.size(), 1U);
    EXPECT_EQ(report.entries[0].path, kRoot + "/a");
}

} // namespace
} // namespace dornave
