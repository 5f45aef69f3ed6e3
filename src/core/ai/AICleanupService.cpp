// The AI cleanup run: owner by owner, every selected item is checked again, a
// recovery copy of everything the owning tool could touch goes to the Trash
// and is recorded, and only then does the tool remove the items, one command
// per item, each removal confirmed by a look of our own.

#include "ai/AICleanupService.h"

#include "platform/SystemError.h"

#include "ai/AIWorktrees.h"
#include "ai/Ollama.h"
#include "ai/RecoveryCopy.h"
#include "base/Cancellation.h"
#include "base/CleanPath.h"
#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "base/Text.h"
#include "cleanup/AIStorage.h"
#include "cleanup/CleanupLocations.h"
#include "cleanup/CleanupPolicy.h"
#include "safety/PathRules.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <future>
#include <map>

namespace dornave::AICleanupService {

namespace fs = std::filesystem;

namespace {

// What the recovery copy runs at: below the default, as background work the
// user did not wait for by name.
constexpr int kCopyNiceness = 10;

// What a failure line says for something thrown that is no exception (a
// caller's callback may throw anything).
constexpr const char* kUnexpectedSentence = "An unexpected error stopped the cleanup.";

constexpr std::array<std::string_view, 4> kToolOwners = {"Codex", "Git", "Ollama", "OpenCode"};

// Everything a run passes down to each owner and group.
struct Run {
    int olderDays;
    const FileRules& rules;
    const fs::path& home;
    const BackupRecorder& onBackup;
    ActivityReader activity;
    const AICommandRunner& runner;
    ToolResolver resolver;
    std::stop_token stop;
    AICleanupResult result;

    void fail(std::string_view who, std::string_view why) {
        result.failures.push_back(std::string(who) + ": " + std::string(why));
    }
};

// An owner whose recovery copy is in the Trash and recorded.
struct Prepared {
    std::string owner;
    const std::vector<CleanupGroup>& groups;
    TrashReceipt receipt;
    fs::path tool;
    std::map<std::string, std::string> overrides;
    std::vector<std::string> openCodeFlags;
};

std::string ownerOf(const CleanupGroup& group) {
    return group.action ? std::string(group.action->owner()) : std::string();
}

bool nothingAt(const CleanPath& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        return false;
    }
    return errno == ENOENT || errno == ENOTDIR;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::vector<std::string> ruleStrings(const FileRules& rules) {
    std::vector<std::string> all(rules.kept.begin(), rules.kept.end());
    all.insert(all.end(), rules.excluded.begin(), rules.excluded.end());
    return all;
}

// --- Preparation ------------------------------------------------------------

void checkOwner(const std::string& owner, const std::vector<CleanupGroup>& groups) {
    if (std::find(kToolOwners.begin(), kToolOwners.end(), owner) == kToolOwners.end()) {
        throw DornaveError::invalidReport();
    }
    for (const CleanupGroup& group : groups) {
        if (!group.action || !group.action->usesOwnerTool()) {
            throw DornaveError::invalidReport();
        }
    }
}

fs::path toolFor(const std::string& owner, const Run& run) {
    if (owner == "Ollama") {
        return AICommands::kCurl;
    }
    if (std::optional<fs::path> found = run.resolver(owner, run.home)) {
        return *found;
    }
    throw DornaveError::unsafePath(AICommands::installSentence(owner));
}

std::map<std::string, std::string> overridesFor(const std::string& owner, const fs::path& home) {
    if (owner == "Codex") {
        return {{"CODEX_HOME", (home / ".codex").native()}};
    }
    if (owner == "OpenCode") {
        return {{"XDG_DATA_HOME", (home / ".local/share").native()}};
    }
    if (owner == "Git") {
        return AIWorktrees::environment();
    }
    return {};
}

// Asks the tool's own help whether it deletes one session by id; OpenCode's
// answer also says which flags keep its deletion to the local store.
std::vector<std::string> probe(const std::string& owner, const fs::path& tool,
                               const std::map<std::string, std::string>& overrides,
                               const Run& run) {
    if (owner != "Codex" && owner != "OpenCode") {
        return {};
    }
    std::vector<std::string> arguments = {"delete", "--help"};
    if (owner == "OpenCode") {
        arguments.insert(arguments.begin(), "session");
    }
    const std::string text =
        text::repairedUtf8(run.runner(AICommand{tool, arguments, overrides, run.home}, run.stop));
    if (owner == "Codex") {
        if (!contains(text, "--force")) {
            throw DornaveError::unsafePath(kCodexUnsupportedSentence);
        }
        return {};
    }
    if (!contains(text, "sessionID") && !contains(text, "session-id")) {
        throw DornaveError::unsafePath(kOpenCodeUnsupportedSentence);
    }
    std::vector<std::string> flags;
    for (const char* flag : {"--pure", "--standalone"}) {
        if (contains(text, flag)) {
            flags.emplace_back(flag);
        }
    }
    return flags;
}

// A session tool may delete a parent's child sessions with it, so a rule on
// any part of its history store, or on any one of its items, protects all of
// it. The rule strings are compared as stored.
void checkHistoryStoreRules(const std::string& owner, const Run& run) {
    std::string store;
    std::string marker;
    if (owner == "Codex") {
        store = (run.home / ".codex").native();
        marker = "#codex-";
    } else if (owner == "OpenCode") {
        store = (run.home / ".local/share/opencode").native();
        marker = "#opencode-";
    } else {
        return;
    }
    for (const std::string& rule : ruleStrings(run.rules)) {
        const bool onStore = rule == store || rule.starts_with(store + "/");
        const bool onItem = rule.starts_with("ai:") && contains(rule, marker);
        if (onStore || onItem) {
            throw DornaveError::unsafePath(kHistoryStoreRuleSentence);
        }
    }
}

// The checks every group passes before anything of its owner is copied, and
// again right before its own removal.
void checkGroup(const CleanupGroup& group, const CleanupActivity& snapshot, const Run& run) {
    if (!AIStorage::recognizedAction(group, run.home)) {
        throw DornaveError::unsafePath(kNotRecognizedSentence);
    }
    if (std::optional<std::string> blocked =
            CleanupPolicy::reason(group, run.olderDays, run.rules, snapshot, run.home,
                                  CleanupDiscovery::defaultTemporaryRoots(), Date::now())) {
        throw DornaveError::unsafePath(*blocked);
    }
    PathRules::rejectSymlinks(group.url);
    validateFresh(group, run.home, run.runner, run.stop, run.resolver);
}

void checkModelFileRules(const std::vector<fs::path>& sources, const FileRules& rules) {
    const std::vector<std::string> all = ruleStrings(rules);
    for (const fs::path& source : sources) {
        const std::string s = CleanPath::lexical(source.native());
        for (const std::string& rule : all) {
            // Only a path can name a file; item keys ("ai:…") are no paths.
            if (rule.empty() || rule.front() != '/') {
                continue;
            }
            const std::string r = CleanPath::lexical(rule);
            if (r == s || isStrictlyInside(s, r) || isStrictlyInside(r, s)) {
                throw DornaveError::unsafePath(kModelFileRuleSentence);
            }
        }
    }
}

// The copy runs to its end whatever happens to the run meanwhile: a copy cut
// short would leave the tool's data without its recovery copy recorded.
TrashReceipt makeCopy(const std::string& owner, const std::vector<CleanupGroup>& groups,
                      const std::vector<fs::path>& sources, const fs::path& home) {
    auto copy = std::async(std::launch::async, [&] {
        // Niceness is per thread on Linux; this thread ends with the copy.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kCopyNiceness);
        return AIRecoveryArchive::create(owner, groups, sources, home, std::stop_token());
    });
    return copy.get();
}

Prepared prepare(const std::string& owner, const std::vector<CleanupGroup>& groups, Run& run) {
    throwIfCancelled(run.stop);
    checkOwner(owner, groups);
    const fs::path tool = toolFor(owner, run);
    std::map<std::string, std::string> overrides = overridesFor(owner, run.home);
    std::vector<std::string> flags = probe(owner, tool, overrides, run);
    const CleanupActivity snapshot = run.activity(run.stop);
    checkHistoryStoreRules(owner, run);
    for (const CleanupGroup& group : groups) {
        checkGroup(group, snapshot, run);
    }
    const std::vector<fs::path> sources = recoverySources(owner, groups, run.home);
    if (sources.empty()) {
        throw DornaveError::unsafePath(kNoSourcesSentence);
    }
    if (owner == "Ollama") {
        checkModelFileRules(sources, run.rules);
    }
    TrashReceipt receipt = makeCopy(owner, groups, sources, run.home);
    if (run.onBackup) {
        run.onBackup(receipt);
    }
    return Prepared{owner,           groups, std::move(receipt), tool, std::move(overrides),
                    std::move(flags)};
}

// --- Removal ----------------------------------------------------------------

bool isSession(const CleanupGroup& group) {
    return group.action->as<AICleanupAction::CodexSession>() != nullptr ||
           group.action->as<AICleanupAction::OpenCodeSession>() != nullptr;
}

bool ollamaLists(const std::string& name, const Run& run) {
    const std::vector<Json> entries = AICommands::models(AICommands::localOllama(
        "tags", "GET", std::nullopt, run.home, run.runner, run.stop, testing::procRoot()));
    return std::any_of(entries.begin(), entries.end(), [&](const Json& entry) {
        const std::optional<std::string> identifier = AICommands::entryName(entry);
        return identifier && *identifier == name;
    });
}

void removeWorktree(const CleanupGroup& group, const AICleanupAction::Worktree& worktree,
                    const Prepared& owner, const Run& run) {
    // The command is built only from what the checks just proved, so Git
    // runs with their safety prefix and the Git program they used.
    const AIWorktrees::Verified verified = AIWorktrees::validate(
        group.url.path(), worktree.head, run.home, run.runner, run.stop, gitLocator(run.resolver));
    std::vector<std::string> arguments = verified.prefix;
    arguments.insert(arguments.end(),
                     {"worktree", "remove", "--", std::string(group.url.native())});
    run.runner(AICommand{verified.executable, arguments, owner.overrides, run.home}, run.stop);
    if (!nothingAt(group.url)) {
        throw DornaveError::unsafePath(kWorktreeNotRemovedSentence);
    }
}

void removeModel(const CleanupGroup& group, const AICleanupAction::OllamaModel& model,
                 const Run& run) {
    AICommands::localOllama("delete", "DELETE", model.name, run.home, run.runner, run.stop,
                            testing::procRoot());
    if (ollamaLists(model.name, run)) {
        throw DornaveError::unsafePath(kModelNotRemovedSentence);
    }
    // An answer is no proof: the model is gone when its manifest is.
    if (!nothingAt(group.url)) {
        throw DornaveError::unsafePath(kModelFilesRemainSentence);
    }
}

void removeSession(const CleanupGroup& group, const Prepared& owner, const Run& run) {
    std::vector<std::string> arguments;
    if (const auto* codex = group.action->as<AICleanupAction::CodexSession>()) {
        arguments = {"delete", "--force", codex->id};
    } else {
        arguments = {"session", "delete", group.action->as<AICleanupAction::OpenCodeSession>()->id};
        arguments.insert(arguments.end(), owner.openCodeFlags.begin(), owner.openCodeFlags.end());
    }
    run.runner(AICommand{owner.tool, arguments, owner.overrides, run.home}, run.stop);
    if (sessionExists(group, run.home, run.stop)) {
        throw DornaveError::unsafePath(kSessionNotRemovedSentence);
    }
}

// Ends in `removed`, or throws what stopped the group.
void removeGroup(const CleanupGroup& group, const Prepared& owner, Run& run) {
    throwIfCancelled(run.stop);
    const std::optional<CleanPath>& copy = owner.receipt.trashPath.checked();
    if (!copy || nothingAt(*copy)) {
        throw DornaveError::unsafePath(kCopyGoneSentence);
    }
    if (isSession(group) && !sessionExists(group, run.home, run.stop)) {
        run.result.removed.insert(group.id());
        return;
    }
    const CleanupActivity snapshot = run.activity(run.stop);
    checkGroup(group, snapshot, run);
    if (const auto* worktree = group.action->as<AICleanupAction::Worktree>()) {
        removeWorktree(group, *worktree, owner, run);
    } else if (const auto* model = group.action->as<AICleanupAction::OllamaModel>()) {
        removeModel(group, *model, run);
    } else {
        removeSession(group, owner, run);
    }
    run.result.removed.insert(group.id());
}

void removeAll(const Prepared& owner, Run& run) {
    for (const CleanupGroup& group : owner.groups) {
        try {
            removeGroup(group, owner, run);
        } catch (const std::exception& e) {
            run.fail(group.displayName(), platform::failureSentence(e));
        } catch (...) {
            run.fail(group.displayName(), kUnexpectedSentence);
        }
    }
}

ActivityReader orDefault(const ActivityReader& activity) {
    if (activity) {
        return activity;
    }
    return [](std::stop_token stop) { return CleanupActivity::read(std::move(stop)); };
}

ToolResolver orDefault(const ToolResolver& resolver) {
    if (resolver) {
        return resolver;
    }
    return [](std::string_view tool, const fs::path& home) {
        return AICommands::executable(tool, home);
    };
}

} // namespace

AICleanupResult remove(const std::vector<CleanupGroup>& groups, int olderDays,
                       const FileRules& rules, const fs::path& home, const BackupRecorder& onBackup,
                       const ActivityReader& activity, const AICommandRunner& runner,
                       const ToolResolver& resolver, std::stop_token stop) {
    Run run{olderDays,
            rules,
            home,
            onBackup,
            orDefault(activity),
            AICommands::orLive(runner),
            orDefault(resolver),
            std::move(stop),
            {}};
    // A std::map orders its owners byte by byte: "", "Claude", "Codex",
    // "Git", "Ollama", "OpenCode".
    std::map<std::string, std::vector<CleanupGroup>> owners;
    for (const CleanupGroup& group : groups) {
        owners[ownerOf(group)].push_back(group);
    }
    for (const auto& [owner, itsGroups] : owners) {
        std::optional<Prepared> prepared;
        try {
            prepared.emplace(prepare(owner, itsGroups, run));
        } catch (const std::exception& e) {
            run.fail(owner, platform::failureSentence(e));
            continue;
        } catch (...) {
            run.fail(owner, kUnexpectedSentence);
            continue;
        }
        removeAll(*prepared, run);
    }
    return std::move(run.result);
}

} // namespace dornave::AICleanupService
