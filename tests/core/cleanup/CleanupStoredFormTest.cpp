/*
 * Fixes the JSON form in which cleanup scans, groups, manifests and recoveries are stored. Values
 * are encoded to text and decoded again, and have to come back equal to the last bit; handwritten
 * texts cover input that the encoder would not produce. Absent optionals are left out when
 * writing, while reading accepts a missing key and an explicit null alike. A damaged record has to
 * fail as a whole, with an error that names the kind of damage and the path to it.
 */
#include "base/Saturating.h"
#include "cleanup/CleanupScan.h"
#include "model/CleanupRecovery.h"
#include "support/CleanPaths.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace dornave {
namespace {

using A = AICleanupAction;
using Kind = DecodingError::Kind;

// Spelled out by hand so that the key names are pinned independently of the encoder. 12.5 has an
// exact binary form, so tests can compare the date with ==.
const std::string kManifest =
    R"({"digest":"unavailable","bytes":5,"files":1,"latest":12.5,"complete":true,"sensitive":false})";

// Key order carries no meaning in stored files, so keys compare as a set.
std::set<std::string> keysOf(const Json& object) {
    std::set<std::string> keys;
    for (const auto& member : object.items()) {
        keys.insert(member.key());
    }
    return keys;
}

// The title shown for a section is also what is written to disk, so rewording one would make
// existing records unreadable.
TEST(CleanupCategory, IsStoredAsItsSectionTitle) {
    const std::pair<CleanupCategory, std::string> titles[] = {
        {CleanupCategory::builds, "Builds & dependencies"},
        {CleanupCategory::caches, "AI caches & logs"},
        {CleanupCategory::chats, "AI sessions"},
        {CleanupCategory::worktrees, "AI worktrees"},
        {CleanupCategory::versions, "AI versions & models"},
        {CleanupCategory::temporary, "Temporary files"},
    };
    // Has to stop the test on a mismatch, because the loop indexes allCases by the length of the
    // titles table.
    ASSERT_EQ(CleanupCategories::allCases.size(), std::size(titles));
    for (std::size_t i = 0; i < std::size(titles); ++i) {
        const auto& [category, title] = titles[i];
        // The position is checked too, which fixes the order of the categories.
        EXPECT_EQ(CleanupCategories::allCases[i], category);
        EXPECT_EQ(stored::encode(category), "\"" + title + "\"");
        EXPECT_EQ(stored::decode<CleanupCategory>("\"" + title + "\""), category);
    }
}

TEST(CleanupStoredForm, ScanReadsBackExactly) {
    testing::TempHome home;
    // A real folder and a real file are needed, because the stored URL of a folder ends in a slash
    // and that of a file does not.
    const auto folder = home.mkdir("projects/app/node_modules");
    const auto file = home.write("ollama/manifests/llama3", "{}");

    // The byte count is 2^53 + 1, which a double cannot hold: read through floating point it would
    // come back as 9,007,199,254,740,992. The date is one representable step above 760,000,000.1,
    // so dropping a last digit shows up.
    CleanupGroup plain{cleanPath(folder), CleanupCategory::builds, "app",
                       CleanupManifest{std::string(64, 'a') + "-12", 9'007'199'254'740'993, 12,
                                       Date{std::nextafter(760'000'000.1, 1e10)}, true, false}};
    // Sets every optional field and uses edge values: the largest 64-bit size, 0.1 + 0.2 (which is
    // not equal to 0.3 in binary), a negative date, and text with a slash and a non-ASCII letter.
    CleanupGroup model{cleanPath(file),
                       CleanupCategory::versions,
                       "Ollama",
                       CleanupManifest{"unavailable", kInt64Max, 1, Date{0.1 + 0.2}, false, true},
                       A::ollamaModel("llama3", std::string(64, 'f')),
                       Date{-31'622'400.000001},
                       "Ollama is running a model from this folder / \u00e9."};
    // Covers an action without any payload and an absent activity date beside a blocked reason
    // that is set.
    CleanupGroup transcript = model;
    transcript.action = A::claudeTranscript();
    transcript.activityDate.reset();

    const CleanupScan scan{
        Date{789'012'345.678901}, "/nowhere/projects", {plain, model, transcript}, true, 3};
    const std::string text = stored::encode(scan);
    EXPECT_EQ(stored::decode<CleanupScan>(text), scan);

    const Json j = stored::parse(text);
    // The project root is written as a folder, with the closing slash, even though nothing exists
    // at that path.
    EXPECT_EQ(j["projectRoot"], "file:///nowhere/projects/");
    EXPECT_EQ(j["groups"][0]["url"], stored::fileUrlString(folder, stored::UrlForm::file) + "/");
    EXPECT_EQ(j["groups"][1]["url"], stored::fileUrlString(file, stored::UrlForm::file));
}

TEST(CleanupStoredForm, AbsentOptionalsAreLeftOutNotWrittenAsNull) {
    // The fields not named here stay empty: action, activity date and blocked reason.
    const CleanupGroup g{.url = cleanPath("/nowhere/x"),
                         .category = CleanupCategory::temporary,
                         .owner = "Temporary files",
                         .manifest = stored::decode<CleanupManifest>(kManifest)};
    const Json j = stored::parse(stored::encode(g));
    EXPECT_EQ(keysOf(j), (std::set<std::string>{"url", "category", "owner", "manifest"}));
    EXPECT_EQ(keysOf(j["manifest"]), (std::set<std::string>{"digest", "bytes", "files", "latest",
                                                            "complete", "sensitive"}));

    // The same rule holds for a recovery, whose only optional is the action.
    const CleanupRecovery recovery{CleanupCategory::caches, g.manifest, std::nullopt};
    EXPECT_EQ(keysOf(stored::parse(stored::encode(recovery))),
              (std::set<std::string>{"category", "manifest"}));
}

TEST(CleanupStoredForm, GroupWithoutOptionalKeysReadsAsPlain) {
    const CleanupGroup expected{.url = cleanPath("/home/u/.codex/sessions"),
                                .category = CleanupCategory::chats,
                                .owner = "Codex",
                                .manifest =
                                    CleanupManifest{"unavailable", 5, 1, Date{12.5}, true, false}};
    // The first text has escaped slashes and an unknown key, the second has optionals set to null.
    // Both URLs end in a slash that the expected path lacks, so the slash must not make a
    // difference after reading.
    const std::string texts[] = {
        R"({"url":"file:\/\/\/home\/u\/.codex\/sessions\/","category":"AI sessions",)"
        R"("owner":"Codex","manifest":)" +
            kManifest + R"(,"note":"unknown keys are ignored"})",
        R"({"url":"file:///home/u/.codex/sessions/","category":"AI sessions","owner":"Codex",)"
        R"("manifest":)" +
            kManifest + R"(,"action":null,"activityDate":null,"blockedReason":null})",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(stored::decode<CleanupGroup>(text), expected);
    }
}

TEST(CleanupStoredForm, RecoveryReadsBackWithAndWithoutAction) {
    const auto manifest = stored::decode<CleanupManifest>(kManifest);
    const CleanupRecovery recoveries[] = {
        {CleanupCategory::builds, manifest, std::nullopt},
        {CleanupCategory::chats, manifest, A::claudeTranscript()},
        {CleanupCategory::versions, manifest, A::claudeVersion()},
    };
    for (const auto& recovery : recoveries) {
        EXPECT_EQ(stored::decode<CleanupRecovery>(stored::encode(recovery)), recovery);
    }
    // A null action reads as no action, and here the keys also come in a different order from the
    // other texts.
    EXPECT_EQ(
        stored::decode<CleanupRecovery>(
            R"({"category":"Builds & dependencies","action":null,"manifest":)" + kManifest + "}"),
        recoveries[0]);
}

TEST(CleanupStoredForm, ManifestsDifferingInAnyFieldAreUnequal) {
    const auto base = stored::decode<CleanupManifest>(kManifest);
    // Each change is as small as its type allows, such as one trailing space or the next double
    // after 12.5, so a comparison with any tolerance would fail.
    const std::function<void(CleanupManifest&)> changes[] = {
        [](CleanupManifest& m) { m.digest = "unavailable "; },
        [](CleanupManifest& m) { m.bytes += 1; },
        [](CleanupManifest& m) { m.files += 1; },
        [](CleanupManifest& m) { m.latest.secondsSinceReference = std::nextafter(12.5, 13.0); },
        [](CleanupManifest& m) { m.complete = !m.complete; },
        [](CleanupManifest& m) { m.sensitive = !m.sensitive; },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        // A fresh copy of the base each time, so that changes do not pile up and every field has
        // to matter by itself.
        CleanupManifest changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base) << "change " << i;
    }
}

// Hides the record type behind a plain function, so that one table can hold rows for different
// types. The decoded value is dropped; what counts is the exception, which passes through to the
// caller.
template <class T>
std::function<void(const std::string&)> decoderOf() {
    return [](const std::string& text) { stored::decode<T>(text); };
}

TEST(CleanupStoredForm, DamagedRecordsFailWhole) {
    // A valid group that takes the first position in the scan below, so the damage sits in the
    // second one.
    const std::string group = R"({"url":"file:///x","category":"AI sessions","owner":"Codex",)"
                              R"("manifest":)" +
                              kManifest + "}";
    struct Row {
        std::function<void(const std::string&)> decode;
        std::string text;
        Kind kind;
        std::string codingPath;
    };
    // The rows cover a missing key, a category given by its code name instead of its title, an
    // action naming two cases at once, and a date given as text. In the scan, one bad group fails
    // the whole record, and the path "groups[1].url" points to the second element, counting from
    // zero.
    const Row rows[] = {
        {decoderOf<CleanupGroup>(),
         R"({"url":"file:///x","category":"AI sessions","manifest":)" + kManifest + "}",
         Kind::keyNotFound, "owner"},
        {decoderOf<CleanupGroup>(),
         R"({"url":"file:///x","category":"builds","owner":"p","manifest":)" + kManifest + "}",
         Kind::dataCorrupted, "category"},
        {decoderOf<CleanupGroup>(),
         R"({"url":"file:///x","category":"AI sessions","owner":"Codex","manifest":)" + kManifest +
             R"(,"action":{"codexSession":{"_0":"a"},"claudeVersion":{}}})",
         Kind::typeMismatch, "action"},
        {decoderOf<CleanupGroup>(),
         R"({"url":"file:///x","category":"AI sessions","owner":"Codex","manifest":)" + kManifest +
             R"(,"activityDate":"yesterday"})",
         Kind::typeMismatch, "activityDate"},
        {decoderOf<CleanupManifest>(),
         R"({"digest":"unavailable","bytes":5,"files":1,"latest":12.5,"complete":true})",
         Kind::keyNotFound, "sensitive"},
        {decoderOf<CleanupScan>(),
         R"({"date":1.5,"projectRoot":"file:///p/","groups":[)" + group + ",{}]," +
             R"("partial":false,"unavailable":0})",
         Kind::keyNotFound, "groups[1].url"},
        {decoderOf<CleanupScan>(),
         R"({"date":1.5,"projectRoot":"file:///p/","groups":[],"partial":false})",
         Kind::keyNotFound, "unavailable"},
        {decoderOf<CleanupRecovery>(), R"({"category":"AI sessions"})", Kind::keyNotFound,
         "manifest"},
        {decoderOf<CleanupRecovery>(), R"({"manifest":)" + kManifest + "}", Kind::keyNotFound,
         "category"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        try {
            row.decode(row.text);
            // Reached when decoding went through without an exception, which would mean that a
            // damaged record was accepted.
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), row.kind) << e.detail();
            EXPECT_EQ(e.codingPath(), row.codingPath) << e.detail();
        }
    }
}

} // namespace
} // namespace dornave
