/*
 * Turns one coarse candidate folder into separate groups for the linked Git worktrees below it.
 * worktreeItems takes the folders that worktrees finds, drops the excluded ones and measures the
 * rest. Only a complete measurement without sensitive content goes on to the Git checks, so a
 * group ends with either an action or a blocked reason.
 */
#include "ai/WorktreeItems.h"

#include "base/Cancellation.h"
#include "cleanup/CleanupMeasurement.h"
#include "cleanup/DirectoryWalk.h"
#include "platform/HeldPath.h"
#include "safety/PathRules.h"

#include <sys/stat.h>

#include <exception>

namespace dornave::AIStorageCatalog {

namespace fs = std::filesystem;

namespace {

// A linked worktree's ".git" is a file naming its Git folder; a main
// repository's is a folder.
bool hasGitFile(const fs::path& folder) {
    // lstat keeps a symbolic link named ".git" from counting, even one that points to a regular
    // file; a missing ".git" gives false too.
    struct stat st {};
    const fs::path dotGit = folder / ".git";
    return ::lstat(dotGit.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

CleanupGroup item(const CleanupGroup& candidate, const fs::path& worktree,
                  const CleanupManifest& manifest) {
    // Built afresh, so of the candidate only the owner carries over; action and blocked reason are
    // left to the caller.
    CleanupGroup group;
    group.url = platform::actionPath(worktree);
    group.category = CleanupCategory::worktrees;
    group.owner = candidate.owner;
    group.manifest = manifest;
    return group;
}

CleanupGroup blocked(CleanupGroup group, std::string reason) {
    group.blockedReason = std::move(reason);
    return group;
}

} // namespace

std::vector<fs::path> worktrees(const fs::path& root, std::stop_token stop) {
    if (hasGitFile(root)) {
        return {root};
    }
    std::vector<fs::path> found;
    cleanup::DirectoryWalk walk(root, [](const fs::path&, int) { return true; });
    cleanup::WalkEntry entry;
    while (!stop.stop_requested() && walk.next(entry)) {
        // With candidate /a, the folder /a/b/c/d is at level 3 and still tested, while /a/b/c/d/e
        // at level 4 is skipped along with its contents.
        if (entry.level > kWorktreeDepth || entry.statError != 0 ||
            !S_ISDIR(entry.record.st_mode) ||
            CleanupDiscovery::isDataless(entry.path, entry.record)) {
            walk.skipDescendants();
            continue;
        }
        if (hasGitFile(entry.path)) {
            found.push_back(entry.path);
            // A worktree nested in a found one gets no item of its own, so no folder is covered by
            // two items.
            walk.skipDescendants();
        }
    }
    return found;
}

std::vector<CleanupGroup> worktreeItems(const CleanupGroup& candidate, const Context& context,
                                        const AIWorktrees::GitLocator& locate) {
    PathRules::validateScanScope(candidate.url);
    std::vector<CleanupGroup> items;
    for (const fs::path& worktree : worktrees(candidate.url.path(), context.stop)) {
        throwIfCancelled(context.stop);
        if (context.rules.excludes(worktree)) {
            continue;
        }
        const CleanupManifest manifest =
            CleanupDiscovery::measure(worktree, CleanupDiscovery::kRecheckEntryLimit,
                                      CleanupDiscovery::recheckDeadline(), true, context.stop);
        CleanupGroup group = item(candidate, worktree, manifest);
        // Tested before the sensitive flag, because a measurement that stopped early may not have
        // reached the sensitive files.
        if (!manifest.complete) {
            items.push_back(blocked(std::move(group), kPartialWorktreeReason));
            continue;
        }
        if (manifest.sensitive) {
            items.push_back(blocked(std::move(group), kSensitiveWorktreeReason));
            continue;
        }
        // The group is moved only after validate has returned, so when validate throws, the
        // handler still holds it whole.
        try {
            const AIWorktrees::Verified verified = AIWorktrees::validate(
                worktree, std::nullopt, context.home, context.runner, context.stop, locate);
            group.action = AICleanupAction::worktree(verified.head);
            items.push_back(std::move(group));
        } catch (const std::exception& e) {
            // A cancelled check blocks this item too; the next worktree's
            // cancellation test then drops the candidate's items.
            items.push_back(blocked(std::move(group), e.what()));
        }
    }
    return items;
}

} // namespace dornave::AIStorageCatalog
