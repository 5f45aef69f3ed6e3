#pragma once

// What a recovery copy holds for one owning tool: the files and folders to be
// copied whole before the tool removes anything of its own.

#include "cleanup/CleanupGroup.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dornave::AICleanupService {

// Every Codex history database's whole name must match this (ICU, so "\d" is
// any Unicode decimal digit).
inline constexpr std::string_view kCodexHistoryPattern =
    R"(^(state|thread_history|queue|goals|memories|logs)_\d+\.sqlite$)";

extern const char* const kUnfamiliarCodexStoreSentence;

// The sources of the recovery copy for `owner` ("Codex", "OpenCode", "Git" or
// "Ollama") and the groups selected for it, all below `home`. The order is the
// same on every call for the same disk:
// - Codex: the entries "sessions", "archived_sessions", "session_index.jsonl"
//   and the history databases (extension exactly "sqlite") of <home>/.codex,
//   by name in byte order, whatever sessions were selected. A ".sqlite" entry
//   whose name kCodexHistoryPattern refuses fails the whole owner with
//   kUnfamiliarCodexStoreSentence (an unsafePath), so that no store of an
//   unknown layout is half copied. The listing's error (a missing folder)
//   passes unchanged.
// - OpenCode: <home>/.local/share/opencode/storage, then its opencode.db, each
//   only when something (a link included, which the copy then refuses) is
//   there. Never fails.
// - Git: each group's folder, in the order of the groups.
// - Ollama: every file of every selected model (its manifest, configuration
//   and layer blobs), each once, by path; a group without a model action is
//   an invalidReport, and the model files' errors pass unchanged.
// Any other owner is an invalidReport. SQLite companions ("-wal", "-shm") are
// never listed: the database copy reads them through the database. Nothing on
// disk changes.
std::vector<std::filesystem::path> recoverySources(std::string_view owner,
                                                   const std::vector<CleanupGroup>& groups,
                                                   const std::filesystem::path& home);

} // namespace dornave::AICleanupService
