// Every stored record against the exact bytes its data file holds today. A
// user's files were written by earlier builds, so a change of one byte here is
// a change of the file format, never a refactoring.
#include "ai/RecoveryManifest.h"
#include "cleanup/CleanupGroup.h"
#include "cleanup/CleanupScan.h"
#include "data/StoredForm.h"
#include "inventory/AIInventory.h"
#include "model/FileExplanationMetadata.h"
#include "model/FileFilters.h"
#include "model/FileRules.h"
#include "model/PendingMove.h"
#include "model/ReviewItem.h"
#include "model/SavedScan.h"
#include "safety/TrashService.h"
#include "support/CleanPaths.h"
#include "support/Samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::sampleFolder;
using testing::sampleIdentity;
using testing::sampleMoleEntry;
using testing::sampleMoleReport;
using testing::sampleRecord;
using testing::sampleScan;
using testing::sampleSnapshot;

// DORNAVE_TEST_DATA has to be defined as a path when this file is compiled. Both tests read this
// folder, one through the table's file names and the other by listing what is there, so anything
// placed in it must also get a row in everyRecord().
const fs::path kGoldenFolder = fs::path(DORNAVE_TEST_DATA) / "stored";

// Binary mode keeps line ends as they are on disk, which a byte comparison depends on. A file that
// cannot be opened yields an empty string rather than an error, so the caller checks that the file
// exists first.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One golden file: the sample's encoding must be its bytes, and its bytes
// must decode to the sample.
struct Golden {
    // File name below kGoldenFolder, extension included. The second test compares it with
    // directory entries, so it must match the name on disk exactly.
    std::string file;
    // The sample's type is hidden behind std::function, which lets records of unrelated types
    // share one vector.
    std::function<std::string()> encodeSample;
    // Has two ways to fail: it returns false when the text decodes to a different value, and lets
    // the exception through when the text does not decode. The test reports the two separately.
    std::function<bool(std::string_view)> decodesToSample;
};

// T is deduced from the argument and also selects the type to decode, so a row must pass the very
// type that is stored. Passing everyActionGroup(), for example, makes T a
// std::vector<CleanupGroup>, and the whole list is one file. T must be copyable and comparable
// with ==.
template <class T>
Golden golden(std::string file, T sample) {
    // Each lambda captures its own copy of the sample, so the row stays valid after this call
    // returns and the caller's temporary is gone.
    return Golden{
        .file = std::move(file),
        .encodeSample = [sample] { return stored::encode(sample); },
        .decodesToSample =
            [sample](std::string_view text) { return stored::decode<T>(text) == sample; }};
}

// The byte count is 2^53 + 1, the first whole number a double cannot hold. An encoder or decoder
// that went through a double would turn 9007199254740993 into 9007199254740992 and fail the
// comparison. Several other samples embed this manifest, so changing a value here changes their
// files too.
CleanupManifest sampleManifest() {
    return CleanupManifest{
        .digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08-12",
        .bytes = 9'007'199'254'740'993,
        .files = 12,
        .latest = Date{746159999.5},
        .complete = true,
        .sensitive = false};
}

// Leaves action, activityDate and blockedReason at their defaults, so this file pins how an
// untouched group is stored. groupWith() covers the same fields when they are set.
CleanupGroup plainGroup() {
    return CleanupGroup{.url = cleanPath("/home/me/Projects/app/node_modules"),
                        .category = CleanupCategory::builds,
                        .owner = "app",
                        .manifest = sampleManifest()};
}

// The initializers run in the order written, so owner is read from the action before the action is
// moved into the group. C++ also requires that order to follow the member declarations. The date
// is negative with a fraction that binary holds exactly, and the reason contains a dash outside
// ASCII, so sign, fraction and multi-byte text are all pinned.
CleanupGroup groupWith(AICleanupAction action, CleanupCategory category, std::string url) {
    return CleanupGroup{.url = cleanPath(std::move(url)),
                        .category = category,
                        .owner = std::string(action.owner()),
                        .manifest = sampleManifest(),
                        .action = std::move(action),
                        .activityDate = Date{-1.25},
                        .blockedReason = "Codex is running — quit it first."};
}

// The order is part of the expected bytes: the whole vector is encoded into
// CleanupGroup-actions.json, and CleanupScan.json takes the element at index 4, the worktree.
// Inserting a group before it would change both files, so a new one belongs at the end, where only
// the first file changes.
std::vector<CleanupGroup> everyActionGroup() {
    return {
        groupWith(AICleanupAction::claudeTranscript(), CleanupCategory::chats,
                  "/home/me/.claude/projects/-home-me-app/1.jsonl"),
        groupWith(AICleanupAction::claudeVersion(), CleanupCategory::versions,
                  "/home/me/.local/share/claude/versions/1.0.0"),
        groupWith(AICleanupAction::codexSession("rollout-2026-01-01"), CleanupCategory::chats,
                  "/home/me/.codex/sessions/2026/01/01/rollout.jsonl"),
        groupWith(AICleanupAction::openCodeSession("ses_1"), CleanupCategory::chats,
                  "/home/me/.local/share/opencode/storage/session/ses_1.json"),
        groupWith(AICleanupAction::worktree("0123456789abcdef0123456789abcdef01234567"),
                  CleanupCategory::worktrees, "/home/me/.codex/worktrees/a1/app"),
        groupWith(
            AICleanupAction::ollamaModel(
                "llama3:8b", "6a0746a1ec1aef3e7ec53868f220ff6e389f6f8ef87a01d77c96807de94ca2aa"),
            CleanupCategory::versions, "/home/me/.ollama/models/manifests/llama3/8b"),
    };
}

// The receipt with each optional field empty; fullReceipt() starts from it and fills them. The
// date literal has more digits than a double keeps: near 746 million neighbouring doubles are
// about 0.00000012 apart, so the file holds the rounded value. The paths carry an ampersand and an
// accented letter to pin how such characters are written.
TrashReceipt plainReceipt() {
    return TrashReceipt{.id = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF"),
                        .date = Date{746159999.123456789},
                        .originalPath = "/home/me/Downloads/R&D plan \u00e9.mkv",
                        .trashPath = "/home/me/.local/share/Trash/files/R&D plan \u00e9.mkv",
                        .bytes = 2'000'000'001,
                        .identity = std::nullopt,
                        .restoredAt = std::nullopt,
                        .cleanup = std::nullopt,
                        .operation = std::nullopt,
                        .allocatedBytes = std::nullopt};
}

// Sets all five fields that plainReceipt() leaves empty, so between them the two files show each
// one absent and present.
TrashReceipt fullReceipt() {
    TrashReceipt receipt = plainReceipt();
    receipt.trashPath = "";
    receipt.identity = sampleIdentity();
    // A whole number of seconds, unlike the fractional date above it, which pins how a date
    // without a fraction is written.
    receipt.restoredAt = Date{746160000.0};
    // Must stay set: the CleanupRecovery.json row dereferences this field of a fresh receipt to
    // get its own sample.
    receipt.cleanup = CleanupRecovery{.category = CleanupCategory::chats,
                                      .manifest = sampleManifest(),
                                      .action = AICleanupAction::codexSession("rollout-1")};
    receipt.operation = "Removed through Codex";
    receipt.allocatedBytes = 1'212'416;
    return receipt;
}

// Both sizes are above 4294967295, so a 32-bit field would show at once: 4700000000 would wrap to
// 405032704. The trashInfo text contains line breaks, which JSON has to escape inside a string.
PendingMove sampleMove() {
    return PendingMove{.originalPath = "/home/me/Downloads/big.iso",
                       .trashPath = "/home/me/.local/share/Trash/files/big.iso",
                       .infoPath = "/home/me/.local/share/Trash/info/big.iso.trashinfo",
                       .trashInfo = "[Trash Info]\nPath=/home/me/Downloads/big.iso\n"
                                    "DeletionDate=2026-12-24T18:30:00\n",
                       .bytes = 4'700'000'000,
                       .allocatedBytes = 4'700'004'352,
                       .device = 2049,
                       .inode = 1'311'234,
                       .cleanup = std::nullopt,
                       .restoring = std::nullopt};
}

// A Developer & AI move's record and a restore's.
PendingMove sampleCleanupMove() {
    // Here the recovery record has no action, while the one in fullReceipt() has one, so both
    // shapes are pinned.
    PendingMove move = sampleMove();
    move.cleanup = CleanupRecovery{
        .category = CleanupCategory::builds, .manifest = sampleManifest(), .action = std::nullopt};
    return move;
}
PendingMove sampleRestore() {
    PendingMove restore = sampleMove();
    // A restore's record differs from a move's in two fields: the trash info is absent and
    // restoring holds an id, here the same one plainReceipt() carries.
    restore.trashInfo = std::nullopt;
    restore.restoring = Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    return restore;
}

// The three dates differ from one another, so an encoder that mixed up two of them would not
// produce the file's bytes. The bare row in the table leaves out the optional parts that are
// filled here.
AIInventory sampleInventory() {
    return AIInventory{
        .generatedAt = Date{746159999},
        .scanDate = Date{746150000},
        .cleanupScanDate = Date{746140000},
        .partial = true,
        .items = {AIInventoryItem{.id = "chats:/home/me/.codex/sessions/rollout.jsonl",
                                  .name = "rollout.jsonl",
                                  .path = "/home/me/.codex/sessions/rollout.jsonl",
                                  .category = "AI sessions",
                                  .logicalBytes = 4096,
                                  .modified = Date{746100000},
                                  .reviewable = true,
                                  .reason = "Codex session, 40 days old"}}};
}

// Both tests walk this table, and each call builds it afresh, so samples must come out the same
// every time: no clock, random id or path of this machine. A new row needs its golden file and a
// new file needs its row. Rows built from FileScan{} or FileFilters{} also pin the default values,
// since a changed default changes the encoding.
std::vector<Golden> everyRecord() {
    return {
        golden("FileIdentity.json", sampleIdentity()),
        golden("FileRecord.json", sampleRecord()),
        golden("FolderUsage.json", sampleFolder()),
        golden("FileScan.json", sampleScan()),
        golden("FileScan-empty.json", FileScan{}),
        golden("MoleEntry.json", sampleMoleEntry()),
        golden("MoleReport.json", sampleMoleReport()),
        golden("ScanSnapshot.json", sampleSnapshot()),
        golden("ScanSnapshot-bare.json", ScanSnapshot{.root = "/",
                                                      .mole = std::nullopt,
                                                      .moleIssue = std::nullopt,
                                                      .native = {},
                                                      .date = Date{0}}),
        golden("SavedScan.json", SavedScan{.snapshot = sampleSnapshot(),
                                           .minimumMB = 100,
                                           .exclusions = {"/home/me/.cache", "/home/me/VMs"}}),
        golden("ReviewItem.json", ReviewItem{.file = sampleRecord(), .root = "/home/me"}),
        golden(
            "ReviewItem-retained.json",
            ReviewItem{.file = sampleRecord(), .root = "/home/me", .retainedCopy = sampleRecord()}),
        golden("FileRules.json", FileRules{.kept = {"/home/me/keep.iso", "/home/me/Keep"},
                                           .excluded = {"/home/me/.cache"}}),
        golden("FileFilters.json", FileFilters{}),
        golden("FileFilters-full.json",
               FileFilters{.query = "holiday /x",
                           .kind = FileKind::video,
                           .minimumMB = 250,
                           .olderDays = 90,
                           .location = "/home/me/Videos",
                           .protection = std::string(FileProtection::removableOnly),
                           .sort = std::string(FileSort::oldestFirst),
                           .reason = SuggestionReason::installers}),
        golden("TrashReceipt.json", plainReceipt()),
        golden("TrashReceipt-full.json", fullReceipt()),
        golden("PendingMove.json", sampleMove()),
        golden("PendingMove-cleanup.json", sampleCleanupMove()),
        golden("PendingMove-restore.json", sampleRestore()),
        golden("CleanupManifest.json", sampleManifest()),
        golden("CleanupRecovery.json", *fullReceipt().cleanup),
        golden("CleanupGroup.json", plainGroup()),
        golden("CleanupGroup-actions.json", everyActionGroup()),
        golden("CleanupScan.json", CleanupScan{.date = Date{746159999.5},
                                               .projectRoot = "/home/me/Projects",
                                               .groups = {plainGroup(), everyActionGroup()[4]},
                                               .partial = true,
                                               .unavailable = 3}),
        golden("AIInventory.json", sampleInventory()),
        golden("AIInventory-bare.json", AIInventory{.generatedAt = Date{1}, .items = {}}),
        golden("RecoveryDetails.json",
               AIRecoveryArchive::Details{
                   .owner = "Codex",
                   .selectedItems = {"/home/me/.codex/sessions/a.jsonl#12:codex:a"},
                   .originalPaths = {"/home/me/.codex", "/home/me/.codex"},
                   .created = Date{746159999.125},
                   .recovery = "Dornave Recovery \u2014 Codex"}),
        golden("FileExplanationMetadata.json",
               FileExplanationMetadata("Old disk #2.dmg", "disk image", 2'000'000'001, 40,
                                       "Downloads")),
    };
}

// Decoding starts from the file's bytes, not from the fresh encoding. A field renamed in encoder
// and decoder alike would survive a round trip, but here it fails against the stored file.
TEST(GoldenStoredForms, EveryRecordEncodesToAndDecodesFromItsFileExactly) {
    for (const Golden& form : everyRecord()) {
        SCOPED_TRACE(form.file);
        const fs::path file = kGoldenFolder / form.file;
        // Stops the whole test, whereas the checks below let the loop go on to the next record.
        // Without it a missing file would read as empty text and be reported as a difference in
        // encoding.
        ASSERT_TRUE(fs::is_regular_file(file)) << file;
        const std::string bytes = readFile(file);
        const std::string encoded = form.encodeSample();
        if (encoded != bytes) {
            // Left beside the build for a reviewer to compare with the file.
            const fs::path actual = fs::temp_directory_path() / (form.file + ".actual");
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before the message names the file. For TrashReceipt.json the copy is called
            // TrashReceipt.json.actual.
            std::ofstream(actual, std::ios::binary) << encoded;
            ADD_FAILURE() << "the encoding differs from " << file << "; it is in " << actual;
        }
        // Runs even when the encoding differed, so one pass tells whether old files can still be
        // read. Catching the exception here keeps one undecodable record from ending the loop.
        try {
            EXPECT_TRUE(form.decodesToSample(bytes)) << "the file decodes to another value";
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the file does not decode: " << error.what();
        }
    }
}

// The other direction of the check: the test above goes from table to folder, this one from folder
// to table. A golden file whose row was removed would otherwise stay behind untested.
TEST(GoldenStoredForms, EveryGoldenFileIsInTheTable) {
    std::vector<std::string> listed;
    for (const Golden& form : everyRecord()) {
        listed.push_back(form.file);
    }
    // Looks at the top level only and does not skip folders, so a subfolder or a stray editor
    // backup also fails as an unlisted name.
    for (const auto& entry : fs::directory_iterator(kGoldenFolder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end())
            << name << " has no record in the table";
    }
}

} // namespace
} // namespace dornave
