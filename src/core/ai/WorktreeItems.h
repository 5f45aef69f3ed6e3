#pragma once

// The worktree stage of the catalog: what lies under one coarse AI-worktree
// group. Each Git worktree folder found becomes an item that carries the
// action Git removes it by when it passes the worktree checks, or the reason
// it stays. The catalog's frame owns the candidates, the accounting of a
// failed candidate and the replacement by items and a remainder.

#include "ai/AIStorageCatalog.h"
#include "ai/AIWorktrees.h"
#include "cleanup/CleanupGroup.h"

#include <filesystem>
#include <stop_token>
#include <vector>

namespace dornave::AIStorageCatalog {

// How far below a candidate worktrees are looked for (direct children are 1).
inline constexpr int kWorktreeDepth = 3;

// The worktree folders at or under `root`, in the order found: `root` alone
// when its own ".git" is a regular file; otherwise every folder at depths 1 to
// 3 whose ".git" is a regular file (a linked worktree), never looking inside
// one found. Folders with a ".git" folder are looked into like any other;
// links are never followed; unreadable folders are passed over. Stops early,
// with what was found, when `stop` is requested. Never throws.
std::vector<std::filesystem::path> worktrees(const std::filesystem::path& root,
                                             std::stop_token stop = {});

// The items of one candidate, in the order made: one per worktree that no
// exclusion covers, owned like the candidate and measured under the re-check
// budget; blocked when the measurement is incomplete or sensitive (Git is
// then not run) or when the worktree checks refuse, else carrying the
// worktree action with the registered commit. Throws, so that the frame keeps
// the candidate as it is: the scope refusals of the candidate's folder,
// Cancelled before a worktree, and any measurement error. `locate` finds Git
// (AICommands::executable when empty). Fits Options::worktreeItems.
std::vector<CleanupGroup> worktreeItems(const CleanupGroup& candidate, const Context& context,
                                        const AIWorktrees::GitLocator& locate = {});

} // namespace dornave::AIStorageCatalog
