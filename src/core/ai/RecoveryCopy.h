#pragma once

// The private recovery copy made before an owning tool removes any of its
// data: the sources copied into a fresh owner-only folder, proven complete
// and unchanged, described by "RECOVERY.json" and "Read me.txt", and moved as
// one folder to the Trash.

#include "ai/RecoveryManifest.h"
#include "cleanup/CleanupGroup.h"
#include "safety/TrashService.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace dornave::AIRecoveryArchive {

extern const char* const kOutsideSentence;
extern const char* const kStagingNotPrivateSentence;
extern const char* const kSourceIncompleteSentence;
extern const char* const kCopyIncompleteSentence;
extern const char* const kLinkedOrSpecialSentence;
extern const char* const kSourceUnreadableSentence;
extern const char* const kVerificationFailedSentence;
extern const char* const kTrashUnverifiedSentence;
extern const char* const kNotEnoughSpaceSentence;

// What must stay free on the copy's file system besides the bytes a copy
// writes (decimal, as every byte count the user sees).
inline constexpr std::int64_t kFreeSpaceMargin = 1'000'000'000;

// "<data home>/Dornave/RecoveryStaging", the data home being $XDG_DATA_HOME
// when it is absolute, else <home>/.local/share.
std::filesystem::path stagingRoot(const std::filesystem::path& home);

// Copies `sources` (files or folders strictly inside `home`, each copied
// whole, each distinct path once, in ascending path order) to a new folder
// "Dornave-<owner>-Recovery-<UUID>" of the staging root, at their paths
// relative to `home`; writes "RECOVERY.json" and "Read me.txt"; and moves the
// folder to the Trash. `groups` are named in the record and counted in the
// receipt's operation; only the sources are copied.
//
// Every step is made on descriptors: the staging levels are created and held
// one at a time without following links, sources are opened with O_NOFOLLOW
// and their identity is compared on the open descriptor before and after the
// copy, copies are created 0600 with O_EXCL (folders 0700) and synced. Regular
// files are cloned (FICLONE), else copied with copy_file_range, else with
// plain reads and writes. A source with the extension "sqlite" or "db" is
// copied through SQLite's verified online backup, so rows still in its
// write-ahead log are in the copy. Every source is measured before and after
// its copy, and all of them (with each database's non-empty "-wal") once
// before and once after the whole copy; any difference is a changedFile.
// When part of the copy cannot be cloned, the copy is refused before anything
// is copied unless its file system keeps kFreeSpaceMargin free afterwards.
//
// Throws (nothing of the run is left in the staging root, and nothing is in
// the Trash, unless said otherwise):
// - invalidReport for an owner other than "Codex", "OpenCode", "Git",
//   "Ollama", before anything is written;
// - the refusals of PathRules::validateScanScope for `home`, and for a
//   staging level that is not a folder or is a link (levels created so far
//   stay), kStagingNotPrivateSentence when the staging root is another
//   user's or open to group or others;
// - kOutsideSentence for a source not strictly inside `home` or named
//   "auth.json"; the link refusal; kSourceIncompleteSentence,
//   kCopyIncompleteSentence, kLinkedOrSpecialSentence (a link or special
//   file at or inside a source), kSourceUnreadableSentence,
//   kVerificationFailedSentence, kNotEnoughSpaceSentence (all unsafePath);
// - changedFile; the database's errors (SQLiteError, timedOut, the backup's
//   verification refusal); the file system's errors; Cancelled, honoured
//   until the move to the Trash starts;
// - kTrashUnverifiedSentence when the move reported a place where nothing
//   is: the copy then stays wherever the move put it.
TrashReceipt create(std::string_view owner, const std::vector<CleanupGroup>& groups,
                    const std::vector<std::filesystem::path>& sources,
                    const std::filesystem::path& home, std::stop_token stop = {});

namespace testing {

// Stand-ins for what a test cannot arrange on a real disk. Not thread-safe;
// for tests only.
struct Seams {
    // Free bytes of the file system that holds the held folder; nothing
    // means "ask the file system".
    std::function<std::optional<std::int64_t>(int folder)> freeBytes;
    // Behave as on a file system that cannot clone, or cannot copy_file_range.
    bool noClone = false;
    bool noCopyRange = false;
    // Called after each source was copied, before it is measured again.
    std::function<void(const std::filesystem::path& source)> afterSourceCopied;
};

class ScopedSeams {
public:
    explicit ScopedSeams(Seams seams);
    ~ScopedSeams();
    ScopedSeams(const ScopedSeams&) = delete;
    ScopedSeams& operator=(const ScopedSeams&) = delete;
};

} // namespace testing
} // namespace dornave::AIRecoveryArchive
