#pragma once

// Enrichment of a cleanup discovery: the coarse groups that discovery reports
// for whole AI-tool locations are itemised, through the tools' own stores and
// programs, into one group per OpenCode session, per Ollama model and per AI
// worktree. Each item carries the action its owning tool removes it by, or the
// reason it stays. Enrichment never fails: what cannot be itemised stays
// coarse, counted as unavailable, marked partial or given a block reason.

#include "ai/AICommands.h"
#include "cleanup/CleanupScan.h"
#include "model/FileRules.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <vector>

namespace dornave::AIStorageCatalog {

inline constexpr const char* kStartOllamaReason =
    "Start Ollama locally and check storage to list models for cleanup.";
inline constexpr const char* kLoadedModelReason =
    "Loaded by Ollama — unload in the owning tool and refresh.";
inline constexpr const char* kOllamaRemainderReason =
    "Unreferenced or unsupported model data — inspect in Ollama.";
inline constexpr const char* kPartialWorktreeReason =
    "Partial worktree measurement — refresh before removal.";
inline constexpr const char* kSensitiveWorktreeReason =
    "Contains credentials, a nested repository or a database — kept.";
inline constexpr const char* kWorktreeRemainderReason =
    "Unregistered or unsupported worktree data — inspect in the owning tool.";

inline constexpr const char* kOpenCodeDatabase = ".local/share/opencode/opencode.db";
inline constexpr const char* kOllamaModels = ".ollama/models";

// What every stage of one enrichment works with; nothing outlives the call.
struct Context {
    const FileRules& rules;
    std::filesystem::path home;
    // Never empty: an enrichment given no runner uses AICommands::live().
    const AICommandRunner& runner;
    std::stop_token stop;
    // Where the listener check of Ollama's local API reads net/tcp and tcp6.
    std::filesystem::path procRoot;
};

// The working state that the stages change.
struct Enrichment {
    std::vector<CleanupGroup> groups;
    bool partial = false;
    std::int64_t unavailable = 0;
};

// The worktree items found under one coarse worktree group (category
// worktrees, no action), in the order made. Empty leaves the group as it is;
// Cancelled marks the result partial and any other error counts the group as
// unavailable, the group staying as it is in both cases.
using WorktreeItems =
    std::function<std::vector<CleanupGroup>(const CleanupGroup& candidate, const Context&)>;

struct Options {
    std::filesystem::path procRoot = "/proc";
    // Stage 3's look into one worktree group; empty itemises no worktree.
    WorktreeItems worktreeItems;
};

// Stage 1: one group per OpenCode session row, added beside the others.
void addOpenCodeSessions(Enrichment& state, const Context& context);
// Stage 2: the Ollama models folder replaced by one group per model.
void replaceOllamaModels(Enrichment& state, const Context& context);
// Stage 3: each coarse worktree group replaced by its worktree items and a
// remainder, under the replacement rule.
void replaceWorktrees(Enrichment& state, const Context& context, const WorktreeItems& items);

// The three stages in order, then the groups sorted by observedBytes, larger
// first and stable. The result keeps the scan's date and project folder; it
// is partial when a stage was cancelled or `stop` is requested at the end.
// Never throws; `scan` is not changed. An empty `runner` means
// AICommands::live().
CleanupScan enrich(const CleanupScan& scan, const FileRules& rules,
                   const std::filesystem::path& home, const AICommandRunner& runner = {},
                   std::stop_token stop = {}, const Options& options = {});

} // namespace dornave::AIStorageCatalog
