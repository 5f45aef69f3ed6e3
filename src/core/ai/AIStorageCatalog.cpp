/*
 * Runs three itemising stages over a copy of a scan's groups and builds a new scan from the
 * outcome. The stages work one after another on one shared Enrichment, which each changes in
 * place, while the Context they read stays the same. The worktree stage swaps a coarse group for
 * the items found under it and keeps the bytes they leave uncovered in a blocked remainder.
 * Trouble while itemising a worktree group is noted in the shared state and the loop moves on.
 */
#include "ai/AIStorageCatalog.h"

#include "ai/WorktreeItems.h"
#include "base/Cancellation.h"
#include "base/Saturating.h"

#include <algorithm>
#include <exception>

namespace dornave::AIStorageCatalog {

namespace fs = std::filesystem;

void replaceWorktrees(Enrichment& state, const Context& context, const WorktreeItems& items) {
    if (!items) {
        return;
    }
    // Groups added while the stage runs are never candidates.
    std::vector<CleanupGroup> candidates;
    for (const CleanupGroup& group : state.groups) {
        if (group.category == CleanupCategory::worktrees && !group.action) {
            candidates.push_back(group);
        }
    }
    // Walks copies because the body erases from and appends to state.groups. A remainder added
    // below is again a worktree group without an action, so a live walk would itemise it a second
    // time.
    for (const CleanupGroup& candidate : candidates) {
        if (context.stop.stop_requested()) {
            continue;
        }
        std::vector<CleanupGroup> found;
        try {
            found = items(candidate, context);
        } catch (const Cancelled&) {
            state.partial = true;
            continue;
        } catch (const std::exception&) {
            state.unavailable = saturatingAdd(state.unavailable, 1);
            continue;
        }
        if (found.empty()) {
            continue;
        }
        const std::string id = candidate.id();
        // Reached only with items in hand, so a failed or empty look never loses the coarse group.
        std::erase_if(state.groups, [&](const CleanupGroup& g) { return g.id() == id; });
        std::int64_t itemBytes = 0;
        std::int64_t itemCounted = 0;
        for (const CleanupGroup& item : found) {
            itemBytes = saturatingAdd(itemBytes, item.logicalBytes());
            itemCounted = saturatingAdd(itemCounted, item.observedBytes());
        }
        // With a candidate of 100 bytes and items of 70, a remainder of 30 stays listed; items of
        // 100 or more leave none.
        if (itemBytes < candidate.manifest.bytes) {
            CleanupGroup rest;
            rest.url = candidate.url;
            rest.category = CleanupCategory::worktrees;
            rest.owner = candidate.owner + " other data";
            rest.manifest = candidate.manifest;
            rest.manifest.bytes = saturatingSub(candidate.manifest.bytes, itemBytes);
            rest.manifest.allocatedBytes = remainingAllocated(candidate.manifest, itemCounted);
            rest.blockedReason = kWorktreeRemainderReason;
            state.groups.push_back(std::move(rest));
        }
        state.groups.insert(state.groups.end(), std::make_move_iterator(found.begin()),
                            std::make_move_iterator(found.end()));
    }
}

CleanupScan enrich(const CleanupScan& scan, const FileRules& rules, const fs::path& home,
                   const AICommandRunner& runner, std::stop_token stop, const Options& options) {
    // Context keeps references, which hold because the rules and the runner, the caller's or the
    // shared live one, outlast this call.
    const Context context{rules, home, AICommands::orLive(runner), stop, options.procRoot};
    Enrichment state{scan.groups, scan.partial, scan.unavailable};

    addOpenCodeSessions(state, context);
    replaceOllamaModels(state, context);
    // Worktrees are itemised by their Git checks unless a caller supplies its own.
    static const WorktreeItems defaultItems = [](const CleanupGroup& c, const Context& s) {
        return worktreeItems(c, s);
    };
    replaceWorktrees(state, context, options.worktreeItems ? options.worktreeItems : defaultItems);

    // Groups of equal size keep the order in which the stages left them.
    std::stable_sort(state.groups.begin(), state.groups.end(),
                     [](const CleanupGroup& a, const CleanupGroup& b) {
                         return a.observedBytes() > b.observedBytes();
                     });
    CleanupScan result;
    result.date = scan.date;
    result.projectRoot = scan.projectRoot;
    result.groups = std::move(state.groups);
    // A stop that made a stage skip its candidates raises no flag there, so it is picked up here.
    result.partial = state.partial || stop.stop_requested();
    result.unavailable = state.unavailable;
    return result;
}

} // namespace dornave::AIStorageCatalog
