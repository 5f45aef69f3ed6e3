#pragma once

// Removal of AI tools' own data through the tool that owns it: Codex and
// OpenCode sessions, Git worktrees of AI agents and Ollama models. Nothing
// here deletes such data itself. Each owner's items are checked again, a
// verified recovery copy of everything the tool could touch is put in the
// Trash and recorded by the caller, and only then does the tool remove the
// items one at a time, each removal confirmed by a look of our own.

#include "ai/AICommands.h"
#include "ai/AIWorktrees.h"
#include "ai/RecoverySources.h"
#include "base/Date.h"
#include "cleanup/CleanupActivity.h"
#include "cleanup/CleanupGroup.h"
#include "model/FileRules.h"
#include "safety/TrashService.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dornave {

// The outcome of one run; never stored.
struct AICleanupResult {
    // CleanupGroup::id() of every group that is gone: its removal was
    // confirmed, or its session was no longer stored when its turn came.
    std::set<std::string> removed;
    // One line per failure, in the order the failures arose: "<owner>: <why>"
    // when an owner's preparation failed (none of its groups was touched), or
    // "<displayName>: <why>" when one group failed.
    std::vector<std::string> failures;

    bool operator==(const AICleanupResult&) const = default;
};

namespace AICleanupService {

// Records the receipt of an owner's recovery copy (the caller's activity
// history). A throw ends that owner before any of its items is removed; the
// copy stays in the Trash.
using BackupRecorder = std::function<void(const TrashReceipt&)>;
// A fresh in-use snapshot. Empty means CleanupActivity::read(stop).
using ActivityReader = std::function<CleanupActivity(std::stop_token)>;
// Finds an owner's command-line program ("Codex", "OpenCode", "Git") for a
// home folder. Empty means AICommands::executable.
using ToolResolver = std::function<std::optional<std::filesystem::path>(
    std::string_view tool, const std::filesystem::path& home)>;

inline constexpr const char* kCodexUnsupportedSentence =
    "This Codex version does not support indexed session deletion.";
inline constexpr const char* kOpenCodeUnsupportedSentence =
    "This OpenCode version does not support session deletion.";
inline constexpr const char* kHistoryStoreRuleSentence =
    "A keep or exclusion rule protects this history store. Parent deletion can include child "
    "sessions; manage it in the owning app.";
inline constexpr const char* kNotRecognizedSentence = "This is not recognized local AI data.";
inline constexpr const char* kNoSourcesSentence =
    "No complete recovery sources were found. Nothing was cleaned.";
inline constexpr const char* kModelFileRuleSentence =
    "A model manifest or weight file is protected by a keep or exclusion rule.";
inline constexpr const char* kModelLoadedSentence =
    "This model is loaded by Ollama. Unload it in the owning tool and refresh; Dornave never "
    "forces it to stop.";
inline constexpr const char* kCopyGoneSentence =
    "The recovery copy is no longer in Trash. Cleanup stopped.";
inline constexpr const char* kSessionNotRemovedSentence =
    "The owning tool did not confirm that this session was removed. The recovery copy is in Trash.";
inline constexpr const char* kWorktreeNotRemovedSentence =
    "Git did not remove this worktree. The recovery copy is in Trash.";
inline constexpr const char* kModelNotRemovedSentence =
    "Ollama still lists this model. The recovery copy is in Trash.";
// Ollama answered the deletion and no longer lists the model, yet its
// manifest file is still in the model store.
inline constexpr const char* kModelFilesRemainSentence =
    "Ollama did not remove this model\u2019s files. The recovery copy is in Trash.";

// The OpenCode history database, relative to the home folder.
inline constexpr const char* kOpenCodeDatabase = ".local/share/opencode/opencode.db";

// The date a tool's stored session time (whole milliseconds since 1970)
// stands for; the same conversion the catalog used when it listed the
// session, so an untouched session compares exactly equal.
Date sessionDate(std::int64_t milliseconds);

// Removes the confirmed groups through their owning tools and never throws.
// Owners are handled in the order "", "Claude", "Codex", "Git", "Ollama",
// "OpenCode" (the first two always fail: only the last four have a tool),
// each group under the owner of its action; within an owner the groups keep
// their order. `stop` is checked before each owner and before each group,
// and reaches every outside command; a recovery copy that has started is
// completed, moved to the Trash and recorded even when `stop` is requested
// meanwhile.
AICleanupResult remove(const std::vector<CleanupGroup>& groups, int olderDays,
                       const FileRules& rules, const std::filesystem::path& home,
                       const BackupRecorder& onBackup, const ActivityReader& activity = {},
                       const AICommandRunner& runner = {}, const ToolResolver& resolver = {},
                       std::stop_token stop = {});

// Proves that the group is what the scan recorded and idle: a shared-database
// session by its stored time (exactly) and a complete re-measurement; a
// worktree by its manifest and then the Git checks; an Ollama model by the
// manifest of its files, then Ollama listing it installed and not loaded; any
// other group by its manifest and sessionExists. Throws
// DornaveError::invalidReport (not recognised), changedFile, unsafePath with
// kModelLoadedSentence, and the errors of the database, the measurement, the
// model files, the runner and the Git checks unchanged. Only reads. Git is
// the one `resolver` finds for "Git" (empty: AICommands::executable).
void validateFresh(const CleanupGroup& group, const std::filesystem::path& home,
                   const AICommandRunner& run, std::stop_token stop = {},
                   const ToolResolver& resolver = {});

// The worktree checks' way to find Git: the resolver's answer for "Git", or
// their own default when `resolver` is empty.
AIWorktrees::GitLocator gitLocator(const ToolResolver& resolver);

// Whether the Codex thread or OpenCode session of the group is still stored
// by its tool. Throws DornaveError::invalidReport for any other group, an
// OpenCode group away from the standard database, or a Codex database that is
// not a history store; the database's and the file's errors pass unchanged.
bool sessionExists(const CleanupGroup& group, const std::filesystem::path& home,
                   std::stop_token stop = {});

namespace testing {

// The process table whose TCP listeners tell whether Ollama's port is this
// user's own (AICommands::ollamaListenerIsOwn); "/proc" unless a test points
// it at a fixture while a ScopedProcRoot lives. Not thread-safe; for tests.
const std::filesystem::path& procRoot();

class ScopedProcRoot {
public:
    explicit ScopedProcRoot(std::filesystem::path root);
    ~ScopedProcRoot();
    ScopedProcRoot(const ScopedProcRoot&) = delete;
    ScopedProcRoot& operator=(const ScopedProcRoot&) = delete;

private:
    std::filesystem::path saved_;
};

} // namespace testing
} // namespace AICleanupService
} // namespace dornave
