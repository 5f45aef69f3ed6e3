#pragma once

// Recognisers of AI tools' own storage: stateless tests that decide whether a
// path is a piece of Claude Code's, Codex's, OpenCode's or Ollama's storage
// that Dornave knows how to clean, and readers of the few identifiers such a
// piece carries. Every location is taken relative to the `home` the caller
// passes, never to the process's own home. Only claudeTranscript,
// protectedClaudeVersions, codexSessionID and codexDatabaseSessions touch the
// file system; the other tests look at paths and texts alone.

#include "cleanup/CleanupGroup.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

namespace dornave::AIStorage {

// ICU patterns, case-sensitive; "\d" is any Unicode decimal digit.
inline constexpr std::string_view kClaudeVersionPattern =
    R"(^\d+\.\d+\.\d+(?:[-+][A-Za-z0-9.-]+)?$)";
inline constexpr std::string_view kCodexStorePattern = R"(^state_\d+\.sqlite$)";
inline constexpr std::string_view kOpenCodeSessionPattern = R"(^ses_[A-Za-z0-9]+$)";
inline constexpr std::string_view kWorktreeHeadPattern = R"(^[a-fA-F0-9]{40,64}$)";
inline constexpr std::string_view kOllamaDigestPattern = R"(^[a-fA-F0-9]{64}$)";

// Bytes read from the start of a Codex session log to find its first line.
inline constexpr std::size_t kSessionHeadBytes = 65'536;

extern const char* const kUnverifiedClaudeSentence;

// Whether the first match of `pattern` in `text` spans the whole text (so a
// final line break fails, although "$" would accept it). Text that is not
// valid UTF-8 never matches.
bool matches(std::string_view text, std::string_view pattern);

// 36 characters, hex digits of either case in groups of 8-4-4-4-12.
bool isUuidText(std::string_view text);

// A version's entry directly in <home>/.local/share/claude/versions.
bool claudeVersion(const std::filesystem::path& url, const std::filesystem::path& home);
// A file "state_<n>.sqlite" directly in <home>/.codex.
bool codexStore(const std::filesystem::path& url, const std::filesystem::path& home);
// Something below a "worktrees" folder of a ".codex" or ".claude" folder
// anywhere strictly inside home (not the "worktrees" folder itself).
bool managedWorktree(const std::filesystem::path& url, const std::filesystem::path& home);
// <home>/.claude/projects/<project>/<uuid>.jsonl (a regular file) or
// <home>/.claude/projects/<project>/<uuid> (a folder); the project's name does
// not begin with ".". A link at the item's place never qualifies. A missing
// item qualifies only when `requireExisting` is false (an item in the Trash).
bool claudeTranscript(const std::filesystem::path& url, const std::filesystem::path& home,
                      bool requireExisting);

// The Claude Code versions that must not be removed: the one the launcher
// <home>/.local/bin/claude leads to and the newest installed one (numeric
// name order). The launcher's version is identified with links resolved on
// both sides, so a linked home folder still proves it. The set holds the
// resolved path of the current version and the home-based paths
// (<home>/.local/share/claude/versions/<name>) of both, which is the form
// discovery gives its groups. Throws DornaveError::unsafePath with
// kUnverifiedClaudeSentence when the launcher leads to no executable version,
// and the platform's error when the versions folder cannot be listed.
std::set<std::string> protectedClaudeVersions(const std::filesystem::path& home);

// The lower-case id of a Codex session log
// (<home>/.codex/sessions/…/rollout-…<uuid>.jsonl or the same below
// archived_sessions) whose first line is a "session_meta" record naming that
// id; absent for any other file. Reads at most kSessionHeadBytes. Throws the
// link refusal of the path rules, the open and read errors, and
// DecodingError when the first line is not JSON.
std::optional<std::string> codexSessionID(const std::filesystem::path& url,
                                          const std::filesystem::path& home);

// Called for each session; answers whether to go on.
using SessionVisitor = std::function<bool(const CleanupGroup&)>;

// Offers every session of a Codex history store (a file codexStore accepts)
// as a group of category chats, owner "Codex", action codexSession, the
// store's path and its one manifest, newest first. Sessions whose id is in
// `existing` and rows whose id is no UUID text are left out. A store that is
// not recognised, or whose measurement is incomplete, offers nothing.
// Throws the link refusal, the measurement's errors, SQLiteError, and
// Cancelled (checked before each row).
void codexDatabaseSessions(const std::filesystem::path& store, const std::filesystem::path& home,
                           const std::set<std::string>& existing, const SessionVisitor& visit,
                           std::stop_token stop = {});

// Whether the group's action names an item of the kind it claims at the
// group's path. False without an action.
bool recognizedAction(const CleanupGroup& group, const std::filesystem::path& home);

} // namespace dornave::AIStorage
