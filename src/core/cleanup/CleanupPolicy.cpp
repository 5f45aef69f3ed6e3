/*
 * Judges a cleanup group and names the first test it fails. `reason` drives the whole check: it
 * reads the group's recorded state first, then the rules, and hands the location to `place`. That
 * sends an item without an action through `allowed` and an item with one to the AIStorage
 * recognizers. `place` also returns the minimum age, which `reason` applies only once the location
 * has passed. No state is kept between calls, so an answer holds for the moment it was given.
 */
#include "cleanup/CleanupPolicy.h"

#include "base/CleanPath.h"
#include "base/FilePath.h"
#include "base/Text.h"
#include "cleanup/AIStorage.h"
#include "cleanup/CleanupLocations.h"
#include "safety/PathRules.h"

#include <algorithm>
#include <system_error>

namespace dornave::CleanupPolicy {

namespace fs = std::filesystem;

namespace {

bool allowedBuild(const fs::path& url, const fs::path& home) {
    const fs::path parent = url.parent_path();
    return PathRules::isInside(parent, home) && !PathRules::isProtected(parent) &&
           CleanupDiscovery::artifactNames().count(lastPathComponent(url.native())) > 0 &&
           CleanupDiscovery::isProject(parent);
}

bool allowedCache(const CleanPath& url, const fs::path& home) {
    // Matches the whole path as lexical text, so a folder inside a listed cache does not pass. A
    // row of another category at the same path does not count.
    const std::string_view path = url.str();
    for (const auto& row : CleanupDiscovery::locations()) {
        if (row.category == CleanupCategory::caches &&
            CleanPath::lexical(row.url(home).native()) == path) {
            return true;
        }
    }
    return false;
}

bool allowedTemporary(const CleanPath& url, const std::vector<fs::path>& temporaryRoots) {
    const std::string_view path = url.str();
    const CleanPath parent = url.parent();
    for (const auto& root : temporaryRoots) {
        std::error_code error;
        // A root that is a link is compared by its target: with /a linking to /b, an item at /b/x
        // passes and one spelled /a/x does not. A root that cannot be resolved, such as a missing
        // one, falls back to its standardized text.
        fs::path resolved = fs::canonical(root, error);
        if (error) {
            resolved = standardized(root);
        }
        if (parent == resolved.native() && path != resolved.native()) {
            return true;
        }
    }
    return false;
}

// A rule touches the group when it names the group itself (by its identity,
// which for an AI item is no path), lies inside it, or holds it. Rules match
// with canonical equivalence, as everywhere else; a rule that is not an
// absolute path names only itself.
bool touchedByRule(const CleanupGroup& group, const FileRules& rules) {
    const std::string key = text::nfc(group.id());
    // Composing never makes a "." or ".." component: still standardized.
    const std::string groupPath = text::nfc(group.url.str());
    const auto touches = [&](const std::string& rule) {
        const std::string normal = text::nfc(rule);
        if (normal == key) {
            return true;
        }
        // The empty test must come first, because front() on an empty string is undefined.
        if (normal.empty() || normal.front() != '/') {
            return false;
        }
        const std::string rulePath = CleanPath::lexical(normal);
        // Both directions count: for a group at /c/x, a rule on /c covers it, and a rule on /c/x/y
        // names something that would leave along with it.
        return rulePath == groupPath || isStrictlyInside(rulePath, groupPath) ||
               isStrictlyInside(groupPath, rulePath);
    };
    return std::any_of(rules.kept.begin(), rules.kept.end(), touches) ||
           std::any_of(rules.excluded.begin(), rules.excluded.end(), touches);
}

// A session's url can be the database that holds it, which measurement marks as sensitive. Without
// this exemption `reason` would refuse each such session for its own store.
bool sharedSessionStore(const CleanupGroup& group) {
    if (!group.action || (group.action->as<AICleanupAction::CodexSession>() == nullptr &&
                          group.action->as<AICleanupAction::OpenCodeSession>() == nullptr)) {
        return false;
    }
    const std::string extension = pathExtension(lastPathComponent(group.url.native()));
    return extension == "sqlite" || extension == "db";
}

// The place (and identity) test of test 6: a message, or the minimum age in
// days.
struct PlaceAnswer {
    // When set, the place is refused and minimumDays keeps its unused 0.
    std::optional<std::string> message;
    int minimumDays = 0;
};

PlaceAnswer place(const CleanupGroup& group, int olderDays, const fs::path& home,
                  const std::vector<fs::path>& temporaryRoots) {
    // A negative setting counts as 0 days, which still holds back an item dated in the future.
    const int aiDays = std::max(0, olderDays);
    // Tested ahead of the action, so AI items are covered too; `allowed` repeats it for callers
    // that skip `place`.
    if (CleanupDiscovery::neverOffered(group.url.path(), home)) {
        return {kInspectionOnlyPlaceSentence};
    }
    if (!group.action) {
        if (!allowed(group.url, group.category, home, temporaryRoots)) {
            return {kInspectionOnlyPlaceSentence};
        }
        // The setting can only lengthen the wait: 3 gives 7 days, 30 gives 30.
        return {std::nullopt, std::max(kPlainMinimumDays, olderDays)};
    }
    if (group.action->as<AICleanupAction::ClaudeTranscript>() != nullptr) {
        if (!AIStorage::claudeTranscript(group.url.path(), home, true)) {
            return {kNotClaudeSessionSentence};
        }
        return {std::nullopt, aiDays};
    }
    if (group.action->as<AICleanupAction::ClaudeVersion>() != nullptr) {
        if (!AIStorage::claudeVersion(group.url.path(), home)) {
            return {kNotClaudeVersionSentence};
        }
        std::set<std::string> kept;
        try {
            kept = AIStorage::protectedClaudeVersions(home);
        } catch (const std::exception& e) {
            // Without the list nothing shows whether this version is a kept one, so a failed
            // lookup refuses the item with the error's own text.
            return {std::string(e.what())};
        }
        if (kept.count(std::string(group.url.str())) > 0) {
            return {kKeptClaudeVersionSentence};
        }
        return {std::nullopt, aiDays};
    }
    if (!AIStorage::recognizedAction(group, home)) {
        return {kOutsideAIStorageSentence};
    }
    return {std::nullopt, aiDays};
}

} // namespace

bool allowed(const CleanPath& url, CleanupCategory category, const fs::path& home,
             const std::vector<fs::path>& temporaryRoots) {
    if (CleanupDiscovery::neverOffered(url.path(), home)) {
        return false;
    }
    switch (category) {
    case CleanupCategory::builds:
        return allowedBuild(url.path(), home);
    case CleanupCategory::caches:
        return allowedCache(url, home);
    case CleanupCategory::temporary:
        return allowedTemporary(url, temporaryRoots);
    // Named without a default label, so a compiler that warns about unhandled enumerators points
    // here when a category is added.
    case CleanupCategory::chats:
    case CleanupCategory::worktrees:
    case CleanupCategory::versions:
        break;
    }
    return false;
}

std::optional<std::string> reason(const CleanupGroup& group, int olderDays, const FileRules& rules,
                                  const std::optional<CleanupActivity>& activity,
                                  const fs::path& home, const std::vector<fs::path>& temporaryRoots,
                                  Date now) {
    if (group.blockedReason) {
        return group.blockedReason;
    }
    if (group.inspectionOnly()) {
        return kInspectionOnlyItemSentence;
    }
    // Comes before the sensitive test: a walk that ended early may not have reached a sensitive
    // file, so its false flag proves nothing.
    if (!group.manifest.complete) {
        return kPartialSentence;
    }
    if (group.manifest.sensitive && !sharedSessionStore(group)) {
        return kSensitiveSentence;
    }
    if (touchedByRule(group, rules)) {
        return kRuleSentence;
    }
    const PlaceAnswer answer = place(group, olderDays, home, temporaryRoots);
    if (answer.message) {
        return answer.message;
    }
    const Date last = group.activityDate.value_or(group.manifest.latest);
    // With 7 days the bound is 604,800 seconds: an item exactly that old passes, one a second
    // younger is recent.
    if (now.secondsSince(last) < answer.minimumDays * kSecondsPerDay) {
        return kRecentSentence;
    }
    // A missing snapshot is not taken as proof that the item is unused.
    if (!activity) {
        return kNoSnapshotSentence;
    }
    if (activity->blocks(group)) {
        return kInUseSentence;
    }
    return std::nullopt;
}

} // namespace dornave::CleanupPolicy
