#pragma once

// The removal rules of the cleanup engine: whether a cleanup item may be
// moved to the Trash now, and if not, the one sentence that says why. Nothing
// is removed unless `reason` has just answered none.

#include "base/Date.h"
#include "cleanup/CleanupActivity.h"
#include "cleanup/CleanupGroup.h"
#include "model/CleanupCategory.h"
#include "model/FileRules.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dornave::CleanupPolicy {

inline constexpr const char* kInspectionOnlyItemSentence =
    "Inspection only \u2014 no supported cleanup adapter for this item. Open its owning tool to "
    "manage it.";
inline constexpr const char* kPartialSentence =
    "Partial measurement \u2014 scan again before removal.";
inline constexpr const char* kSensitiveSentence =
    "Contains repository, database or credential-like files \u2014 inspect first.";
inline constexpr const char* kRuleSentence = "Covered by a keep or exclusion rule.";
inline constexpr const char* kInspectionOnlyPlaceSentence = "This location is inspection-only.";
inline constexpr const char* kNotClaudeSessionSentence = "This is not a recognized Claude session.";
inline constexpr const char* kNotClaudeVersionSentence = "This is not a recognized Claude version.";
inline constexpr const char* kKeptClaudeVersionSentence =
    "Current or newest Claude version \u2014 kept.";
inline constexpr const char* kOutsideAIStorageSentence =
    "This item is outside the recognized AI storage locations.";
inline constexpr const char* kRecentSentence = "Recently modified \u2014 keep for now.";
inline constexpr const char* kNoSnapshotSentence =
    "Usage check unavailable \u2014 refresh before removal.";
inline constexpr const char* kInUseSentence =
    "In use by an app or process \u2014 quit it and refresh.";

// Plain items are kept at least this many days, whatever `olderDays` says.
inline constexpr int kPlainMinimumDays = 7;
inline constexpr double kSecondsPerDay = 86'400;

// Whether a plain item (one without an action) of `category` may lie at
// `url` at all: build output directly inside a project folder below the home
// folder, one of the listed cache folders exactly, or an item directly inside
// a temporary root. Sessions, worktrees and versions never are; nothing that
// CleanupDiscovery::neverOffered names ever is (the home folder, the data
// folder, the Trash and the folders holding them).
bool allowed(const CleanPath& url, CleanupCategory category, const std::filesystem::path& home,
             const std::vector<std::filesystem::path>& temporaryRoots);

// The first block message for the group, in this order: its own block
// reason, inspection only, partial measurement, sensitive contents, a keep
// or exclusion rule, its place (and for AI items its identity), its age, a
// missing snapshot, use by a process. None when it may be moved now.
// `activity` is none when no in-use snapshot could be taken.
std::optional<std::string> reason(const CleanupGroup& group, int olderDays, const FileRules& rules,
                                  const std::optional<CleanupActivity>& activity,
                                  const std::filesystem::path& home,
                                  const std::vector<std::filesystem::path>& temporaryRoots,
                                  Date now);

} // namespace dornave::CleanupPolicy
