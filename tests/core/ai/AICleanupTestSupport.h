#pragma once

// A home folder holding one item of each owning tool (a Codex session log,
// two OpenCode sessions in the tool's database, an agent's Git worktree and
// an Ollama model), and stand-ins for the four tools that either perform the
// deletion on that disk or deliberately leave everything in place. Every run
// is recorded so that tests can tell what ran, in which order, and what the
// disk held when the recovery copy was recorded.

#include "ai/AICleanupService.h"
#include "ai/Ollama.h"
#include "base/DornaveError.h"
#include "cleanup/CleanupMeasurement.h"
#include "data/SQLiteDatabase.h"
#include "support/CleanPaths.h"
#include "support/TempHome.h"

#include "OllamaFixtures.h"
#include "ScriptedGit.h"
#include "core/cleanup/CleanupTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace dornave::testing {

inline const std::string kCodexId = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline const std::string kOpenCodeId = "ses_first1";
inline const std::string kOpenCodeOtherId = "ses_second2";
// Stored session times in milliseconds since 1970 (November 2023).
inline constexpr std::int64_t kOpenCodeTime = 1'700'000'000'123;
inline constexpr std::int64_t kOpenCodeOtherTime = 1'700'000'500'456;
inline const std::string kModelName = "llama3:8b";
// Older than any age rule the tests use.
inline constexpr double kOldUnixSeconds = 1'600'000'000;

inline CleanupManifest measured(const std::filesystem::path& path, bool allowRootGitFile = false) {
    return CleanupDiscovery::measure(path, CleanupDiscovery::kRecheckEntryLimit,
                                     CleanupDiscovery::recheckDeadline(), allowRootGitFile);
}

// Whether anything, a dangling link included, is at `path`.
inline bool present(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() !=
           std::filesystem::file_type::not_found;
}

inline bool rowPresent(const std::filesystem::path& database, const std::string& id) {
    SQLiteStatement query(SQLiteDatabase::open(database, true), "SELECT 1 FROM session WHERE id=?");
    query.bind(id, 1);
    return query.step();
}

// The tools' program name a command runs ("codex", "opencode", "git", "curl").
inline std::string programOf(const AICommand& command) {
    return command.executable.filename().string();
}

inline bool isHelp(const AICommand& command) {
    return AICommands::asksForHelp(command.arguments);
}

// A deletion: every command that asks a tool to remove something.
inline bool isDeletion(const AICommand& command) {
    const auto& a = command.arguments;
    const std::string program = programOf(command);
    if (program == "codex" || program == "opencode") {
        return !isHelp(command);
    }
    if (program == "git") {
        return std::find(a.begin(), a.end(), "remove") != a.end();
    }
    return program == "curl" && !a.empty() && a.back().ends_with("/delete");
}

class AICleanupFixture {
public:
    TempHome t;
    // Ollama's port shows as this user's own, so the fake curl is asked.
    AICleanupService::testing::ScopedProcRoot procScope{
        procWithListener(t.path() / "proc", ::geteuid())};
    std::filesystem::path home = t.home();
    std::filesystem::path codexLog;
    std::filesystem::path openCodeDatabase = home / ".local/share/opencode/opencode.db";
    WorktreeFixture worktree{t};
    ModelStore store{home};
    ModelStore::Model model;

    // How the stand-ins behave; set before a run.
    bool codexDeletes = true;
    bool openCodeDeletes = true;
    bool gitRemoves = true;
    // Ollama's answer to the deletion, and whether its manifest goes too.
    bool ollamaDeletes = true;
    bool ollamaKeepsManifest = false;
    bool ollamaLoaded = false;
    std::string codexHelp = "Usage: codex delete [OPTIONS] <ID>\n  --force  Do not ask\n";
    std::string openCodeHelp = "opencode session delete <sessionID>\n  --pure  --standalone\n";
    // Called before each command is answered (to fail it, cancel, ...).
    std::function<void(const AICommand&)> beforeCommand;

    // Everything that ran, in order, and the activity snapshots taken.
    std::shared_ptr<std::vector<AICommand>> calls = std::make_shared<std::vector<AICommand>>();
    int snapshots = 0;

    // What onBackup saw, one entry per call.
    struct Backup {
        std::string owner;
        TrashReceipt receipt;
        bool copyInTrash = false;
        std::size_t deletionsBefore = 0;
    };
    std::vector<Backup> backups;
    std::function<void(const TrashReceipt&)> backupFailure;

    AICleanupFixture() {
        codexLog = home / ".codex/sessions/2025/05/01" /
                   ("rollout-2025-05-01T10-00-00-" + kCodexId + ".jsonl");
        TempHome::writeAt(codexLog, sessionLog(kCodexId));
        setModified(codexLog, kOldUnixSeconds);
        TempHome::writeAt(home / ".codex/session_index.jsonl", "{}\n");
        std::filesystem::create_directories(openCodeDatabase.parent_path() / "storage");
        TempHome::writeAt(openCodeDatabase.parent_path() / "storage/session/a.json", "{}\n");
        const auto database = SQLiteDatabase::open(openCodeDatabase, false);
        database->execute("CREATE TABLE session(id TEXT PRIMARY KEY, time_updated INTEGER);"
                          "INSERT INTO session VALUES('" +
                          kOpenCodeId + "'," + std::to_string(kOpenCodeTime) + ");" +
                          "INSERT INTO session VALUES('" + kOpenCodeOtherId + "'," +
                          std::to_string(kOpenCodeOtherTime) + ");");
        model = store.model(kModelName, {"weights of llama"});
        listed_ = std::make_shared<bool>(true);
    }

    CleanupGroup codexGroup() const {
        return CleanupGroup{cleanPath(codexLog), CleanupCategory::chats, "Codex",
                            measured(codexLog), AICleanupAction::codexSession(kCodexId)};
    }
    CleanupGroup openCodeGroup(const std::string& id = kOpenCodeId,
                               std::int64_t time = kOpenCodeTime) const {
        return CleanupGroup{cleanPath(openCodeDatabase),
                            CleanupCategory::chats,
                            "OpenCode",
                            measured(openCodeDatabase),
                            AICleanupAction::openCodeSession(id),
                            AICleanupService::sessionDate(time)};
    }
    CleanupGroup worktreeGroup() const {
        return CleanupGroup{cleanPath(worktree.worktree), CleanupCategory::worktrees, "Codex",
                            measured(worktree.worktree, true), AICleanupAction::worktree(kHead)};
    }
    CleanupGroup modelGroup() const {
        const auto files = AICommands::modelFiles(model.name, model.digest, model.manifest, home);
        return CleanupGroup{cleanPath(model.manifest), CleanupCategory::versions, "Ollama",
                            AICommands::combinedManifest(files),
                            AICleanupAction::ollamaModel(model.name, model.digest)};
    }

    // The four tools at <home>/bin; Git's checks are answered by the script of
    // the worktree fixture.
    AICleanupService::ToolResolver resolver() const {
        return [home = home](
                   std::string_view tool,
                   const std::filesystem::path& asked) -> std::optional<std::filesystem::path> {
            EXPECT_EQ(asked, home);
            if (tool == "Codex") {
                return home / "bin/codex";
            }
            if (tool == "OpenCode") {
                return home / "bin/opencode";
            }
            if (tool == "Git") {
                return home / "bin/git";
            }
            return std::nullopt;
        };
    }

    AICommandRunner runner() {
        return [this](const AICommand& command, std::stop_token stop) {
            calls->push_back(command);
            if (beforeCommand) {
                beforeCommand(command);
            }
            return answer(command, stop);
        };
    }

    AICleanupService::ActivityReader activity() {
        return [this](std::stop_token) {
            ++snapshots;
            return CleanupActivity({}, "");
        };
    }

    AICleanupService::BackupRecorder onBackup() {
        return [this](const TrashReceipt& receipt) {
            const std::string& operation = receipt.operation.value_or("");
            backups.push_back(Backup{operation.substr(0, operation.find(" recovery copy")), receipt,
                                     present(receipt.trashPath.text()), deletions()});
            if (backupFailure) {
                backupFailure(receipt);
            }
        };
    }

    // The owner failure or removal outcome of a run with the fakes.
    AICleanupResult run(const std::vector<CleanupGroup>& groups, const FileRules& rules = {},
                        std::stop_token stop = {}) {
        return AICleanupService::remove(groups, 0, rules, home, onBackup(), activity(), runner(),
                                        resolver(), std::move(stop));
    }

    std::size_t deletions() const {
        return static_cast<std::size_t>(std::count_if(calls->begin(), calls->end(), isDeletion));
    }
    std::vector<std::string> programs() const {
        std::vector<std::string> out;
        for (const AICommand& c : *calls) {
            out.push_back(programOf(c));
        }
        return out;
    }

private:
    std::string answer(const AICommand& command, std::stop_token stop) {
        const std::string program = programOf(command);
        const auto& a = command.arguments;
        if (program == "codex") {
            if (isHelp(command)) {
                return codexHelp;
            }
            if (codexDeletes && a.size() == 3 && a[2] == kCodexId) {
                std::filesystem::remove(codexLog);
            }
            return "deleted\n";
        }
        if (program == "opencode") {
            if (isHelp(command)) {
                return openCodeHelp;
            }
            if (openCodeDeletes && a.size() >= 3) {
                SQLiteStatement remove(SQLiteDatabase::open(openCodeDatabase, false),
                                       "DELETE FROM session WHERE id=?");
                remove.bind(a[2], 1);
                remove.step();
            }
            return "";
        }
        if (program == "git") {
            if (isDeletion(command)) {
                if (gitRemoves) {
                    std::filesystem::remove_all(a.back());
                }
                return "";
            }
            return worktree.git.runner()(command, stop);
        }
        if (program == "curl") {
            const std::string endpoint = a.back().substr(a.back().rfind('/') + 1);
            const std::string entry = "sha256:" + model.digest;
            if (endpoint == "tags") {
                return *listed_ ? modelsAnswer({{model.name, entry}}) : modelsAnswer({});
            }
            if (endpoint == "ps") {
                return ollamaLoaded ? modelsAnswer({{model.name, entry}}) : modelsAnswer({});
            }
            if (endpoint == "delete" && ollamaDeletes) {
                *listed_ = false;
                if (!ollamaKeepsManifest) {
                    std::filesystem::remove(model.manifest);
                }
            }
            return std::string();
        }
        throw DornaveError::process("no such program: " + program);
    }

    std::shared_ptr<bool> listed_;
};

} // namespace dornave::testing
